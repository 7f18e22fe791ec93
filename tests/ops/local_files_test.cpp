/*
 * Exercises the seed and drafts files on a real disk. Saving a seed reports two things at once:
 * the outer result tells whether the write worked, and the inner optional names the file that now
 * holds the previous content, if that was kept. Several tests compare the folder's whole listing,
 * so a forgotten temporary file fails them. Drafts are tested by a round trip and by hand-written
 * records, and the escaping that puts a text on one line has a test of its own.
 */
#include "local_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "crypto.hpp"
#include "folder_support.hpp"
#include "store_test_files.hpp"

namespace {

using test_support::TempDir;

std::string read_all(const std::string& path) {
  // A file that cannot be opened reads as an empty string, so a missing file shows up as a content
  // mismatch.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Replaces earlier content. The temporary stream closes before the function returns, so the code
// under test sees the whole text.
void write_all(const std::string& path, std::string_view content) { std::ofstream(path, std::ios::binary) << content; }

unsigned mode_of(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  // The mask drops the file type bits: a regular file's 0100600 compares as 0600.
  return info.st_mode & 0777;
}

using ops_test::names_in;
using ops_test::seed_of;

TEST(SeedFile, IsWrittenWholeWithModeSixHundred) {
  TempDir dir;
  const std::string path = dir.file("tessary.key");
  auto saved = ops::save_key(path, seed_of(7));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  // No file was there before, so no name of a kept one comes back.
  EXPECT_FALSE(saved->has_value());
  EXPECT_EQ(mode_of(path), 0600u);
  // The format is the 32 raw bytes, with no encoding and no newline.
  EXPECT_EQ(read_all(path), std::string(32, '\x07'));
  auto loaded = ops::load_key(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_TRUE(*loaded == seed_of(7));
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tessary.key"});
}

TEST(SeedFile, LoadingExplainsWhatIsWrong) {
  TempDir dir;
  const std::string path = dir.file("tessary.key");
  EXPECT_EQ(ops::load_key(path).error(), path + ": No such file or directory");
  // One byte short, then one byte long: a wrong length is refused, not padded or cut to fit.
  write_all(path, std::string(31, 'x'));
  EXPECT_EQ(ops::load_key(path).error(), path + ": not a 32-byte master");
  write_all(path, std::string(33, 'x'));
  EXPECT_EQ(ops::load_key(path).error(), path + ": not a 32-byte master");
}

TEST(SeedFile, ADifferentSeedIsKeptBeforeItIsReplaced) {
  TempDir dir;
  const std::string path = dir.file("tessary.key");
  ASSERT_TRUE(ops::save_key(path, seed_of(1)).has_value());
  // The same seed again keeps nothing.
  auto same = ops::save_key(path, seed_of(1));
  ASSERT_TRUE(same.has_value());
  EXPECT_FALSE(same->has_value());

  std::vector<std::string> kept;
  // Each save sets aside what the one before it wrote: saving 2 keeps seed 1, saving 3 keeps seed
  // 2.
  for (uint8_t next : {2, 3}) {
    auto saved = ops::save_key(path, seed_of(next));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    ASSERT_TRUE(saved->has_value());
    // The result is a bare file name, not a path, so it goes through dir.file before use.
    kept.push_back(**saved);
    EXPECT_TRUE(kept.back().starts_with("tessary.key.")) << kept.back();
    EXPECT_TRUE(kept.back().ends_with(".previous")) << kept.back();
    EXPECT_EQ(mode_of(dir.file(kept.back())), 0600u);
  }
  // Within one second the second kept seed needs a counter; neither is overwritten.
  EXPECT_NE(kept[0], kept[1]);
  EXPECT_EQ(read_all(dir.file(kept[0])), std::string(32, '\x01'));
  EXPECT_EQ(read_all(dir.file(kept[1])), std::string(32, '\x02'));
  EXPECT_EQ(read_all(path), std::string(32, '\x03'));
}

TEST(SeedFile, AStrayTemporaryFileNeverShortensTheSeed) {
  TempDir dir;
  const std::string path = dir.file("tessary.key");
  ASSERT_TRUE(ops::save_key(path, seed_of(4)).has_value());
  // What an interrupted write leaves behind: a partial temporary file beside the seed.
  write_all(path + ".tmp-000000000000", "half");
  ASSERT_TRUE(ops::save_key(path, seed_of(4)).has_value());
  EXPECT_EQ(read_all(path), std::string(32, '\x04'));
  EXPECT_TRUE(ops::load_key(path).has_value());
}

TEST(SeedFile, ADamagedButRecoverableFileIsKeptToo) {
  struct Case {
    const char* name;
    std::string held;
    bool kept;
  };
  // What load_key would refuse may still let the old seed be recovered, so it is kept byte for
  // byte. With the newline the file has 33 bytes, one too many to load, yet the seed is all there.
  // An empty file has nothing to recover and an identical seed loses nothing, so neither leaves a
  // copy.
  const Case cases[] = {
      {"an editor's newline", std::string(32, '\x01') + "\n", true},
      {"cut short", std::string(31, '\x01'), true},
      {"any other text", "not a seed", true},
      {"empty", "", false},
      {"the same seed", std::string(32, '\x09'), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("tessary.key");
    write_all(path, c.held);
    auto saved = ops::save_key(path, seed_of(9));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    ASSERT_EQ(saved->has_value(), c.kept);
    if (c.kept) {
      EXPECT_EQ(read_all(dir.file(**saved)), c.held);
    }
    EXPECT_EQ(read_all(path), std::string(32, '\x09'));
  }
}

// What interrupted seed and drafts writes leave is removed at start, once it is old enough
// not to belong to a write still in flight; nothing else is touched.
TEST(LocalFiles, LeftoversOfInterruptedWritesAreRemoved) {
  namespace fs = std::filesystem;
  TempDir dir;
  const std::vector<std::string> stale = {"tessary.key.tmp-0123456789ab", "drafts.txt.tmp-ba9876543210"};
  // Listed in sorted order, because names_in sorts and the final comparison is exact.
  const std::vector<std::string> kept = {"drafts.txt", "read.txt", "tessary.key", "tessary.key.1.previous",
                                         "tessary.key.tmp-fresh000000"};
  for (const auto& name : stale) {
    write_all(dir.file(name), "half");
    // Set back after the write, which would itself refresh the time. The files of the other list
    // keep their new time, so the recent temporary one must survive.
    fs::last_write_time(dir.file(name), fs::file_time_type::clock::now() - std::chrono::minutes(1));
  }
  for (const auto& name : kept) {
    write_all(dir.file(name), "x");
  }
  ops::remove_leftovers(dir.path().string());
  EXPECT_EQ(names_in(dir.path()), kept);
}

TEST(SeedFile, AFailedReplaceIsReportedAndLeavesNoTemporaryFile) {
  TempDir dir;
  // A folder where the seed should be: the rename over it fails, even for root.
  const std::string path = dir.file("tessary.key");
  std::filesystem::create_directory(path);
  auto refused = ops::save_key(path, seed_of(5));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), path + ": Is a directory");
  // The folder in the way is the single entry left, so the failed save cleaned up after itself.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"tessary.key"});
}

TEST(Drafts, SurviveSavingAndLoading) {
  TempDir dir;
  const std::string path = dir.file("drafts.txt");
  // The first draft carries characters that could break a line-based record: backslash, line feed,
  // carriage return and 0x1f. Its literals are split after \x1f because a hex escape takes in the
  // hex digits that follow, so "\x1fe" would be read as one larger value. The second draft is the
  // other extreme: empty texts, no headers, no replied message and a negative time.
  const std::vector<ops::Draft> drafts = {
      {"0123456789abcdef",
       "bob@example.org",
       "hi",
       "a\\b\nc\rd\x1f"
       "e",
       {"X-Tag: 1\x1f"
        "2",
        "X-Other: x"},
       std::string(64, 'a'),
       1700000000},
      {"fedcba9876543210", "", "", "", {}, std::nullopt, -5},
  };
  ASSERT_TRUE(ops::save_drafts(path, drafts).has_value());
  EXPECT_EQ(ops::load_drafts(path), drafts);
  // Saving an empty list replaces the two drafts instead of leaving the old file.
  EXPECT_TRUE(ops::save_drafts(path, {}).has_value());
  EXPECT_TRUE(ops::load_drafts(path).empty());
}

TEST(Drafts, ADamagedRecordEndsTheListAndKeepsWhatCameBefore) {
  // Two record forms side by side. A draft2 record opens with id, time and replied message, "-"
  // meaning none, followed by recipient, subject, body and a headers line, here empty. A draft
  // record has no headers line and may omit the replied message; its +20 shows that a leading plus
  // is accepted.
  const std::string two = "draft2 a1 10 -\nto1\nsub1\nbody1\n\ndraft a2 +20\nto2\nsub2\nbody2\n";
  struct Case {
    const char* name;
    std::string content;
    std::vector<std::string> ids;
  };
  // Damage in an appended third record must not cost the first two, while damage in the first
  // record leaves an empty list. Carriage returns before the line feeds are tolerated.
  const std::vector<Case> cases = {
      {"two good records", two, {"a1", "a2"}},
      {"non-numeric time in the third", two + "draft2 a3 soon -\nt\ns\nb\n\n", {"a1", "a2"}},
      {"third cut after its fourth line", two + "draft2 a3 30 -\nt\ns\nb\n", {"a1", "a2"}},
      {"unknown word", two + "note a3 30 -\nt\ns\nb\n\n", {"a1", "a2"}},
      {"lone sign", "draft2 a1 - -\nt\ns\nb\n\n", {}},
      {"carriage returns", "draft2 a1 10 -\r\nt\r\ns\r\nb\r\n\r\n", {"a1"}},
      {"not UTF-8", "draft2 a1 10 -\nt\xff\ns\nb\n\n", {}},
  };
  TempDir dir;
  const std::string path = dir.file("drafts.txt");
  for (const Case& c : cases) {
    write_all(path, c.content);
    std::vector<std::string> ids;
    for (const auto& draft : ops::load_drafts(path)) {
      ids.push_back(draft.id);
    }
    EXPECT_EQ(ids, c.ids) << c.name;
  }
  EXPECT_TRUE(ops::load_drafts(dir.file("missing.txt")).empty());
  // In the draft form, words after the replied message are ignored, and the headers stay empty
  // because the form has no line for them.
  write_all(path, "draft a9 7 " + std::string(64, 'b') + " extra words\nt\ns\nb\n");
  const auto older = ops::load_drafts(path);
  ASSERT_EQ(older.size(), 1u);
  EXPECT_EQ(older[0].in_reply_to, std::string(64, 'b'));
  EXPECT_TRUE(older[0].headers.empty());
}

TEST(Drafts, FailedWritesAreReported) {
  TempDir dir;
  // The missing parent folder is not created, even for an empty list, and the error is the
  // system's text without the path that save_key puts in front.
  auto refused = ops::save_drafts(dir.file("missing/drafts.txt"), {});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), "No such file or directory");
}

TEST(Lines, EscapeAndUnescape) {
  struct Case {
    std::string text;
    std::string escaped;
  };
  // The escaped text holds no line break and no raw 0x1f, which becomes a backslash and 0x1e. The
  // backslash itself is doubled; otherwise a typed backslash followed by n would come back as a
  // line break.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"a\\b", "a\\\\b"},
      {"two\nlines\r", "two\\nlines\\r"},
      {"unit\x1fsep", "unit\\\x1esep"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ops::line(c.text), c.escaped);
    EXPECT_EQ(ops::unline(c.escaped), c.text);
  }
  // unline also accepts malformed input: a lone backslash at the end stays, and one before an
  // unknown letter is dropped.
  EXPECT_EQ(ops::unline("ends\\"), "ends\\");
  EXPECT_EQ(ops::unline("\\q"), "q");
}

TEST(DraftId, IsSixteenHexDigits) {
  const std::string id = ops::draft_id();
  EXPECT_EQ(id.size(), 16u);
  // npos means that no character outside lower-case hex was found.
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(id, ops::draft_id());
}

}  // namespace
