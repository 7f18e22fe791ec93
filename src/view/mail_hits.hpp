#pragma once

#include <gio/gio.h>

#include <vector>

// A list model over another: all of its items, or only those at some of its positions. The
// mail list shows search results through it. A keystroke is one pass over the rows; the list
// is then told only what changed, in a few ranges, so that it keeps the rows it shows.
G_BEGIN_DECLS
#define TESSARY_TYPE_MAIL_HITS (tessary_mail_hits_get_type())
G_DECLARE_FINAL_TYPE(TessaryMailHits, tessary_mail_hits, TESSARY, MAIL_HITS, GObject)
G_END_DECLS

namespace view {

// Takes a reference to `base`; shows all of it until told otherwise.
TessaryMailHits* mail_hits_new(GListModel* base);
// Shows only the items at `positions` of the base, in ascending order. `watched` are
// positions shown now that the list follows (rows on screen, the selection): no range it is
// told of spans one of them unless that item leaves, since the list searches a range that
// held one of its rows item by item.
void mail_hits_show(TessaryMailHits* hits, std::vector<guint> positions, const std::vector<guint>& watched = {});
void mail_hits_show_all(TessaryMailHits* hits, const std::vector<guint>& watched = {});
bool mail_hits_filtered(TessaryMailHits* hits);

}  // namespace view
