/*
 * Keeps one table of every level's words, rank and fill. Its rows are in enum order, so look can
 * index it by the enum's value. parse searches the table by exact name, and sorted orders warnings
 * by rank.
 */
#include "util/level.h"

#include <algorithm>
#include <array>

namespace level {

namespace {
constexpr std::array<Look, 4> LOOKS = {{
    {Level::Red, "red", 0, "必须处理", "红 · 必须改", "红", 0xFFD9D6},
    {Level::Yellow, "yellow", 1, "建议处理", "黄 · 建议补", "黄", 0xFFF2CC},
    {Level::Green, "green", 2, "机会", "绿 · 是机会", "绿", 0xD6EFDC},
    {Level::Info, "info", 3, "提示", "提示", "提示", 0xFFFFFF},
}};
}  // namespace

const Look& look(Level l) { return LOOKS[static_cast<size_t>(l)]; }

std::optional<Level> parse(std::string_view name) {
  for (const auto& lk : LOOKS)
    if (name == lk.name) return lk.level;
  return std::nullopt;
}

std::vector<Warning> sorted(const std::vector<Warning>& warnings) {
  std::vector<Warning> out = warnings;
  // Red has rank 0, so red warnings come first.
  std::stable_sort(out.begin(), out.end(), [](const Warning& a, const Warning& b) { return rank(a.level) < rank(b.level); });
  return out;
}

void Counts::add(Level l) {
  switch (l) {
    case Level::Red: ++red; break;
    case Level::Yellow: ++yellow; break;
    case Level::Green: ++green; break;
    case Level::Info: ++info; break;
  }
}

}  // namespace level
