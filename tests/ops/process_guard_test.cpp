#include "process_guard.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A crash must not leave the seed in a core file, and another process of the same user must
// not read this one's memory. Checked in a child, so the test process stays as it was.
TEST(ProcessGuard, TheProcessIsNotDumpableAndWritesNoCoreFile) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ops::disable_core_dumps();
    rlimit core{};
    const bool no_core = ::getrlimit(RLIMIT_CORE, &core) == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
    const bool not_dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) == 0;
    ::_exit((no_core ? 0 : 1) | (not_dumpable ? 0 : 2));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "core files still allowed";
  EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "still dumpable";
}

}  // namespace
