#pragma once

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model.hpp"

// The rows of one mail folder as a list model that makes an item only when the list asks for
// one: a list shows a few dozen rows of a folder that may hold a million, and an object per
// stored message would cost more memory than the rest of the window. The store reads the
// model's rows where they are and keeps a fingerprint per row to tell the list what changed.
G_BEGIN_DECLS
#define TESSARY_TYPE_MAIL_ITEM (tessary_mail_item_get_type())
G_DECLARE_FINAL_TYPE(TessaryMailItem, tessary_mail_item, TESSARY, MAIL_ITEM, GObject)
#define TESSARY_TYPE_MAIL_STORE (tessary_mail_store_get_type())
G_DECLARE_FINAL_TYPE(TessaryMailStore, tessary_mail_store, TESSARY, MAIL_STORE, GObject)
G_END_DECLS

// One message the list holds now. While the list keeps it, asking for its row again answers
// the same object, which is how the list recognises a row it holds after a change.
struct _TessaryMailItem {
  GObject parent_instance;
  app::Folder folder;
  ops::Row row;
  uint64_t version;  // the fingerprint of what `row` shows: equal versions draw alike
  GtkWidget* drawn;  // the row widget it is bound to now, if any; not a reference
};

namespace view {

using MailRowsShared = std::shared_ptr<const std::vector<ops::Row>>;

// An empty store of `folder`'s rows. `redraw` is called for an item the list holds whose
// row changed in place.
TessaryMailStore* mail_store_new(app::Folder folder, void (*redraw)(TessaryMailItem* item));
// Lists `rows` from now on: the list hears only of the stretch that differs from what was
// listed, and items it holds of rows that kept their id and place change in place. The rows
// are read where they are until the next call, so they may change only before another call.
void mail_store_show(TessaryMailStore* store, MailRowsShared rows);
// Row `index` alone changed since the last call, in place.
void mail_store_show_one(TessaryMailStore* store, size_t index);
size_t mail_store_size(TessaryMailStore* store);

}  // namespace view
