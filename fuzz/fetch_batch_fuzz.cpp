// client::read_fetch_batch on any fetch payload: never crashes, reads no more entries than
// announced, and each entry goes through the checks the client makes before storing it.
#include "client.hpp"
#include "fuzz_support.hpp"
#include "message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto batch = client::read_fetch_batch(fuzz::bytes_of(data, size));
  if (!batch) {
    fuzz::require(size < 2, "only a payload without a count fails outright");
    return 0;
  }
  fuzz::require(batch->entries.size() <= batch->count, "no more entries than announced");
  fuzz::require(batch->error.has_value() || batch->count == 0 || batch->entries.size() == batch->count,
                "a batch without a fault has every entry");
  size_t bytes = 2;
  for (const FetchEntry& entry : batch->entries) {
    bytes += 32 + 8 + 1 + 4 + entry.envelope.size();
    if (message::message_id(entry.envelope) != entry.id) {
      continue;
    }
    if (auto opened = message::unseal(fuzz::account().identities(), entry.envelope, fuzz::NOW)) {
      (void)message::accept_field(message::parse_frontmatter(client::lossy_utf8(opened->body)).headers);
    }
  }
  fuzz::require(bytes <= size, "entries are read from the payload");
  return 0;
}
