// package_cells FOLDER: every cell of every workbook (.xlsx) under FOLDER, read back with this
// build's readers, as text: "== <relative path>", "-- <sheet>", then one line per row with the
// cells between tabs. Two packages hold the same values exactly when the outputs are equal, which
// is how scripts/test-windows.sh holds the Windows build's packages against this build's.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ingest/rd_io.h"

namespace fs = std::filesystem;

namespace {
// Tabs, line breaks and backslashes inside a cell must not look like the layout around it.
std::string escaped(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      default: out += c;
    }
  }
  return out;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path root = argv[1];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::fprintf(stderr, "%s: not a folder\n", argv[1]);
    return 2;
  }
  std::vector<std::string> books;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file() && e.path().extension() == ".xlsx")
      books.push_back(fs::relative(e.path(), root).generic_string());
  std::sort(books.begin(), books.end());
  if (books.empty()) {
    std::fprintf(stderr, "%s: no workbooks\n", argv[1]);
    return 1;
  }
  int unread = 0;
  for (const auto& b : books) {
    std::printf("== %s\n", b.c_str());
    std::string why;
    const auto sheets = rd_io::read_file((root / b).string(), &why);
    if (sheets.empty()) {
      std::printf("!! unreadable: %s\n", why.c_str());
      ++unread;
    }
    for (const auto& sheet : sheets) {
      std::printf("-- %s\n", escaped(sheet.name).c_str());
      for (const auto& row : sheet.rows) {
        std::string line;
        for (size_t i = 0; i < row.size(); ++i) {
          if (i) line += '\t';
          line += escaped(rd_io::cell_str(row[i]));
        }
        std::printf("%s\n", line.c_str());
      }
    }
  }
  return unread ? 1 : 0;
}
