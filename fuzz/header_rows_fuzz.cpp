// ops::header_row on each line of the input, then ops::validate_headers on the rows, as the
// composer checks typed header lines: never crashes; accepted rows are trimmed and one-line,
// and reply_rows keeps every one.
#include "checks.hpp"
#include "fuzz_support.hpp"
#include "text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::text_of(data, size);
  std::vector<ops::HeaderRow> rows;
  while (true) {
    const size_t end = rest.find('\n');
    auto row = ops::header_row(rest.substr(0, end));
    if (row && *row) {
      const auto& [key, value] = **row;
      fuzz::require(!key.empty() && key.size() <= 64, "keys are 1-64 characters");
      fuzz::require(value.find_first_of("\r\n") == std::string::npos, "values stay on one line");
      fuzz::require(text::trim(value) == value, "values are trimmed");
      rows.push_back(**row);
    }
    if (end == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(end + 1);
  }
  const auto valid = ops::validate_headers(rows);
  (void)valid;
  // Every accepted row is one a reply may carry again.
  fuzz::require(ops::reply_rows(rows).size() == rows.size(), "accepted rows survive as reply rows");
  return 0;
}
