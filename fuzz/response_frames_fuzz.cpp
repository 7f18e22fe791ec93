// transport::ResponseAssembler fed a byte stream in pieces, as the transport feeds it
// decrypted messages: never crashes, and each response it cuts is the next frame of the
// stream, whatever the piece sizes.
#include "fuzz_support.hpp"
#include "transport.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto input = fuzz::pieces(fuzz::bytes_of(data, size));
  transport::ResponseAssembler assembler;
  size_t taken = 0;  // stream bytes the responses so far stand for
  size_t fed = 0;
  fuzz::for_each_piece(input, [&](ByteView piece) {
    assembler.append(piece);
    fed += piece.size();
    while (true) {
      auto response = assembler.next();
      if (!response) {
        (void)response.error().text();
        return false;  // the transport drops the connection
      }
      if (!*response) {
        break;
      }
      const ByteView frame = input.stream.subspan(taken);
      fuzz::require(frame.size() >= 6 && (*response)->status == frame[5], "the status is the frame's sixth byte");
      const ByteView payload = frame.subspan(6, (*response)->payload.size());
      fuzz::require(std::equal(payload.begin(), payload.end(), (*response)->payload.begin()),
                    "the payload is the frame's");
      taken += 6 + (*response)->payload.size();
    }
    fuzz::require(assembler.buffered() == fed - taken, "what is not cut stays buffered");
    return true;
  });
  return 0;
}
