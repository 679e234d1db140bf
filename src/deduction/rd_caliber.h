// The caliber bridge: walks from the amount booked on the R&D accounts to the deduction total of
// A107012 row 51, one stated difference per line, and checks that the walk balances.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace rd_result {
struct Result;
}

namespace rd_caliber {

// What a line of the bridge is; a minus line stores its amount positive and shows it negative.
enum class LineKind : std::uint8_t { Base, Minus, Subtotal, Result, Memo };

// How each kind of line shows: its name in text dumps, its class on the page, its mark on a
// terminal, whether it is set in bold, whether its amount shows negated.
struct LineLook {
  LineKind kind;
  const char* name;
  const char* css;
  const char* mark;
  bool strong;
  bool negated;
};
const LineLook& look(LineKind kind);

struct BridgeLine {
  LineKind kind;
  std::string name;
  double amount = 0;
  std::string why;
  bool operator==(const BridgeLine&) const = default;
};

struct BridgeCheck {
  bool passed = false;
  std::string name;
  std::string detail;
  bool operator==(const BridgeCheck&) const = default;
};

// Typical differences between the deduction caliber and the high-tech recognition caliber;
// described only, never computed.
struct HitechDiff {
  const char* topic;
  const char* description;
};
extern const HitechDiff HITECH_DIFF[5];

// The bridge lines of an analysis; empty when it has no limit result (it stopped early).
std::vector<BridgeLine> bridge(const rd_result::Result& res);

// The two balance checks, recomputed from the result independently of the lines;
// empty when there is no limit result. A failing check is reported, never corrected.
std::vector<BridgeCheck> verify(const rd_result::Result& res);

// Writes the statement "口径差异" to `path` (folders created, file replaced); returns the path.
// The export names it file_name(year) and writes it only when there are lines.
std::string file_name(const std::string& year);
std::string write(const std::string& path, const std::vector<BridgeLine>& lines,
                  const std::vector<BridgeCheck>& checks, const std::string& year);

}  // namespace rd_caliber
