// A fetch of 5,000 one-kilobyte envelopes from an in-process vesk-devserver, once pressed in
// the window and once with tessary-cli fetch on an identical folder, and how smoothly the
// window kept painting meanwhile.
#include <algorithm>

#include "child_process.hpp"
#include "client.hpp"
#include "crypto.hpp"
#include "loopback_server.hpp"
#include "message.hpp"
#include "sample_mail.hpp"
#include "server.hpp"
#include "tcp.hpp"
#include "temp_dir.hpp"
#include "window_bench.hpp"
#include "window_fixture.hpp"
#include "window_session.hpp"

namespace window_bench {
namespace {

using std::chrono::seconds;

constexpr size_t kEnvelopes = 5000;
constexpr size_t kEnvelopeBytes = 1024;
constexpr uint64_t kTimeout = 30;
constexpr seconds kFetchLimit{600};
const std::string kHead = "fetch envelopes=" + std::to_string(kEnvelopes);
constexpr const char* kWriter = "writer@mail.example";

// The server, the reader registered on it, and the envelopes waiting to be delivered. The
// reader has accepted their writer, so they arrive in the Inbox, the list the window shows
// while it fetches.
struct World {
  std::unique_ptr<devserver::Server> server;
  Address address;
  Secret32 seed;
  std::optional<Account> reader;
  Identity writer = Identity::from_seed(crypto::random_secret());
  std::vector<Bytes> envelopes;

  // A data folder of the reader's, as registering and accepting the writer leave it.
  tl::expected<std::shared_ptr<Store>, std::string> folder(const std::filesystem::path& dir) const {
    auto store = prepare_folder(dir, seed, address, server->static_public());
    if (store) {
      if (auto accepted = (*store)->accept(kWriter, writer.public_key()); !accepted) {
        return tl::unexpected("accepting the writer failed: " + accepted.error().text());
      }
    }
    return store;
  }

  // Raw deliveries on one channel, each proving the reader's token for the writer: the sending
  // side is not what is measured.
  bool deliver_all() const {
    auto channel = TcpTransport::connect(address.host, address.port, std::nullopt, kTimeout);
    if (!channel) {
      return false;
    }
    const Key32 token = reader->token_for(writer.public_key());
    for (const Bytes& envelope : envelopes) {
      const Key32 mac = client::delivery_mac(token, message::message_id(envelope));
      auto answer = (*channel)->request(client::DELIVER, client::deliver_body(mac, envelope));
      if (!answer || answer->status != 0) {
        return false;
      }
    }
    (*channel)->close();
    return true;
  }
};

// Starts the server, registers the reader from `window_dir`, which keeps the registration,
// and hands the server the reader's token for the writer.
tl::expected<World, std::string> build_world(const std::filesystem::path& window_dir) {
  World world;
  auto server = test_support::start_loopback();
  if (!server) {
    return tl::unexpected("starting the server failed: " + server.error().text());
  }
  world.server = std::move(*server);
  world.address = *Address::parse("reader@127.0.0.1:" + std::to_string(world.server->port()));
  world.seed = crypto::random_secret();
  auto reader = Account::create(world.seed, 0);
  if (!reader) {
    return tl::unexpected("building the account failed: " + reader.error().text());
  }
  world.reader = std::move(*reader);
  auto store = world.folder(window_dir);
  if (!store) {
    return tl::unexpected(store.error());
  }
  if (auto registered = client::register_name(**store, world.address, *world.reader, std::nullopt, kTimeout);
      !registered) {
    return tl::unexpected("registering the reader failed: " + registered.error().text());
  }
  if (auto pushed = client::push_tokens(**store, *world.reader, std::nullopt, kTimeout); !pushed) {
    return tl::unexpected("handing the server the token failed: " + pushed.error().text());
  }
  world.envelopes =
      test_support::envelopes_of_size(world.writer, world.reader->me().public_key(), kEnvelopes, kEnvelopeBytes);
  return world;
}

struct WindowFetch {
  Clock::time_point start;
  Clock::time_point end;                  // idle again, with the fetch's status shown
  Clock::time_point all_rows;             // every envelope listed in the Inbox, when later than `end`
  std::vector<Clock::time_point> frames;  // from the press to `end`, while the spinner turns
  std::string status;
};

bool fetch_ended(Window& window, bool& started) {
  started = started || window.model.busy.has_value();
  return started && !window.model.busy && gtk_label_get_text(window.w().status_label) == window.model.status;
}

// Presses Fetch in a window over `dir` and waits until it is idle again with the fetch's
// status on its status line, keeping the time of every frame painted meanwhile; then until
// the Inbox lists every envelope, which may fill in after the fetch has ended.
tl::expected<WindowFetch, std::string> fetch_in_window(const std::filesystem::path& dir) {
  Window window;
  if (auto failed = window.start(dir)) {
    return tl::unexpected(*failed);
  }
  if (!iterate_until([&] { return window.model.snapshot.has_value(); }, seconds(60))) {
    return tl::unexpected(std::string("the window did not load its first snapshot"));
  }
  iterate_for(milliseconds(1000));
  if (!window.paint(seconds(60))) {
    return tl::unexpected(std::string("the window painted no frame"));
  }
  WindowFetch out;
  bool started = false;
  window.frames->start_recording();
  out.start = Clock::now();
  g_signal_emit_by_name(window.w().fetch_button.get(), "clicked");
  const bool ended = iterate_until([&] { return fetch_ended(window, started); }, kFetchLimit);
  out.end = Clock::now();
  out.frames = window.frames->stop_recording();
  if (!ended) {
    return tl::unexpected("the fetch did not end; status: " + window.model.status.value_or(""));
  }
  out.status = window.model.status.value_or("");
  if (!iterate_until([&] { return window.model.lists[0].size() >= kEnvelopes; }, kFetchLimit)) {
    return tl::unexpected("the Inbox did not list every envelope; it lists " +
                          std::to_string(window.model.lists[0].size()));
  }
  out.all_rows = Clock::now();
  return out;
}

// tessary-cli fetch on `dir`, timed from start to exit; answers what it printed.
tl::expected<std::pair<double, std::string>, std::string> fetch_with_cli(const std::filesystem::path& dir) {
  const auto start = Clock::now();
  test_support::ChildOptions options;
  options.limit = kFetchLimit;
  options.capture_err = false;
  const test_support::Finished finished =
      test_support::run_child(TESSARY_CLI, {"--data-dir", dir.string(), "fetch"}, options);
  const double took = ms_between(start, Clock::now());
  if (!finished.problem.empty()) {
    return tl::unexpected(finished.problem);
  }
  if (finished.timed_out || finished.status != 0) {
    return tl::unexpected("tessary-cli fetch " + std::string(finished.timed_out ? "timed out" : "failed") +
                          "; it printed: " + finished.out);
  }
  std::string out = finished.out;
  while (!out.empty() && out.back() == '\n') {
    out.pop_back();
  }
  return std::pair{took, out};
}

// The longest stretch without a frame, from the press to the end.
double longest_gap(const WindowFetch& fetch) {
  double gap = 0;
  Clock::time_point previous = fetch.start;
  for (const Clock::time_point frame : fetch.frames) {
    gap = std::max(gap, ms_between(previous, frame));
    previous = frame;
  }
  return std::max(gap, ms_between(previous, fetch.end));
}

// The fewest frames painted in any one second of the fetch; over the whole span when that is
// shorter. Every second starting at the press or just after a frame is looked at, which is
// where the fewest lie.
double lowest_fps(const WindowFetch& fetch) {
  const auto one_second = std::chrono::duration_cast<Clock::duration>(seconds(1));
  if (fetch.end - fetch.start <= one_second) {
    return static_cast<double>(fetch.frames.size()) / (ms_between(fetch.start, fetch.end) / 1000);
  }
  std::vector<Clock::time_point> starts{fetch.start};
  starts.insert(starts.end(), fetch.frames.begin(), fetch.frames.end());
  size_t fewest = fetch.frames.size();
  for (const Clock::time_point from : starts) {
    if (from + one_second > fetch.end) {
      break;
    }
    const auto first = std::upper_bound(fetch.frames.begin(), fetch.frames.end(), from);
    const auto last = std::upper_bound(fetch.frames.begin(), fetch.frames.end(), from + one_second);
    fewest = std::min(fewest, static_cast<size_t>(last - first));
  }
  return static_cast<double>(fewest);
}

std::string expected_status() {
  return std::to_string(kEnvelopes) + " fetched, " + std::to_string(kEnvelopes) + " stored";
}

void report(const WindowFetch& window, double cli_ms) {
  const double window_ms = ms_between(window.start, window.end);
  say(kHead + " fetch_window_ms=" + fixed(window_ms));
  if (window.all_rows - window.end > milliseconds(1)) {
    say(kHead + " fetch_window_all_rows_ms=" + fixed(ms_between(window.start, window.all_rows)));
  }
  say(kHead + " fetch_cli_ms=" + fixed(cli_ms));
  char ratio[32];
  std::snprintf(ratio, sizeof ratio, "%.2f", window_ms / cli_ms);
  say(kHead + " fetch_ratio=" + ratio);
  say(kHead + " fetch_min_fps=" + fixed(lowest_fps(window)) + " frames=" + std::to_string(window.frames.size()));
  say(kHead + " fetch_max_frame_gap_ms=" + fixed(longest_gap(window)));
}

}  // namespace

int measure_fetch() {
  test_support::TempDir window_dir("tessary-bench");
  test_support::TempDir cli_dir("tessary-bench");
  if (!window_dir.made() || !cli_dir.made()) {
    say(kHead + " error=cannot create a temporary folder");
    return 1;
  }
  auto world = build_world(window_dir.path());
  if (!world) {
    say(kHead + " error=" + world.error());
    return 1;
  }
  if (auto cli_store = world->folder(cli_dir.path()); !cli_store) {
    say(kHead + " error=" + cli_store.error());
    return 1;
  }
  if (!world->deliver_all()) {
    say(kHead + " error=delivering the envelopes failed");
    return 1;
  }
  auto in_window = fetch_in_window(window_dir.path());
  if (!in_window || in_window->status != expected_status()) {
    say(kHead + " fetch_window_ms error=" + (in_window ? "the fetch said: " + in_window->status : in_window.error()));
    return 1;
  }
  // The same envelopes again, for the command line's own folder.
  if (!world->deliver_all()) {
    say(kHead + " error=delivering the envelopes again failed");
    return 1;
  }
  auto by_cli = fetch_with_cli(cli_dir.path());
  if (!by_cli || by_cli->second != expected_status()) {
    say(kHead + " fetch_cli_ms error=" + (by_cli ? "the fetch said: " + by_cli->second : by_cli.error()));
    return 1;
  }
  report(*in_window, by_cli->first);
  return 0;
}

}  // namespace window_bench
