/*
 * Reads JSON vector files and turns their hex text into bytes for the tests. A missing file, a
 * missing member or bad hex is recorded as a test failure and an empty value is returned, so the
 * caller carries on instead of stopping.
 */
#include "vectors.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "crypto.hpp"

namespace vectors {

nlohmann::json load(const std::string& file_name) {
  const char* override_dir = std::getenv("TESSARY_VECTORS");
  const std::string dir = override_dir != nullptr ? override_dir : TESSARY_VECTORS_DIR;
  std::ifstream in(dir + "/" + file_name);
  if (!in) {
    ADD_FAILURE() << "cannot read vector file " << dir << "/" << file_name;
    return nlohmann::json::object();
  }
  // Malformed JSON does not become a recorded failure here: parse throws.
  return nlohmann::json::parse(in);
}

nlohmann::json load(const std::string& file_name, const std::string& member) {
  nlohmann::json file = load(file_name);
  if (!file.contains(member)) {
    ADD_FAILURE() << file_name << " has no member " << member;
    // The empty array lets a caller's range-for run zero times after the failure is recorded.
    return nlohmann::json::array();
  }
  return std::move(file[member]);
}

Bytes hex(const std::string& text) {
  auto bytes = crypto::unhex(text);
  if (!bytes) {
    ADD_FAILURE() << "bad hex in vector: " << text;
    return {};
  }
  return *bytes;
}

Key32 key(const std::string& text) {
  Bytes bytes = hex(text);
  EXPECT_EQ(bytes.size(), 32u) << text;
  return to_array<32>(bytes);
}

}  // namespace vectors
