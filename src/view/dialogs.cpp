#include <string>
#include <variant>

#include "adw_compat.hpp"
#include "pages.hpp"
#include "signal.hpp"

namespace view {
namespace {

namespace msg = app::msg;

struct Response {
  const char* id;
  const char* label;
  AdwResponseAppearance appearance;
};

// Which question a presented dialog asks; its answer maps to that question's messages.
enum class Kind { Delete, Rotate, Reply };

// The dialog keeps its "response" handler's id here, so that closing it from render can
// disconnect that handler first.
constexpr const char* ANSWER_KEY = "tessary-answer-handler";

GtkWidget* delete_dialog(GtkWindow* parent, const app::ConfirmDelete& question) {
  GtkWidget* dialog = compat::alert_new(
      parent, "Delete this message?",
      question.kept ? "Deleting it here leaves the server's copy in place. Deleting it everywhere asks the server to "
                      "drop that copy too."
                    : "The sealed copy in the local store is removed.");
  compat::alert_add_response(dialog, "cancel", "Cancel", ADW_RESPONSE_DEFAULT);
  compat::alert_add_response(dialog, "here", "Delete", ADW_RESPONSE_DESTRUCTIVE);
  // Only a copy the server still keeps can be deleted everywhere.
  if (question.kept) {
    compat::alert_add_response(dialog, "everywhere", "Delete Everywhere", ADW_RESPONSE_DESTRUCTIVE);
  }
  compat::alert_set_default_response(dialog, "cancel");
  return dialog;
}

GtkWidget* rotate_dialog(GtkWindow* parent) {
  GtkWidget* dialog =
      compat::alert_new(parent, "Rotate the identity?",
                        "The old key stays derivable from the seed, but the rotation index never moves back.");
  compat::alert_add_response(dialog, "cancel", "Cancel", ADW_RESPONSE_DEFAULT);
  compat::alert_add_response(dialog, "rotate", "Rotate", ADW_RESPONSE_DESTRUCTIVE);
  compat::alert_set_default_response(dialog, "cancel");
  return dialog;
}

GtkWidget* reply_dialog(GtkWindow* parent, const app::ConfirmReply& question) {
  std::string rows;
  for (const std::string& row : question.rows) {
    rows += rows.empty() ? row : "\n" + row;
  }
  const std::string body = "This message carries its own frontmatter:\n\n" + rows +
                           "\n\nReply with copies of these fields, or start with none. The fields stay editable "
                           "either way.";
  GtkWidget* dialog = compat::alert_new(parent, "Carry the sender's fields into the reply?", body.c_str());
  compat::alert_add_response(dialog, "cancel", "Cancel Reply", ADW_RESPONSE_DEFAULT);
  compat::alert_add_response(dialog, "without", "Reply Without", ADW_RESPONSE_DEFAULT);
  compat::alert_add_response(dialog, "copy", "Copy Fields", ADW_RESPONSE_SUGGESTED);
  // Enter keeps the reply plain: carrying fields over is the choice that needs a click.
  compat::alert_set_default_response(dialog, "without");
  return dialog;
}

// Any answer not in the dialog's own list (closing it another way) counts as cancelling.
app::Message answer(Kind kind, const std::string& response) {
  switch (kind) {
    case Kind::Rotate:
      if (response == "rotate") {
        return msg::RotateConfirmed{};
      }
      return msg::RotateCancelled{};
    case Kind::Reply:
      if (response == "without") {
        return msg::ReplyConfirmed{false};
      }
      if (response == "copy") {
        return msg::ReplyConfirmed{true};
      }
      return msg::ReplyCancelled{};
    case Kind::Delete: break;
  }
  if (response == "here") {
    return msg::DeleteConfirmed{false};
  }
  if (response == "everywhere") {
    return msg::DeleteConfirmed{true};
  }
  return msg::DeleteCancelled{};
}

Kind kind_of(const app::Dialog& question) {
  if (std::holds_alternative<app::ConfirmRotate>(question)) {
    return Kind::Rotate;
  }
  return std::holds_alternative<app::ConfirmReply>(question) ? Kind::Reply : Kind::Delete;
}

GtkWidget* build(const app::Dialog& question, GtkWindow* parent) {
  if (const auto* del = std::get_if<app::ConfirmDelete>(&question)) {
    return delete_dialog(parent, *del);
  }
  if (const auto* reply = std::get_if<app::ConfirmReply>(&question)) {
    return reply_dialog(parent, *reply);
  }
  return rotate_dialog(parent);
}

}  // namespace

void render_dialog(const app::Tessary& model, TessaryWidgets& w, const Sender& sender) {
  if (!model.dialog) {
    if (w.shown_dialog) {
      // Moving leaves the handle empty before the dialog closes.
      const Ref<GtkWidget> dialog = std::move(w.shown_dialog);
      // The model has dropped the question already: closing must not answer it again.
      g_signal_handler_disconnect(dialog, GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(dialog.get()), ANSWER_KEY)));
      compat::alert_close(dialog);
    }
    return;
  }
  // A presented question stays as it is until the model drops it.
  if (w.shown_dialog) {
    return;
  }
  const Kind kind = kind_of(*model.dialog);
  GtkWidget* dialog = build(*model.dialog, w.window);
  compat::alert_set_close_response(dialog, "cancel");
  const gulong handler = sig::connect(dialog, "response", [sender, kind](GtkWidget*, const char* response) {
    sender.send(answer(kind, response != nullptr ? response : ""));
  });
  g_object_set_data(G_OBJECT(dialog), ANSWER_KEY, GSIZE_TO_POINTER(handler));
  w.shown_dialog = Ref(dialog);
  compat::alert_present(dialog, w.window);
}

}  // namespace view
