// Finding a warning of an analysis by a piece of its text, for the tests that read warnings.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "util/level.h"

namespace warning_lookup {

inline const level::Warning* find_text(const std::vector<level::Warning>& ws, const std::string& needle) {
  for (const auto& w : ws)
    if (w.text.find(needle) != std::string::npos) return &w;
  return nullptr;
}

inline bool has_text(const std::vector<level::Warning>& ws, const std::string& needle) {
  return find_text(ws, needle) != nullptr;
}

}  // namespace warning_lookup
