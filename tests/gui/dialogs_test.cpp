/*
 * Follows a question from model.dialog to the alert on screen and back to a message. Each test
 * takes a settled model from a Frame, sets the dialog, renders, and then inspects f.w.shown_dialog
 * or answers it by button, key or raw signal. Answering and letting go are separate steps: a
 * button's answer sends a message and closes the alert, but shown_dialog is cleared only by a
 * render whose model has no question. The table tests use a new Frame for each case, so no dialog
 * carries over.
 */
#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "adw_compat.hpp"
#include "gui_support.hpp"
#include "widget_find.hpp"

namespace gui_test {
namespace {

namespace compat = view::compat;
namespace msg = app::msg;

// The rows are the header lines quoted in the question. The list may be empty, and the question is
// still shown.
app::ConfirmReply reply_with(std::vector<std::string> rows) {
  app::ConfirmReply reply;
  reply.to = "bob@mail.example";
  reply.rows = std::move(rows);
  return reply;
}

// kept says whether the server holds a copy too, and it decides whether "Delete Everywhere" is
// offered. The question is converted to app::Dialog on return.
app::Dialog delete_dialog(bool kept) {
  app::ConfirmDelete question;
  question.id = "00";
  question.kept = kept;
  return question;
}

struct Response {
  const char* id;
  const char* label;
  AdwResponseAppearance appearance;
};

TEST(Dialogs, EachQuestionHasItsTextsAndResponses) {
  struct Case {
    const char* name;
    app::Dialog dialog;
    const char* heading;
    std::string body;
    std::vector<Response> responses;
    // Ids that must not be registered at all, which is a stronger check than finding no button for
    // them.
    std::vector<const char*> absent;
    const char* default_response;
  };
  // "X-Queue: <support & sales>" has to reach the body exactly as it stands, so the body must not
  // be treated as markup. The rows appear one per line between the two paragraphs. The default is
  // the answer that changes least: cancel, or replying without the fields.
  const Case cases[] = {
      {"delete, local only",
       delete_dialog(false),
       "Delete this message?",
       "The sealed copy in the local store is removed.",
       {{"cancel", "Cancel", ADW_RESPONSE_DEFAULT}, {"here", "Delete", ADW_RESPONSE_DESTRUCTIVE}},
       {"everywhere"},
       "cancel"},
      {"delete, kept on the server",
       delete_dialog(true),
       "Delete this message?",
       "Deleting it here leaves the server's copy in place. Deleting it everywhere asks the server to drop that copy "
       "too.",
       {{"cancel", "Cancel", ADW_RESPONSE_DEFAULT},
        {"here", "Delete", ADW_RESPONSE_DESTRUCTIVE},
        {"everywhere", "Delete Everywhere", ADW_RESPONSE_DESTRUCTIVE}},
       {},
       "cancel"},
      {"rotate",
       app::ConfirmRotate{},
       "Rotate the identity?",
       "The old key stays derivable from the seed, but the rotation index never moves back.",
       {{"cancel", "Cancel", ADW_RESPONSE_DEFAULT}, {"rotate", "Rotate", ADW_RESPONSE_DESTRUCTIVE}},
       {},
       "cancel"},
      {"reply with two fields",
       reply_with({"X-Ticket: 42", "X-Queue: <support & sales>"}),
       "Carry the sender's fields into the reply?",
       "This message carries its own frontmatter:\n\nX-Ticket: 42\nX-Queue: <support & sales>\n\nReply with copies of "
       "these fields, or start with none. The fields stay editable either way.",
       {{"cancel", "Cancel Reply", ADW_RESPONSE_DEFAULT},
        {"without", "Reply Without", ADW_RESPONSE_DEFAULT},
        {"copy", "Copy Fields", ADW_RESPONSE_SUGGESTED}},
       {},
       "without"},
  };
  for (const Case& c : cases) {
    Frame f;
    app::Tessary model = settled(f);
    model.dialog = c.dialog;
    f.render(model);
    GtkWidget* dialog = f.w.shown_dialog;
    ASSERT_NE(dialog, nullptr) << c.name;
    EXPECT_TRUE(visible(dialog)) << c.name;
    EXPECT_STREQ(compat::alert_heading(dialog), c.heading) << c.name;
    EXPECT_EQ(compat::alert_body(dialog), c.body) << c.name;
    for (const Response& r : c.responses) {
      ASSERT_TRUE(compat::alert_has_response(dialog, r.id)) << c.name << ": " << r.id;
      EXPECT_STREQ(compat::alert_response_label(dialog, r.id), r.label) << c.name;
      EXPECT_EQ(compat::alert_response_appearance(dialog, r.id), r.appearance) << c.name << ": " << r.id;
    }
    for (const char* id : c.absent) {
      EXPECT_FALSE(compat::alert_has_response(dialog, id)) << c.name << ": " << id;
    }
    // The buttons a person sees, in the order they were added.
    std::vector<std::string> shown;
    for (GtkWidget* button : find_all(dialog, [](GtkWidget* w) { return GTK_IS_BUTTON(w); })) {
      // The search can also find buttons that are not on screen, so only mapped ones are
      // collected. Comparing whole lists then checks the order and also that no extra button
      // shows.
      if (gtk_widget_get_mapped(button)) {
        shown.push_back(button_text(button));
      }
    }
    std::vector<std::string> labels;
    for (const Response& r : c.responses) {
      labels.emplace_back(r.label);
    }
    EXPECT_EQ(shown, labels) << c.name;
    EXPECT_STREQ(compat::alert_default_response(dialog), c.default_response) << c.name;
    EXPECT_STREQ(compat::alert_close_response(dialog), "cancel") << c.name;
    // Showing a question is not an answer, so the render must send nothing.
    EXPECT_TRUE(f.sent().empty()) << c.name;
  }
}

TEST(Dialogs, EachButtonSendsItsAnswer) {
  struct Case {
    app::Dialog dialog;
    const char* label;
    app::Message message;
  };
  // The flag in DeleteConfirmed is everywhere, and the one in ReplyConfirmed is carry. "Delete" is
  // tried with and without a copy on the server and must give false both times.
  const Case cases[] = {
      {delete_dialog(true), "Cancel", msg::DeleteCancelled{}},
      {delete_dialog(true), "Delete", msg::DeleteConfirmed{false}},
      {delete_dialog(true), "Delete Everywhere", msg::DeleteConfirmed{true}},
      {delete_dialog(false), "Delete", msg::DeleteConfirmed{false}},
      {app::ConfirmRotate{}, "Cancel", msg::RotateCancelled{}},
      {app::ConfirmRotate{}, "Rotate", msg::RotateConfirmed{}},
      {reply_with({"X-Ticket: 42"}), "Cancel Reply", msg::ReplyCancelled{}},
      {reply_with({"X-Ticket: 42"}), "Reply Without", msg::ReplyConfirmed{false}},
      {reply_with({"X-Ticket: 42"}), "Copy Fields", msg::ReplyConfirmed{true}},
  };
  for (const Case& c : cases) {
    Frame f;
    app::Tessary model = settled(f);
    model.dialog = c.dialog;
    f.render(model);
    // This reference keeps the widget alive after the Frame lets it go, so its visibility can
    // still be asked for below.
    view::Ref<GtkWidget> dialog = f.w.shown_dialog;
    ASSERT_TRUE(dialog) << c.label;
    GtkWidget* button = mapped_button(dialog, c.label);
    ASSERT_NE(button, nullptr) << c.label;
    g_signal_emit_by_name(button, "clicked");
    iterate();
    const auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1U) << c.label;
    // The index compares only the type of the message. The two checks that follow add the flag for
    // the types that carry one.
    ASSERT_EQ(sent[0].index(), c.message.index()) << c.label;
    if (const auto* confirmed = std::get_if<msg::DeleteConfirmed>(&sent[0])) {
      EXPECT_EQ(confirmed->everywhere, std::get<msg::DeleteConfirmed>(c.message).everywhere) << c.label;
    }
    if (const auto* confirmed = std::get_if<msg::ReplyConfirmed>(&sent[0])) {
      EXPECT_EQ(confirmed->carry, std::get<msg::ReplyConfirmed>(c.message).carry) << c.label;
    }
    // The dialog closes itself; the next render, without the question, lets it go.
    EXPECT_FALSE(visible(dialog)) << c.label;
    model.dialog.reset();
    f.render(model);
    EXPECT_FALSE(f.w.shown_dialog) << c.label;
    // Letting go of a dialog that was already answered must not send a second message, such as a
    // late cancel.
    EXPECT_TRUE(f.sent().empty()) << c.label;
  }
}

TEST(Dialogs, EscapeCancelsAndEnterTakesTheDefault) {
  struct Case {
    const char* name;
    app::Dialog dialog;
    guint key;
    app::Message message;
  };
  // Escape takes the close response, which is cancel in every dialog. Enter takes the default, so
  // it cancels delete and rotate, but for a reply it confirms with carry false.
  const Case cases[] = {
      {"Escape on delete", delete_dialog(true), GDK_KEY_Escape, msg::DeleteCancelled{}},
      {"Escape on rotate", app::ConfirmRotate{}, GDK_KEY_Escape, msg::RotateCancelled{}},
      {"Escape on reply", reply_with({"X-Ticket: 42"}), GDK_KEY_Escape, msg::ReplyCancelled{}},
      {"Enter on delete", delete_dialog(true), GDK_KEY_Return, msg::DeleteCancelled{}},
      {"Enter on rotate", app::ConfirmRotate{}, GDK_KEY_Return, msg::RotateCancelled{}},
      {"Enter on reply", reply_with({"X-Ticket: 42"}), GDK_KEY_Return, msg::ReplyConfirmed{false}},
  };
  for (const Case& c : cases) {
    Frame f;
    app::Tessary model = settled(f);
    model.dialog = c.dialog;
    f.render(model);
    ASSERT_TRUE(f.w.shown_dialog) << c.name;
    ASSERT_TRUE(press_key(f.w.shown_dialog, c.key)) << c.name;
    // An activated button clicks only after its pressed look has shown for a moment.
    std::vector<app::Message> sent;
    // Each f.sent() call empties the queue, so messages are gathered in a separate list over
    // several turns of the loop. The wait ends once the first one has arrived.
    iterate_until([&] {
      for (auto& message : f.sent()) {
        sent.push_back(std::move(message));
      }
      return !sent.empty();
    });
    ASSERT_EQ(sent.size(), 1U) << c.name;
    EXPECT_EQ(sent[0].index(), c.message.index()) << c.name;
    if (const auto* confirmed = std::get_if<msg::ReplyConfirmed>(&sent[0])) {
      EXPECT_FALSE(confirmed->carry) << c.name;
    }
  }
}

TEST(Dialogs, AnUnknownResponseCancels) {
  struct Case {
    app::Dialog dialog;
    app::Message message;
  };
  const Case cases[] = {
      {delete_dialog(false), msg::DeleteCancelled{}},
      {app::ConfirmRotate{}, msg::RotateCancelled{}},
      {reply_with({}), msg::ReplyCancelled{}},
  };
  for (const Case& c : cases) {
    Frame f;
    app::Tessary model = settled(f);
    model.dialog = c.dialog;
    f.render(model);
    ASSERT_TRUE(f.w.shown_dialog);
    // An id that no button uses has to count as cancel, so that an answer the code does not know
    // never deletes, rotates or starts a reply.
    g_signal_emit_by_name(f.w.shown_dialog, "response", "closed-some-other-way");
    const auto sent = f.sent();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_EQ(sent[0].index(), c.message.index());
  }
}

TEST(Dialogs, StayUntilTheModelDropsTheQuestion) {
  Frame f;
  app::Tessary model = settled(f);
  f.render(model);
  EXPECT_FALSE(f.w.shown_dialog);

  model.dialog = app::ConfirmRotate{};
  f.render(model);
  // Holding the first dialog allows its visibility to be checked after the Frame drops it. It also
  // keeps its address from being reused, without which the pointer comparison at the end would
  // prove nothing.
  const view::Ref<GtkWidget> first = f.w.shown_dialog;
  ASSERT_TRUE(first);

  // Another question while one is open: the open one stays as it is.
  model.dialog = delete_dialog(true);
  f.render(model);
  // Both the pointer and the heading are compared: the widget is the same one, and its text was
  // not rewritten for the new question.
  EXPECT_EQ(f.w.shown_dialog.get(), first.get());
  EXPECT_STREQ(compat::alert_heading(first), "Rotate the identity?");

  // Dropped for another reason while open: the next render closes it.
  model.dialog.reset();
  f.render(model);
  EXPECT_FALSE(f.w.shown_dialog);
  EXPECT_FALSE(visible(first));
  // A close made by a render has to stay silent. A cancel message here would answer a question the
  // model has already dropped.
  EXPECT_TRUE(f.sent().empty());

  // A new question gets a new dialog.
  model.dialog = delete_dialog(false);
  f.render(model);
  ASSERT_TRUE(f.w.shown_dialog);
  EXPECT_NE(f.w.shown_dialog.get(), first.get());
  EXPECT_STREQ(compat::alert_heading(f.w.shown_dialog), "Delete this message?");
}

}  // namespace
}  // namespace gui_test
