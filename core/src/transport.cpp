/*
 * Frames requests and responses behind a four-byte big-endian length, cuts them back out of a byte
 * stream, and reads response payloads field by field. Each assembler buffers what is appended
 * until next() finds a whole frame, which it removes from the front. Reader then walks a payload
 * through take(), the one place that checks bounds and moves the cursor, and done() confirms at
 * the end that nothing is left over.
 */
#include "transport.hpp"

namespace transport {
namespace {

// Needs at least four bytes; both assemblers check their buffer first.
uint32_t read_be32(ByteView bytes) {
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
}

void append_be32(Bytes& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<uint8_t>(value >> shift));
  }
}

tl::unexpected<Error> truncated() { return fail_other("truncated response from server"); }

}  // namespace

Result<Bytes> request_frame(uint8_t op, ByteView body) {
  // The length field also counts the op byte, so a body of MAX_FRAME - 1 bytes is the largest that
  // fits. A three-byte body gives the length 4 and a frame of 8 bytes.
  if (body.size() >= MAX_FRAME) {
    return fail_other("request exceeds the maximum frame size");
  }
  Bytes frame;
  frame.reserve(body.size() + 5);
  append_be32(frame, static_cast<uint32_t>(body.size() + 1));
  frame.push_back(op);
  append(frame, body);
  return frame;
}

std::vector<ByteView> chunks(ByteView frame) {
  std::vector<ByteView> out;
  // The views point into frame, which must outlive them. The largest request frame, 1048580 bytes,
  // gives 16 full chunks and one of 276; an empty frame gives none.
  for (size_t start = 0; start < frame.size(); start += MAX_CHUNK) {
    out.push_back(frame.subspan(start, std::min(MAX_CHUNK, frame.size() - start)));
  }
  return out;
}

Result<std::optional<Response>> ResponseAssembler::next() {
  if (buffer_.size() <= 4) {
    return std::optional<Response>{};
  }
  const uint32_t length = read_be32(buffer_);
  // Checked before waiting for the rest, so a bad length fails at once instead of buffering toward
  // it. Errors leave the buffer as it was, so another call reports the same error.
  if (length == 0 || length > MAX_FRAME) {
    return fail_other("server sent a frame of length " + std::to_string(length));
  }
  if (buffer_.size() < size_t{length} + 4) {
    return std::optional<Response>{};
  }
  // The byte after the length is not interpreted; a frame of length 1 has no status.
  if (length < 2) {
    return truncated();
  }
  Response response;
  response.status = buffer_[5];
  // The length covers the ignored byte and the status, so the payload has length - 2 bytes; length
  // 2 means an empty one.
  response.payload.assign(buffer_.begin() + 6, buffer_.begin() + 4 + length);
  buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + length);
  return std::optional<Response>(std::move(response));
}

Result<std::optional<Request>> RequestAssembler::next() {
  if (buffer_.size() <= 4) {
    return std::optional<Request>{};
  }
  const uint32_t length = read_be32(buffer_);
  if (length == 0 || length > MAX_FRAME) {
    return fail_other("client sent a frame of length " + std::to_string(length));
  }
  if (buffer_.size() < size_t{length} + 4) {
    return std::optional<Request>{};
  }
  Request request;
  request.op = buffer_[4];
  // Here only the op precedes the body, so length 1 is a valid request with an empty body.
  request.body.assign(buffer_.begin() + 5, buffer_.begin() + 4 + length);
  buffer_.erase(buffer_.begin(), buffer_.begin() + 4 + length);
  return std::optional<Request>(std::move(request));
}

Bytes response_frame(uint8_t status, ByteView payload) {
  Bytes frame;
  frame.reserve(payload.size() + 6);
  // Two more than the payload, for the zero byte and the status that ResponseAssembler::next()
  // expects before it.
  append_be32(frame, static_cast<uint32_t>(payload.size() + 2));
  frame.push_back(0);
  frame.push_back(status);
  append(frame, payload);
  return frame;
}

}  // namespace transport

Result<TransportBindValues> TransportBindValues::tcp(ByteView handshake_hash, const Key32& server_static) {
  if (handshake_hash.size() != 32) {
    return fail_other("handshake hash not 32 bytes");
  }
  return TransportBindValues{to_array<32>(handshake_hash), server_static};
}

Result<ByteView> Reader::take(size_t count) {
  // Compared with what remains rather than by adding to position_, so a huge count cannot wrap
  // around. A failed read leaves the cursor in place.
  if (count > remaining()) {
    return fail_other("truncated response from server");
  }
  ByteView out = payload_.subspan(position_, count);
  position_ += count;
  return out;
}

Result<uint8_t> Reader::u8() {
  return take(1).map([](ByteView b) { return b[0]; });
}

Result<uint16_t> Reader::u16() {
  return take(2).map([](ByteView b) { return static_cast<uint16_t>((b[0] << 8) | b[1]); });
}

Result<uint64_t> Reader::u64() {
  return take(8).map([](ByteView b) { return read_be64(b); });
}

Result<Key32> Reader::key() {
  return take(32).map([](ByteView b) { return to_array<32>(b); });
}

Result<Bytes> Reader::bytes(size_t count) {
  return take(count).map([](ByteView b) { return Bytes(b.begin(), b.end()); });
}

// A length of 0 gives empty bytes. If the string itself is cut short, the length byte has already
// been consumed.
Result<Bytes> Reader::short_bytes() {
  auto length = u8();
  if (!length) {
    return fail(length.error());
  }
  return bytes(*length);
}

Status Reader::done() const {
  if (position_ != payload_.size()) {
    return fail_other("trailing bytes in response");
  }
  return {};
}
