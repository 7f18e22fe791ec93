// The composer: editing, sending, replying and drafts.
#include <gtest/gtest.h>

#include "app_support.hpp"
#include "search.hpp"

namespace {

using namespace app_test;
using app::Compose;
using app::Ops;
namespace msg = app::msg;
namespace op = app::op;

// Three lines give the valid indices 0 to 2. Index 3, one past the last, and index 5 must leave
// the vector as it was: a change there neither grows the list nor fails. Adding appends an empty
// line for the user to fill in.
TEST(Compose, HeaderLinesChangeOnlyWithinRange) {
  struct Case {
    const char* name;
    app::Message message;
    std::vector<std::string> headers;
  };
  const std::vector<std::string> three = {"A: 1", "B: 2", "C: 3"};
  const std::vector<Case> cases = {
      {"added", msg::ComposeHeaderAdded{}, {"A: 1", "B: 2", "C: 3", ""}},
      {"changed", msg::ComposeHeaderChanged{1, "X: 9"}, {"A: 1", "X: 9", "C: 3"}},
      {"changed past the end", msg::ComposeHeaderChanged{5, "X: 9"}, three},
      {"changed one past the last", msg::ComposeHeaderChanged{3, "X: 9"}, three},
      {"removed", msg::ComposeHeaderRemoved{0}, {"B: 2", "C: 3"}},
      {"removed past the end", msg::ComposeHeaderRemoved{3}, three},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tessary m = open_model(dir);
    // Compose is filled by position: recipient, subject, body, header lines, the id of the letter
    // answered. The draft id comes after these and stays unset here, so a new field in the middle
    // would shift these initialisers.
    m.compose = Compose{"to", "", "", three, std::nullopt};
    m.handle(c.message);
    EXPECT_EQ(m.compose->headers, c.headers);
  }
}

// Without a composer each edit, and Send too, must be a no-op and must not create one. The model's
// description is compared once after the loop, so the messages run one after another on the same
// model.
TEST(Compose, EditsWithoutAComposerAreIgnored) {
  TempDir dir;
  Tessary m = open_model(dir);
  const std::string before = describe(m);
  for (const app::Message& message :
       std::vector<app::Message>{msg::ComposeToChanged{"t"}, msg::ComposeSubjectChanged{"s"},
                                 msg::ComposeBodyChanged{"b"}, msg::ComposeHeaderAdded{},
                                 msg::ComposeHeaderChanged{0, "h"}, msg::ComposeHeaderRemoved{0}, msg::SendPressed{}}) {
    EXPECT_TRUE(m.handle(message).empty());
  }
  EXPECT_EQ(describe(m), before);
}

// A refused send returns no operation, reports an error and leaves the composer exactly as typed,
// so the user can correct it in place.
TEST(Send, RefusalsKeepTheComposer) {
  struct Case {
    const char* name;
    std::string to;
    std::vector<std::string> headers;
    const char* status;
  };
  // The first recipient is a space and an em space, which trims to nothing. Header numbers count
  // blank lines, as the user sees them: in {"X-A: 1", "", "Subject: x"} the refused line is header
  // 3. Keys are compared without regard to case, and the message names the second spelling, x-a.
  const std::vector<Case> cases = {
      {"no recipient", " \u2003", {}, "enter a recipient"},
      {"a reserved key, counting blank lines",
       "bob@x",
       {"X-A: 1", "", "Subject: x"},
       "header 3: Subject is attached by the client and cannot be set"},
      {"no colon", "bob@x", {"  ", "nocolon"}, "header 2: a header is `Key: value` \u2014 the colon is missing"},
      {"a key set twice", "bob@x", {"X-A: 1", "x-a: 2"}, "x-a is set twice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tessary m = open_model(dir);
    const Compose typed{c.to, "subject", "body", c.headers, std::nullopt};
    m.compose = typed;
    EXPECT_TRUE(m.handle(msg::SendPressed{}).empty());
    EXPECT_EQ(m.status, c.status);
    EXPECT_TRUE(m.status_is_error);
    EXPECT_EQ(m.compose, typed);
  }
}

// The send carries cleaned values next to an untouched copy of the composer. Recipient and subject
// are trimmed, blank header lines are dropped and the others split at the colon, so "X-A:  1 "
// becomes the key X-A with the value 1. The body goes out byte for byte.
TEST(Send, HandsOverTheComposerAndClosesIt) {
  TempDir dir;
  Tessary m = open_model(dir);
  const Compose typed{" bob@x\n", "\tHi ", "  body as typed \n", {"X-A:  1 ", "", " X-B: two"}, std::string(64, 'c')};
  m.compose = typed;
  const Ops ops = m.handle(msg::SendPressed{});
  ASSERT_EQ(ops.size(), 1u);
  const auto& send = std::get<op::Send>(ops[0]);
  // The message stays on disk under the composer's draft id until the send is over.
  ASSERT_TRUE(send.kept.draft_id.has_value());
  // The draft id is made while handling the message, so the test takes it from the result. The
  // rest of the kept composer must equal what was typed, with its spaces and its blank header
  // line, not the trimmed values sent.
  Compose kept = typed;
  kept.draft_id = send.kept.draft_id;
  const op::Send expected{"bob@x", "Hi", "  body as typed \n", {{"X-A", "1"}, {"X-B", "two"}}, std::string(64, 'c'),
                          kept};
  EXPECT_EQ(send, expected);
  // File and list differ here: the file holds the message being sent, while m.drafts stays empty,
  // so Drafts does not show it.
  const auto on_disk = ops::load_drafts(dir.file("drafts.txt"));
  ASSERT_EQ(on_disk.size(), 1u);
  EXPECT_EQ(on_disk[0].id, *send.kept.draft_id);
  EXPECT_EQ(on_disk[0].body, typed.body);
  EXPECT_TRUE(m.drafts.empty());
  EXPECT_FALSE(m.compose.has_value());
  EXPECT_EQ(m.busy, std::nullopt);
  // A send does not make the model busy, so fetching may start while it runs.
  const Ops fetch = m.handle(msg::FetchPressed{});
  ASSERT_EQ(fetch.size(), 1u);
  // The operation holds the model's own cancel flag, so setting that flag reaches the fetch
  // already started.
  EXPECT_EQ(std::get<op::Fetch>(fetch[0]).cancel, m.cancel);
  EXPECT_EQ(m.busy, "fetching");
}

// Written 2026-03-09 07:05:42 UTC.
constexpr uint64_t kWritten = 1773039942;

// A letter with a usable sender address and no reply-to; tests change single fields after the
// call. The expected quotes depend on the sender, body and time set here, so a change to one of
// them must also be made in kQuoted and in the lines the quoting tests spell out.
ops::OpenedMsg opened_message(const std::string& subject, std::vector<ops::HeaderRow> headers = {}) {
  ops::OpenedMsg opened;
  opened.id = std::string(64, 'e');
  opened.from = "bob@mail.example";
  opened.subject = subject;
  opened.body = "see you";
  opened.at = kWritten;
  opened.headers = std::move(headers);
  return opened;
}

// The reply's body as opened_message's letter makes it.
const std::string kQuoted = "\n\nOn 2026-03-09 07:05 UTC, bob@mail.example wrote:\n> see you\n";

// A subject counts as prefixed when it starts with exactly "Re:", with or without a space after
// it. The comparison respects case, so "re: lunch" becomes "Re: re: lunch". An empty subject stays
// empty instead of turning into a bare prefix.
TEST(Reply, SubjectGetsOnePrefix) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"Re: lunch", "Re: lunch"}, {"re: lunch", "Re: re: lunch"}, {"RE: lunch", "Re: RE: lunch"},
      {"Re:lunch", "Re:lunch"},   {"lunch", "Re: lunch"},         {"", ""},
  };
  for (const auto& [subject, expected] : cases) {
    SCOPED_TRACE(subject);
    TempDir dir;
    Tessary m = open_model(dir);
    m.opened.emplace(Folder::Inbox, opened_message(subject));
    // An open composer is replaced by the reply and does not turn up in m.drafts, unlike the
    // composer left by navigation in the Drafts tests.
    m.compose = Compose{"someone else", "", "", {}, std::nullopt};
    EXPECT_TRUE(m.handle(msg::ReplyPressed{}).empty());
    EXPECT_EQ(m.compose, (Compose{"bob@mail.example", expected, kQuoted, {}, std::string(64, 'e')}));
    EXPECT_TRUE(m.compose_fresh);
    EXPECT_TRUE(m.drafts.empty());
  }
}

// The reply-to address wins over the sender. A sender in angle brackets is a display form, not an
// address, so without a reply-to there is nobody to write to: no composer opens and the status
// says why.
TEST(Reply, Address) {
  struct Case {
    const char* name;
    std::string from;
    std::optional<std::string> reply_to;
    std::optional<std::string> to;  // none: refused
  };
  const std::vector<Case> cases = {
      {"reply-to wins", "bob@mail.example", "robert@other.example", "robert@other.example"},
      {"from otherwise", "bob@mail.example", std::nullopt, "bob@mail.example"},
      {"no address at all", "<abcdefghij\u2026>", std::nullopt, std::nullopt},
      {"an unknown sender with a reply-to", "<abcdefghij\u2026>", "bob@mail.example", "bob@mail.example"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tessary m = open_model(dir);
    ops::OpenedMsg opened = opened_message("s");
    opened.from = c.from;
    opened.reply_to = c.reply_to;
    m.opened.emplace(Folder::Inbox, opened);
    m.handle(msg::ReplyPressed{});
    if (c.to) {
      ASSERT_TRUE(m.compose.has_value());
      EXPECT_EQ(m.compose->to, *c.to);
    } else {
      EXPECT_FALSE(m.compose.has_value());
      EXPECT_EQ(m.status, "this sender left no address to reply to");
    }
  }
}

// When the letter has header rows, the reply is prepared in full inside the dialog and the open
// composer is left alone until the answer. The answer decides only whether the rows come along;
// recipient, subject, quote and letter id are the same either way.
TEST(Reply, HeaderRowsAskFirst) {
  for (const bool carry : {true, false}) {
    SCOPED_TRACE(carry);
    TempDir dir;
    Tessary m = open_model(dir);
    // Each pair is turned into one "key: value" line, the form in which the composer edits
    // headers: {"x-b", "two words"} becomes "x-b: two words".
    m.opened.emplace(Folder::Inbox, opened_message("lunch", {{"x-a", "1"}, {"x-b", "two words"}}));
    m.compose = Compose{"kept until answered", "", "", {}, std::nullopt};
    m.handle(msg::ReplyPressed{});
    const app::ConfirmReply asked{
        "bob@mail.example", "Re: lunch", std::string(64, 'e'), {"x-a: 1", "x-b: two words"}, kQuoted};
    EXPECT_EQ(m.dialog, app::Dialog(asked));
    EXPECT_EQ(m.compose->to, "kept until answered");
    m.handle(msg::ReplyConfirmed{carry});
    EXPECT_FALSE(m.dialog.has_value());
    const std::vector<std::string> rows = carry ? asked.rows : std::vector<std::string>{};
    EXPECT_EQ(m.compose, (Compose{"bob@mail.example", "Re: lunch", kQuoted, rows, std::string(64, 'e')}));
    EXPECT_TRUE(m.drafts.empty());
  }
}

// Room to type first, then who wrote when, then the letter with every line quoted.
TEST(Reply, QuotesTheLetter) {
  const std::string said = "\n\nOn 2026-03-09 07:05 UTC, bob@mail.example wrote:\n";
  struct Case {
    const char* name;
    std::string body;
    std::string quoted;
  };
  // A line feed ends a line rather than separating two. So "first\n\n" is two lines, the second
  // empty, and "\n" alone is one empty line, while an empty body gives no quoted line at all. An
  // empty line becomes a bare ">" with no space after it, and a carriage return before the line
  // feed is dropped.
  const std::vector<Case> cases = {
      {"one line", "see you", "> see you\n"},
      {"several lines", "first line\nsecond line", "> first line\n> second line\n"},
      {"empty lines", "first\n\n\nlast", "> first\n>\n>\n> last\n"},
      {"a trailing line feed ends the last line", "first line\nsecond line\n", "> first line\n> second line\n"},
      {"an empty line at the end", "first\n\n", "> first\n>\n"},
      {"carriage returns", "first\r\nsecond\r\n", "> first\n> second\n"},
      {"quoted already", "> earlier\nnow", "> > earlier\n> now\n"},
      {"nothing", "", ""},
      {"only a line feed", "\n", ">\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Tessary m = open_model(dir);
    ops::OpenedMsg opened = opened_message("lunch");
    opened.body = c.body;
    m.opened.emplace(Folder::Inbox, opened);
    m.handle(msg::ReplyPressed{});
    ASSERT_TRUE(m.compose.has_value());
    EXPECT_EQ(m.compose->body, said + c.quoted);
  }
  // The sender as the reader names them, at the minute of the letter's time.
  TempDir dir;
  Tessary m = open_model(dir);
  ops::OpenedMsg opened = opened_message("lunch");
  opened.from = "<abcdefghij\u2026>";
  // Without a reply-to this sender would be refused, as the address test shows. The quote must
  // still name the sender shown, not the address the reply goes to.
  opened.reply_to = "bob@mail.example";
  opened.at = 0;
  m.opened.emplace(Folder::Requests, opened);
  m.handle(msg::ReplyPressed{});
  ASSERT_TRUE(m.compose.has_value());
  EXPECT_EQ(m.compose->body, "\n\nOn 1970-01-01 00:00 UTC, <abcdefghij\u2026> wrote:\n> see you\n");
}

// A letter of a mebibyte is quoted whole.
TEST(Reply, QuotesABigLetterWhole) {
  TempDir dir;
  Tessary m = open_model(dir);
  ops::OpenedMsg opened = opened_message("big");
  std::string line(1023, 'x');
  opened.body.clear();
  for (int i = 0; i < 1024; ++i) {
    opened.body += line + "\n";
  }
  m.opened.emplace(Folder::Inbox, opened);
  m.handle(msg::ReplyPressed{});
  ASSERT_TRUE(m.compose.has_value());
  const std::string said = "\n\nOn 2026-03-09 07:05 UTC, bob@mail.example wrote:\n";
  // The body is 1024 lines of 1024 bytes, the line feed included, which makes 1048576 bytes.
  // Quoting puts "> " before each line and so adds 2048 bytes.
  EXPECT_EQ(m.compose->body.size(), said.size() + opened.body.size() + 2 * 1024);
  EXPECT_TRUE(m.compose->body.ends_with("> " + line + "\n"));
}

// A confirmation that finds another kind of dialog closes it and opens no composer. Pressing Reply
// with no letter open does nothing either.
TEST(Reply, ConfirmWithoutTheReplyDialogDropsIt) {
  TempDir dir;
  Tessary m = open_model(dir);
  m.dialog = app::ConfirmRotate{};
  m.handle(msg::ReplyConfirmed{true});
  EXPECT_FALSE(m.dialog.has_value());
  EXPECT_FALSE(m.compose.has_value());
  m.handle(msg::ReplyPressed{});
  EXPECT_FALSE(m.compose.has_value());
}

// Unicode white space counts as blank, here a no-break space as the body, and so do header lines
// of spaces. The id of the letter answered does not count as content, so a reply emptied of its
// text leaves no draft and no file.
TEST(Drafts, ABlankComposerIsNotSaved) {
  TempDir dir;
  Tessary m = open_model(dir);
  m.compose = Compose{" ", "\n", "\u00a0", {"", "  "}, std::string(64, 'e')};
  m.handle(msg::ComposePressed{});
  EXPECT_TRUE(m.drafts.empty());
  EXPECT_EQ(m.status, std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "drafts.txt"));
  EXPECT_EQ(m.compose, Compose{});
  EXPECT_TRUE(m.compose_fresh);
}

TEST(Drafts, StashedOnNavigationAndTakenBack) {
  TempDir dir;
  Tessary m = open_model(dir);
  const Compose typed{"bob@x", "", " body ", {"X-A: 1", ""}, std::string(64, 'e')};
  m.compose = typed;
  m.handle(msg::ComposePressed{});
  ASSERT_EQ(m.drafts.size(), 1u);
  EXPECT_EQ(m.status, "draft saved");
  EXPECT_FALSE(m.status_is_error);
  const ops::Draft& saved = m.drafts[0];
  EXPECT_EQ(saved.id.size(), 16u);
  // The draft keeps the text untrimmed, down to the blank header line, so taking it back gives the
  // composer as it was left.
  EXPECT_EQ((Compose{saved.to, saved.subject, saved.body, saved.headers, saved.in_reply_to}), typed);
  EXPECT_EQ(ops::load_drafts(dir.file("drafts.txt")), m.drafts);

  // A copy is needed: `saved` refers into m.drafts, and opening the draft below removes that
  // entry.
  const ops::Draft on_disk = saved;
  // Both are cleared so that the checks below can pass only if selecting the draft sets them.
  m.compose.reset();
  m.compose_fresh = false;
  m.handle(msg::MessageSelected{Folder::Drafts, on_disk.id});
  Compose opened = typed;
  opened.draft_id = on_disk.id;
  EXPECT_EQ(m.compose, opened);
  EXPECT_TRUE(m.compose_fresh);
  // Drafts no longer lists it, but the file keeps it while it is edited.
  EXPECT_TRUE(m.drafts.empty());
  EXPECT_EQ(ops::load_drafts(dir.file("drafts.txt")), std::vector<ops::Draft>{on_disk});

  // Cancelled, it is discarded, as the draft was taken back into the composer.
  m.handle(msg::ComposeClosed{});
  EXPECT_FALSE(m.compose.has_value());
  EXPECT_TRUE(m.drafts.empty());
  EXPECT_TRUE(ops::load_drafts(dir.file("drafts.txt")).empty());
}

TEST(Drafts, AnUnwritableFileIsReportedAndTheDraftStaysForThisRun) {
  TempDir dir;
  Tessary m = open_model(dir);
  // A directory of that name makes writing the file fail whatever rights the test runs with, which
  // changed file permissions would not ensure.
  std::filesystem::create_directory(dir.path() / "drafts.txt");
  m.page = Page::Mail;
  m.compose = Compose{"bob@x", "kept", "", {}, std::nullopt};
  m.handle(msg::GotoMail{Folder::Drafts});
  ASSERT_TRUE(m.status.has_value());
  EXPECT_TRUE(m.status_is_error);
  // Only the start is compared, because the reason after the last colon comes from outside this
  // test.
  EXPECT_TRUE(
      m.status->starts_with("draft kept in Drafts but not saved: cannot write " + dir.file("drafts.txt") + ": "))
      << *m.status;
  ASSERT_EQ(m.rows().size(), 1u);
  EXPECT_EQ(m.rows()[0].subject, "kept");
}

// The last value of each draft is its time. Time 9 comes first, and a and c, both at 5, keep their
// stored order, so the result is b, a, c. The list itself is not reordered, which is why the
// expected texts use the original indices.
TEST(Drafts, RowsAreNewestFirstAndStable) {
  TempDir dir;
  Tessary m = open_model(dir);
  m.folder = Folder::Drafts;
  m.drafts = {{"a", "to-a", "sa", "", {}, std::nullopt, 5},
              {"b", "to-b", "sb", "", {}, std::nullopt, 9},
              {"c", "to-c", "sc", "", {}, std::nullopt, 5}};
  // Each row carries the draft's searchable text.
  const std::vector<ops::Row> expected = {{"b", "to-b", "sb", 9, false, ops::draft_text(m.drafts[1])},
                                          {"a", "to-a", "sa", 5, false, ops::draft_text(m.drafts[0])},
                                          {"c", "to-c", "sc", 5, false, ops::draft_text(m.drafts[2])}};
  EXPECT_EQ(m.rows(), expected);
  m.folder = Folder::Sent;
  // Index 2 is Sent. Folders other than Drafts show their loaded list as it is.
  m.lists[2] = {{"s", "bob", "x", 1, false}};
  EXPECT_EQ(m.rows(), m.lists[2]);
}

}  // namespace
