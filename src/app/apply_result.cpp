#include <variant>

#include "model.hpp"

namespace app {
namespace {

// Each outcome's change to the model once its busy state has ended; a returned operation is
// the snapshot reload to start.
struct Applier {
  Tessary& m;

  std::optional<PendingOp> operator()(res::SnapshotLoaded& result) {
    if (!result.value) {
      m.fail(std::move(result.value.error()));
      return std::nullopt;
    }
    if (!result.value->lists_kept) {
      ops::Lists& lists = result.value->lists;
      m.lists = {std::move(lists.inbox), std::move(lists.requests), std::move(lists.sent)};
      // A message opened while the load ran was read after the load copied the read list.
      m.mark_read_rows();
    }
    m.snapshot = std::move(*result.value);
    return std::nullopt;
  }

  std::optional<PendingOp> operator()(res::Generic& result) {
    if (!result.value) {
      m.fail(std::move(result.value.error()));
      return std::nullopt;
    }
    m.note(std::move(*result.value));
    return m.refresh();
  }

  std::optional<PendingOp> operator()(res::PinOffered& result) {
    if (!result.value) {
      m.fail(std::move(result.value.error()));
    } else if (!*result.value) {
      m.note("This server's key is already pinned.");
    } else {
      m.pin_offer = std::move(**result.value);
      m.note("The server presented this key. Pin it only if the fingerprint matches what the operator published.");
    }
    return std::nullopt;
  }

  std::optional<PendingOp> operator()(res::Pinned& result) {
    if (!result.value) {
      m.fail(std::move(result.value.error()));
    } else {
      m.note("server key pinned");
    }
    return std::nullopt;
  }

  std::optional<PendingOp> operator()(res::Exported& result) {
    if (!result.value) {
      m.fail(std::move(result.value.error()));
      return std::nullopt;
    }
    m.export_text = std::move(result.value->second);
    m.note(std::move(result.value->first));
    return std::nullopt;
  }

  std::optional<PendingOp> operator()(res::SendFailed& result) {
    m.keep_draft(result.kept);
    if (auto written = m.write_drafts(); !written) {
      m.fail(result.error + "; the message was kept in Drafts but not saved: " + written.error());
    } else {
      m.fail(result.error + "; the message was kept in Drafts");
    }
    return std::nullopt;
  }
};

}  // namespace

std::optional<PendingOp> Tessary::apply(OpResult result) {
  // Whatever produced the result, the busy state ends, and a fetch still running stops.
  busy.reset();
  cancel->store(true);
  return std::visit(Applier{*this}, result);
}

}  // namespace app
