#include "atomic_file.hpp"
#include "data_dir.hpp"
#include "model.hpp"
#include "text.hpp"

namespace app {
namespace {

// The read list, line by line as written; anything unreadable means nothing was read yet.
ops::ReadSet read_list(const std::filesystem::path& path) {
  auto bytes = ops::read_file(path.string());
  if (!bytes) {
    return {};
  }
  const std::string text = as_text(*bytes);
  if (!text::is_valid_utf8(text)) {
    return {};
  }
  ops::ReadSet ids;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      ids.insert(text.substr(start));
      break;
    }
    std::string_view line(text.data() + start, end - start);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    ids.emplace(line);
    start = end + 1;
  }
  return ids;
}

Page first_page(Store& store, const std::optional<Secret32>& seed) {
  if (!seed) {
    return Page::Onboard;
  }
  auto account = store.account();
  return account && *account ? Page::Mail : Page::Signup;
}

}  // namespace

tl::expected<Started, std::string> Tessary::init(std::filesystem::path dir) {
  const std::filesystem::path db = dir / "tessary.db";
  ops::remove_leftovers(dir.string());
  ops::make_private(db);
  auto store = Store::open(db.string());
  if (!store) {
    return tl::unexpected("cannot open " + db.string() + ": " + store.error().text());
  }
  Started started;
  Tessary& m = started.model;
  m.dir = std::move(dir);
  m.store = std::move(*store);
  if (auto seed = ops::load_key(m.file("tessary.key").string())) {
    m.seed = *seed;
  }
  m.page = first_page(*m.store, m.seed);
  m.drafts = ops::load_drafts(m.file("drafts.txt").string());
  m.read.path = m.file("read.txt");
  m.read.ids = read_list(m.read.path);
  m.cancel = std::make_shared<std::atomic<bool>>(false);
  m.timeout_text = "30";
  m.timeout = 30;
  if (m.page == Page::Mail) {
    // Runs without `busy`, so the window is usable while it loads; quiet, so its result does
    // not end the start's fetch, which begins meanwhile.
    started.first_load = op::LoadSnapshot{m.read.ids, true};
  }
  return started;
}

}  // namespace app
