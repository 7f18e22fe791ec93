#include "mail_store.hpp"

#include <algorithm>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace {

// What the store remembers of a listed row: enough to tell whether the row at a place is
// still the one listed there, and whether it still shows the same.
struct Print {
  uint64_t id = 0;
  uint64_t shows = 0;
  bool operator==(const Print&) const = default;
};

uint64_t mix(uint64_t seed, uint64_t value) {
  // The boost combine step, widened: fast, and enough to keep fields apart.
  return seed ^ (value + 0x9e3779b97f4a7c15ULL + (seed << 12) + (seed >> 4));
}

Print print_of(const ops::Row& row) {
  const std::hash<std::string_view> hash;
  const uint64_t id = row.id.hash();
  uint64_t shows = mix(id, hash(row.from));
  shows = mix(shows, hash(row.subject));
  shows = mix(shows, static_cast<uint64_t>(row.at));
  shows = mix(shows, static_cast<uint64_t>(row.received_at));
  shows = mix(shows, row.unread ? 1 : 2);
  // 0 stands for a row widget that shows nothing yet.
  return {id, shows == 0 ? 1 : shows};
}

struct StoreState {
  app::Folder folder = app::Folder::Inbox;
  void (*redraw)(TessaryMailItem*) = nullptr;
  view::MailRowsShared rows = std::make_shared<const std::vector<ops::Row>>();
  std::vector<Print> listed;  // what the list was told, place by place
  // The items the list holds now, by id; each leaves when its last reference goes.
  std::unordered_map<ops::RowId, TessaryMailItem*, ops::RowId::Hash> held;
};

}  // namespace

struct _TessaryMailStore {
  GObject parent_instance;
  StoreState* state;
};

G_DEFINE_FINAL_TYPE(TessaryMailItem, tessary_mail_item, G_TYPE_OBJECT)

namespace {

void item_finalize(GObject* object) {
  TessaryMailItem* self = TESSARY_MAIL_ITEM(object);
  if (self->drawn != nullptr) {
    g_object_remove_weak_pointer(G_OBJECT(self->drawn), reinterpret_cast<gpointer*>(&self->drawn));
  }
  self->row.~Row();
  G_OBJECT_CLASS(tessary_mail_item_parent_class)->finalize(object);
}

}  // namespace

static void tessary_mail_item_class_init(TessaryMailItemClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = item_finalize;
}

// The instance memory comes zeroed from GLib; the row is a C++ object and is built in place.
static void tessary_mail_item_init(TessaryMailItem* self) { new (&self->row) ops::Row(); }

namespace {

StoreState& state_of(GListModel* model) { return *TESSARY_MAIL_STORE(model)->state; }

// An item held no longer leaves the index of held items. Called as it is disposed, while
// its row is still there.
void item_gone(gpointer data, GObject* gone) {
  auto* state = static_cast<StoreState*>(data);
  const auto found = state->held.find(TESSARY_MAIL_ITEM(gone)->row.id);
  if (found != state->held.end() && G_OBJECT(found->second) == gone) {
    state->held.erase(found);
  }
}

TessaryMailItem* new_item(app::Folder folder, const ops::Row& row, uint64_t version) {
  auto* item = TESSARY_MAIL_ITEM(g_object_new(TESSARY_TYPE_MAIL_ITEM, nullptr));
  item->folder = folder;
  item->row = row;
  item->version = version;
  return item;
}

GType item_type(GListModel*) { return TESSARY_TYPE_MAIL_ITEM; }

guint n_items(GListModel* model) { return static_cast<guint>(state_of(model).listed.size()); }

gpointer get_item(GListModel* model, guint position) {
  StoreState& state = state_of(model);
  if (position >= state.listed.size()) {
    return nullptr;
  }
  // The list hears of every change before it asks again; a row missing all the same is
  // shown blank rather than read out of bounds.
  const std::vector<ops::Row>& rows = *state.rows;
  if (position >= rows.size()) {
    return new_item(state.folder, ops::Row{}, 0);
  }
  const ops::Row& row = rows[position];
  const uint64_t version = state.listed[position].shows;
  const auto found = state.held.find(row.id);
  if (found != state.held.end() && found->second->version == version) {
    return g_object_ref(found->second);
  }
  // The item of an older version of the row, if still held, is the list's to drop.
  if (found != state.held.end()) {
    g_object_weak_unref(G_OBJECT(found->second), item_gone, &state);
    state.held.erase(found);
  }
  TessaryMailItem* item = new_item(state.folder, row, version);
  state.held.emplace(row.id, item);
  g_object_weak_ref(G_OBJECT(item), item_gone, &state);
  return item;
}

void list_model_init(GListModelInterface* iface) {
  iface->get_item_type = item_type;
  iface->get_n_items = n_items;
  iface->get_item = get_item;
}

}  // namespace

G_DEFINE_FINAL_TYPE_WITH_CODE(TessaryMailStore, tessary_mail_store, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, list_model_init))

namespace {

void store_finalize(GObject* object) {
  auto* self = TESSARY_MAIL_STORE(object);
  for (const auto& [id, item] : self->state->held) {
    g_object_weak_unref(G_OBJECT(item), item_gone, self->state);
  }
  delete self->state;
  G_OBJECT_CLASS(tessary_mail_store_parent_class)->finalize(object);
}

// A held item of a row that kept its id and place takes the row's new content, and is drawn
// again where it shows.
void renew_held(StoreState& state, const ops::Row& row, uint64_t version) {
  const auto found = state.held.find(row.id);
  if (found == state.held.end() || found->second->version == version) {
    return;
  }
  TessaryMailItem* item = found->second;
  item->row = row;
  item->version = version;
  if (item->drawn != nullptr && state.redraw != nullptr) {
    state.redraw(item);
  }
}

}  // namespace

static void tessary_mail_store_class_init(TessaryMailStoreClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = store_finalize;
}

static void tessary_mail_store_init(TessaryMailStore* self) { self->state = new StoreState(); }

namespace view {

TessaryMailStore* mail_store_new(app::Folder folder, void (*redraw)(TessaryMailItem* item)) {
  auto* self = TESSARY_MAIL_STORE(g_object_new(TESSARY_TYPE_MAIL_STORE, nullptr));
  self->state->folder = folder;
  self->state->redraw = redraw;
  return self;
}

// The common head and tail stay; only what lies between is told. New mail lands at the end
// and a delete takes one row out: each is one small change. A row that keeps its id and place
// (a read mark, a sender named anew) changes in place.
void mail_store_show(TessaryMailStore* store, MailRowsShared rows) {
  StoreState& state = *store->state;
  state.rows = rows ? std::move(rows) : std::make_shared<const std::vector<ops::Row>>();
  const std::vector<ops::Row>& now = *state.rows;
  std::vector<Print>& listed = state.listed;
  const size_t old_length = listed.size();
  const size_t new_length = now.size();
  const size_t shorter = std::min(old_length, new_length);
  size_t head = 0;
  while (head < shorter && listed[head] == print_of(now[head])) {
    ++head;
  }
  size_t tail = 0;
  while (tail < shorter - head && listed[old_length - 1 - tail] == print_of(now[new_length - 1 - tail])) {
    ++tail;
  }
  size_t removed = old_length - head - tail;
  size_t added = new_length - head - tail;
  while (removed > 0 && added > 0) {
    const Print print = print_of(now[head]);
    if (print.id != listed[head].id) {
      break;
    }
    listed[head] = print;
    renew_held(state, now[head], print.shows);
    ++head;
    --removed;
    --added;
  }
  if (removed == 0 && added == 0) {
    return;
  }
  std::vector<Print> between;
  between.reserve(added);
  for (size_t i = head; i < head + added; ++i) {
    between.push_back(print_of(now[i]));
  }
  listed.erase(listed.begin() + static_cast<ptrdiff_t>(head), listed.begin() + static_cast<ptrdiff_t>(head + removed));
  listed.insert(listed.begin() + static_cast<ptrdiff_t>(head), between.begin(), between.end());
  g_list_model_items_changed(G_LIST_MODEL(store), static_cast<guint>(head), static_cast<guint>(removed),
                             static_cast<guint>(added));
}

void mail_store_show_one(TessaryMailStore* store, size_t index) {
  StoreState& state = *store->state;
  if (index >= state.listed.size() || index >= state.rows->size()) {
    return;
  }
  const ops::Row& row = (*state.rows)[index];
  const Print print = print_of(row);
  if (print.id != state.listed[index].id) {
    mail_store_show(store, state.rows);
    return;
  }
  state.listed[index] = print;
  renew_held(state, row, print.shows);
}

size_t mail_store_size(TessaryMailStore* store) { return store->state->listed.size(); }

}  // namespace view
