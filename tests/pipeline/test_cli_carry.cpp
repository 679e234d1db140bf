// Next year from this year's package, as the program is run: --previous with a zip, a workbook of
// the wrong year, and a batch whose client folder holds last year's package.
#include <gtest/gtest.h>

#include <filesystem>

#include "carry_years.h"
#include "ingest/rd_io.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::contains;
using test_support::run;
using test_support::TempDir;

namespace {

const std::string CLI = QUORVIX_CLI;

// The value cell of form row `row` in the A107012 workbook found under `dir`.
std::string form_row(const fs::path& dir, int row) {
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().filename().string().rfind("A107012_", 0) == 0) {
      auto sheets = rd_io::read_file(e.path().string());
      if (sheets.empty() || sheets[0].rows.size() <= static_cast<size_t>(row + 2)) return "";
      const auto& r = sheets[0].rows[static_cast<size_t>(row + 2)];
      return r.size() > 2 ? rd_io::cell_str(r[2]) : "";
    }
  return "";
}

}  // namespace

TEST(CliCarry, PreviousZipThenAWorkbookOfTheWrongYear) {
  TempDir t;
  carry_years::year1(t / "b2023");
  carry_years::year2(t / "b2024");
  carry_years::year3(t / "b2025");
  ASSERT_EQ(run(CLI, {(t / "b2023").string(), "-o", (t / "p2023").string()}).code, 0);
  const fs::path zip = t / "p2023" / "研发费用申报包_2023.zip";
  ASSERT_TRUE(fs::exists(zip));

  auto r2 = run(CLI, {(t / "b2024").string(), "--previous", zip.string(), "-o", (t / "p2024").string()});
  ASSERT_EQ(r2.code, 0) << r2.err;
  EXPECT_TRUE(contains(r2.out, "上年结转：")) << r2.out;
  EXPECT_TRUE(contains(r2.out, "并入无形资产计税基础 436,518.52 元")) << r2.out;
  EXPECT_EQ(form_row(t / "p2024", 42), "160000");
  EXPECT_EQ(form_row(t / "p2024", 43), "21825.93");
  EXPECT_EQ(form_row(t / "p2024", 52), "58174.07");

  // 2023's package for 2025's books: a yellow warning, nothing carried.
  auto wrong = run(CLI, {(t / "b2025").string(), "--previous", (t / "p2023").string(), "--no-export"});
  ASSERT_EQ(wrong.code, 0) << wrong.err;
  EXPECT_TRUE(contains(wrong.out, "是 2023 年度的，本次申报 2025 年度")) << wrong.out;
  EXPECT_FALSE(contains(wrong.out, "上年结转："));

  // The right one, given as the workbook itself.
  auto r3 = run(CLI, {(t / "b2025").string(), "--previous", (t / "p2024" / "结转下年信息_2024.xlsx").string(), "-o",
                      (t / "p2025").string()});
  ASSERT_EQ(r3.code, 0) << r3.err;
  EXPECT_EQ(form_row(t / "p2025", 44), "43651.85");
  EXPECT_EQ(form_row(t / "p2025", 49), "58174.07");
  EXPECT_EQ(form_row(t / "p2025", 51), "485477.78");

  EXPECT_NE(run(CLI, {"--batch", t.str(), "--previous", zip.string()}).code, 0);
}

TEST(CliCarry, BatchReadsThePackageInsideEachClientsFolder) {
  TempDir t;
  carry_years::year1(t / "b2023");
  ASSERT_EQ(run(CLI, {(t / "b2023").string(), "-o", (t / "p2023").string()}).code, 0);
  const fs::path client = t / "clients" / "青禾澄远测控";
  carry_years::year2(client);
  fs::copy(t / "p2023", client / "研发费用申报包_2023", fs::copy_options::recursive);
  auto r = run(CLI, {"--batch", (t / "clients").string(), "-o", (t / "out").string()});
  ASSERT_EQ(r.code, 0) << r.err << r.out;
  EXPECT_EQ(form_row(t / "out", 43), "21825.93");
  EXPECT_EQ(form_row(t / "out", 52), "58174.07");
}

// A damaged carry-forward workbook among the books: a yellow warning naming it, nothing carried,
// the rest of the run as without it.
TEST(CliCarry, DamagedWorkbookAmongTheBooksWarnsAndTheRunGoesOn) {
  TempDir t;
  carry_years::year2(t / "b2024");
  test_support::write_file(t / "b2024" / "结转下年信息_2023.xlsx", std::string("PK\x03\x04garbage", 11));
  auto r = run(CLI, {(t / "b2024").string(), "-o", (t / "p2024").string()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "结转信息表「结转下年信息_2023.xlsx」读不出来")) << r.out;
  EXPECT_FALSE(contains(r.out, "上年结转："));
  EXPECT_EQ(form_row(t / "p2024", 42), "160000");
  EXPECT_EQ(form_row(t / "p2024", 43), "8000");  // 160,000 over ten years from July: 6 months
  EXPECT_TRUE(fs::exists(t / "p2024" / "结转下年信息_2024.xlsx"));
}
