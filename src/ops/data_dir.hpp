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

// Creates the folder and every missing parent (0777 before the umask); an existing folder is
// fine. Answers the system's error text on failure.
std::optional<std::string> create_data_dir(const std::filesystem::path& dir);

}  // namespace ops
