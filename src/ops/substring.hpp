#pragma once

#include <string_view>

namespace ops {

// Whether `needle` occurs in `haystack`, byte for byte; an empty needle occurs everywhere.
// Made for scanning many kilobyte-sized texts in a row, as a search keystroke does.
bool contains(std::string_view haystack, std::string_view needle);

}  // namespace ops
