// ops::load_drafts on any file content: never crashes, reads what parse_drafts reads from
// the same text, and the drafts it reads are written and read back unchanged.
#include <filesystem>
#include <fstream>

#include "fuzz_support.hpp"
#include "local_files.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::scratch_file("drafts.txt");
  {
    // A fresh file rather than a truncated one: truncating makes some file systems flush.
    std::filesystem::remove(path);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    fuzz::require(out.good(), "the scratch file is written");
  }
  const auto drafts = ops::load_drafts(path);
  fuzz::require(ops::parse_drafts(fuzz::text_of(data, size)) == drafts, "the file reads as its text");
  if (drafts.empty()) {
    return 0;
  }
  // save_drafts writes this text (through a flushed temporary file, left out here for speed).
  fuzz::require(ops::parse_drafts(ops::drafts_text(drafts)) == drafts, "saved drafts read back unchanged");
  return 0;
}
