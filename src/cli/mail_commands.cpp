/*
 * Sends, fetches, lists, searches, shows and deletes mail from the command line. Listing and
 * searching first try to print rows straight from the index file, and build the folder's rows
 * through folder_rows only when print_from_index answers false. Showing and deleting both start
 * from find_message, which turns a typed id into an identity and a stored place. Typed text is
 * checked before the identity is loaded in send, show and delete, so a typing mistake is reported
 * first. A fetch shares a cancel flag with the interrupt handler through a global pointer.
 */
#include <signal.h>

#include <algorithm>
#include <atomic>

#include "command_support.hpp"
#include "commands.hpp"
#include "index_rows.hpp"
#include "input.hpp"
#include "mail_index.hpp"
#include "output.hpp"
#include "search.hpp"

namespace cli {
namespace {

tl::unexpected<std::string> failed(std::string text) { return tl::unexpected(std::move(text)); }

struct Located {
  ops::Folder folder = ops::Folder::Inbox;
  // Copied from the stored record; run_delete asks the server to delete only when this is true.
  bool kept = false;
};

// The folder a stored message lives in; the window knows it from the list it was opened from.
ops::Outcome<std::optional<Located>> locate(Store& store, const Key32& id) {
  // Folders are read one after another and the first match wins. A folder that cannot be read ends
  // the search with an error, while an empty result means that all three were read and none holds
  // the id.
  for (ops::Folder folder : {ops::Folder::Inbox, ops::Folder::Requests, ops::Folder::Sent}) {
    auto mail = store.mail(ops::store_name(folder));
    if (!mail) {
      return failed(ops::explain(mail.error()));
    }
    const auto found = std::find_if(mail->begin(), mail->end(), [&](const Stored& s) { return s.id == id; });
    if (found != mail->end()) {
      return Located{folder, found->kept};
    }
  }
  return std::optional<Located>{};
}

// A typed id as the lists print it: trimmed, lower case, checked.
ops::Outcome<std::string> typed_id(std::string_view text) {
  // The text form is returned, not the parsed bytes, because opening and deleting take the id as
  // text. Callers may parse it again without a check, since it passed here.
  std::string id = ascii_lower(trimmed(text));
  if (auto checked = ops::hex32(id); !checked) {
    return failed(checked.error());
  }
  return id;
}

// The composer's checks: numbered header lines, then the set as a whole.
ops::Outcome<std::vector<ops::HeaderRow>> header_rows(const std::vector<std::string>& lines) {
  std::vector<ops::HeaderRow> rows;
  for (size_t i = 0; i < lines.size(); ++i) {
    auto row = ops::header_row(lines[i]);
    if (!row) {
      // Numbers count from one and include lines that gave no row: if the second of three lines is
      // skipped, a mistake in the third is still reported as header 3.
      return failed("header " + std::to_string(i + 1) + ": " + row.error());
    }
    if (*row) {
      rows.push_back(**row);
    }
  }
  if (auto valid = ops::validate_headers(rows); !valid) {
    return failed(valid.error());
  }
  return rows;
}

std::vector<ops::Row> draft_rows(const std::vector<ops::Draft>& drafts) {
  std::vector<ops::Row> rows;
  for (const ops::Draft& draft : drafts) {
    // A draft is never unread, and its words go into the row itself, which lets run_search filter
    // drafts without the index.
    rows.push_back({draft.id, draft.to, draft.subject, draft.saved_at, false, ops::draft_text(draft)});
  }
  // Latest saved first; the stable sort keeps drafts with equal times in the order they were
  // loaded.
  std::stable_sort(rows.begin(), rows.end(), [](const ops::Row& a, const ops::Row& b) { return a.at > b.at; });
  return rows;
}

// A lock inside the atomic could already be held by the thread the signal interrupts, and the
// handler would then wait forever.
static_assert(std::atomic<bool>::is_always_lock_free, "the interrupt handler stores into an atomic");
// A signal handler gets no context argument, so the flag is reached through this global. It is set
// while an InterruptCancels lives and null otherwise; only one may live at a time, since a second
// would replace the pointer and clear it on its way out.
std::atomic<bool>* g_interrupted = nullptr;

extern "C" void on_interrupt(int) {
  if (g_interrupted != nullptr) {
    g_interrupted->store(true);
  }
}

// Ctrl-C during a fetch ends it at the next envelope, keeping what arrived; a second one
// ends the program as usual.
class InterruptCancels {
 public:
  explicit InterruptCancels(std::atomic<bool>& flag) {
    // The pointer is set before the handler is installed, so a signal arriving right after
    // sigaction already finds the flag.
    g_interrupted = &flag;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    // SA_RESETHAND puts the default action back once the first signal is delivered, which is what
    // lets a second Ctrl-C end the program. SA_RESTART resumes restartable system calls, so the
    // first one does not make them fail with EINTR.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_);
  }
  InterruptCancels(const InterruptCancels&) = delete;
  InterruptCancels& operator=(const InterruptCancels&) = delete;
  ~InterruptCancels() {
    // The earlier handler comes back before the pointer is cleared, the reverse of the
    // constructor's order, so on_interrupt is not left installed without a flag.
    sigaction(SIGINT, &previous_, nullptr);
    g_interrupted = nullptr;
  }

 private:
  struct sigaction previous_ {};
};

}  // namespace

Done run_send(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  const std::string to = trimmed(invocation.operands[0]);
  if (to.empty()) {
    return failed("enter a recipient");
  }
  // No subject option means an empty subject, which is allowed. Trimming comes before the line
  // break test, so "Hi" with a trailing newline passes as "Hi", while a break between words is
  // refused.
  const std::string subject = trimmed(invocation.value("subject").value_or(""));
  // A line break would start a header of its own in the sealed frontmatter.
  if (subject.find_first_of("\r\n") != std::string::npos) {
    return failed("the subject must stay on one line");
  }
  auto rows = header_rows(invocation.values("header"));
  if (!rows) {
    return failed(rows.error());
  }
  std::optional<std::string> in_reply_to;
  if (auto typed = invocation.value("in-reply-to")) {
    auto id = typed_id(*typed);
    if (!id) {
      return failed(id.error());
    }
    in_reply_to = *id;
  }
  // The message is read last, after the options are checked and the identity is loaded, so nobody
  // types a whole body only to learn that a header was wrong.
  auto ready = workspace.ready();
  if (!ready) {
    return failed(ready.error());
  }
  auto body = read_all_input("Type the message, then end the input (Ctrl-D).");
  if (!body) {
    return failed(body.error());
  }
  auto sent = ops::send(ready->store, ready->seed, to, subject, *body, in_reply_to, *rows, invocation.timeout);
  if (!sent) {
    return failed(sent.error());
  }
  out << *sent << '\n';
  return {};
}

Done run_fetch(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto ready = workspace.ready();
  if (!ready) {
    return failed(ready.error());
  }
  // Declared before `interrupt` so that it is destroyed after it: the handler is detached while
  // the flag still exists. The fetch gets the shared pointer itself and can hold its own share.
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  InterruptCancels interrupt(*cancel);
  auto fetched = ops::fetch(ready->store, ready->seed, cancel, invocation.timeout, &workspace.index());
  if (!fetched) {
    return failed(fetched.error());
  }
  out << *fetched << '\n';
  return {};
}

namespace {

// The rows `list` shows for a folder named on the command line.
ops::Outcome<std::vector<ops::Row>> folder_rows(Workspace& workspace, const std::string& folder) {
  // Drafts come from their own file and need no identity, so they can be listed without one.
  if (folder == "drafts") {
    return draft_rows(ops::load_drafts(workspace.file("drafts.txt")));
  }
  auto ready = workspace.ready();
  if (!ready) {
    return failed(ready.error());
  }
  auto lists = workspace.lists(*ready, workspace.read_set());
  if (!lists) {
    return failed(lists.error());
  }
  // Any name other than requests or sent means the inbox here, and folder_named follows the same
  // rule; the two must stay in step, or the index and the built lists would answer for different
  // folders.
  return folder == "requests" ? std::move(lists->requests)
         : folder == "sent"   ? std::move(lists->sent)
                              : std::move(lists->inbox);
}

void print_listed(std::ostream& out, const std::vector<ops::Row>& rows, const Invocation& invocation) {
  if (invocation.has("json")) {
    print_json(out, rows_json(rows));
  } else {
    print_rows(out, rows);
  }
}

ops::Folder folder_named(const std::string& folder) {
  return folder == "requests" ? ops::Folder::Requests : folder == "sent" ? ops::Folder::Sent : ops::Folder::Inbox;
}

// The rows read straight from the index file, printed as they come: nothing to open, no lists
// to build. False when the file does not hold the store's messages as they stand; then
// nothing was printed.
ops::Outcome<bool> print_from_index(Workspace& workspace, const std::string& folder, const ops::SearchQuery* query,
                                    const Invocation& invocation, std::ostream& out) {
  // Drafts are not looked for in the index; false sends the caller to folder_rows.
  if (folder == "drafts") {
    return false;
  }
  auto ready = workspace.ready();
  if (!ready) {
    return failed(ready.error());
  }
  const bool json = invocation.has("json");
  std::vector<ops::Row> rows;
  auto streamed = ops::index_rows(ready->store, ready->seed, workspace.dir() / ops::INDEX_FILE_NAME,
                                  workspace.read_set(), folder_named(folder), query, [&](const ops::Row& row) {
                                    // JSON is one array and has to be printed whole, so its rows
                                    // are collected first; plain rows are written one by one as
                                    // they arrive.
                                    if (json) {
                                      rows.push_back(row);
                                    } else {
                                      print_row(out, row);
                                    }
                                  });
  // Collected rows are printed only on a true answer. After false the caller prints the folder
  // itself, and printing here too would give two arrays.
  if (streamed && *streamed && json) {
    print_json(out, rows_json(rows));
  }
  return streamed;
}

}  // namespace

Done run_list(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  const std::string folder = invocation.operands.empty() ? "inbox" : invocation.operands[0];
  // A null query asks for every row of the folder; run_search passes its query through the same
  // path.
  auto streamed = print_from_index(workspace, folder, nullptr, invocation, out);
  if (!streamed) {
    return failed(streamed.error());
  }
  if (*streamed) {
    return {};
  }
  auto rows = folder_rows(workspace, folder);
  if (!rows) {
    return failed(rows.error());
  }
  print_listed(out, *rows, invocation);
  return {};
}

Done run_search(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  const ops::SearchQuery query(invocation.operands[0]);
  // Blank text would list the whole folder, which is what `list` is for.
  if (query.empty()) {
    return failed("search needs a text");
  }
  const std::string folder = invocation.operands.size() < 2 ? "inbox" : invocation.operands[1];
  auto streamed = print_from_index(workspace, folder, &query, invocation, out);
  if (!streamed) {
    return failed(streamed.error());
  }
  if (*streamed) {
    return {};
  }
  auto rows = folder_rows(workspace, folder);
  if (!rows) {
    return failed(rows.error());
  }
  // Rows read from the index file are searched there; drafts and rows kept in memory alone
  // carry their words.
  std::optional<std::vector<size_t>> places;
  // The first row stands for all of them: if it carries no text, the words have to be looked up in
  // the index. The emptiness test must come first, because front() on an empty vector is
  // undefined.
  if (folder != "drafts" && !rows->empty() && !rows->front().text) {
    auto hits = workspace.index().search(folder_named(folder), query, SIZE_MAX, [] { return true; });
    if (!hits) {
      return failed(hits.error());
    }
    // Without an answer from the index `places` stays unset, and the rows go through ops::filter
    // below instead.
    if (*hits) {
      places = ops::places_of(**hits, *rows);
    }
  }
  if (!places) {
    places = ops::filter(*rows, query);
  }
  std::vector<ops::Row> found;
  for (size_t i : *places) {
    // Rows are moved out, not copied, so each position may occur only once and `rows` must not be
    // used after this loop.
    found.push_back(std::move((*rows)[i]));
  }
  print_listed(out, found, invocation);
  return {};
}

namespace {

// A message named on the command line: its id, the identity, and where it is stored.
struct Found {
  std::string id;
  Ready ready;
  Located where;
};

ops::Outcome<Found> find_message(Workspace& workspace, std::string_view typed) {
  auto id = typed_id(typed);
  if (!id) {
    return failed(id.error());
  }
  auto ready = workspace.ready();
  if (!ready) {
    return failed(ready.error());
  }
  auto located = locate(ready->store, *ops::hex32(*id));
  if (!located) {
    return failed(located.error());
  }
  if (!*located) {
    return failed("message not found");
  }
  return Found{std::move(*id), std::move(*ready), **located};
}

}  // namespace

Done run_show(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto found = find_message(workspace, invocation.operands[0]);
  if (!found) {
    return failed(found.error());
  }
  auto opened = ops::open(found->ready.store, found->ready.seed, found->id, found->where.folder);
  if (!opened) {
    return failed(opened.error());
  }
  // Marked only after the message opened, so one that fails to open keeps its unread mark.
  workspace.mark_read(found->id);
  if (invocation.has("json")) {
    print_json(out, message_json(*opened, found->where.folder));
  } else {
    print_message(out, *opened, found->where.folder);
  }
  return {};
}

Done run_delete(Workspace& workspace, const Invocation& invocation, std::ostream& out) {
  auto found = find_message(workspace, invocation.operands[0]);
  if (!found) {
    return failed(found.error());
  }
  // As in the window: the server is only asked when it still keeps a copy.
  const bool everywhere = invocation.has("everywhere") && found->where.kept;
  auto deleted = ops::delete_message(found->ready.store, found->ready.seed, found->id, everywhere, found->where.folder,
                                     invocation.timeout, &workspace.index());
  if (!deleted) {
    return failed(deleted.error());
  }
  // The note appears only when deletion everywhere was asked for but `kept` was false. With `kept`
  // true, or without the option, the line is just "deleted".
  out << "deleted" << (invocation.has("everywhere") && !everywhere ? " (the server kept no copy)" : "") << '\n';
  return {};
}

}  // namespace cli
