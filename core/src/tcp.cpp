/*
 * Opens a TCP connection to a host, runs a Noise handshake over it, and then carries encrypted
 * requests and responses on that channel. Control runs from connect through dial, which takes the
 * resolved addresses from the Call and tries them in turn, to the handshake, whose cipher and bind
 * values go into the new transport. The Call carries the deadline and the lookup results across
 * connection attempts, so a retry neither restarts the clock nor resolves the name again. Cipher
 * state moves on with every message, so messages must be written and read strictly in order.
 */
#include "tcp.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Owns the list getaddrinfo allocates, so that every return from look_up frees it. The head stays
// null when a lookup yields nothing, and freeaddrinfo is not called then.
struct AddressList {
  addrinfo* head = nullptr;
  ~AddressList() {
    if (head != nullptr) {
      freeaddrinfo(head);
    }
  }
};

Error unreachable(std::string_view host, uint16_t port, std::string cause) {
  return errors::Unreachable{std::string(host), port, std::move(cause)};
}

// Connects one address within `left`; answers the system error number, or 0.
int connect_one(const tcp::Endpoint& address, Clock::duration left, net::Socket& out) {
  net::Socket socket(::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol));
  if (!socket.is_open()) {
    return errno;
  }
  const int flags = fcntl(socket.fd(), F_GETFL);
  // Non-blocking mode makes connect return at once with EINPROGRESS, so that poll can limit the
  // wait; a blocking connect would wait for the system's own time-out.
  fcntl(socket.fd(), F_SETFL, flags | O_NONBLOCK);
  // Every message is written whole and then answered: holding its tail back for an
  // acknowledgement (Nagle) only adds a round trip's wait to each request.
  const int on = 1;
  (void)setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
    if (errno != EINPROGRESS) {
      return errno;
    }
    pollfd waiting{socket.fd(), POLLOUT, 0};
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(left).count();
    int ready;
    do {
      // poll counts whole milliseconds, and a time-out of 0 would not wait at all: 400
      // microseconds left truncates to 0 and is raised to 1.
      ready = poll(&waiting, 1, static_cast<int>(std::max<int64_t>(ms, 1)));
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) {
      return errno;
    }
    if (ready == 0) {
      return ETIMEDOUT;
    }
    int error = 0;
    socklen_t length = sizeof error;
    // A writable socket shows only that the attempt has ended. SO_ERROR tells how: 0 for
    // connected, otherwise the reason, such as ECONNREFUSED.
    getsockopt(socket.fd(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) {
      return error;
    }
  }
  // Puts back the flags read before O_NONBLOCK was added, so the caller gets a socket in its
  // original blocking mode. `out` is assigned only on success.
  fcntl(socket.fd(), F_SETFL, flags);
  out = std::move(socket);
  return 0;
}

struct Handshake {
  noise::TransportState cipher;
  TransportBindValues bind;
};

// One message goes out and one comes back; the reply must both finish the handshake and bring the
// server's static key. That key goes into the bind values but is not compared with any pin here.
Result<Handshake> handshake(net::Socket& socket, net::Deadline deadline) {
  auto state = noise::HandshakeState::initiator(as_bytes(transport::PROLOGUE));
  auto first = state.write_message({});
  if (!first) {
    return fail(first.error());
  }
  if (auto sent = net::write_message(socket, *first, deadline); !sent) {
    return fail(sent.error());
  }
  auto reply = net::read_message(socket, deadline);
  if (!reply) {
    return fail(reply.error());
  }
  if (auto read = state.read_message(*reply); !read) {
    return fail(read.error());
  }
  if (!state.finished()) {
    return fail_other("handshake did not complete");
  }
  if (!state.remote_static()) {
    return fail_other("server sent no static key");
  }
  auto bind = TransportBindValues::tcp(state.handshake_hash(), *state.remote_static());
  if (!bind) {
    return fail(bind.error());
  }
  auto cipher = state.split();
  if (!cipher) {
    return fail(cipher.error());
  }
  return Handshake{std::move(*cipher), *bind};
}

// Looked up without a deadline: the system's resolver keeps time-outs of its own.
Result<std::vector<tcp::Endpoint>> look_up(std::string_view host, uint16_t port) {
  // Asks for IPv4 and IPv6 alike; naming the stream type keeps the resolver from listing the same
  // address once per socket type.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  AddressList addresses;
  const std::string host_text(host);
  const std::string port_text = std::to_string(port);
  // EAI_SYSTEM means the real cause is in errno; the other codes have their own texts from
  // gai_strerror.
  if (int rc = getaddrinfo(host_text.c_str(), port_text.c_str(), &hints, &addresses.head); rc != 0) {
    return fail(unreachable(host, port, rc == EAI_SYSTEM ? std::strerror(errno) : gai_strerror(rc)));
  }
  std::vector<tcp::Endpoint> out;
  for (const addrinfo* address = addresses.head; address != nullptr; address = address->ai_next) {
    // The guard keeps the memcpy below within the endpoint's storage. Addresses are copied because
    // the resolver's list is freed on return.
    if (address->ai_addrlen > sizeof(sockaddr_storage)) {
      continue;
    }
    tcp::Endpoint endpoint;
    endpoint.family = address->ai_family;
    endpoint.socktype = address->ai_socktype;
    endpoint.protocol = address->ai_protocol;
    std::memcpy(&endpoint.address, address->ai_addr, address->ai_addrlen);
    endpoint.length = address->ai_addrlen;
    out.push_back(endpoint);
  }
  return out;
}

}  // namespace

namespace tcp {

Call::Call(uint64_t timeout_seconds)
    : deadline_(net::deadline_in(timeout_seconds)), timeout_seconds_(timeout_seconds) {}

Result<std::vector<Endpoint>> Call::addresses(std::string_view host, uint16_t port) {
  auto key = std::pair{std::string(host), port};
  // A failed lookup is kept like a successful one, so asking again within this call repeats the
  // same error without a new query. The port is part of the key.
  auto found = resolved_.find(key);
  if (found == resolved_.end()) {
    found = resolved_.emplace(std::move(key), look_up(host, port)).first;
  }
  return found->second;
}

Result<net::Socket> dial(Call& call, std::string_view host, uint16_t port) {
  auto addresses = call.addresses(host, port);
  if (!addresses) {
    return fail(addresses.error());
  }
  std::string last_error = "no addresses to connect to";
  for (const Endpoint& address : *addresses) {
    const auto left = call.deadline() - Clock::now();
    // Each address may use all the time that remains: with 10 s left and a refusal after 1 s, the
    // next one gets 9 s. Once nothing remains, a time-out replaces the earlier address's error.
    if (left <= Clock::duration::zero()) {
      last_error = std::strerror(ETIMEDOUT);
      break;
    }
    net::Socket socket;
    if (const int error = connect_one(address, left, socket); error != 0) {
      last_error = std::strerror(error);
      continue;
    }
    return socket;
  }
  return fail(unreachable(host, port, last_error));
}

Result<net::Socket> dial(std::string_view host, uint16_t port, uint64_t timeout_seconds) {
  Call call(timeout_seconds);
  return dial(call, host, port);
}

}  // namespace tcp

Result<std::unique_ptr<TcpTransport>> TcpTransport::connect(tcp::Call& call, std::string_view host, uint16_t port,
                                                            const std::optional<Key32>& pinned) {
  std::string last_drop;
  uint32_t attempt = 1;
  for (;; ++attempt) {
    auto socket = tcp::dial(call, host, port);
    if (!socket) {
      return fail(socket.error());
    }
    auto done = handshake(*socket, call.deadline());
    if (done) {
      return std::unique_ptr<TcpTransport>(new TcpTransport(std::move(*socket), std::move(done->cipher), done->bind,
                                                            pinned.has_value(), std::string(host), call));
    }
    // Only a dropped handshake is tried again, on a new connection with fresh handshake state; a
    // failed dial or any other handshake error ends the call at once.
    if (!net::is_dropped(done.error())) {
      return fail(done.error());
    }
    last_drop = done.error().text();
    // This check must come before the pause is looked up: RETRY_PAUSES has two entries, for
    // attempts 1 and 2, and attempt 3 would index past them.
    if (attempt == ATTEMPTS) {
      break;
    }
    // Retrying is worth it only with time left after the pause for a connection and a handshake.
    const auto pause = RETRY_PAUSES[attempt - 1];
    // With 1.2 s left after the second drop, the 1.5 s pause does not fit, so the loop ends and
    // the error reports 2 attempts.
    if (Clock::now() + pause >= call.deadline()) {
      break;
    }
    std::this_thread::sleep_for(pause);
  }
  return fail(errors::HandshakeRefused{std::string(host), port, attempt, last_drop});
}

Result<std::unique_ptr<TcpTransport>> TcpTransport::connect(std::string_view host, uint16_t port,
                                                            const std::optional<Key32>& pinned,
                                                            uint64_t timeout_seconds) {
  // The call may end with this function, because the transport copies its deadline and time-out.
  tcp::Call call(timeout_seconds);
  return connect(call, host, port, pinned);
}

// The request and its whole response share one deadline, however the server paces or pads its
// answer. The first request is bound by the call's deadline, with the connection; once the
// server has answered, each further one gets the whole time-out, so a long fetch that keeps
// answering is not cut short.
Result<transport::Response> TcpTransport::request(uint8_t op, ByteView body) {
  auto frame = transport::request_frame(op, body);
  if (!frame) {
    return fail(frame.error());
  }
  const net::Deadline deadline = answered_ ? net::deadline_in(timeout_seconds_) : call_deadline_;
  // Each chunk becomes a Noise message of its own, sent in the order it was encrypted, since the
  // receiver's cipher counts messages to decrypt them.
  for (ByteView chunk : transport::chunks(*frame)) {
    auto message = cipher_.send.encrypt_with_ad({}, chunk);
    if (!message) {
      return fail(message.error());
    }
    if (auto sent = net::write_message(socket_, *message, deadline); !sent) {
      return fail(sent.error());
    }
  }
  while (true) {
    // An empty inner value means the response is still incomplete, so another message is read and
    // the assembler asked again; a response may span several messages.
    auto response = received_.next();
    if (!response) {
      return fail(response.error());
    }
    if (*response) {
      answered_ = true;
      return std::move(**response);
    }
    if (auto more = receive_more(deadline); !more) {
      return fail(more.error());
    }
  }
}

// Reads and decrypts exactly one message. Its plaintext reaches the assembler only after
// decryption has succeeded, so altered data never becomes part of a response.
Status TcpTransport::receive_more(net::Deadline deadline) {
  auto message = net::read_message(socket_, deadline);
  if (!message) {
    return fail(message.error());
  }
  auto plaintext = cipher_.receive.decrypt_with_ad({}, *message);
  if (!plaintext) {
    return fail(plaintext.error());
  }
  received_.append(*plaintext);
  return {};
}
