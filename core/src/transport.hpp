#pragma once

#include <cstdint>
#include <optional>

#include "bytes.hpp"
#include "error.hpp"

// The request/response channel the client protocol is written against, and the framing
// both ends of a channel share.
namespace transport {

inline constexpr size_t MAX_FRAME = 1048576;  // 2^20: most bytes a frame's length field may name
inline constexpr size_t MAX_TRANSPORT_MESSAGE = 65535;
inline constexpr size_t TAG_BYTES = 16;
inline constexpr size_t MAX_CHUNK = MAX_TRANSPORT_MESSAGE - TAG_BYTES;  // 65519
inline constexpr std::string_view PROLOGUE = "raruzure/1";

struct Response {
  Bytes payload;
  uint8_t status = 0;
};

// A request frame: length (body + 1), the operation code, the body. Bodies of 2^20 bytes or
// more are refused before anything is sent.
[[nodiscard]] Result<Bytes> request_frame(uint8_t op, ByteView body);

// Splits a frame into the chunks that each travel as one transport message.
std::vector<ByteView> chunks(ByteView frame);

// Collects decrypted transport bytes and cuts complete response frames off the front; what
// follows a frame stays for the next response.
class ResponseAssembler {
 public:
  void append(ByteView bytes) { ::append(buffer_, bytes); }
  // Nothing while more bytes are needed; an error for a frame no server may send.
  [[nodiscard]] Result<std::optional<Response>> next();
  size_t buffered() const { return buffer_.size(); }

 private:
  Bytes buffer_;
};

// The server's side of the same framing: assembles request frames.
struct Request {
  uint8_t op = 0;
  Bytes body;
};

class RequestAssembler {
 public:
  void append(ByteView bytes) { ::append(buffer_, bytes); }
  [[nodiscard]] Result<std::optional<Request>> next();

 private:
  Bytes buffer_;
};

// A response frame: length, the byte clients ignore, the status, the payload.
Bytes response_frame(uint8_t status, ByteView payload);

}  // namespace transport

// What the handshake proved: binds requests to this one channel.
struct TransportBindValues {
  Key32 handshake_hash{};
  Key32 server_static{};

  [[nodiscard]] static Result<TransportBindValues> tcp(ByteView handshake_hash, const Key32& server_static);
};

// An open channel to one server. Requests on it are strictly sequential.
class Transport {
 public:
  virtual ~Transport() = default;
  [[nodiscard]] virtual Result<transport::Response> request(uint8_t op, ByteView body) = 0;
  virtual const TransportBindValues& bind() const = 0;
  // Whether the caller had a pinned key for the server when the channel was opened.
  virtual bool pinned() const = 0;
  virtual void close() = 0;
};

// A cursor over a response payload; any read past the end is a truncated response.
class Reader {
 public:
  explicit Reader(ByteView payload) : payload_(payload) {}

  [[nodiscard]] Result<uint8_t> u8();
  [[nodiscard]] Result<uint16_t> u16();
  [[nodiscard]] Result<uint64_t> u64();
  [[nodiscard]] Result<Key32> key();
  [[nodiscard]] Result<Bytes> bytes(size_t count);
  // A byte string behind a one-byte length.
  [[nodiscard]] Result<Bytes> short_bytes();
  [[nodiscard]] Status done() const;
  size_t remaining() const { return payload_.size() - position_; }

 private:
  [[nodiscard]] Result<ByteView> take(size_t count);

  ByteView payload_;
  size_t position_ = 0;
};
