#include <variant>

#include "handlers.hpp"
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
    std::optional<PendingOp> fill;
    if (!result.value->lists_kept) {
      fill = m.take_lists(std::move(result.value->lists));
    }
    m.snapshot = std::move(*result.value);
    m.announce_new_mail();
    return fill;
  }

  std::optional<PendingOp> operator()(res::ListsFilled& result) {
    // Filling in is quiet: a failure here is the next reload's to report.
    m.filling = false;
    std::optional<PendingOp> fill;
    if (result.value && *result.value) {
      fill = m.take_lists(std::move(**result.value));
      m.announce_new_mail();
    }
    if (!fill && result.words_pending) {
      fill = op::FillLists{m.read.ids, fill_opens(m.indexing ? m.indexing->second : 0)};
      m.filling = true;
    }
    return fill;
  }

  std::optional<PendingOp> operator()(res::Generic& result) {
    if (!result.value) {
      m.fail(std::move(result.value.error()));
      return std::nullopt;
    }
    m.note(std::move(*result.value));
    m.unannounced.insert(m.unannounced.end(), result.stored.begin(), result.stored.end());
    return m.refresh();
  }

  // Bound to an address: the sign-up is over and the Inbox is shown; a failure leaves the
  // page where it is, with the error.
  std::optional<PendingOp> operator()(res::Bound& result) {
    if (!result.value) {
      m.fail(std::move(result.value.error()));
      return std::nullopt;
    }
    handlers::leave_page(m);
    m.page = Page::Mail;
    m.folder = Folder::Inbox;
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

  std::optional<PendingOp> operator()(res::HitsFound& result) {
    m.take_hits(result);
    return std::nullopt;
  }

  std::optional<PendingOp> operator()(res::Sent& result) {
    if (result.draft_id && m.release_held(*result.draft_id)) {
      if (auto written = m.write_drafts(); !written) {
        m.fail(result.text + "; its draft was not removed: " + written.error());
        return m.refresh();
      }
    }
    m.note(std::move(result.text));
    return m.refresh();
  }
};

}  // namespace

std::optional<PendingOp> Tessary::apply(OpResult result) {
  // Whatever produced the result, the busy state ends, and a fetch still running stops; only
  // filling in the lists and a quiet load run beside everything else: what runs when their
  // result comes was started after them, and is not theirs to end.
  const auto* loaded = std::get_if<res::SnapshotLoaded>(&result);
  const bool beside = std::holds_alternative<res::ListsFilled>(result) ||
                      std::holds_alternative<res::HitsFound>(result) || (loaded && loaded->quiet);
  if (!beside) {
    busy.reset();
    cancel->store(true);
  }
  auto next = std::visit(Applier{*this}, result);
  update_hits();
  return next;
}

std::optional<PendingOp> Tessary::take_lists(ops::Lists taken) {
  const bool complete = taken.complete;
  lists_complete = complete;
  indexing = complete ? std::nullopt : std::optional(std::pair(taken.indexed, taken.stored));
  lists = {std::move(taken.inbox), std::move(taken.requests), std::move(taken.sent)};
  // A message opened while the load ran was read after the load copied the read list.
  mark_read_rows();
  // One round at a time: each takes the index's lock, which a search waits for.
  if ((complete && !taken.words_pending) || filling) {
    return std::nullopt;
  }
  filling = true;
  return op::FillLists{read.ids, fill_opens(taken.stored)};
}

}  // namespace app
