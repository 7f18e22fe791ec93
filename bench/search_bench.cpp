// What searching the mail list costs: making the searchable text of one envelope, one
// keystroke's filter over 100,000 rows with 1 KiB bodies, and typing a word letter by letter
// while each keystroke tests only the previous hits. Figures only.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <string.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "search.hpp"

namespace {

constexpr size_t kRows = 100000;
constexpr size_t kBodyBytes = 1024;

constexpr std::array<const char*, 12> kSenders = {"amelia@mail.example", "bruno@mail.example",  "chiara@mail.example",
                                                  "dmitri@mail.example", "elena@mail.example",  "farid@mail.example",
                                                  "greta@mail.example",  "hiro@mail.example",   "ines@mail.example",
                                                  "jonas@mail.example",  "kalani@mail.example", "lucas@mail.example"};

constexpr std::array<const char*, 12> kTopics = {"Quarterly figures for review",
                                                 "Lunch on Friday?",
                                                 "The venue contract",
                                                 "Minutes of Tuesday's meeting",
                                                 "Invoice",
                                                 "Travel plans for the conference",
                                                 "Draft of the grant proposal",
                                                 "Server maintenance window",
                                                 "Photos from the weekend",
                                                 "Budget for the spring event",
                                                 "Notes on the design review",
                                                 "Your order has shipped"};

// Sentences for the shape of mail, and loose words so that no two bodies are alike; a few
// words need more than ASCII.
constexpr std::array<const char*, 8> kSentences = {
    "Thanks for sending this over so quickly; I had a first look this morning.",
    "The numbers in the second table do not quite match what we agreed last week.",
    "Could you check whether the attachment is the latest version before we share it?",
    "I have moved the meeting to Thursday afternoon, which seemed to suit most people.",
    "There is still some room in the budget, but not as much as we hoped.",
    "Let me know if anything here is unclear and I will call you instead.",
    "We should decide on the venue by the end of the month at the latest.",
    "Please keep this between us until the announcement goes out."};

constexpr std::array<const char*, 48> kWords = {
    "harbour", "ledger",  "Orchard", "pattern", "signal",  "timber",   "velvet",  "window",   "archive",  "bridge",
    "canvas",  "Delta",   "ember",   "fossil",  "garden",  "horizon",  "island",  "journey",  "kernel",   "lantern",
    "meadow",  "network", "Oxygen",  "pebble",  "quarry",  "river",    "saddle",  "thunder",  "umbrella", "valley",
    "walnut",  "yellow",  "anchor",  "basket",  "compass", "drawer",   "engine",  "festival", "café",     "Zürich",
    "Москва",  "naïve",   "Ελλάδα",  "crème",   "résumé",  "schedule", "invoice", "meeting"};

std::string body_text(std::mt19937& random) {
  std::string text = "Hi,\n\n";
  while (text.size() < kBodyBytes) {
    if (random() % 3 == 0) {
      text += kSentences[random() % kSentences.size()];
    } else {
      for (int i = 0; i < 6; ++i) {
        text += kWords[random() % kWords.size()];
        text += ' ';
      }
      text.back() = '.';
    }
    text += random() % 4 == 0 ? "\n\n" : " ";
  }
  return text;
}

struct Mail {
  std::vector<std::string> bodies;  // a sample, for the cost of one envelope's text
  std::vector<ops::Row> rows;
  size_t text_bytes = 0;  // the characters of the texts
  size_t heap_bytes = 0;  // what the allocator handed out for them, with the shared blocks
};

const Mail& mail() {
  static const Mail made = [] {
    constexpr size_t kChunk = 1000;
    Mail out;
    std::mt19937 random(7);
    out.rows.reserve(kRows);
    for (size_t start = 0; start < kRows; start += kChunk) {
      std::vector<std::string> bodies;
      for (size_t i = start; i < start + kChunk; ++i) {
        bodies.push_back(body_text(random));
        ops::Row row;
        row.id = std::to_string(i);
        row.from = kSenders[random() % kSenders.size()];
        row.subject = kTopics[random() % kTopics.size()];
        row.at = static_cast<int64_t>(i);
        out.rows.push_back(std::move(row));
      }
      // Only the texts are made between the two counts.
      const size_t before = mallinfo2().uordblks;
      for (size_t i = start; i < start + kChunk; ++i) {
        out.rows[i].text = ops::searchable_text(out.rows[i].subject, bodies[i - start]);
      }
      out.heap_bytes += mallinfo2().uordblks - before;
      for (size_t i = start; i < start + kChunk; ++i) {
        out.text_bytes += out.rows[i].text->size();
      }
      if (out.bodies.empty()) {
        out.bodies.assign(bodies.begin(), bodies.begin() + 64);
      }
    }
    return out;
  }();
  return made;
}

void SearchTextOfOneEnvelope(benchmark::State& state) {
  const Mail& m = mail();
  size_t i = 0;
  for (auto _ : state) {
    const std::string& body = m.bodies[i++ % m.bodies.size()];
    benchmark::DoNotOptimize(ops::searchable_text("Re: Quarterly figures for review", body));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBodyBytes));
}
BENCHMARK(SearchTextOfOneEnvelope);

void SearchMemory(benchmark::State& state) {
  const Mail& m = mail();
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.rows.size());
  }
  state.counters["text_bytes_per_row"] = static_cast<double>(m.text_bytes) / kRows;
  state.counters["heap_bytes_per_row"] = static_cast<double>(m.heap_bytes) / kRows;
}
BENCHMARK(SearchMemory)->Iterations(1);

// One keystroke with nothing to reuse: every row is tested.
void SearchOneKeystroke(benchmark::State& state, const char* typed) {
  const Mail& m = mail();
  const ops::SearchQuery query(typed);
  size_t hits = 0;
  for (auto _ : state) {
    hits = ops::filter(m.rows, query).size();
    benchmark::DoNotOptimize(hits);
  }
  state.counters["hits"] = static_cast<double>(hits);
  state.SetLabel(std::to_string(kRows) + " rows");
}
BENCHMARK_CAPTURE(SearchOneKeystroke, common_letter, "e")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchOneKeystroke, typical_word, "budget")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchOneKeystroke, word_in_sender, "kalani")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchOneKeystroke, two_words, "venue zürich")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchOneKeystroke, rare_word_no_match, "xylophone")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchOneKeystroke, rare_letter_no_match, "ø")->Unit(benchmark::kMillisecond);

// The floor of a keystroke: glibc's memchr through every text for a byte none holds, which
// reads the texts as fast as this machine's memory allows.
void SearchReferenceScan(benchmark::State& state) {
  const Mail& m = mail();
  for (auto _ : state) {
    size_t found = 0;
    for (const ops::Row& row : m.rows) {
      found += memchr(row.text->data(), '\x01', row.text->size()) != nullptr ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(SearchReferenceScan)->Unit(benchmark::kMillisecond);

// A word typed from an empty bar: the first letter tests every row, each later one only the
// hits of the one before. The figure per keystroke is the mean over the word.
void SearchTypingAWord(benchmark::State& state, const char* word) {
  const Mail& m = mail();
  const std::string typed(word);
  size_t letters = 0;
  size_t hits = 0;
  for (auto _ : state) {
    ops::SearchQuery before;
    std::vector<size_t> found;
    bool first = true;
    letters = 0;
    for (size_t end = 1; end <= typed.size(); ++end) {
      // A keystroke inside a UTF-8 sequence is not one a person makes.
      if (end < typed.size() && (static_cast<unsigned char>(typed[end]) & 0xC0) == 0x80) {
        continue;
      }
      ops::SearchQuery query(std::string_view(typed).substr(0, end));
      const bool reuse = !first && query.narrows(before);
      found = ops::filter(m.rows, query, reuse ? &found : nullptr);
      before = std::move(query);
      first = false;
      ++letters;
    }
    hits = found.size();
    benchmark::DoNotOptimize(found.data());
  }
  state.counters["per_keystroke"] = benchmark::Counter(
      static_cast<double>(letters), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(SearchTypingAWord, quarterly, "quarterly")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchTypingAWord, two_words, "budget spring")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(SearchTypingAWord, no_match, "xylophone")->Unit(benchmark::kMillisecond);

}  // namespace
