/*
 * Runs tessary-cli as a child process for the tests and searches its output for seeds. cli and
 * cli_env record their runs in runs_, while init and remember_seed fill seeds_. The two meet in
 * TearDown, so a seed learned late in a test is also looked for in earlier runs. The server
 * fixture adds a loopback server, on which join registers a person.
 */
#include "cli_harness.hpp"

#include <cctype>
#include <fstream>
#include <sstream>

#include "crypto.hpp"
#include "loopback_server.hpp"

namespace cli_test {

void CliTest::TearDown() {
  for (const Recorded& run : runs_) {
    const bool init = !run.args.empty() && run.args.front() == "init";
    for (const std::string& seed : seeds_) {
      const std::string& out = run.ran.out;
      // find gives the first hit, which for init must also end the output. After a 9-character
      // line and its newline the seed starts at 10, so a 52-character seed needs an output of 10 +
      // 52 + 1 = 63. A second copy fails, because the first then lies too early.
      const size_t at = out.find(seed);
      // init may show its own seed once, as its last line.
      const bool last_line = at != std::string::npos && out.size() == at + seed.size() + 1 && out.back() == '\n' &&
                             (at == 0 || out[at - 1] == '\n');
      EXPECT_TRUE(at == std::string::npos || (init && last_line))
          << "a seed appears in the output of " << ::testing::PrintToString(run.args);
      EXPECT_EQ(run.ran.err.find(seed), std::string::npos)
          << "a seed appears in the errors of " << ::testing::PrintToString(run.args);
    }
  }
}

Ran CliTest::cli(const std::string& dir, const std::vector<std::string>& args, const std::string& input) {
  std::vector<std::string> all = {"--data-dir", dir};
  all.insert(all.end(), args.begin(), args.end());
  Ran ran =
      run_program(TESSARY_CLI, all, input, {"XDG_CONFIG_HOME=" + root_.file("config"), "HOME=" + root_.file("home")});
  runs_.push_back({dir, args, ran});
  return ran;
}

Ran CliTest::cli_env(const std::vector<std::string>& args, const std::vector<std::string>& environment) {
  Ran ran = run_program(TESSARY_CLI, args, "", environment);
  runs_.push_back({"", args, ran});
  return ran;
}

Person CliTest::init(const std::string& name) {
  Person person{dir(name), "", ""};
  const Ran ran = cli(person.dir, {"init"});
  expect_ok(ran, "init " + name);
  const auto said = lines(ran.out);
  if (said.size() == 2) {
    person.seed = said[1];
    remember_seed(person.seed);
  } else {
    // Only the line count is reported, since the output may hold a seed. The failure is not fatal:
    // the person is returned with an empty seed.
    ADD_FAILURE() << "init printed " << said.size() << " lines";
  }
  return person;
}

void CliTest::remember_seed(const std::string& base32) {
  auto bytes = crypto::unb32(base32);
  // This also keeps an empty string out of seeds_, which find would match in any output and which
  // would make the loop in shown endless.
  if (!bytes || bytes->size() != 32) {
    ADD_FAILURE() << "not a seed";
    return;
  }
  std::string hex = crypto::hex(*bytes);
  std::string upper = hex;
  for (char& c : upper) {
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  seeds_.insert(seeds_.end(), {base32, hex, upper});
}

std::string CliTest::file_text(const std::string& path) const {
  // A file that cannot be opened gives an empty string, not a failure.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string CliTest::shown(std::string text) const {
  for (const std::string& seed : seeds_) {
    for (size_t at = text.find(seed); at != std::string::npos; at = text.find(seed, at)) {
      text.replace(at, seed.size(), "<seed>");
    }
  }
  return text;
}

void CliTest::expect_ok(const Ran& ran, const std::string& what) const {
  EXPECT_EQ(ran.status, 0) << what << ": " << shown(ran.err);
  EXPECT_EQ(ran.err, "") << what;
}

void CliTest::expect_failure(const Ran& ran, const std::string& text, const std::string& what) const {
  EXPECT_EQ(ran.status, 1) << what;
  EXPECT_EQ(shown(ran.err), text + "\n") << what;
  EXPECT_EQ(shown(ran.out), "") << what;
}

void CliServerTest::SetUp() {
  auto started = test_support::start_loopback();
  ASSERT_TRUE(started.has_value()) << started.error();
  server_ = std::move(*started);
}

void CliServerTest::TearDown() {
  // The override replaces the base version, so without this call server tests would lose the seed
  // search. server_ is null if SetUp failed, and TearDown runs even then.
  CliTest::TearDown();
  if (server_) {
    server_->stop();
  }
}

std::string CliServerTest::address_of(const std::string& user) const {
  return test_support::address_on(*server_, user);
}

std::string CliServerTest::server_key() const { return crypto::b32(server_->static_public()); }

Person CliServerTest::join(const std::string& name) {
  Person person = init(name);
  person.address = address_of(name);
  // register refuses a server whose key is not pinned, so the pin comes first.
  expect_ok(cli(person.dir, {"pin", person.address, server_key()}), "pin for " + name);
  const Ran registered = cli(person.dir, {"register", person.address, "--timeout", "10"});
  expect_ok(registered, "register " + name);
  EXPECT_EQ(registered.out, "registered\n");
  return person;
}

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);) {
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  // Empty fields are kept: "a\t\tb" gives "a", "" and "b", and an empty line gives one empty
  // field.
  for (size_t tab = line.find('\t'); tab != std::string::npos; tab = line.find('\t', start)) {
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
  out.push_back(line.substr(start));
  return out;
}

}  // namespace cli_test
