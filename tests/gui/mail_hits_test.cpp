// The model between each folder's store and its list while a search shows: what the list is
// told when the hits change, and the rows kept for the list to take again.
#include "mail_hits.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "row_pool.hpp"

namespace {

struct Told {
  guint position;
  guint removed;
  guint added;
};

// What a list sees: its own copy of the items, changed by each signal as the signal says,
// with the new items read from the model as it stands when the signal comes. After every
// signal, the copy must read exactly as the model does. It also counts what a list view pays
// for the rows it holds (`watched`): a signal that takes one away makes it search every item
// the signal brings, and after each signal it binds again every row it holds further on.
struct Mirror {
  GListModel* model;
  std::vector<gpointer> items;
  std::vector<gpointer> watched;
  std::vector<Told> told;
  bool in_step = true;
  size_t searched = 0;
  size_t bound_again = 0;

  explicit Mirror(GListModel* shown) : model(G_LIST_MODEL(g_object_ref(shown))) {
    items = read();
    g_signal_connect(model, "items-changed", G_CALLBACK(+[](GListModel*, guint p, guint r, guint a, gpointer self) {
                       static_cast<Mirror*>(self)->changed(p, r, a);
                     }),
                     this);
  }
  ~Mirror() {
    g_signal_handlers_disconnect_by_data(model, this);
    g_object_unref(model);
  }

  std::vector<gpointer> read() const {
    std::vector<gpointer> out;
    for (guint i = 0; i < g_list_model_get_n_items(model); ++i) {
      gpointer item = g_list_model_get_item(model, i);
      out.push_back(item);
      g_object_unref(item);  // the store keeps it
    }
    return out;
  }

  bool is_watched(gpointer item) const { return std::find(watched.begin(), watched.end(), item) != watched.end(); }

  void changed(guint position, guint removed, guint added) {
    told.push_back({position, removed, added});
    if (position + removed > items.size()) {
      in_step = false;
      return;
    }
    if (std::any_of(items.begin() + position, items.begin() + position + removed,
                    [&](gpointer item) { return is_watched(item); })) {
      searched += added;
    }
    items.erase(items.begin() + position, items.begin() + position + removed);
    std::vector<gpointer> brought;
    for (guint i = 0; i < added; ++i) {
      gpointer item = g_list_model_get_item(model, position + i);
      brought.push_back(item);
      g_object_unref(item);
    }
    items.insert(items.begin() + position, brought.begin(), brought.end());
    bound_again += static_cast<size_t>(
        std::count_if(items.begin() + position + added, items.end(), [&](gpointer item) { return is_watched(item); }));
    in_step = in_step && items == read();
  }
};

std::vector<guint> positions_where(guint count, bool (*keep)(guint)) {
  std::vector<guint> out;
  for (guint i = 0; i < count; ++i) {
    if (keep(i)) {
      out.push_back(i);
    }
  }
  return out;
}

// A list view (GTK 4.8) spends about 0.1 µs on each item it searches and 1.5 µs on each row
// it binds again: what a change costs it, in searched items.
size_t work_of(const Mirror& mirror) { return mirror.searched + 16 * mirror.bound_again; }

TEST(MailHits, TellsOnlyWhatChangedInRangesTheListPaysLittleFor) {
  constexpr guint kItems = 20000;
  GListStore* store = g_list_store_new(G_TYPE_OBJECT);
  for (guint i = 0; i < kItems; ++i) {
    gpointer item = g_object_new(G_TYPE_OBJECT, nullptr);
    g_list_store_append(store, item);
    g_object_unref(item);
  }
  const auto all = positions_where(kItems, [](guint) { return true; });
  const auto evens = positions_where(kItems, [](guint i) { return i % 2 == 0; });
  const auto fourths = positions_where(kItems, [](guint i) { return i % 4 == 0; });
  const auto odds = positions_where(kItems, [](guint i) { return i % 2 == 1; });
  const auto few = positions_where(kItems, [](guint i) { return i % 3001 == 5; });
  const auto top = [](guint count) { return positions_where(count, [](guint) { return true; }); };

  struct Case {
    const char* name;
    std::optional<std::vector<guint>> before;  // none: every item
    std::optional<std::vector<guint>> after;
    std::vector<guint> watched;  // positions shown before
    size_t most_signals;
    size_t most_work;
  };
  const std::vector<Case> cases = {
      {"every item still matches", std::nullopt, all, {0, 1, 2}, 0, 0},
      {"a narrower word, nothing watched", std::nullopt, evens, {}, 1, 0},
      // One range per watched row that leaves would bind those below it again and again.
      {"a narrower word under the rows on screen", evens, fourths, top(40), 3, 200},
      {"a narrower word around rows on screen", evens, fourths, {100, 101, 102, 103, 104, 105}, 3, 200},
      {"a shorter word brings rows back between those on screen", fourths, std::nullopt, top(40), 3, 400},
      {"nothing matches, the watched rows leave", evens, std::vector<guint>{}, {5, 6}, 1, 0},
      // Nothing stays: the rows that leave need not be searched for among those that come.
      {"other rows altogether", evens, odds, {3, 150}, 4, 100},
      // One range over all would have the list search twenty thousand items.
      {"a few far apart come back with all between", few, std::nullopt, top(7), 8, 1000},
      {"a few far apart", std::nullopt, few, {2900, 2901, 2902}, 8, 100},
      {"the same hits again", few, few, {1}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TessaryMailHits* hits = view::mail_hits_new(G_LIST_MODEL(store));
    if (c.before) {
      view::mail_hits_show(hits, *c.before);
    }
    Mirror mirror(G_LIST_MODEL(hits));
    const std::vector<gpointer> before = mirror.items;
    for (guint position : c.watched) {
      mirror.watched.push_back(before.at(position));
    }
    if (c.after) {
      view::mail_hits_show(hits, *c.after, c.watched);
    } else {
      view::mail_hits_show_all(hits, c.watched);
    }
    EXPECT_TRUE(mirror.in_step);
    std::vector<gpointer> expected;
    for (guint position : c.after.value_or(all)) {
      expected.push_back(before.empty() ? nullptr : g_list_model_get_item(G_LIST_MODEL(store), position));
      g_object_unref(expected.back());
    }
    EXPECT_EQ(mirror.items, expected);
    EXPECT_LE(mirror.told.size(), c.most_signals);
    EXPECT_LE(work_of(mirror), c.most_work);
    EXPECT_EQ(view::mail_hits_filtered(hits), c.after.has_value());
    g_object_unref(hits);
  }

  // The store changes while hits show: their positions name other items now, so the next
  // hits replace the whole list in one signal.
  TessaryMailHits* hits = view::mail_hits_new(G_LIST_MODEL(store));
  view::mail_hits_show(hits, evens);
  Mirror mirror(G_LIST_MODEL(hits));
  g_list_store_remove(store, 0);
  EXPECT_TRUE(mirror.told.empty());
  view::mail_hits_show(hits, evens, {0});
  ASSERT_EQ(mirror.told.size(), 1U);
  EXPECT_EQ(mirror.told[0].position, 0U);
  EXPECT_EQ(mirror.told[0].removed, evens.size());
  EXPECT_TRUE(mirror.in_step);
  g_object_unref(hits);
  g_object_unref(store);
}

TEST(RowPool, GivesKeptRowsFirstKeepsOnlySoManyAndFillsUp) {
  int built = 0;
  auto pool = std::make_unique<view::RowPool>(3, [&built] {
    ++built;
    return gtk_label_new("");
  });
  GtkWidget* first = pool->take();
  EXPECT_EQ(built, 1);
  EXPECT_FALSE(g_object_is_floating(first));
  pool->give(first);
  EXPECT_EQ(pool->take(), first);
  EXPECT_EQ(built, 1);

  std::vector<GtkWidget*> rows = {first};
  for (int i = 0; i < 4; ++i) {
    rows.push_back(pool->take());
  }
  EXPECT_EQ(built, 5);
  GtkWidget* dropped = rows.back();
  g_object_add_weak_pointer(G_OBJECT(dropped), reinterpret_cast<gpointer*>(&dropped));
  for (GtkWidget* row : rows) {
    pool->give(row);
  }
  EXPECT_EQ(pool->kept(), 3U);
  EXPECT_EQ(dropped, nullptr);  // the fourth and fifth given back are let go

  for (int i = 0; i < 3; ++i) {
    g_object_unref(pool->take());
  }
  pool->fill();
  EXPECT_EQ(pool->kept(), 3U);
  EXPECT_EQ(built, 8);
}

}  // namespace
