// The fill-in notes ("填写说明") printed under the 2021 auxiliary ledger form, one paragraph per
// sheet row, with the spacing and line breaks of the official template; or, when the user has the
// official ledger-style workbook, the notes copied from it.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

namespace rd_ledger_notes {

struct Note {
  const char* text;
  // False where only the official opening of the paragraph is carried so far; the rest of the
  // wording must be completed from the official template.
  bool complete;
};

inline constexpr size_t NOTE_COUNT = 22;
extern const Note NOTES[NOTE_COUNT];

// The line printed in place of each run of paragraphs not yet complete, so that no paragraph is
// printed cut off after its heading.
inline constexpr const char* OMITTED = "（其余填写说明见国家税务总局公告2021年第28号附件《研发支出辅助账样式》）";

// The built-in notes block, one paragraph a ledger row: the complete paragraphs of NOTES in full,
// in order, and one OMITTED line for each run of incomplete ones.
const std::vector<std::string>& builtin();

// The notes block to print and, when it is not the one asked for, why (a sentence naming the file).
struct Block {
  std::vector<std::string> paragraphs;
  std::string warning;
};

// The notes block copied from the official ledger-style workbook at `path` (.xlsx or .xls): on the
// first sheet that has a row whose first written cell starts with "填写说明", that row and every
// later one that holds text, one paragraph a row (the row's first text cell), texts unchanged.
// An empty `path` gives builtin(); a missing or unreadable file, or one without such a row, gives
// builtin() with the warning. Never throws.
Block load(const std::string& path);

}  // namespace rd_ledger_notes
