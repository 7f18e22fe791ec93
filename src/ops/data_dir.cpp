#include "data_dir.hpp"

#include <cstdlib>
#include <system_error>

#include "text.hpp"

namespace ops {
namespace {

// One separator between the parts, none added after an empty or separator-ended left part.
std::string join(const std::string& left, const std::string& right) {
  if (left.empty() || left.back() == '/') {
    return left + right;
  }
  return left + "/" + right;
}

std::optional<std::string> usable(const char* value) {
  if (value == nullptr || !text::is_valid_utf8(value)) {
    return std::nullopt;
  }
  return std::string(value);
}

}  // namespace

std::filesystem::path data_dir(const std::optional<std::string>& xdg_config_home,
                               const std::optional<std::string>& home) {
  if (xdg_config_home && !xdg_config_home->empty() && text::is_valid_utf8(*xdg_config_home)) {
    return join(*xdg_config_home, "tessary");
  }
  const std::string base = home && text::is_valid_utf8(*home) ? *home : std::string();
  return join(join(base, ".config"), "tessary");
}

std::filesystem::path data_dir_from_environment() {
  return data_dir(usable(std::getenv("XDG_CONFIG_HOME")), usable(std::getenv("HOME")));
}

std::optional<std::string> create_data_dir(const std::filesystem::path& dir) {
  std::error_code error;
  std::filesystem::create_directories(dir, error);
  if (error) {
    return error.message();
  }
  return std::nullopt;
}

}  // namespace ops
