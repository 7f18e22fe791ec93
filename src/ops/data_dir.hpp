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
// folder of ours is tightened to 0700. Answers what to tell the user when the folder cannot be
// used: the system's error text after "cannot create DIR: " (a file in the folder's place is
// "File exists"), or check_data_dir's refusal.
std::optional<std::string> create_data_dir(const std::filesystem::path& dir);

// Refuses an existing folder that another user could have prepared: a symbolic link, a folder
// of another owner, or one whose group or other access cannot be taken away. Tightens a folder
// of ours to 0700 on the way.
std::optional<std::string> check_data_dir(const std::filesystem::path& dir);

// Makes `path` a file only its owner reads (created empty when missing, tightened to 0600 when
// it is ours), together with SQLite's -wal and -shm files beside it, which take the database's
// permissions when SQLite creates them. Failures are left for opening the file to report.
void make_private(const std::filesystem::path& path);

}  // namespace ops
