// The entry points the fuzzers drive, shared by the libFuzzer programs (clang) and the corpus
// replay test (any compiler). Each takes arbitrary bytes, runs one part of the program on them
// and checks what that part promises; it returns "" when all holds, else what was broken. A
// crash, a sanitizer report or a non-empty answer is a finding.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace fuzz_entries {

using Entry = std::string (*)(std::string_view bytes);

struct Target {
  const char* name;  // also the corpus folder: fuzz/corpus/<name>/
  Entry run;
};

// The readers, each on the bytes as a file: refused (an exception) or sheets within Excel's grid,
// texts in valid UTF-8, and the reader's own shape (one CSV sheet, rectangular .xls sheets...).
std::string xlsx(std::string_view bytes);
std::string xls(std::string_view bytes);
std::string csv(std::string_view bytes);
std::string html(std::string_view bytes);
// cell_str, num and as_date on a cell decoded from the bytes (kind byte, then its value).
std::string cells(std::string_view bytes);
// Vendor, other-information and kind detection, then the normalisation of the detected kind and
// classification, on a small grid decoded from the bytes (rows by line, cells by tab, a leading
// "i"/"r"/"b"/"d"/"t"/"e" byte typing a cell, text otherwise).
std::string grid(std::string_view bytes);
// The user-rules loader on the bytes as the rules file, and a save on top of it.
std::string rules(std::string_view bytes);
// The bytes as the books folder's decisions file: loaded, then a change saved over it; nothing
// that stood in the file may be lost, a damaged file is set aside whole.
std::string decisions(std::string_view bytes);
// A filled to-confirm list whose body comes from the bytes (rows by line, cells by tab, "#" for a
// number): its decisions are usable and survive the decisions file's round trip.
std::string todo(std::string_view bytes);

const std::vector<Target>& targets();

}  // namespace fuzz_entries
