// client::parse_resolved on any resolution payload: never crashes; certificates read back
// to the bytes they came from, and the chain walk the client does next runs on them.
#include "client.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const ByteView payload = fuzz::bytes_of(data, size);
  auto resolved = client::parse_resolved(payload);
  if (!resolved) {
    (void)resolved.error().text();
    return 0;
  }
  fuzz::require(payload.size() == 33 + RotationCert::SIZE * resolved->certificates.size(),
                "a resolution payload is the key, the count and the certificates");
  for (size_t i = 0; i < resolved->certificates.size(); ++i) {
    const auto encoded = resolved->certificates[i].encode();
    fuzz::require(std::equal(encoded.begin(), encoded.end(), payload.begin() + 33 + RotationCert::SIZE * i),
                  "a certificate encodes back to its bytes");
  }
  const Key32 known = resolved->certificates.empty() ? resolved->key : resolved->certificates.front().old;
  (void)client::walk_chain("alice", known, resolved->key, resolved->certificates);
  return 0;
}
