#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "server.hpp"

// A vesk-devserver in this process on 127.0.0.1, which every network test and benchmark
// talks to over real TCP.
namespace test_support {

// In memory, on a free port.
devserver::Options loopback_options();

// Starts `options` on 127.0.0.1 whatever host they name; the port is theirs.
[[nodiscard]] Result<std::unique_ptr<devserver::Server>> start_loopback(
    devserver::Options options = loopback_options());

// The same, failing the running test and answering null when the server does not start.
std::unique_ptr<devserver::Server> start_or_fail(devserver::Options options = loopback_options());

// "127.0.0.1:PORT", as typed on the sign-up page.
std::string loopback_host(const devserver::Server& server);
// "user@127.0.0.1:PORT"
std::string address_on(const devserver::Server& server, std::string_view user);

}  // namespace test_support
