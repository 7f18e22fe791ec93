// What a search of the mail index file costs at N stored messages, without the window: making
// the search index of every row, then, for each keystroke of typing a word and erasing it, the
// first screenful of hits and then all of them. The window's own figures (bench_window) add
// the frame; these say where the search thread's time goes. Figures only.
//
//   build/bench/bench_index_search [N]      (N = 100000 without an argument)
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "index_file.hpp"
#include "local_files.hpp"
#include "mail_index.hpp"
#include "operations.hpp"
#include "window_fixture.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The heap in use, in MB.
double heap_mb() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<double>(heap.uordblks + heap.hblkhd) / (1024 * 1024);
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

double largest(const std::vector<double>& values) {
  return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t total = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 100000;
  const std::string head = "index_search N=" + std::to_string(total);
  auto fixture = window_bench::cached_fixture(total);
  if (!fixture) {
    std::printf("%s error=%s\n", head.c_str(), fixture.error().c_str());
    return 1;
  }
  auto store = Store::open((fixture->dir / "tessary.db").string());
  auto seed = ops::load_key((fixture->dir / "tessary.key").string());
  if (!store || !seed) {
    std::printf("%s error=the fixture cannot be opened\n", head.c_str());
    return 1;
  }
  ops::MailIndex index(fixture->dir / ops::INDEX_FILE_NAME);
  const double heap_before = heap_mb();
  auto start = Clock::now();
  auto lists = index.lists(**store, *seed, {});
  if (!lists) {
    std::printf("%s error=%s\n", head.c_str(), lists.error().c_str());
    return 1;
  }
  const double lists_s = ms_since(start) / 1000;
  // What the index keeps in memory, and what one copy of the lists adds to it.
  const double heap_with_lists = heap_mb();
  const size_t inbox = lists->inbox.size();
  lists = ops::Lists{};
  const double heap_index = heap_mb();
  std::printf("%s lists_s=%.2f inbox=%zu heap_index_mb=%.1f heap_lists_mb=%.1f\n", head.c_str(), lists_s, inbox,
              heap_index - heap_before, heap_with_lists - heap_index);
  start = Clock::now();
  size_t rounds = 0;
  for (auto more = index.index_words(2000); more && *more; more = index.index_words(2000)) {
    ++rounds;
  }
  std::printf("%s words_s=%.2f rounds=%zu\n", head.c_str(), ms_since(start) / 1000, rounds);
  std::fflush(stdout);

  std::vector<double> firsts;
  std::vector<double> wholes;
  const auto keystroke = [&](const std::string& typed) {
    const ops::SearchQuery query(typed);
    auto clock = Clock::now();
    auto first = index.search(ops::Folder::Inbox, query, 100, [] { return true; });
    const double first_ms = ms_since(clock);
    clock = Clock::now();
    auto all = index.search(ops::Folder::Inbox, query, SIZE_MAX, [] { return true; });
    const double all_ms = ms_since(clock);
    if (!first || !*first || !all || !*all) {
      std::printf("%s error=the search of \"%s\" failed\n", head.c_str(), typed.c_str());
      return;
    }
    firsts.push_back(first_ms);
    wholes.push_back(all_ms);
    std::printf("%s typed=%s first_ms=%.1f all_ms=%.1f hits=%zu\n", head.c_str(), typed.c_str(), first_ms, all_ms,
                (*all)->size());
  };
  for (const std::string word : {"lease", "tamsin", "zqxj", "e", "ch"}) {
    for (size_t length = 1; length <= word.size(); ++length) {
      keystroke(word.substr(0, length));
    }
    for (size_t length = word.size() - 1; length > 0; --length) {
      keystroke(word.substr(0, length));
    }
  }
  std::printf("%s first_ms_median=%.1f first_ms_max=%.1f all_ms_median=%.1f all_ms_max=%.1f\n", head.c_str(),
              median(firsts), largest(firsts), median(wholes), largest(wholes));
  return 0;
}
