// The development server's request handling on a raw byte stream: transport::RequestAssembler
// cuts request frames from the stream (fed in pieces the input chooses, as decrypted transport
// messages arrive) and each request goes to Operations::handle on one connection's session
// over a fresh in-memory state, as a connection serves them. Never crashes, and every answer
// reads with the client's own readers.
#include "client.hpp"
#include "fuzz_support.hpp"
#include "operations.hpp"
#include "protocol.hpp"
#include "state.hpp"

namespace {

void check_reply(uint8_t op, const devserver::Reply& reply) {
  fuzz::require(reply.payload.size() <= devserver::MAX_PAYLOAD, "an answer fits one response frame");
  if (reply.status != devserver::status::OK) {
    fuzz::require(reply.payload.empty(), "a refusal carries no payload");
    return;
  }
  switch (op) {
    case devserver::op::AUTHENTICATE:
    case devserver::op::DELETE: fuzz::require(reply.payload.size() == 2, "a count answers in two bytes"); break;
    case devserver::op::RESOLVE:
      fuzz::require(client::parse_resolved(reply.payload).has_value(), "the client reads a resolution");
      break;
    case devserver::op::DELIVER: fuzz::require(reply.payload.size() == 32, "a delivery answers the id"); break;
    case devserver::op::FETCH: {
      auto batch = client::read_fetch_batch(reply.payload);
      fuzz::require(batch && !batch->error && batch->entries.size() == batch->count,
                    "the client reads a fetch batch whole");
      fuzz::require(batch->count <= fuzz::SERVER_FETCH_BATCH, "a batch holds at most the batch size");
      break;
    }
    default: fuzz::require(reply.payload.empty(), "a registration answers nothing");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto state = devserver::State::open(std::nullopt);
  fuzz::require(state.has_value(), "an in-memory state opens");
  devserver::Operations operations(**state, fuzz::fixed<32>(fuzz::SERVER_STATIC), {}, fuzz::SERVER_FETCH_BATCH,
                                   [] { return fuzz::SERVER_CLOCK; });
  devserver::Session session{fuzz::fixed<32>(fuzz::HANDSHAKE_HASH), std::nullopt};

  transport::RequestAssembler requests;
  fuzz::for_each_piece(fuzz::pieces(fuzz::bytes_of(data, size)), [&](ByteView piece) {
    requests.append(piece);
    while (true) {
      auto request = requests.next();
      if (!request) {
        (void)request.error().text();
        return false;  // the connection ends
      }
      if (!*request) {
        return true;
      }
      const auto& [op, body] = **request;
      check_reply(op, operations.handle(session, op, body));
    }
  });
  return 0;
}
