#pragma once

#include <gio/gio.h>

#include <vector>

// A list model over another: all of its items, or only those at some of its positions. The
// mail list shows search results through it, so that a keystroke costs one pass over the
// rows and one change of the list, however many rows it hides or brings back.
G_BEGIN_DECLS
#define TESSARY_TYPE_MAIL_HITS (tessary_mail_hits_get_type())
G_DECLARE_FINAL_TYPE(TessaryMailHits, tessary_mail_hits, TESSARY, MAIL_HITS, GObject)
G_END_DECLS

namespace view {

// Takes a reference to `base`; shows all of it until told otherwise.
TessaryMailHits* mail_hits_new(GListModel* base);
// Shows only the items at `positions` of the base, in ascending order.
void mail_hits_show(TessaryMailHits* hits, std::vector<guint> positions);
void mail_hits_show_all(TessaryMailHits* hits);
bool mail_hits_filtered(TessaryMailHits* hits);

}  // namespace view
