#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "server.hpp"
#include "temp_dir.hpp"

// The real tessary-cli against data directories of its own and, for the mail scenarios, a
// vesk-devserver on loopback. Every run is remembered, so that each test ends by checking that
// no seed ever appeared outside the one line `init` prints.
namespace cli_test {

using test_support::Ran;
using test_support::run_program;

struct Recorded {
  std::string dir;
  std::vector<std::string> args;
  Ran ran;
};

// One person: a data directory, an address on the test server, the seed `init` printed.
struct Person {
  std::string dir;
  std::string address;
  std::string seed;  // base32, never printed
};

class CliTest : public ::testing::Test {
 protected:
  void TearDown() override;

  // tessary-cli --data-dir DIR ARGS..., with `input` on standard input. The environment points
  // the usual data directory into the test's folder, so a missing --data-dir stays in it too.
  Ran cli(const std::string& dir, const std::vector<std::string>& args, const std::string& input = "");
  // Without --data-dir, with extra environment entries.
  Ran cli_env(const std::vector<std::string>& args, const std::vector<std::string>& environment);
  // Runs init in a new data directory and remembers the seed it printed.
  Person init(const std::string& name);

  std::string dir(const std::string& name) const { return root_.file(name); }
  std::string file_text(const std::string& path) const;
  // The text with every seed this test has seen replaced, safe to print.
  std::string shown(std::string text) const;
  // Exit 0 expected; on failure shows the exit status and standard error.
  void expect_ok(const Ran& ran, const std::string& what) const;
  // Exit 1 with exactly `text` and a line end on standard error, nothing on standard output.
  void expect_failure(const Ran& ran, const std::string& text, const std::string& what) const;
  void remember_seed(const std::string& base32);

  test_support::TempDir root_;
  std::vector<Recorded> runs_;
  std::vector<std::string> seeds_;  // every text form of every seed seen
};

class CliServerTest : public CliTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::string address_of(const std::string& user) const;
  std::string server_key() const;
  // init, pin (through `pin`), register.
  Person join(const std::string& name);

  std::unique_ptr<devserver::Server> server_;
};

std::vector<std::string> lines(const std::string& text);
std::vector<std::string> fields(const std::string& line);

}  // namespace cli_test
