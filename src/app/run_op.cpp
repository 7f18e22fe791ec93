/*
 * Runs one operation picked by its variant type and turns the outcome into the result the model
 * applies. Each overload of the visitor calls the store, `client` or `ops`, then wraps success or
 * error in a `res::` value, so a failed outcome travels back as data. The overloads share the
 * store, seed, timeout and mail index of one context and never touch the model.
 */
#include "run_op.hpp"

#include "client.hpp"
#include "crypto.hpp"

namespace app {
namespace {

// The rotate text shows only the start of the new key; the settings page shows all of it.
constexpr size_t kKeyPrefix = 12;

// Keeps the error of `outcome` but replaces its success value with `text`. The caller builds
// `text` before the outcome is tested, so it must make sense without the value.
template <class T>
ops::Outcome<std::string> said(const ops::Outcome<T>& outcome, std::string text) {
  if (!outcome) {
    return tl::unexpected(outcome.error());
  }
  return text;
}

// Holds the context by reference, so it must not outlive the `run_op` call that made it.
struct Runner {
  const OpContext& c;
  Store& store() const { return *c.store; }

  OpResult operator()(op::LoadSnapshot& o) const {
    return res::SnapshotLoaded{ops::snapshot(store(), c.seed, o.ids, c.mail_index.get(), FIRST_LOAD_OPENS), o.quiet};
  }

  OpResult operator()(op::FindHits& o) const {
    if (!c.mail_index) {
      // An empty optional says that no search was made, which differs from a search that found
      // nothing.
      return res::HitsFound{o.text, o.folder, o.limit, o.turn, std::optional<std::vector<ops::MailIndex::Hit>>{}};
    }
    // Turns false as soon as a newer search moves the shared counter: with `o.turn` 7, a load of 8
    // ends this one. Without a counter the search runs to its end.
    const auto going = [&] { return !c.search_turn || c.search_turn->load() == o.turn; };
    return res::HitsFound{o.text, o.folder, o.limit, o.turn,
                          c.mail_index->search(o.folder, ops::SearchQuery(o.text), o.limit, going)};
  }

  OpResult operator()(op::FillLists& o) const {
    if (!c.mail_index) {
      return res::ListsFilled{std::optional<ops::Lists>{}};
    }
    auto lists = c.mail_index->reload_waiting(store(), c.seed, o.ids, o.opens);
    // Once every row is listed, the rounds go on adding rows' words to the search index.
    const bool listed = lists && (!*lists || (*lists)->complete);
    // A failed reload leaves this false. A reload that succeeds without lists counts as listed
    // with words pending, so indexing goes on.
    bool words_pending = listed && (!*lists || (*lists)->words_pending);
    if (words_pending) {
      // No answer from `index_words` counts as nothing pending.
      words_pending = c.mail_index->index_words(WORDS_PER_FILL).value_or(false);
    }
    return res::ListsFilled{std::move(lists), words_pending};
  }

  OpResult operator()(op::Register& o) const {
    // The key is pinned before any traffic, so registration talks only to the server the user named.
    if (!o.key_text.empty()) {
      // A key that does not parse ends the operation here, before anything is pinned or sent.
      auto key = ops::parse_key(o.key_text);
      if (!key) {
        return res::Bound{tl::unexpected(key.error())};
      }
      if (auto pinned = store().pin_server(o.address.host, o.address.port, *key); !pinned) {
        return res::Bound{tl::unexpected(ops::explain(pinned.error()))};
      }
    }
    return res::Bound{said(ops::register_name(store(), o.address, c.seed, o.invite, c.timeout), "registered")};
  }

  OpResult operator()(op::Restore& o) const {
    auto index = client::restore(store(), c.seed, o.address, c.timeout);
    if (!index) {
      return res::Bound{tl::unexpected(ops::explain(index.error()))};
    }
    return res::Bound{"restored at rotation " + std::to_string(*index)};
  }

  OpResult operator()(op::LearnKey& o) const {
    // Uses the fixed limit in place of `c.timeout`: a user setting of 5 still gives this step 30.
    auto key = ops::learn_key(store(), o.address, LEARN_KEY_TIMEOUT);
    if (!key) {
      return res::PinOffered{tl::unexpected(key.error())};
    }
    // Success without a key is not an error: it is answered as an empty offer.
    if (!*key) {
      return res::PinOffered{std::nullopt};
    }
    return res::PinOffered{std::pair{o.address, **key}};
  }

  OpResult operator()(op::PinServer& o) const {
    if (auto pinned = store().pin_server(o.address.host, o.address.port, o.key); !pinned) {
      return res::Pinned{tl::unexpected(ops::explain(pinned.error()))};
    }
    return res::Pinned{};
  }

  OpResult operator()(op::Fetch& o) const {
    auto report = ops::fetch_report(store(), c.seed, o.cancel, c.timeout, c.mail_index.get());
    if (!report) {
      return res::Generic{tl::unexpected(std::move(report.error()))};
    }
    return res::Generic{std::move(report->text), std::move(report->stored)};
  }

  OpResult operator()(op::Send& o) const {
    // `o.kept` is moved only after the send, since a failure hands back all of it and a success
    // just its draft id.
    auto sent = ops::send(store(), c.seed, o.to, o.subject, o.body, o.in_reply_to, o.rows, c.timeout);
    if (!sent) {
      return res::SendFailed{std::move(sent.error()), std::move(o.kept)};
    }
    return res::Sent{std::move(*sent), std::move(o.kept.draft_id)};
  }

  OpResult operator()(op::Delete& o) const {
    return res::Generic{said(
        ops::delete_message(store(), c.seed, o.id, o.everywhere, o.folder, c.timeout, c.mail_index.get()), "deleted")};
  }

  OpResult operator()(op::Accept& o) const {
    return res::Generic{
        said(ops::accept_contact(store(), c.seed, o.address, o.key, c.timeout), ops::accepted_text(o.address))};
  }

  OpResult operator()(op::Block& o) const {
    auto blocked = ops::block_contact(store(), c.seed, o.address, c.timeout);
    if (!blocked) {
      return res::Generic{tl::unexpected(blocked.error())};
    }
    return res::Generic{ops::blocked_text(o.address, *blocked)};
  }

  OpResult operator()(op::ImportContact& o) const {
    auto imported = ops::import_contact(store(), o.text);
    if (!imported) {
      return res::Generic{tl::unexpected(imported.error())};
    }
    return res::Generic{ops::imported_text(*imported)};
  }

  OpResult operator()(op::Rotate&) const {
    auto rotated = ops::rotate(store(), c.seed, c.timeout);
    if (!rotated) {
      return res::Generic{tl::unexpected(rotated.error())};
    }
    // `substr` accepts a key shorter than the prefix and then takes all of it.
    return res::Generic{"rotated to index " + std::to_string(rotated->first) + "; new key " +
                        rotated->second.substr(0, kKeyPrefix) + "\u2026"};
  }

  OpResult operator()(op::Unpin& o) const {
    return res::Generic{said(ops::unpin(store(), o.host), "unpinned " + o.host)};
  }

  OpResult operator()(op::Export& o) const {
    auto exported = ops::export_backup_to(store(), c.seed, o.path);
    if (!exported) {
      return res::Exported{tl::unexpected(exported.error())};
    }
    return res::Exported{std::pair{"backup written to " + o.path, std::move(*exported)}};
  }

  // The outcome already has the form `Generic` takes, so text and error pass through unchanged.
  OpResult operator()(op::ImportBackup& o) const { return res::Generic{ops::import_backup(store(), c.seed, o.text)}; }
};

}  // namespace

// `op` is this call's own copy, visited as an lvalue, so the overloads may move its fields out. An
// operation type without an overload does not compile.
OpResult run_op(PendingOp op, const OpContext& context) { return std::visit(Runner{context}, op); }

}  // namespace app
