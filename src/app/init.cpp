#include "atomic_file.hpp"
#include "data_dir.hpp"
#include "model.hpp"

namespace app {
namespace {

Page first_page(Store& store, const std::optional<Secret32>& seed) {
  if (!seed) {
    return Page::Onboard;
  }
  auto account = store.account();
  return account && *account ? Page::Mail : Page::Signup;
}

}  // namespace

tl::expected<Started, std::string> Tessary::init(std::filesystem::path dir) {
  if (auto refused = ops::check_data_dir(dir)) {
    return tl::unexpected(std::move(*refused));
  }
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
  m.mail_index = std::make_shared<ops::MailIndex>(m.dir / ops::INDEX_FILE_NAME);
  // A seed file that is missing or damaged leads to onboarding; one that another user could
  // have planted is said at once, before the user makes or restores an identity over it.
  if (auto seed = ops::load_key(m.file("tessary.key").string())) {
    m.seed = *seed;
  } else if (ops::is_refusal(seed.error())) {
    m.fail(seed.error());
  }
  m.page = first_page(*m.store, m.seed);
  m.drafts = ops::load_drafts(m.file("drafts.txt").string());
  m.read.path = m.file("read.txt");
  m.read.ids = ops::load_read_list(m.read.path.string());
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
