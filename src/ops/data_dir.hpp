#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace ops {

// Where tessary keeps its files: "XDG_CONFIG_HOME"/tessary when that is set, valid UTF-8 and
// not empty, else "HOME"/.config/tessary (an unusable HOME counts as empty, which leaves the
// relative path .config/tessary). Both faces of the program, window and command line, use it.
std::filesystem::path data_dir(const std::optional<std::string>& xdg_config_home,
                               const std::optional<std::string>& home);
// The same rule read from this process's environment.
std::filesystem::path data_dir_from_environment();

// Creates the folder and every missing parent, each 0700: the folder holds unsent drafts,
// contacts and accept tokens that other users of the machine must not read. An existing
// folder of ours is tightened to 0700. Answers the system's error text on failure (a file in
// the folder's place is "File exists").
std::optional<std::string> create_data_dir(const std::filesystem::path& dir);

// Makes `path` a file only its owner reads (created empty when missing, tightened to 0600 when
// it is ours), together with SQLite's -wal and -shm files beside it, which take the database's
// permissions when SQLite creates them. Failures are left for opening the file to report.
void make_private(const std::filesystem::path& path);

}  // namespace ops
