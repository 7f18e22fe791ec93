// message::unseal on any envelope with a fixed account of four identities: never crashes,
// and what opens goes on through the frontmatter reading the client does next.
#include "client.hpp"
#include "fuzz_support.hpp"
#include "message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView envelope = fuzz::bytes_of(data, size);
  (void)message::message_id(envelope);
  auto opened = message::unseal(fuzz::account().identities(), envelope, fuzz::NOW);
  if (!opened) {
    (void)opened.error().text();
    return 0;
  }
  fuzz::require(opened->body.size() + 109 + 16 + 69 <= envelope.size(), "the body fits in the envelope");
  const auto front = message::parse_frontmatter(client::lossy_utf8(opened->body));
  (void)message::accept_field(front.headers);
  return 0;
}
