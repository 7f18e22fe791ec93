#include <gtk/gtk.h>

#include <string>

#include "local_files.hpp"
#include "operations.hpp"
#include "pages.hpp"
#include "signal.hpp"

namespace view {
namespace {

namespace msg = app::msg;

// Where a backup goes unless the user says otherwise: the documents folder, never the data
// folder it backs up.
std::string starting_folder() {
  const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
  if (documents != nullptr && g_file_test(documents, G_FILE_TEST_IS_DIR)) {
    return documents;
  }
  return g_get_home_dir();
}

GtkFileChooserNative* open_chooser(GtkWindow* parent, const Sender& sender) {
  GtkFileChooserNative* chooser =
      gtk_file_chooser_native_new("Export a Backup", parent, GTK_FILE_CHOOSER_ACTION_SAVE, "_Export", "_Cancel");
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  GtkFileChooser* files = GTK_FILE_CHOOSER(chooser);
  GFile* folder = g_file_new_for_path(starting_folder().c_str());
  gtk_file_chooser_set_current_folder(files, folder, nullptr);
  g_object_unref(folder);
  gtk_file_chooser_set_current_name(files, ops::backup_file_name(store::now()).c_str());
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Backup files");
  gtk_file_filter_add_pattern(filter, "*.brolk");
  gtk_file_chooser_add_filter(files, filter);
  g_object_unref(filter);
  sig::connect(chooser, "response", [sender](GtkNativeDialog* self, int response) {
    GFile* file = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_file(GTK_FILE_CHOOSER(self)) : nullptr;
    char* path = file != nullptr ? g_file_get_path(file) : nullptr;
    if (path != nullptr) {
      sender.send(msg::ExportChosen{path});
    } else {
      sender.send(msg::ExportCancelled{});
    }
    g_free(path);
    if (file != nullptr) {
      g_object_unref(file);
    }
  });
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  return chooser;
}

}  // namespace

// The chooser is open exactly while the model waits for a file to export to.
void render_export_chooser(const app::Tessary& model, TessaryWidgets& w, const Sender& sender) {
  if (model.export_chooser && !w.export_chooser) {
    w.export_chooser = Ref(open_chooser(w.window, sender));
    // The record holds the only reference it needs; the constructor's goes.
    g_object_unref(w.export_chooser.get());
  } else if (!model.export_chooser && w.export_chooser) {
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(w.export_chooser.get()));
    w.export_chooser = {};
  }
}

}  // namespace view
