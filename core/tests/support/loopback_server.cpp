#include "loopback_server.hpp"

#include <gtest/gtest.h>

namespace test_support {

devserver::Options loopback_options() {
  devserver::Options options;
  options.host = "127.0.0.1";
  // Port 0 lets the system pick a free port, so callers must ask the server for it.
  options.port = 0;
  return options;
}

Result<std::unique_ptr<devserver::Server>> start_loopback(devserver::Options options) {
  options.host = "127.0.0.1";
  return devserver::Server::start(std::move(options));
}

std::unique_ptr<devserver::Server> start_or_fail(devserver::Options options) {
  auto server = start_loopback(std::move(options));
  // A failed expectation does not stop the test, so callers must check for null.
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? std::move(*server) : nullptr;
}

std::string loopback_host(const devserver::Server& server) { return "127.0.0.1:" + std::to_string(server.port()); }

std::string address_on(const devserver::Server& server, std::string_view user) {
  return std::string(user) + "@" + loopback_host(server);
}

}  // namespace test_support
