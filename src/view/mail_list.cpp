#include "mail_list.hpp"

#include <adwaita.h>

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "builders.hpp"
#include "mail_row.hpp"
#include "mail_store.hpp"
#include "reader.hpp"
#include "signal.hpp"

namespace view {
namespace {

using app::Folder;
namespace msg = app::msg;

constexpr const char* ITEM_KEY = "tessary-mail-item";
constexpr const char* LIST_ITEM_KEY = "tessary-list-item";
constexpr const char* ROW_KEY = "tessary-row";
constexpr const char* SHOWN_KEY = "tessary-shown-version";
constexpr size_t ROWS_KEPT = 256;

GtkWidget* build_row() {
  GtkWidget* row = mail_row_new();
  g_object_set_data_full(G_OBJECT(row), SHOWN_KEY, new uint64_t(0),
                         [](gpointer version) { delete static_cast<uint64_t*>(version); });
  return row;
}

void setup_row(RowPool& pool, GtkListItem* list_item) {
  GtkWidget* row = pool.take();
  gtk_list_item_set_child(list_item, row);
  // Not a reference: the list item holds the row.
  g_object_set_data(G_OBJECT(row), LIST_ITEM_KEY, list_item);
  // The list item lets go of its row before its teardown; this reference keeps it until then.
  g_object_set_data_full(G_OBJECT(list_item), ROW_KEY, row, g_object_unref);
}

// The row outlives its list item, in the pool.
void teardown_row(RowPool& pool, GtkListItem* list_item) {
  auto* row = static_cast<GtkWidget*>(g_object_steal_data(G_OBJECT(list_item), ROW_KEY));
  if (row == nullptr) {
    return;
  }
  g_object_set_data(G_OBJECT(row), LIST_ITEM_KEY, nullptr);
  if (gtk_list_item_get_child(list_item) == row) {
    gtk_list_item_set_child(list_item, nullptr);
  }
  if (gtk_widget_get_parent(row) == nullptr) {
    pool.give(row);
  } else {
    g_object_unref(row);
  }
}

// The version of the item the row shows; 0 before it shows any.
uint64_t& shown_version(GtkWidget* row) { return *static_cast<uint64_t*>(g_object_get_data(G_OBJECT(row), SHOWN_KEY)); }

// Shows what `item` holds in `row`.
void fill_row(GtkWidget* row, const TessaryMailItem* item) {
  if (item->version == 0) {
    return;  // a row the store could not find: shown only until the list hears of it
  }
  shown_version(row) = item->version;
  ops::ShownRow shown = ops::shown_row(item->row);
  mail_row_show(TESSARY_MAIL_ROW(row),
                {std::move(shown.title), std::move(shown.sender), std::move(shown.time), item->row.unread});
}

void bind_row(GtkSignalListItemFactory*, GtkListItem* list_item) {
  auto* item = TESSARY_MAIL_ITEM(gtk_list_item_get_item(list_item));
  GtkWidget* row = gtk_list_item_get_child(list_item);
  // The list binds its rows again whenever rows before them come or go; most still show
  // what they showed.
  if (shown_version(row) != item->version) {
    fill_row(row, item);
  }
  gtk_list_item_set_activatable(list_item, TRUE);
  g_object_set_data(G_OBJECT(row), ITEM_KEY, item);
  item->drawn = row;
  g_object_add_weak_pointer(G_OBJECT(row), reinterpret_cast<gpointer*>(&item->drawn));
}

void unbind_row(GtkSignalListItemFactory*, GtkListItem* list_item) {
  GtkWidget* row = gtk_list_item_get_child(list_item);
  auto* item = static_cast<TessaryMailItem*>(g_object_get_data(G_OBJECT(row), ITEM_KEY));
  if (item != nullptr && item->drawn == row) {
    g_object_remove_weak_pointer(G_OBJECT(row), reinterpret_cast<gpointer*>(&item->drawn));
    item->drawn = nullptr;
  }
  g_object_set_data(G_OBJECT(row), ITEM_KEY, nullptr);
}

void send_selected(const Sender& sender, gpointer object) {
  if (object == nullptr) {
    return;
  }
  auto* item = TESSARY_MAIL_ITEM(object);
  sender.send(msg::MessageSelected{item->folder, item->row.id});
  g_object_unref(object);
}

guint length(GListModel* model) { return g_list_model_get_n_items(model); }

guint position_of(GtkSingleSelection* selection, const std::vector<ops::Row>& rows, const ops::RowId& id,
                  const std::vector<size_t>* hits) {
  // Usually the row is selected already; then no search is needed.
  gpointer chosen = gtk_single_selection_get_selected_item(selection);
  const guint selected = gtk_single_selection_get_selected(selection);
  if (chosen != nullptr && TESSARY_MAIL_ITEM(chosen)->row.id == id) {
    return selected;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].id != id) {
      continue;
    }
    if (hits == nullptr) {
      return static_cast<guint>(i);
    }
    // The list shows the hits alone: the row's place is its place among them.
    const auto found = std::lower_bound(hits->begin(), hits->end(), i);
    return found != hits->end() && *found == i ? static_cast<guint>(found - hits->begin()) : GTK_INVALID_LIST_POSITION;
  }
  return GTK_INVALID_LIST_POSITION;
}

// The positions the list follows: its rows with widgets (on screen, or kept for focus) and
// the selection.
std::vector<guint> watched_rows(GtkListView* list, GtkSingleSelection* selection) {
  std::vector<guint> out;
  for (GtkWidget* cell = gtk_widget_get_first_child(GTK_WIDGET(list)); cell != nullptr;
       cell = gtk_widget_get_next_sibling(cell)) {
    GtkWidget* row = gtk_widget_get_first_child(cell);
    auto* list_item =
        row != nullptr ? static_cast<GtkListItem*>(g_object_get_data(G_OBJECT(row), LIST_ITEM_KEY)) : nullptr;
    const guint position = list_item != nullptr ? gtk_list_item_get_position(list_item) : GTK_INVALID_LIST_POSITION;
    if (position != GTK_INVALID_LIST_POSITION) {
      out.push_back(position);
    }
  }
  const guint selected = gtk_single_selection_get_selected(selection);
  if (selected != GTK_INVALID_LIST_POSITION) {
    out.push_back(selected);
  }
  return out;
}

GtkWidget* folder_list(TessaryWidgets& w, Folder folder, const Sender& sender) {
  const auto index = static_cast<size_t>(folder);
  w.mail_stores[index] = Ref(mail_store_new(folder, [](TessaryMailItem* item) { fill_row(item->drawn, item); }));
  // The selection takes the reference it is given.
  TessaryMailHits* hits = mail_hits_new(G_LIST_MODEL(w.mail_stores[index].get()));
  w.mail_hits[index] = Ref(hits);
  auto* selection = gtk_single_selection_new(G_LIST_MODEL(g_object_ref(hits)));
  gtk_single_selection_set_autoselect(selection, FALSE);
  gtk_single_selection_set_can_unselect(selection, TRUE);
  w.mail_selections[index] = Ref(selection);

  GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
  std::shared_ptr<RowPool> pool = w.row_pool;
  sig::connect(factory, "setup", [pool](GtkSignalListItemFactory*, GtkListItem* item) { setup_row(*pool, item); });
  sig::connect(factory, "teardown",
               [pool](GtkSignalListItemFactory*, GtkListItem* item) { teardown_row(*pool, item); });
  sig::connect(factory, "bind", [](GtkSignalListItemFactory* f, GtkListItem* item) { bind_row(f, item); });
  sig::connect(factory, "unbind", [](GtkSignalListItemFactory* f, GtkListItem* item) { unbind_row(f, item); });
  // The view takes both the selection and the factory.
  auto* list = GTK_LIST_VIEW(gtk_list_view_new(GTK_SELECTION_MODEL(g_object_ref(selection)), factory));
  w.mail_lists[index] = Ref(list);

  std::shared_ptr<bool> rendering = w.mail_list_rendering;
  sig::connect(selection, "selection-changed", [sender, rendering](GtkSingleSelection* chosen, guint, guint) {
    gpointer item = gtk_single_selection_get_selected_item(chosen);
    if (!*rendering && item != nullptr) {
      send_selected(sender, g_object_ref(item));
    }
  });
  sig::connect(list, "activate", [sender](GtkListView* shown, guint position) {
    GListModel* model = G_LIST_MODEL(gtk_list_view_get_model(shown));
    if (position < length(model)) {
      send_selected(sender, g_list_model_get_item(model, position));
    }
  });

  GtkWidget* scrolled = gtk_scrolled_window_new();
  // A row is never narrower than its whole sender: a stranger's very long address scrolls
  // sideways instead of widening the window past the screen. Every other row keeps the list
  // as wide as it always was.
  gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_AUTOMATIC, GTK_POLICY_AUTOMATIC);
  gtk_scrolled_window_set_min_content_width(GTK_SCROLLED_WINDOW(scrolled), mail_row_least_width(scrolled));
  gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), GTK_WIDGET(list));
  return scrolled;
}

}  // namespace

// Each folder has its own list, store and selection, so switching folders swaps which list
// shows rather than the model under one list (which the list pays for in its length); each
// also keeps its own scroll position.
GtkWidget* build_mail_list(TessaryWidgets& w, const Sender& sender) {
  w.mail_list_rendering = std::make_shared<bool>(false);
  // One list's rows and a few more: a search replaces them all at once.
  w.row_pool = std::make_shared<RowPool>(ROWS_KEPT, build_row);
  w.mail_folders = Ref(GTK_STACK(gtk_stack_new()));
  for (const Folder folder : {Folder::Inbox, Folder::Requests, Folder::Sent, Folder::Drafts}) {
    GtkWidget* scrolled = folder_list(w, folder, sender);
    gtk_stack_add_named(w.mail_folders, scrolled, std::to_string(static_cast<int>(folder)).c_str());
  }
  w.mail_list = w.mail_lists[0];
  w.mail_selection = w.mail_selections[0];
  return GTK_WIDGET(w.mail_folders.get());
}

void update_mail_store(TessaryWidgets& w, Folder folder, const std::vector<ops::Row>& rows,
                       const app::MailRows* stamped) {
  const auto index = static_cast<size_t>(folder);
  // A splice may move a selection; that is no pick of the user's.
  const bool rendering = std::exchange(*w.mail_list_rendering, true);
  TessaryMailStore* store = w.mail_stores[index];
  uint64_t& shown = w.mail_stamps[index];
  const std::optional<size_t> single = stamped != nullptr ? stamped->only_change_since(shown) : std::nullopt;
  if (stamped != nullptr && stamped->stamp() == shown) {
    // Nothing changed since the last render.
  } else if (single && *single < mail_store_size(store) && rows.size() == mail_store_size(store)) {
    mail_store_show_one(store, *single);
  } else if (stamped != nullptr) {
    // The model's own rows, read where they are: no copy of a folder per change.
    mail_store_show(store, stamped->shared());
  } else {
    mail_store_show(store, std::make_shared<const std::vector<ops::Row>>(rows));
  }
  shown = stamped != nullptr ? stamped->stamp() : 0;
  *w.mail_list_rendering = rendering;
}

void render_mail_list(TessaryWidgets& w, Folder folder, const std::vector<ops::Row>& rows, const std::string* opened,
                      const app::MailRows* stamped, const std::optional<app::SearchHits>& hits, bool search_open) {
  const auto index = static_cast<size_t>(folder);
  *w.mail_list_rendering = true;
  update_mail_store(w, folder, rows, stamped);
  const bool was_filtered = mail_hits_filtered(w.mail_hits[index]);
  filter_mail_list(w, folder, hits, search_open);
  const bool unfiltered = was_filtered && !mail_hits_filtered(w.mail_hits[index]);
  w.mail_list = w.mail_lists[index];
  w.mail_selection = w.mail_selections[index];
  gtk_stack_set_visible_child_name(w.mail_folders, std::to_string(static_cast<int>(folder)).c_str());
  GtkSingleSelection* selection = w.mail_selection;
  const std::vector<size_t>* shown = mail_hits_filtered(w.mail_hits[index]) && hits ? &hits->rows : nullptr;
  const guint chosen = opened != nullptr ? position_of(selection, rows, *opened, shown) : GTK_INVALID_LIST_POSITION;
  if (gtk_single_selection_get_selected(selection) != chosen) {
    gtk_single_selection_set_selected(selection, chosen);
  }
  // The whole folder is back after a search: the list shows the open message, or starts at
  // the top, rather than a row cut in half where the hits had been scrolled to.
  if (unfiltered && shown_rows(w) > 0) {
    gtk_widget_activate_action(GTK_WIDGET(w.mail_list.get()), "list.scroll-to-item", "u",
                               chosen != GTK_INVALID_LIST_POSITION ? chosen : 0U);
  }
  *w.mail_list_rendering = false;
}

void filter_mail_list(TessaryWidgets& w, Folder folder, const std::optional<app::SearchHits>& hits, bool search_open) {
  const auto index = static_cast<size_t>(folder);
  const bool active = hits && hits->folder == folder;
  // Showing other rows moves the selection; that is no pick of the user's.
  const bool rendering = std::exchange(*w.mail_list_rendering, true);
  const auto watched = [&](size_t i) { return watched_rows(w.mail_lists[i], w.mail_selections[i]); };
  for (size_t i = 0; i < w.mail_hits.size(); ++i) {
    if ((i != index || !active) && mail_hits_filtered(w.mail_hits[i])) {
      mail_hits_show_all(w.mail_hits[i], watched(i));
    }
  }
  if (search_open) {
    // The search bar is open: rows ready for the keystrokes to come, each of which may
    // replace every row the list holds.
    w.row_pool->fill();
  }
  if (!active) {
    w.shown_hits = 0;
  } else if (w.shown_hits != hits->generation || !mail_hits_filtered(w.mail_hits[index])) {
    mail_hits_show(w.mail_hits[index], std::vector<guint>(hits->rows.begin(), hits->rows.end()), watched(index));
    w.shown_hits = hits->generation;
  }
  *w.mail_list_rendering = rendering;
}

std::string mail_row_message(GtkWidget* row) {
  const auto* item = static_cast<const TessaryMailItem*>(g_object_get_data(G_OBJECT(row), ITEM_KEY));
  return item != nullptr ? std::to_string(static_cast<int>(item->folder)) + "|" + item->row.id.str() : std::string();
}

guint shown_rows(const TessaryWidgets& w) { return length(G_LIST_MODEL(w.mail_selection.get())); }

GtkWidget* mail_row_widget(const TessaryWidgets& w, guint position) {
  GListModel* model = G_LIST_MODEL(w.mail_selection.get());
  if (position >= length(model)) {
    return nullptr;
  }
  gpointer item = g_list_model_get_item(model, position);
  g_object_unref(item);
  // The rows are the list items' children; find the one bound to this item.
  for (GtkWidget* cell = gtk_widget_get_first_child(GTK_WIDGET(w.mail_list.get())); cell != nullptr;
       cell = gtk_widget_get_next_sibling(cell)) {
    GtkWidget* row = gtk_widget_get_first_child(cell);
    if (row != nullptr && g_object_get_data(G_OBJECT(row), ITEM_KEY) == item) {
      return row;
    }
  }
  return nullptr;
}

}  // namespace view
