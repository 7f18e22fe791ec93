/*
 * Builds sealed envelopes and letter texts straight from message::seal, with no store or server
 * involved.
 */
#include "sample_mail.hpp"

#include <gtest/gtest.h>

#include "message.hpp"
#include "store.hpp"

namespace test_support {

Bytes sealed(const Identity& from, const Key32& to, std::string_view text, uint64_t at, bool pad) {
  auto envelope = message::seal(from, to, as_bytes(text), at, pad);
  if (!envelope) {
    ADD_FAILURE() << "sealing failed: " << envelope.error();
    return {};
  }
  return std::move(*envelope);
}

std::vector<Bytes> envelopes_of_size(const Identity& from, const Key32& to, size_t count, size_t bytes) {
  const uint64_t now = store::now();
  // Sealing an empty body measures what the envelope adds. With an overhead of 100, 1000 bytes
  // leave a body of 900. `bytes` must not be below the overhead, or the unsigned subtraction
  // wraps.
  const size_t overhead = message::seal(from, to, {}, now, false)->size();
  const Bytes body(bytes - overhead, 'x');
  std::vector<Bytes> out;
  for (size_t i = 0; i < count; ++i) {
    out.push_back(*message::seal(from, to, body, now, false));
  }
  return out;
}

std::string letter(std::string_view subject, std::string_view body) {
  return "---\nSubject: " + std::string(subject) + "\n---\n" + std::string(body);
}

}  // namespace test_support
