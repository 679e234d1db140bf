// The whole package of three sets of books held against a dump kept in tests/golden/: the printed
// summary, every cell of every workbook, the zip's entries, the report and the decisions file the
// export leaves. A change meant to keep behaviour shows here as the first line that moved.
// QUORVIX_UPDATE_GOLDEN=1 writes the dumps anew instead of comparing (then read the diff).
#include <gtest/gtest.h>

#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string CLI = QUORVIX_CLI;
const std::string CELLS = std::string(QUORVIX_BINARY_DIR) + "/package_cells";
const fs::path GOLDEN = fs::path(QUORVIX_SOURCE_DIR) / "tests" / "golden";

struct Books {
  const char* name;
  const char* demo;  // a folder of the repository copied whole, or nullptr
  std::vector<const char*> fixtures;
};

const Books BOOKS[] = {
    {"demo", "examples/demo-books", {}},
    {"decisions", nullptr, {"decisions_journal.csv", "decisions_register.csv", "decisions_todo_filled.xlsx"}},
    {"rich", nullptr, {"golden_rich_journal.csv", "golden_rich_register.csv", "golden_rich_other_info.csv"}},
};

std::vector<std::string> zip_names(const fs::path& path) {
  std::vector<std::string> out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return {"(not a zip)"};
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) out.push_back(zip_get_name(z, i, 0));
  zip_close(z);
  return out;
}

// What differs between two runs of the same books: where they lie and when they ran.
std::string steady(std::string s, const std::string& root) {
  for (size_t at; (at = s.find(root)) != std::string::npos;) s.replace(at, root.size(), "<ROOT>");
  static const std::regex stamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}(:\d{2})?)");
  return std::regex_replace(s, stamp, "<TIME>");
}

std::string dump(const Books& b, const TempDir& root) {
  const fs::path books = root / "books";
  fs::create_directories(books);
  if (b.demo)
    for (const auto& e : fs::directory_iterator(fs::path(QUORVIX_SOURCE_DIR) / b.demo))
      fs::copy_file(e.path(), books / e.path().filename());
  for (const char* f : b.fixtures) fs::copy_file(test_support::fixture(f), books / f);
  const fs::path pkg = root / "package";
  auto r = run(CLI, {books.string(), "-o", pkg.string()});
  std::ostringstream out;
  out << "## exit " << r.code << "\n## summary\n" << r.out << "## errors\n" << r.err;
  std::vector<fs::path> zips;
  for (const auto& e : fs::directory_iterator(pkg))
    if (e.path().extension() == ".zip") zips.push_back(e.path());
  for (const auto& z : zips) {
    out << "## zip " << z.filename().string() << "\n";
    for (const auto& n : zip_names(z)) out << n << "\n";
  }
  auto cells = run(CELLS, {pkg.string()});
  out << "## cells (exit " << cells.code << ")\n" << cells.out;
  for (const auto& e : fs::directory_iterator(pkg))
    if (e.path().extension() == ".html") out << "## report " << e.path().filename().string() << "\n" << read_file(e.path()) << "\n";
  if (fs::exists(books / "quorvix-decisions.json"))
    out << "## decisions file\n" << read_file(books / "quorvix-decisions.json") << "\n";
  return steady(out.str(), root.str());
}

// The first line where two dumps part, with its neighbours, so a failure reads at a glance.
std::string first_difference(const std::string& want, const std::string& got) {
  std::istringstream a(want), b(got);
  std::string la, lb;
  for (int n = 1;; ++n) {
    bool ha = static_cast<bool>(std::getline(a, la)), hb = static_cast<bool>(std::getline(b, lb));
    if (!ha && !hb) return "";
    if (!ha || !hb || la != lb)
      return "line " + std::to_string(n) + "\n  kept: " + (ha ? la : "(end)") + "\n  now:  " + (hb ? lb : "(end)");
  }
}

}  // namespace

TEST(Golden, PackagesEqualTheKeptDumps) {
  TempDir home;
  setenv("APPDATA", (home / "appdata").c_str(), 1);
  setenv("HOME", home.str().c_str(), 1);
  setenv("QUORVIX_SETTINGS", (home / "no-settings.json").c_str(), 1);
  const bool update = std::getenv("QUORVIX_UPDATE_GOLDEN") != nullptr;
  for (const auto& b : BOOKS) {
    SCOPED_TRACE(b.name);
    TempDir root;
    const std::string got = dump(b, root);
    const fs::path kept = GOLDEN / (std::string(b.name) + ".txt");
    if (update) {
      fs::create_directories(GOLDEN);
      write_file(kept, got);
      continue;
    }
    ASSERT_TRUE(fs::exists(kept)) << kept << " is missing: run with QUORVIX_UPDATE_GOLDEN=1 once";
    const std::string want = read_file(kept);
    EXPECT_TRUE(want == got) << first_difference(want, got);
  }
}
