#include "mail_hits.hpp"

#include <new>
#include <optional>
#include <utility>

struct _TessaryMailHits {
  GObject parent_instance;
  GListModel* base;
  gulong changed;
  std::optional<std::vector<guint>> shown;  // none: every item of the base
};

namespace {

GType item_type(GListModel* model) { return g_list_model_get_item_type(TESSARY_MAIL_HITS(model)->base); }

guint n_items(GListModel* model) {
  auto* self = TESSARY_MAIL_HITS(model);
  return self->shown ? static_cast<guint>(self->shown->size()) : g_list_model_get_n_items(self->base);
}

gpointer get_item(GListModel* model, guint position) {
  auto* self = TESSARY_MAIL_HITS(model);
  if (!self->shown) {
    return g_list_model_get_item(self->base, position);
  }
  return position < self->shown->size() ? g_list_model_get_item(self->base, (*self->shown)[position]) : nullptr;
}

void list_model_init(GListModelInterface* iface) {
  iface->get_item_type = item_type;
  iface->get_n_items = n_items;
  iface->get_item = get_item;
}

}  // namespace

G_DEFINE_FINAL_TYPE_WITH_CODE(TessaryMailHits, tessary_mail_hits, G_TYPE_OBJECT,
                              G_IMPLEMENT_INTERFACE(G_TYPE_LIST_MODEL, list_model_init))

namespace {

void hits_finalize(GObject* object) {
  auto* self = TESSARY_MAIL_HITS(object);
  g_signal_handler_disconnect(self->base, self->changed);
  g_object_unref(self->base);
  self->shown.~optional();
  G_OBJECT_CLASS(tessary_mail_hits_parent_class)->finalize(object);
}

// While every item shows, a change of the base is passed on as it is; while some show, the
// owner chooses them again after changing the base.
void base_changed(GListModel*, guint position, guint removed, guint added, gpointer self) {
  auto* hits = TESSARY_MAIL_HITS(self);
  if (!hits->shown) {
    g_list_model_items_changed(G_LIST_MODEL(hits), position, removed, added);
  }
}

}  // namespace

static void tessary_mail_hits_class_init(TessaryMailHitsClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = hits_finalize;
}

// The instance memory comes zeroed from GLib; the C++ member is built in place.
static void tessary_mail_hits_init(TessaryMailHits* self) { new (&self->shown) std::optional<std::vector<guint>>(); }

namespace view {

TessaryMailHits* mail_hits_new(GListModel* base) {
  auto* self = TESSARY_MAIL_HITS(g_object_new(TESSARY_TYPE_MAIL_HITS, nullptr));
  self->base = G_LIST_MODEL(g_object_ref(base));
  self->changed = g_signal_connect(base, "items-changed", G_CALLBACK(base_changed), self);
  return self;
}

void mail_hits_show(TessaryMailHits* hits, std::vector<guint> positions) {
  if (hits->shown == positions) {
    return;
  }
  const guint before = n_items(G_LIST_MODEL(hits));
  hits->shown = std::move(positions);
  g_list_model_items_changed(G_LIST_MODEL(hits), 0, before, n_items(G_LIST_MODEL(hits)));
}

void mail_hits_show_all(TessaryMailHits* hits) {
  if (!hits->shown) {
    return;
  }
  const guint before = n_items(G_LIST_MODEL(hits));
  hits->shown.reset();
  g_list_model_items_changed(G_LIST_MODEL(hits), 0, before, n_items(G_LIST_MODEL(hits)));
}

bool mail_hits_filtered(TessaryMailHits* hits) { return hits->shown.has_value(); }

}  // namespace view
