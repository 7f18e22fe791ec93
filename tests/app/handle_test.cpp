// Message handling: the busy rule, navigation, onboarding, sign-up and settings.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <utility>

#include "app_support.hpp"
#include "run_op.hpp"

namespace {

using namespace app_test;
using app::Message;
using app::Ops;
using app::PendingOp;
namespace msg = app::msg;
namespace op = app::op;

// Makes one value-initialised message for each alternative of the variant, in declaration order,
// so a newly added message is tested without being listed here. The two number sets below hold
// these same indices: a message inserted in the middle of the variant shifts those after it, and
// the sets must be renumbered.
template <size_t... I>
std::vector<Message> every_message(std::index_sequence<I...>) {
  return {Message(std::in_place_index<I>)...};
}

// Numbers of the messages handled even while a fetch or reload runs.
const std::set<size_t> kAlwaysHandled = {3,  6,  7,  8,  9,  20, 21, 23, 24, 25, 26, 27, 28, 32, 33, 36,
                                         39, 40, 41, 49, 52, 55, 57, 58, 59, 60, 61, 62, 63, 64, 66};
// Dialog answers that would start an operation: refused aloud while one runs.
const std::set<size_t> kRefusedWhileBusy = {35, 51, 65};

// A model where nearly every message would change something if it were handled.
void fill(Person& p) {
  // The tests compare descriptions of the model before and after a message, so a field left empty
  // here could hide a message that was wrongly handled, or one that was wrongly dropped.
  Tessary& m = p.m;
  m.page = Page::Settings;
  m.folder = Folder::Sent;
  m.search = "old";
  m.compose = app::Compose{"bob@mail.example", "hi", "text", {"X-A: 1"}, std::nullopt};
  ops::OpenedMsg opened;
  opened.id = std::string(64, 'a');
  opened.from = "bob@mail.example";
  opened.reply_to = "bob@mail.example";
  opened.key = crypto::b32(p.public_key());
  opened.headers = {{"x-a", "1"}};
  opened.kept = true;
  m.opened.emplace(Folder::Requests, opened);
  // Gives the dialog answers something to close. An answer of another kind drops the dialog too,
  // so one dialog serves several of them.
  m.dialog = app::ConfirmDelete{std::string(64, 'a'), true, Folder::Requests};
  // Without an offer, accepting or discarding a pin would change nothing whether handled or not.
  m.pin_offer.emplace(*Address::parse("alice@mail.example"), Key32{});
  m.export_text = "backup";
  m.export_chooser = true;
  m.import_body = "pasted";
  m.contact_import = "vesk://x@y/z";
  m.signup.user = "alice";
  m.signup.host = "mail.example";
  m.onboard.seed_input = std::string(64, '1');
  m.lists[0] = {{"feed", "bob", "s", 1, true}};
}

// Tries each message on a fresh, filled model under both labels. Nothing may be started and
// nothing may change, not even the status, so a dropped message is dropped silently.
TEST(Busy, DropsEveryMessageOutsideTheAlwaysHandledGroup) {
  const auto messages = every_message(std::make_index_sequence<std::variant_size_v<Message>>());
  for (const char* label : {"fetching", "refreshing"}) {
    for (const Message& message : messages) {
      // The refused ones are left out as well, since they close their dialog and set a status; the
      // dialog and export tests below check them.
      if (kAlwaysHandled.contains(message.index()) || kRefusedWhileBusy.contains(message.index())) {
        continue;
      }
      SCOPED_TRACE(std::string(label) + ", message " + std::to_string(message.index()));
      Person alice;
      fill(alice);
      alice.m.busy = label;
      // Taken after the label is set, so that the label itself does not count as a change.
      const std::string before = describe(alice.m);
      EXPECT_TRUE(alice.m.handle(message).empty());
      EXPECT_EQ(describe(alice.m), before);
      // The draft file is not part of the model, so it is checked separately. The filled composer
      // is not blank, and a navigation that was handled would stash it here.
      EXPECT_FALSE(std::filesystem::exists(alice.dir.path() / "drafts.txt"));
    }
  }
}

TEST(Busy, TheAlwaysHandledGroupStillApplies) {
  // The values differ from those fill() sets, because a message that repeats the current value
  // would look as if it had been dropped.
  const std::vector<Message> group = {
      msg::OnboardSeedChanged{"seed"},
      msg::SignupUserChanged{"u"},
      msg::SignupHostChanged{"h"},
      msg::SignupInviteChanged{"i"},
      msg::SignupKeyChanged{"k"},
      msg::FetchCancelled{},
      msg::FetchTick{},
      msg::ComposeToChanged{"t"},
      msg::ComposeSubjectChanged{"s"},
      msg::ComposeBodyChanged{"b"},
      msg::ComposeHeaderAdded{},
      msg::ComposeHeaderChanged{0, "X-B: 2"},
      msg::ComposeHeaderRemoved{0},
      msg::ReplyCancelled{},
      msg::ReplyConfirmed{true},
      msg::DeleteCancelled{},
      msg::ContactSelected{"carol@mail.example"},
      msg::OwnSelected{},
      msg::ContactImportChanged{"typed"},
      msg::TimeoutChanged{"7"},
      msg::RotateCancelled{},
      msg::ImportBodyChanged{"other"},
      msg::ComposeAutosave{},
      msg::FetchDue{},
      msg::CheckIntervalChanged{15},
      msg::NotifyInboxToggled{false},
      msg::NotifyRequestsToggled{true},
      msg::SearchChanged{"lunch"},
      msg::SearchClosed{},
      msg::NoticeClicked{Folder::Inbox},
      msg::ExportCancelled{},
  };
  // An index added to kAlwaysHandled without a message here fails this count, so the set cannot
  // grow untested.
  ASSERT_EQ(group.size(), kAlwaysHandled.size());
  for (const Message& message : group) {
    SCOPED_TRACE("message " + std::to_string(message.index()));
    EXPECT_TRUE(kAlwaysHandled.contains(message.index()));
    Person alice;
    fill(alice);
    alice.m.busy = "fetching";
    const std::string before = describe(alice.m);
    // Being handled does not mean starting work: while a fetch runs these messages return no
    // operation. A due check or a clicked notice, for instance, is only remembered for later.
    EXPECT_TRUE(alice.m.handle(message).empty());
    EXPECT_NE(describe(alice.m), before);
  }
}

// The window closes a dialog as soon as it is answered; the model must not keep it, or no
// dialog would ever open again, and an answer that cannot take effect says so.
TEST(Busy, ADialogAnswerIsNeverLost) {
  // In these cases an answer with a status is a confirmation that had to be refused, and one
  // without a status is a cancellation, which has nothing to report.
  struct Case {
    const char* name;
    app::Dialog dialog;
    Message answer;
    std::optional<std::string> status;
  };
  const std::vector<Case> cases = {
      {"delete confirmed", app::ConfirmDelete{std::string(64, 'a'), true, Folder::Inbox}, msg::DeleteConfirmed{true},
       "nothing was deleted while refreshing; try again"},
      {"delete cancelled", app::ConfirmDelete{std::string(64, 'a'), true, Folder::Inbox}, msg::DeleteCancelled{},
       std::nullopt},
      {"rotate confirmed", app::ConfirmRotate{}, msg::RotateConfirmed{},
       "the identity was not rotated while refreshing; try again"},
      {"rotate cancelled", app::ConfirmRotate{}, msg::RotateCancelled{}, std::nullopt},
      {"reply cancelled", app::ConfirmReply{"bob@mail.example", "Re: hi", "id", {"X-A: 1"}}, msg::ReplyCancelled{},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person alice;
    alice.m.page = Page::Mail;
    alice.m.busy = "refreshing";
    alice.m.dialog = c.dialog;
    EXPECT_TRUE(alice.m.handle(c.answer).empty());
    EXPECT_FALSE(alice.m.dialog.has_value());
    EXPECT_EQ(alice.m.status, c.status);
    // The refusal is shown as an error; a cancellation leaves no status and no error mark.
    EXPECT_EQ(alice.m.status_is_error, c.status.has_value());
    // Once the reload is over, the next question opens its dialog again.
    alice.m.busy.reset();
    // The label has to be cleared first, since pressing Rotate is itself dropped while something
    // runs.
    alice.m.handle(msg::RotatePressed{});
    EXPECT_TRUE(alice.m.dialog.has_value());
  }
  // A reply only opens the composer, so it goes ahead.
  Person bob;
  bob.m.busy = "fetching";
  bob.m.dialog = app::ConfirmReply{"alice@mail.example", "Re: hi", "id", {"X-A: 1"}};
  bob.m.handle(msg::ReplyConfirmed{true});
  EXPECT_FALSE(bob.m.dialog.has_value());
  ASSERT_TRUE(bob.m.compose.has_value());
  EXPECT_EQ(bob.m.compose->to, "alice@mail.example");
}

// A folder picked during a reload is dropped, not queued, so the Inbox stays shown and the
// composer stays open for the text that follows.
TEST(Busy, WhileRefreshingNavigationWaitsButTypingGoesOn) {
  Person alice;
  alice.m.page = Page::Mail;
  alice.m.compose = app::Compose{};
  alice.m.busy = "refreshing";
  EXPECT_TRUE(alice.m.handle(msg::GotoMail{Folder::Sent}).empty());
  EXPECT_EQ(alice.m.folder, Folder::Inbox);
  alice.m.handle(msg::ComposeBodyChanged{"still typing"});
  EXPECT_EQ(alice.m.compose->body, "still typing");
}

// The folder is already on screen, so no reload starts and the chosen contact stays. The composer
// is still put away, and a recipient alone is enough to make it worth a draft.
TEST(Navigation, GotoMailToTheFolderShownDoesNothingButStash) {
  Person alice;
  alice.m.page = Page::Mail;
  alice.m.contact = "bob@mail.example";
  alice.m.compose = app::Compose{"bob@mail.example", "", "", {}, std::nullopt};
  EXPECT_TRUE(alice.m.handle(msg::GotoMail{Folder::Inbox}).empty());
  EXPECT_EQ(alice.m.busy, std::nullopt);
  EXPECT_EQ(alice.m.contact, "bob@mail.example");
  EXPECT_FALSE(alice.m.compose.has_value());
  ASSERT_EQ(alice.m.drafts.size(), 1u);
  EXPECT_EQ(alice.m.status, "draft saved");
}

// The reload is handed the ids of the read messages and gets a cancel flag of its own, not yet
// set. Reusing the old flag would let a cancellation meant for earlier work stop this one.
TEST(Navigation, GotoMailElsewhereReloads) {
  Person alice;
  alice.m.page = Page::Settings;
  alice.m.own_selected = true;
  alice.m.read.ids = {"abc"};
  const auto old_flag = alice.m.cancel;
  const Ops ops = alice.m.handle(msg::GotoMail{Folder::Requests});
  EXPECT_EQ(ops, Ops{op::LoadSnapshot{{"abc"}}});
  EXPECT_EQ(alice.m.busy, "refreshing");
  EXPECT_EQ(page_name(alice.m.page), "Mail");
  EXPECT_EQ(alice.m.folder, Folder::Requests);
  EXPECT_FALSE(alice.m.own_selected);
  EXPECT_FALSE(alice.m.cancel->load());
  EXPECT_NE(alice.m.cancel, old_flag);
}

// Each page change closes the open letter and the contact card, but only Mail and Settings ask for
// a new snapshot. The model is busy exactly when a reload was returned.
TEST(Navigation, GotoReloadsOnlyForMailAndSettings) {
  const std::vector<std::pair<Page, bool>> cases = {
      {Page::Onboard, false}, {Page::Signup, false}, {Page::Mail, true}, {Page::Settings, true}};
  for (const auto& [page, reloads] : cases) {
    SCOPED_TRACE(page_name(page));
    Person alice;
    alice.m.contact = "bob@mail.example";
    alice.m.opened.emplace(Folder::Inbox, ops::OpenedMsg{});
    const Ops ops = alice.m.handle(msg::Goto{page});
    EXPECT_EQ(ops.size(), reloads ? 1u : 0u);
    EXPECT_EQ(alice.m.busy.has_value(), reloads);
    EXPECT_EQ(page_name(alice.m.page), page_name(page));
    EXPECT_FALSE(alice.m.opened.has_value());
    EXPECT_FALSE(alice.m.contact.has_value());
  }
}

// A contact's card and the user's own exclude each other: choosing one clears the other, so the
// two fields are never both set after a selection.
TEST(Navigation, ContactAndOwnSelectionShowTheMailPage) {
  Person alice;
  alice.m.page = Page::Settings;
  alice.m.own_selected = true;
  alice.m.handle(msg::ContactSelected{"bob@mail.example"});
  EXPECT_EQ(alice.m.contact, "bob@mail.example");
  EXPECT_FALSE(alice.m.own_selected);
  EXPECT_EQ(page_name(alice.m.page), "Mail");
  alice.m.handle(msg::OwnSelected{});
  EXPECT_EQ(alice.m.contact, std::nullopt);
  EXPECT_TRUE(alice.m.own_selected);
}

// From another page a card is shown over the Inbox, not over the folder last shown; on the
// mail page it stays over the folder shown.
TEST(Navigation, ACardChosenElsewhereIsShownOverTheInbox) {
  struct Case {
    Page page;
    Folder folder;  // where the selection finds the model
    Folder shown;
  };
  const std::vector<Case> cases = {
      {Page::Settings, Folder::Sent, Folder::Inbox},
      {Page::Settings, Folder::Drafts, Folder::Inbox},
      {Page::Signup, Folder::Requests, Folder::Inbox},
      {Page::Mail, Folder::Sent, Folder::Sent},
  };
  for (const Case& c : cases) {
    for (const bool own : {false, true}) {
      SCOPED_TRACE(page_name(c.page) + " " + std::to_string(static_cast<int>(c.folder)) + (own ? " own" : " contact"));
      Person alice;
      alice.m.page = c.page;
      alice.m.folder = c.folder;
      const Ops ops = own ? alice.m.handle(msg::OwnSelected{}) : alice.m.handle(msg::ContactSelected{"bob@x"});
      // Even when the folder changes to the Inbox, showing a card starts no reload.
      EXPECT_TRUE(ops.empty());
      EXPECT_EQ(page_name(alice.m.page), "Mail");
      EXPECT_EQ(alice.m.folder, c.shown);
      EXPECT_EQ(alice.m.own_selected, own);
      EXPECT_EQ(alice.m.contact, own ? std::nullopt : std::optional<std::string>("bob@x"));
    }
  }
}

// The new seed is written to the key file and kept in the model, then shown once for copying.
// Confirming that it was written down clears the shown text and moves on to sign-up.
TEST(Onboarding, CreateWritesAFreshSeed) {
  TempDir dir;
  Tessary m = open_model(dir);
  EXPECT_TRUE(m.handle(msg::OnboardCreate{}).empty());
  ASSERT_TRUE(m.seed.has_value());
  // Seeds are compared inside EXPECT_TRUE, which on failure prints the expression and not the
  // secret values.
  EXPECT_TRUE(*ops::load_key(dir.file("tessary.key")) == *m.seed);
  // Shown to be copied by hand: 52 characters in 13 groups of four.
  const std::string b32 = crypto::b32(m.seed->view());
  // A seed is 256 bits and a base32 character carries 5, so 51 characters are not enough and 52
  // are needed, with no padding.
  ASSERT_EQ(b32.size(), 52u);
  std::string grouped;
  for (size_t i = 0; i < b32.size(); i += 4) {
    grouped += (i == 0 ? "" : " ") + b32.substr(i, 4);
  }
  EXPECT_TRUE(m.onboard.seed_text == grouped);
  // 52 characters and 12 spaces make 64, which is also the length of a seed in hex, so length
  // alone does not tell the two forms apart.
  EXPECT_EQ(m.onboard.seed_text.size(), 64u);
  EXPECT_EQ(std::count(m.onboard.seed_text.begin(), m.onboard.seed_text.end(), ' '), 12);
  // Typed back as shown, it restores the same seed.
  EXPECT_TRUE(*ops::parse_seed(m.onboard.seed_text) == *m.seed);
  EXPECT_EQ(m.onboard.step, 1);
  EXPECT_EQ(m.status, "Identity created. Write the seed down; it is the only secret.");
  EXPECT_FALSE(m.status_is_error);
  m.handle(msg::OnboardSeedSaved{});
  EXPECT_TRUE(m.signup.seed_confirmed);
  EXPECT_EQ(page_name(m.page), "Signup");
  EXPECT_TRUE(m.onboard.seed_text.empty()) << "the shown seed leaves the model once written down";
}

// Creating again replaces the key file but must not destroy the old seed, which an existing
// account may still depend on. It is moved to a file of its own, and the status names that file.
TEST(Onboarding, CreateAfterSignupBackKeepsThePreviousSeed) {
  Person alice;
  alice.m.handle(msg::SignupBack{});
  EXPECT_EQ(page_name(alice.m.page), "Onboard");
  alice.m.handle(msg::OnboardCreate{});
  ASSERT_TRUE(alice.m.seed.has_value());
  EXPECT_FALSE(*alice.m.seed == alice.seed);
  EXPECT_TRUE(*ops::load_key(alice.dir.file("tessary.key")) == *alice.m.seed);
  EXPECT_EQ(alice.m.onboard.step, 1);
  const std::string prefix =
      "Identity created. Write the seed down; it is the only secret.; the previous seed was kept as ";
  ASSERT_TRUE(alice.m.status && alice.m.status->starts_with(prefix)) << alice.m.status.value_or("");
  // The name varies, so it is cut out of the status and then used to load the old seed. That
  // proves the name told to the user is the real one.
  const std::string kept = alice.m.status->substr(prefix.size());
  EXPECT_TRUE(kept.starts_with("tessary.key.") && kept.ends_with(".previous")) << kept;
  EXPECT_TRUE(*ops::load_key(alice.dir.file(kept)) == alice.seed);
  // The store and its account are not touched.
  EXPECT_EQ(alice.m.account_address(), Address::parse("alice@mail.example").value());
}

TEST(Onboarding, CreateThatCannotWriteLeavesNoSeed) {
  TempDir dir;
  Tessary m = open_model(dir);
  // A directory in the key file's place makes the write fail.
  std::filesystem::create_directory(dir.path() / "tessary.key");
  m.handle(msg::OnboardCreate{});
  // A seed that exists only in memory would be lost on exit, so after a failed write the model
  // keeps none, shows none and stays at the first step.
  EXPECT_FALSE(m.seed.has_value());
  EXPECT_EQ(m.onboard.step, 0);
  EXPECT_TRUE(m.onboard.seed_text.empty());
  EXPECT_TRUE(m.status_is_error);
}

// Typed text may be hex or base32, with white space around it. Text that does not parse changes
// neither page nor sign-up and shows the parser's own error. Restoring the seed already on disk
// makes no copy of it; restoring another one first sets the old seed aside.
TEST(Onboarding, RestoreFromSeed) {
  const Secret32 other = crypto::random_secret();
  struct Case {
    const char* name;
    std::string typed;
    bool restores;
    bool keeps_previous;
  };
  Person alice;
  // The hex of 32 zero bytes is 64 digits; dropping two leaves 62, one byte short.
  const std::vector<Case> cases = {
      {"not a seed", "zz", false, false},
      {"too short", crypto::hex(Key32{}).substr(2), false, false},
      {"the seed already on disk", "  " + crypto::hex(alice.seed.view()) + "\n", true, false},
      {"another seed, base32", crypto::b32(other.view()), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Person p;
    // Each person starts with a seed of their own, so alice's is put on disk and in the model.
    // Otherwise the case of the seed already on disk would really be restoring a different one.
    write_seed(p.dir, alice.seed);
    p.m.seed = alice.seed;
    p.m.handle(msg::OnboardRestore{});
    EXPECT_EQ(p.m.onboard.step, 2);
    p.m.handle(msg::OnboardSeedChanged{c.typed});
    p.m.handle(msg::OnboardRestoreFromSeed{});
    if (!c.restores) {
      EXPECT_EQ(p.m.status, ops::parse_seed(c.typed).error());
      EXPECT_TRUE(p.m.status_is_error);
      EXPECT_EQ(page_name(p.m.page), "Mail");
      EXPECT_FALSE(p.m.signup.seed_confirmed);
      continue;
    }
    EXPECT_TRUE(*p.m.seed == *ops::parse_seed(c.typed));
    EXPECT_TRUE(*ops::load_key(p.dir.file("tessary.key")) == *p.m.seed);
    EXPECT_TRUE(p.m.signup.seed_confirmed);
    EXPECT_EQ(page_name(p.m.page), "Signup");
    EXPECT_TRUE(p.m.onboard.seed_input.empty()) << "the typed seed is wiped once used";
    const std::string note = "Seed restored. Bind a username or recall an address.";
    if (c.keeps_previous) {
      EXPECT_TRUE(p.m.status->starts_with(note + "; the previous seed was kept as tessary.key."));
    } else {
      EXPECT_EQ(p.m.status, note);
    }
    EXPECT_FALSE(p.m.status_is_error);
  }
}

TEST(Signup, NeedsUserAndHost) {
  struct Case {
    const char* user;
    const char* host;
  };
  // Values are trimmed before they are checked, so a space and a no-break space make an empty
  // host. A user with a space inside is no valid address and gets the same answer as a missing
  // one.
  for (const Case& c : std::vector<Case>{{"", "mail.example"}, {" alice ", " \u00a0"}, {"a b", "mail.example"}}) {
    SCOPED_TRACE(std::string(c.user) + "@" + c.host);
    TempDir dir;
    Tessary m = open_model(dir);
    m.handle(msg::SignupUserChanged{c.user});
    m.handle(msg::SignupHostChanged{c.host});
    EXPECT_TRUE(m.handle(msg::SignupLearnKey{}).empty());
    EXPECT_EQ(m.status, "enter user and host first");
    EXPECT_TRUE(m.handle(msg::SignupRegister{}).empty());
    EXPECT_EQ(m.status, "enter user and host");
    // Register has just left the same text, so without this reset the check after Recall would
    // pass on the old status.
    m.status.reset();
    EXPECT_TRUE(m.handle(msg::SignupRecall{}).empty());
    EXPECT_EQ(m.status, "enter user and host");
    EXPECT_TRUE(m.status_is_error);
  }
}

// User, host and key text are trimmed, while the invite is passed on exactly as typed, spaces
// included, and is absent when none was entered. The requests follow each other on one model,
// which works because none of them makes it busy.
TEST(Signup, RequestsCarryTheTypedAddress) {
  TempDir dir;
  Tessary m = open_model(dir);
  m.handle(msg::SignupUserChanged{" alice "});
  m.handle(msg::SignupHostChanged{"mail.example:7000\t"});
  m.handle(msg::SignupKeyChanged{"  KEYTEXT \n"});
  const Address address = *Address::parse("alice@mail.example:7000");
  EXPECT_EQ(m.handle(msg::SignupRegister{}), (Ops{op::Register{address, "KEYTEXT", std::nullopt}}));
  m.handle(msg::SignupInviteChanged{" code "});
  EXPECT_EQ(m.handle(msg::SignupRegister{}), (Ops{op::Register{address, "KEYTEXT", " code "}}));
  EXPECT_EQ(m.handle(msg::SignupLearnKey{}), Ops{op::LearnKey{address}});
  EXPECT_EQ(m.handle(msg::SignupRecall{}), Ops{op::Restore{address}});
  EXPECT_EQ(m.status, std::nullopt);
}

// An offer is used up by either answer: accepting hands its address and key to the operation and
// clears it, discarding just clears it. Accepting with no offer does nothing, so a second press
// cannot pin twice.
TEST(Signup, PinOffers) {
  TempDir dir;
  Tessary m = open_model(dir);
  EXPECT_TRUE(m.handle(msg::PinAccept{}).empty());
  const Address address = *Address::parse("alice@mail.example");
  const Key32 key = store_test::filled(7);
  m.pin_offer.emplace(address, key);
  EXPECT_EQ(m.handle(msg::PinAccept{}), (Ops{op::PinServer{address, key}}));
  EXPECT_FALSE(m.pin_offer.has_value());
  m.pin_offer.emplace(address, key);
  EXPECT_TRUE(m.handle(msg::PinDiscard{}).empty());
  EXPECT_FALSE(m.pin_offer.has_value());
}

// The text stays as typed even when it is no number, so the field does not change under the user's
// hands; only the number in use falls back to 30.
TEST(Settings, TimeoutTakesOnlyWholeNumbers) {
  struct Case {
    std::string typed;
    uint64_t timeout;
  };
  // A leading plus is allowed, a minus is not, and Unicode white space around the digits is
  // trimmed. 18446744073709551615 is the largest 64-bit value; one more is refused rather than
  // wrapped to 0. The last case is a full-width digit one, which does not count as a digit. Zero
  // is a valid entry.
  const std::vector<Case> cases = {
      {" 45 ", 45},
      {"-5", 30},
      {"", 30},
      {"+7", 7},
      {"+", 30},
      {"-", 30},
      {"4 5", 30},
      {"4.5", 30},
      {"ten", 30},
      {"\u00a012\u2003", 12},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"18446744073709551616", 30},
      {"\uff11", 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.typed + "\"");
    TempDir dir;
    Tessary m = open_model(dir);
    m.handle(msg::TimeoutChanged{c.typed});
    EXPECT_EQ(m.timeout_text, c.typed);
    EXPECT_EQ(m.timeout, c.timeout);
  }
}

// Records what would reach the clipboard. It overrides just this one call, as the other functions
// of Desktop have default bodies.
struct Clipboard : app::Desktop {
  std::vector<std::string> texts;
  bool set_clipboard(const std::string& text) override {
    texts.push_back(text);
    return true;
  }
};

TEST(Settings, CopyExportGoesThroughTheDesktop) {
  TempDir dir;
  Tessary m = open_model(dir);
  // A model may have no desktop at all, and copying must then do nothing rather than crash.
  EXPECT_TRUE(m.handle(msg::CopyExport{}).empty());
  auto clipboard = std::make_shared<Clipboard>();
  m.desktop = clipboard;
  // With a desktop but no backup text nothing is copied, so the user's clipboard is not
  // overwritten with an empty string.
  m.handle(msg::CopyExport{});
  EXPECT_TRUE(clipboard->texts.empty());
  m.export_text = "backup text";
  m.handle(msg::CopyExport{});
  EXPECT_EQ(clipboard->texts, std::vector<std::string>{"backup text"});
}

TEST(Settings, Requests) {
  Person alice;
  alice.m.import_body = "  pasted \n";
  alice.m.contact_import = "  vesk://bob@x/KEY  ";
  // The messages run in turn on one model, so none of these requests may make it busy, or the next
  // would be dropped. The contact link is trimmed before it is handed over, while the pasted
  // backup goes on as it is.
  const std::vector<std::pair<Message, Ops>> cases = {
      {msg::SettingsLearnKey{}, {op::LearnKey{*Address::parse("alice@mail.example")}}},
      {msg::UnpinPressed{"mail.example:7000"}, {op::Unpin{"mail.example:7000"}}},
      {msg::ImportPressed{}, {op::ImportBackup{"  pasted \n"}}},
      {msg::ContactImportPressed{}, {op::ImportContact{"vesk://bob@x/KEY"}}},
      {msg::ContactBlock{"bob@x"}, {op::Block{"bob@x"}}},
      {msg::RotateConfirmed{}, {op::Rotate{}}},
  };
  for (const auto& [message, expected] : cases) {
    SCOPED_TRACE("message " + std::to_string(message.index()));
    EXPECT_EQ(alice.m.handle(message), expected);
  }
  // Starting an import leaves both texts in place, so they are still there if the import fails.
  EXPECT_EQ(alice.m.contact_import, "  vesk://bob@x/KEY  ");
  EXPECT_EQ(alice.m.import_body, "  pasted \n");

  TempDir bare;
  // No account, and two texts that are only white space: each request is ignored without a status.
  Tessary m = open_model(bare);
  m.import_body = " \n";
  m.contact_import = "\t";
  EXPECT_TRUE(m.handle(msg::SettingsLearnKey{}).empty());
  EXPECT_TRUE(m.handle(msg::ImportPressed{}).empty());
  EXPECT_TRUE(m.handle(msg::ContactImportPressed{}).empty());
  EXPECT_EQ(m.status, std::nullopt);
}

// Export asks the window for a file first; only the chosen file starts it.
TEST(Settings, ExportGoesToTheChosenFile) {
  // Pressing Export only raises export_chooser; the operation starts when a path comes back. A
  // path that arrives with no chooser open is ignored, so a late or repeated answer cannot write a
  // file.
  Person alice;
  EXPECT_TRUE(alice.m.handle(msg::ExportChosen{"/nowhere/asked.brolk"}).empty()) << "no chooser was shown";
  EXPECT_TRUE(alice.m.handle(msg::ExportPressed{}).empty());
  EXPECT_TRUE(alice.m.export_chooser);
  EXPECT_EQ(alice.m.status, std::nullopt);
  const std::string chosen = alice.dir.file("backup.brolk");
  EXPECT_EQ(alice.m.handle(msg::ExportChosen{chosen}), Ops{op::Export{chosen}});
  EXPECT_FALSE(alice.m.export_chooser);

  alice.m.handle(msg::ExportPressed{});
  EXPECT_TRUE(alice.m.handle(msg::ExportCancelled{}).empty());
  EXPECT_FALSE(alice.m.export_chooser);
  EXPECT_EQ(alice.m.status, std::nullopt);

  // While the chooser is shown a scheduled check waits, as for a dialog.
  alice.m.handle(msg::ExportPressed{});
  // Set directly, so that the open chooser is what holds the check back.
  alice.m.fetch_due = true;
  EXPECT_EQ(alice.m.due_fetch(), std::nullopt);
  // A choice made while a fetch runs writes nothing, and says so.
  alice.m.busy = "fetching";
  // The chooser closes even though the export is refused, for the same reason as a dialog: the
  // window has already closed its own, and a flag left set would keep holding scheduled checks
  // back.
  EXPECT_TRUE(alice.m.handle(msg::ExportChosen{chosen}).empty());
  EXPECT_FALSE(alice.m.export_chooser);
  EXPECT_EQ(alice.m.status, "no backup was written while fetching; try again");
  EXPECT_TRUE(alice.m.status_is_error);
}

// A backup needs both a seed and a bound address. If either is missing the chooser does not open,
// so the user is not asked for a file that could not be filled.
TEST(Settings, ExportNeedsASeedAndAnAccount) {
  for (const bool seed : {false, true}) {
    SCOPED_TRACE(seed ? "a seed, no account" : "no seed");
    TempDir dir;
    if (seed) {
      write_seed(dir, crypto::random_secret());
    }
    Tessary m = open_model(dir);
    EXPECT_TRUE(m.handle(msg::ExportPressed{}).empty());
    EXPECT_FALSE(m.export_chooser);
    EXPECT_EQ(m.status, "nothing to back up yet: create an identity and bind an address first");
    EXPECT_TRUE(m.status_is_error);
  }
}

// Pressing Rotate starts nothing and only asks. Confirming closes the dialog in the same step that
// returns the operation.
TEST(Settings, RotationAsksFirst) {
  TempDir dir;
  Tessary m = open_model(dir);
  m.handle(msg::RotatePressed{});
  EXPECT_EQ(m.dialog, app::Dialog(app::ConfirmRotate{}));
  m.handle(msg::RotateCancelled{});
  EXPECT_FALSE(m.dialog.has_value());
  m.handle(msg::RotatePressed{});
  EXPECT_EQ(m.handle(msg::RotateConfirmed{}), Ops{op::Rotate{}});
  EXPECT_FALSE(m.dialog.has_value());
}

TEST(Contacts, KeysComeFromTheSnapshot) {
  Person alice;
  const Key32 key = store_test::filled(9);
  alice.m.snapshot = ops::Snapshot{};
  // One contact with a key that decodes and one whose key text is no base32.
  alice.m.snapshot->contacts = {{"bob@x", crypto::b32(key), "", false, false}, {"bad@x", "!!", "", false, false}};

  alice.m.handle(msg::ContactWrite{"bob@x"});
  EXPECT_EQ(alice.m.compose, (app::Compose{"vesk://bob@x/" + crypto::b32(key), "", "", {}, std::nullopt}));
  EXPECT_TRUE(alice.m.compose_fresh);
  alice.m.handle(msg::ContactWrite{"stranger@x"});
  // An address missing from the snapshot still opens the composer, with nothing after the last
  // slash where the key would stand.
  EXPECT_EQ(alice.m.compose->to, "vesk://stranger@x/");
  // The second composer replaced the first, which left no draft behind.
  EXPECT_TRUE(alice.m.drafts.empty());

  // Unblocking is an Accept with the key looked up in the snapshot. A key that does not decode, or
  // a contact that is not listed, gives no operation, so nobody is accepted under a made-up key.
  EXPECT_EQ(alice.m.handle(msg::ContactUnblock{"bob@x"}), (Ops{op::Accept{"bob@x", key}}));
  EXPECT_TRUE(alice.m.handle(msg::ContactUnblock{"bad@x"}).empty());
  EXPECT_TRUE(alice.m.handle(msg::ContactUnblock{"stranger@x"}).empty());
  // Accept brings its own key text, so carol need not be in the snapshot. Cut to 50 of its 52
  // characters, the key is refused.
  EXPECT_EQ(alice.m.handle(msg::ContactAccept{"carol@x", crypto::b32(key)}), (Ops{op::Accept{"carol@x", key}}));
  EXPECT_TRUE(alice.m.handle(msg::ContactAccept{"carol@x", crypto::b32(key).substr(0, 50)}).empty());
  EXPECT_EQ(alice.m.status, std::nullopt);
}

}  // namespace

namespace {

// The search's hits are the model's: found on every keystroke, narrowed from the last ones,
// found again when the rows or the folder change, and gone with the text.
TEST(Search, TheModelKeepsTheHitsOfTheShownFolder) {
  Person p;
  Tessary& m = p.m;
  m.page = Page::Mail;
  const auto row = [](const char* id, const char* from, const char* subject, const char* body) {
    return ops::Row{id, from, subject, 1, true, ops::searchable_text(subject, body)};
  };
  m.lists[0] = {row("a", "bob@mail.example", "Lunch plans", "at noon"),
                row("b", "carol@mail.example", "Invoice", "lunch receipt attached"),
                row("c", "lunchbox@mail.example", "Hello", "nothing new"),
                row("d", "dan@mail.example", "Minutes", "of the meeting")};
  m.lists[2] = {row("e", "bob@mail.example", "Re: Lunch", "yes")};
  // Hits are row indices into the folder's list, in ascending order. No value means no search is
  // active, which differs from a search that finds nothing.
  const auto hits = [&]() { return m.hits ? std::optional(m.hits->rows) : std::nullopt; };
  const auto type = [&](const char* text) { m.handle(msg::SearchChanged{text}); };
  using Rows = std::vector<size_t>;

  // Typed letter by letter, then erased: every step equals a search of all rows.
  const std::vector<std::pair<const char*, Rows>> steps = {
      {"l", {0, 1, 2, 3}}, {"lu", {0, 1, 2}},    {"lunch", {0, 1, 2}}, {"lunch r", {1}},
      {"lunch re", {1}},   {"lunch", {0, 1, 2}}, {"zq", {}},           {"BOB", {0}},
  };
  for (const auto& [text, expected] : steps) {
    SCOPED_TRACE(text);
    type(text);
    EXPECT_EQ(hits(), expected);
    // Narrowing the last hits is a shortcut and must give what a full search gives. Going from
    // "lunch re" back to "lunch" tests that the hits widen again from {1} to {0, 1, 2}.
    EXPECT_EQ(m.hits->rows, ops::filter(m.lists[0].rows(), ops::SearchQuery(text)));
  }

  // Nothing changed: the same hits, not found again.
  const uint64_t generation = m.hits->generation;
  // The generation changes when the hits are found anew, so an equal number shows that the same
  // text over the same rows costs no second search.
  m.handle(msg::SearchChanged{"BOB"});
  EXPECT_EQ(m.hits->generation, generation);
  // New rows are searched again, narrowing or not.
  m.lists[0].edit().push_back(row("f", "bobby@mail.example", "x", "y"));
  m.handle(msg::SearchChanged{"BOB"});
  // The text is still "BOB" but the rows have changed, so the old hits no longer hold. The new row
  // has index 4, and bobby matches too.
  EXPECT_NE(m.hits->generation, generation);
  EXPECT_EQ(hits(), (Rows{0, 4}));
  // Another folder: its own rows.
  m.handle(msg::GotoMail{Folder::Sent});
  // The search text survives the change of folder and is applied to the rows of Sent, where bob's
  // letter is row 0. The reload this starts leaves the model busy, and the search messages below
  // are handled all the same.
  EXPECT_EQ(m.hits->folder, Folder::Sent);
  EXPECT_EQ(hits(), Rows{0});
  // Blank text and a closed bar filter nothing.
  type("  ");
  // Blank text ends the search instead of matching nothing, so the folder shows its full list
  // again.
  EXPECT_EQ(hits(), std::nullopt);
  type("lunch");
  m.handle(msg::SearchClosed{});
  EXPECT_EQ(hits(), std::nullopt);
}

// Rows read from the index file carry no words: the model asks for a search of the file away
// from the window thread, shows the newest screenful of hits first, then all of them, and
// drops what a search of an older text answers.
TEST(Search, RowsOfTheIndexFileAreSearchedAwayFromTheWindow) {
  Person p;
  Tessary& m = p.m;
  m.page = Page::Mail;
  // One fixed sender: a random one's name in base32 holds "tea" now and then.
  const Identity sender = Identity::from_seed(Secret32{});
  // Every third letter says coffee, which gives 100 of those and 200 with tea. Times rise with i,
  // so the newest letters are the last rows.
  for (int i = 0; i < 300; ++i) {
    p.receive("---\nSubject: note " + std::to_string(i) + "\n---\n" + (i % 3 == 0 ? "coffee" : "Tea time"), false, true,
              100 + i, sender);
  }
  // The operation runs right here and its result is applied by hand, which lets the test choose
  // what happens between asking and answering.
  m.apply(app::run_op(op::LoadSnapshot{{}, true}, m.op_context()));
  ASSERT_EQ(m.lists[0].size(), 300u);
  ASSERT_FALSE(m.lists[0][0].text) << "the words stay in the file";
  // A second reading of the store whose rows do carry their text. Filtering these gives the
  // expected hits, so the search of the index file is held to the same rule as the search of rows.
  const auto plain = ops::lists(*m.store, p.seed, {});
  ASSERT_TRUE(plain);
  const auto found = [&](const char* text) { return ops::filter(plain->inbox, ops::SearchQuery(text)); };
  // Takes the next search the model wants run. It returns a value, so it cannot use ASSERT; on
  // failure it hands back an empty request and the EXPECT reports it.
  const auto search = [&]() {
    auto due = m.due_search();
    EXPECT_TRUE(due && std::holds_alternative<op::FindHits>(*due));
    return due ? std::get<op::FindHits>(*due) : op::FindHits{};
  };

  m.handle(msg::SearchChanged{"tea"});
  ASSERT_TRUE(m.hits);
  EXPECT_FALSE(m.hits->complete) << "nothing is found on the window thread";
  const op::FindHits first = search();
  EXPECT_EQ(first.limit, app::SCREENFUL_OF_HITS);
  m.apply(app::run_op(first, m.op_context()));
  // The newest hundred of the two hundred hits, then every one.
  const std::vector<size_t> all = found("tea");
  ASSERT_EQ(all.size(), 200u);
  // The limit counts from the newest end, and indices still ascend, so the first answer is the
  // last 100 of the 200 hits. They are shown but not yet marked complete, which is what makes the
  // second search due.
  EXPECT_EQ(m.hits->rows, std::vector<size_t>(all.end() - 100, all.end()));
  EXPECT_FALSE(m.hits->complete);
  const op::FindHits rest = search();
  EXPECT_EQ(rest.limit, SIZE_MAX);
  m.apply(app::run_op(rest, m.op_context()));
  EXPECT_EQ(m.hits->rows, all);
  EXPECT_TRUE(m.hits->complete);
  EXPECT_FALSE(m.due_search());

  // Typed on before an answer came: the older search stops, and its answer is dropped.
  m.handle(msg::SearchChanged{"coffee"});
  const op::FindHits older = search();
  m.handle(msg::SearchChanged{"coffee note"});
  const op::FindHits newer = search();
  // The older search is answered after the newer one was handed out. Its answer must not touch the
  // hits, which already belong to "coffee note".
  m.apply(app::run_op(older, m.op_context()));
  EXPECT_FALSE(m.hits->complete);
  EXPECT_EQ(m.hits->text, "coffee note");
  m.apply(app::run_op(newer, m.op_context()));
  // Runs searches until the model wants no more. How many rounds that takes is left open, since a
  // first answer may be followed by a full one.
  const auto finish = [&] {
    while (auto due = m.due_search()) {
      m.apply(app::run_op(*due, m.op_context()));
    }
    EXPECT_TRUE(m.hits->complete);
  };
  finish();
  EXPECT_EQ(m.hits->rows, found("coffee note"));
  // The same text again after a blank one: the first search, stopped halfway, is not taken.
  m.handle(msg::SearchChanged{"tea"});
  // Both searches are for "tea", so comparing texts would wrongly take the first one's answer. An
  // answer has to be matched to the search that asked for it, not to its words.
  const op::FindHits stopped = search();
  m.handle(msg::SearchChanged{""});
  m.handle(msg::SearchChanged{"tea"});
  const op::FindHits again = search();
  m.apply(app::run_op(stopped, m.op_context()));
  EXPECT_FALSE(m.hits->complete);
  m.apply(app::run_op(again, m.op_context()));
  finish();
  EXPECT_EQ(m.hits->rows, found("tea"));
  // Words only a sender holds are found too, the same as the rows' own rule.
  m.handle(msg::SearchChanged{"<"});
  // The bracket stands in the sender's display name, not in a subject or body, so all 300 rows
  // match through the sender.
  finish();
  EXPECT_EQ(m.hits->rows, found("<"));
  EXPECT_EQ(m.hits->rows.size(), 300u);

  // New rows while a search runs (a fill-in round, a fetch) do not restart it: its hits stand
  // among the new rows, and once done it runs again over what it did not see.
  m.handle(msg::SearchChanged{"tea time"});
  const op::FindHits running = search();
  // The time 1000 is later than the others, so this letter becomes the last row and the indices
  // found by the running search still point at the same letters.
  p.receive("---\nSubject: late\n---\nTea time again", false, true, 1000, sender);
  m.apply(app::run_op(op::LoadSnapshot{{}, true}, m.op_context()));
  ASSERT_EQ(m.lists[0].size(), 301u);
  // Restarting on each reload could keep a search from ever finishing while mail keeps arriving.
  EXPECT_FALSE(m.due_search()) << "the running search goes on";
  m.apply(app::run_op(running, m.op_context()));
  finish();
  const auto now = ops::lists(*m.store, p.seed, {});
  ASSERT_TRUE(now);
  EXPECT_EQ(m.hits->rows, ops::filter(now->inbox, ops::SearchQuery("tea time")));
  // The 200 tea letters from before and the late one, which the first search did not see.
  EXPECT_EQ(m.hits->rows.size(), 201u);
}

}  // namespace
