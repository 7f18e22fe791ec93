#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The two halves of bench_window that run in a child process of their own, and what they
// share for printing.
namespace window_bench {

// Prints the figures of the window over `total` stored messages; 0 when every figure was
// taken. Needs the toolkit started. With `make_index`, the index file is removed first and
// only the start is measured: the index is made as the window fills in.
int measure_window(size_t total, bool make_index);
// Prints the figures of fetching 5,000 envelopes in the window and with the command line.
int measure_fetch();
// Prints how long tessary-cli's list and search take over `total` stored messages, while it
// makes the index and with the index kept. Needs no toolkit.
int measure_cli(size_t total);

// Writes one line at once: the parent process forwards lines as they come.
void say(const std::string& line);
// One decimal, enough for milliseconds and MiB.
std::string fixed(double value);
// The number after `key` (which ends in '=') in `line`, when there is one.
std::optional<double> value_after(const std::string& line, const std::string& key);

}  // namespace window_bench
