/*
 * Runs the listening side of the server: one thread accepts connections and gives each a thread of
 * its own, which talks to its peer through shared operations and state. Starting checks the
 * options, opens the key and the database, binds the socket and then launches the accept thread,
 * so a failure on the way returns an error with no thread left running. Stopping ends the accept
 * thread first, then shuts the open sockets down and joins their threads. A finished connection is
 * cleaned up when the next one is admitted, or at the stop.
 */
#include "server.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <system_error>
#include <thread>

#include "connection.hpp"
#include "crypto.hpp"
#include "key_file.hpp"
#include "operations.hpp"
#include "state.hpp"

namespace devserver {
namespace {

// Bounds the memory of the size record: the 4097th size pushes out the first.
constexpr size_t kSizesKept = 4096;
constexpr auto kAcceptPause = std::chrono::milliseconds(100);

struct Listening {
  net::Socket socket;
  std::string host;  // numeric, as bound
  uint16_t port = 0;
};

tl::unexpected<Error> cannot_listen(const Options& options, const std::string& cause) {
  return fail_other("cannot listen on " + options.host + ":" + std::to_string(options.port) + ": " + cause);
}

// Tries the addresses the host resolves to, in order, and keeps the first that can be bound and
// listened on. With port 0 the system picks the port, so the host and port returned are read back
// from the bound socket.
Result<Listening> listen_on(const Options& options) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port_text = std::to_string(options.port);
  if (const int rc = getaddrinfo(options.host.c_str(), port_text.c_str(), &hints, &found); rc != 0) {
    // EAI_SYSTEM means the cause is in errno; the other codes have texts of their own.
    return cannot_listen(options, rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc));
  }
  const std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  int last_error = EADDRNOTAVAIL;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    // Non-blocking, since a client may give up between poll and accept4; a blocking accept would
    // then hang where the wake pipe cannot reach it.
    net::Socket socket(
        ::socket(address->ai_family, address->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, address->ai_protocol));
    const int on = 1;
    if (!socket.is_open() || setsockopt(socket.fd(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(socket.fd(), address->ai_addr, address->ai_addrlen) != 0 || listen(socket.fd(), 64) != 0) {
      // Saved before the socket goes out of scope, as closing it may change errno.
      last_error = errno;
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    char host[NI_MAXHOST];
    char port[NI_MAXSERV];
    if (getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
        getnameinfo(reinterpret_cast<sockaddr*>(&bound), length, host, sizeof host, port, sizeof port,
                    NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
      last_error = errno;
      continue;
    }
    return Listening{std::move(socket), host, static_cast<uint16_t>(std::stoi(port))};
  }
  return cannot_listen(options, std::strerror(last_error));
}

// Runs before anything is created or opened, so refused options leave no folder, key or socket
// behind.
Status check(const Options& options) {
  if (options.host.empty()) {
    return fail_other("no address to listen on");
  }
  if (options.fetch_batch == 0 || options.fetch_batch > 0xffff) {
    return fail_other("the fetch batch must hold 1 to 65535 entries");
  }
  if (options.misbehave.kind == Misbehaviour::Kind::FixedStatus && options.misbehave.status == 0) {
    return fail_other("a fixed status must not be 0");
  }
  if (options.max_connections == 0 || options.io_timeout_seconds == 0) {
    return fail_other("connections need a limit and a time-out above 0");
  }
  return {};
}

struct Stored {
  Secret32 secret;
  std::unique_ptr<State> state;
};

// Without a data folder the key is random and the state is in memory, so both are gone after the
// run. With one, both come from files there and a restart keeps the same key.
Result<Stored> open_storage(const Options& options) {
  if (!options.data_dir) {
    auto state = State::open(std::nullopt);
    if (!state) {
      return fail(state.error());
    }
    return Stored{crypto::random_secret(), std::move(*state)};
  }
  const std::filesystem::path& dir = *options.data_dir;
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    return fail_other("cannot create " + dir.string() + ": " + error.message());
  }
  auto secret = load_or_create_key(dir / "server.key");
  if (!secret) {
    return fail(secret.error());
  }
  auto state = State::open(dir / "devserver.db");
  if (!state) {
    return fail_other("cannot open " + (dir / "devserver.db").string() + ": " + state.error().text());
  }
  return Stored{*secret, std::move(*state)};
}

}  // namespace

struct Server::Impl {
  // The thread works through a raw pointer to this object, so it must stay alive at a fixed
  // address until that thread is joined. The thread sets done as its last step, which tells reap
  // that a join will not hold things up.
  struct Connection {
    net::Socket socket;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  // Fields are initialised in the order they are declared: static_public needs static_secret,
  // operations needs state and static_public, and context needs operations and stopper. Moving a
  // declaration could pass on a value that is not yet set.
  Impl(Options options_in, Stored stored, Listening listening)
      : options(std::move(options_in)),
        static_secret(stored.secret),
        static_public(crypto::x25519_public(static_secret)),
        state(std::move(stored.state)),
        operations(*state, static_public, options.invites, options.fetch_batch,
                   options.clock ? options.clock : now_seconds),
        listener(std::move(listening.socket)),
        host(std::move(listening.host)),
        port(listening.port),
        context{static_secret, operations, options.misbehave, stopper, [this](size_t size) { record(size); },
                // Capped at a day, so a deadline this far ahead stays within the clock's range.
                std::chrono::seconds(std::min<uint64_t>(options.io_timeout_seconds, 86400))} {}

  // Closes the wake pipe, so the accept thread must be joined by then or never have started. A
  // failed pipe2 leaves both ends at -1, which are skipped.
  ~Impl() {
    for (int fd : wake) {
      if (fd >= 0) {
        ::close(fd);
      }
    }
  }

  void accept_loop();
  void admit(net::Socket socket);
  void reap();
  void record(size_t size);
  void stop();

  Options options;
  Secret32 static_secret;
  Key32 static_public;
  std::unique_ptr<State> state;
  Operations operations;
  net::Socket listener;
  std::string host;
  uint16_t port;
  Stopper stopper;
  // One context serves every connection thread, so what it reaches is used by several threads at
  // once.
  ConnectionContext context;
  int wake[2] = {-1, -1};  // a byte written here wakes the accept loop to stop
  std::thread acceptor;
  std::once_flag stopping;

  std::mutex connections_mutex;
  std::list<std::unique_ptr<Connection>> connections;

  mutable std::mutex sizes_mutex;
  std::deque<size_t> sizes;
};

void Server::Impl::accept_loop() {
  while (!stopper.stopped()) {
    pollfd waiting[2] = {{listener.fd(), POLLIN, 0}, {wake[0], POLLIN, 0}};
    // There is no time-out: the loop sleeps until a client arrives or stop writes to the pipe.
    if (poll(waiting, 2, -1) < 0) {
      if (errno != EINTR) {
        stopper.sleep(kAcceptPause);
      }
      continue;
    }
    if (waiting[1].revents != 0) {
      // The stopper is set before the byte is written, so the loop condition ends the loop on the
      // next pass. The byte can stay unread.
      continue;
    }
    if ((waiting[0].revents & POLLIN) == 0) {
      // An error state without a waiting client makes poll return at once each time; the pause
      // keeps the loop from spinning.
      stopper.sleep(kAcceptPause);
      continue;
    }
    const int fd = accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      // Answers go out whole, at once, not held back for the client's acknowledgement.
      const int on = 1;
      (void)setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      admit(net::Socket(fd));
    } else if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // Out of descriptors or memory: give finishing connections a moment to free some.
      stopper.sleep(kAcceptPause);
    }
  }
}

// Finished connections are reaped first so they don't count towards the limit: with 64 allowed and
// 64 listed, 3 of them done, 61 remain and the new client gets in. The reap comes before the lock
// because it takes the same mutex.
void Server::Impl::admit(net::Socket socket) {
  reap();
  std::lock_guard lock(connections_mutex);
  // Past the limit the socket closes here, which a client sees as a dropped handshake.
  if (connections.size() >= options.max_connections) {
    return;
  }
  auto connection = std::make_unique<Connection>();
  connection->socket = std::move(socket);
  Connection* raw = connection.get();
  try {
    raw->thread = std::thread([this, raw] {
      serve(raw->socket, context);
      // Ends the connection for the peer now; the object itself waits for the next reap, which may
      // be long in coming.
      raw->socket.shutdown();
      raw->done = true;
    });
  } catch (const std::system_error&) {
    // Returning destroys the connection and its socket, so one client is lost and the server
    // carries on.
    return;
  }
  connections.push_back(std::move(connection));
}

void Server::Impl::reap() {
  std::lock_guard lock(connections_mutex);
  for (auto it = connections.begin(); it != connections.end();) {
    if ((*it)->done) {
      (*it)->thread.join();
      it = connections.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::Impl::record(size_t size) {
  std::lock_guard lock(sizes_mutex);
  sizes.push_back(size);
  if (sizes.size() > kSizesKept) {
    sizes.pop_front();
  }
}

// A second caller waits until the first has finished, then returns without doing anything. Once
// the accept thread is joined no connection can be added, so the list taken below is complete.
void Server::Impl::stop() {
  std::call_once(stopping, [this] {
    stopper.stop();
    const uint8_t byte = 1;
    (void)!::write(wake[1], &byte, 1);
    if (acceptor.joinable()) {
      acceptor.join();
    }
    listener = net::Socket();
    std::list<std::unique_ptr<Connection>> all;
    {
      std::lock_guard lock(connections_mutex);
      for (auto& connection : connections) {
        // Makes blocked reads and writes return, so that the joins below can finish.
        connection->socket.shutdown();
      }
      all.swap(connections);
    }
    for (auto& connection : all) {
      connection->thread.join();
    }
  });
}

Result<std::unique_ptr<Server>> Server::start(Options options) {
  if (auto checked = check(options); !checked) {
    return fail(checked.error());
  }
  auto stored = open_storage(options);
  if (!stored) {
    return fail(stored.error());
  }
  auto listening = listen_on(options);
  if (!listening) {
    return fail(listening.error());
  }
  auto impl = std::make_unique<Impl>(std::move(options), std::move(*stored), std::move(*listening));
  if (pipe2(impl->wake, O_CLOEXEC) != 0) {
    return fail_other(std::string("cannot start: ") + std::strerror(errno));
  }
  try {
    // The raw pointer stays valid when impl moves into the Server, since only the owning pointer
    // moves.
    impl->acceptor = std::thread([raw = impl.get()] { raw->accept_loop(); });
  } catch (const std::system_error& error) {
    return fail_other(std::string("cannot start: ") + error.what());
  }
  return std::unique_ptr<Server>(new Server(std::move(impl)));
}

Server::Server(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Server::~Server() { stop(); }

void Server::stop() { impl_->stop(); }

uint16_t Server::port() const { return impl_->port; }

const Key32& Server::static_public() const { return impl_->static_public; }

std::string Server::banner() const {
  const std::string& host = impl_->host;
  // A colon marks an IPv6 address, which needs brackets to set it apart from the port: ::1 on port
  // 1961 becomes [::1]:1961.
  const std::string address = host.find(':') == std::string::npos ? host : "[" + host + "]";
  return "vesk-devserver listening on " + address + ":" + std::to_string(impl_->port) + " key " +
         crypto::b32(impl_->static_public) + " fingerprint " + crypto::fingerprint(impl_->static_public);
}

// Copies under the lock, as connection threads may be adding sizes meanwhile.
std::vector<size_t> Server::received_message_sizes() const {
  std::lock_guard lock(impl_->sizes_mutex);
  return {impl_->sizes.begin(), impl_->sizes.end()};
}

}  // namespace devserver
