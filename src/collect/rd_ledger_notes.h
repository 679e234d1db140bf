// The fill-in notes ("填写说明") printed under the 2021 auxiliary ledger form, one paragraph per
// sheet row, with the spacing and line breaks of the official template.
#pragma once
#include <cstddef>

namespace rd_ledger_notes {

struct Note {
  const char* text;
  // False where only the official opening of the paragraph is carried so far; the rest of the
  // wording must be completed from the official template.
  bool complete;
};

inline constexpr size_t NOTE_COUNT = 22;
extern const Note NOTES[NOTE_COUNT];

}  // namespace rd_ledger_notes
