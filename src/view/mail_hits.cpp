#include "mail_hits.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <utility>

namespace {

// Base positions in order; none stands for every position of the base.
using Shown = std::optional<std::vector<guint>>;

// One stretch the list is told of in one signal: the items at [old_start, old_end) of what
// was shown give way to those at [new_start, new_end) of what is shown next.
struct Range {
  guint old_start;
  guint old_end;
  guint new_start;
  guint new_end;
};

}  // namespace

struct _TessaryMailHits {
  GObject parent_instance;
  GListModel* base;
  gulong changed;
  Shown shown;
  bool stale;  // the base changed while some showed: their positions mean nothing now
  // While a change is told range by range, from the last: the first `old_head` items are
  // still those of `before`, and the rest are those of `shown` from `new_from` on.
  bool telling;
  Shown before;
  guint old_head;
  guint new_from;
};

namespace {

guint size_of(const Shown& shown, GListModel* base) {
  return shown ? static_cast<guint>(shown->size()) : g_list_model_get_n_items(base);
}

guint at(const Shown& shown, guint index) { return shown ? (*shown)[index] : index; }

GType item_type(GListModel* model) { return g_list_model_get_item_type(TESSARY_MAIL_HITS(model)->base); }

guint n_items(GListModel* model) {
  auto* self = TESSARY_MAIL_HITS(model);
  if (self->telling) {
    return self->old_head + (size_of(self->shown, self->base) - self->new_from);
  }
  return size_of(self->shown, self->base);
}

gpointer get_item(GListModel* model, guint position) {
  auto* self = TESSARY_MAIL_HITS(model);
  if (position >= n_items(model)) {
    return nullptr;
  }
  if (self->telling) {
    const guint index = position < self->old_head ? at(self->before, position)
                                                  : at(self->shown, self->new_from + (position - self->old_head));
    return g_list_model_get_item(self->base, index);
  }
  return g_list_model_get_item(self->base, at(self->shown, position));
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
  self->shown.~Shown();
  self->before.~Shown();
  G_OBJECT_CLASS(tessary_mail_hits_parent_class)->finalize(object);
}

// While every item shows, a change of the base is passed on as it is; while some show, the
// owner chooses them again after changing the base.
void base_changed(GListModel*, guint position, guint removed, guint added, gpointer self) {
  auto* hits = TESSARY_MAIL_HITS(self);
  if (!hits->shown) {
    g_list_model_items_changed(G_LIST_MODEL(hits), position, removed, added);
  } else {
    hits->stale = true;
  }
}

// Where `before` and `after` differ, as stretches of items that leave or come with none kept
// between them.
std::vector<Range> differences(const Shown& before, guint before_size, const Shown& after, guint after_size) {
  std::vector<Range> out;
  guint i = 0;
  guint j = 0;
  const auto kept = [&] { return i < before_size && j < after_size && at(before, i) == at(after, j); };
  while (i < before_size || j < after_size) {
    if (kept()) {
      ++i;
      ++j;
      continue;
    }
    Range range{i, i, j, j};
    while ((i < before_size || j < after_size) && !kept()) {
      if (j >= after_size || (i < before_size && at(before, i) < at(after, j))) {
        ++i;
      } else {
        ++j;
      }
    }
    range.old_end = i;
    range.new_end = j;
    out.push_back(range);
  }
  return out;
}

// What the list spends on a signal, in units of one item it looks up (about 0.1 µs). When a
// range takes away a row it holds, it looks up every item the range brings, to find where that
// row went. After any range, it binds again every row it holds beyond it (about 1.5 µs each,
// though the row shows the same message).
constexpr double kSignalCost = 20;
constexpr double kLookupCost = 1;
constexpr double kRebindCost = 16;

bool any_between(const std::vector<guint>& sorted, guint from, guint to) {
  const auto found = std::lower_bound(sorted.begin(), sorted.end(), from);
  return found != sorted.end() && *found < to;
}

guint count_below(const std::vector<guint>& sorted, guint bound) {
  return static_cast<guint>(std::lower_bound(sorted.begin(), sorted.end(), bound) - sorted.begin());
}

// A stretch that takes watched rows away is cut so that each of them leaves in a range that
// brings nothing, which the list has nothing to search in; the stretch's new items come in
// its last piece, where a row the list kept its place by is looked for.
std::vector<Range> cut_at_watched(const std::vector<Range>& differences, const std::vector<guint>& watched) {
  std::vector<Range> out;
  for (const Range& range : differences) {
    guint from = range.old_start;
    for (auto row = std::lower_bound(watched.begin(), watched.end(), range.old_start);
         row != watched.end() && *row < range.old_end; ++row) {
      if (from < *row) {
        out.push_back({from, *row, range.new_start, range.new_start});
      }
      out.push_back({*row, *row + 1, range.new_start, range.new_start});
      from = *row + 1;
    }
    if (from < range.old_end || range.new_start < range.new_end) {
      out.push_back({from, range.old_end, range.new_start, range.new_end});
    }
  }
  return out;
}

// Neighbouring stretches with nothing watched in or between them become one range: telling
// them apart would only cost the list more signals.
std::vector<Range> merge_unwatched(const std::vector<Range>& differences, const std::vector<guint>& watched) {
  std::vector<Range> out;
  for (const Range& range : differences) {
    if (!out.empty() && !any_between(watched, out.back().old_start, range.old_end)) {
      out.back().old_end = range.old_end;
      out.back().new_end = range.new_end;
    } else {
      out.push_back(range);
    }
  }
  return out;
}

// Across watched rows, one range costs the list a lookup of all it brings, while one range per
// stretch costs it a pass over the rows after each. A shorter word scatters new rows between
// those on screen: each apart would bind the rows below again and again. A few far-apart hits
// brought back by an empty word are thousands of rows each: together they would be searched.
// The cheapest grouping is found over the stretches, which are few, as only watched rows
// separate them.
std::vector<Range> ranges_to_tell(const std::vector<Range>& differences, const std::vector<guint>& watched) {
  const std::vector<Range> stretches = merge_unwatched(cut_at_watched(differences, watched), watched);
  const size_t count = stretches.size();
  // Watched rows before each stretch and before its end, for the cost of any group in O(1).
  std::vector<guint> watched_before(count);
  std::vector<guint> watched_to_end(count);
  for (size_t i = 0; i < count; ++i) {
    watched_before[i] = count_below(watched, stretches[i].old_start);
    watched_to_end[i] = count_below(watched, stretches[i].old_end);
  }
  const auto total = static_cast<guint>(watched.size());
  std::vector<double> best(count + 1, 0);
  std::vector<size_t> group_start(count + 1, 0);
  for (size_t end = 1; end <= count; ++end) {
    const Range& last = stretches[end - 1];
    const double fixed = kSignalCost + kRebindCost * (total - watched_to_end[end - 1]);
    best[end] = -1;
    for (size_t start = end; start-- > 0;) {
      const bool takes_watched = watched_to_end[end - 1] > watched_before[start];
      const double searched = takes_watched ? kLookupCost * (last.new_end - stretches[start].new_start) : 0;
      if (best[end] >= 0 && fixed + searched >= best[end]) {
        break;  // reaching further back only brings more to search
      }
      const double cost = best[start] + fixed + searched;
      if (best[end] < 0 || cost < best[end]) {
        best[end] = cost;
        group_start[end] = start;
      }
    }
  }
  std::vector<Range> out;
  for (size_t end = count; end > 0; end = group_start[end]) {
    const Range& first = stretches[group_start[end]];
    const Range& last = stretches[end - 1];
    out.push_back({first.old_start, last.old_end, first.new_start, last.new_end});
  }
  std::reverse(out.begin(), out.end());
  return out;
}

void show(TessaryMailHits* self, Shown next, std::vector<guint> watched) {
  GListModel* model = G_LIST_MODEL(self);
  const guint before_size = n_items(model);
  Shown before = std::exchange(self->shown, std::move(next));
  const guint after_size = size_of(self->shown, self->base);
  if (std::exchange(self->stale, false)) {
    // The positions shown before no longer name the same items: the whole list is replaced.
    g_list_model_items_changed(model, 0, before_size, after_size);
    return;
  }
  std::sort(watched.begin(), watched.end());
  watched.erase(std::unique(watched.begin(), watched.end()), watched.end());
  const std::vector<Range> ranges = ranges_to_tell(differences(before, before_size, self->shown, after_size), watched);
  // From the last range to the first, so that the positions of those not yet told hold.
  self->before = std::move(before);
  self->telling = true;
  self->old_head = before_size;
  self->new_from = after_size;
  for (auto range = ranges.rbegin(); range != ranges.rend(); ++range) {
    self->old_head = range->old_start;
    self->new_from = range->new_start;
    g_list_model_items_changed(model, range->old_start, range->old_end - range->old_start,
                               range->new_end - range->new_start);
  }
  self->telling = false;
  self->before.reset();
}

}  // namespace

static void tessary_mail_hits_class_init(TessaryMailHitsClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = hits_finalize;
}

// The instance memory comes zeroed from GLib; the C++ members are built in place.
static void tessary_mail_hits_init(TessaryMailHits* self) {
  new (&self->shown) Shown();
  new (&self->before) Shown();
}

namespace view {

TessaryMailHits* mail_hits_new(GListModel* base) {
  auto* self = TESSARY_MAIL_HITS(g_object_new(TESSARY_TYPE_MAIL_HITS, nullptr));
  self->base = G_LIST_MODEL(g_object_ref(base));
  self->changed = g_signal_connect(base, "items-changed", G_CALLBACK(base_changed), self);
  return self;
}

void mail_hits_show(TessaryMailHits* hits, std::vector<guint> positions, const std::vector<guint>& watched) {
  if (hits->shown == positions && !hits->stale) {
    return;
  }
  show(hits, std::move(positions), watched);
}

void mail_hits_show_all(TessaryMailHits* hits, const std::vector<guint>& watched) {
  if (!hits->shown) {
    return;
  }
  show(hits, std::nullopt, watched);
}

bool mail_hits_filtered(TessaryMailHits* hits) { return hits->shown.has_value(); }

}  // namespace view
