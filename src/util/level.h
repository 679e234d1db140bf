// How serious a warning or a risk finding is, and everything that follows from it: the order it
// is shown in, its words in lists and on finding tags, its fill in workbooks and its class on the
// page. One table holds all of these, so a level cannot be misspelt into a silent default.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace level {

enum class Level : std::uint8_t { Red, Yellow, Green, Info };

struct Look {
  Level level;
  const char* name;        // "red": the word pages, styles and text dumps carry
  int rank;                // display order, most serious first
  const char* caption;     // in lists of warnings: "必须处理"
  const char* tag;         // on a risk finding: "红 · 必须改"
  const char* colour;      // a finding's colour word on a terminal: "红"
  std::uint32_t fill;      // a finding's cell fill in workbooks
};

const Look& look(Level l);
inline const char* name(Level l) { return look(l).name; }
inline int rank(Level l) { return look(l).rank; }
inline const char* caption(Level l) { return look(l).caption; }
// The level a name stands for; nullopt for any other text.
std::optional<Level> parse(std::string_view name);

// One levelled note of any stage; the analysis gathers them as its warnings.
struct Warning {
  Level level;
  std::string text;
  bool operator==(const Warning&) const = default;
};

// The warnings in display order (stable: equal levels keep their order).
std::vector<Warning> sorted(const std::vector<Warning>& warnings);

// How many of each level, indexed by the enum's value.
struct Counts {
  int red = 0, yellow = 0, green = 0, info = 0;
  void add(Level l);
};

}  // namespace level
