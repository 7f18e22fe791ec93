/*
 * Starts the program: core dumps go off first, and an unusable data folder ends it with 1.
 */
#include <cstdio>

#include "data_dir.hpp"
#include "process_guard.hpp"
#include "run.hpp"

int main(int argc, char** argv) {
  ops::disable_core_dumps();
  const auto dir = ops::data_dir_from_environment();
  if (auto error = ops::create_data_dir(dir)) {
    std::fprintf(stderr, "%s\n", error->c_str());
    return 1;
  }
  return view::run(dir, argc, argv);
}
