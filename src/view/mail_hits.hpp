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
// positions shown now that the list holds rows for (on screen and around, the selection): a
// range that takes one of them away has the list search every item it brings, and every
// range has it bind again the rows it holds after it. The ranges told are the cheapest
// grouping of what changed, by those two costs.
void mail_hits_show(TessaryMailHits* hits, std::vector<guint> positions, const std::vector<guint>& watched = {});
void mail_hits_show_all(TessaryMailHits* hits, const std::vector<guint>& watched = {});
bool mail_hits_filtered(TessaryMailHits* hits);

}  // namespace view
