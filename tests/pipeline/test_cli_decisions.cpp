// The accountant's decisions through the command line: a to-confirm list filled in Excel and put
// back among the books, the decisions file it leaves, a stale decision, and what is remembered for
// the next year. The books and the filled list are written by scripts/make_fixtures.py.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

#include "test_support.h"
#include "xlsx_layout.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::contains;
using test_support::last_word;
using test_support::line_starting;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string CLI = QUORVIX_CLI;
const std::string DECISIONS = "quorvix-decisions.json";

class Decisions : public ::testing::Test {
 protected:
  void SetUp() override { setenv("APPDATA", (root_ / "appdata").c_str(), 1); }

  fs::path books(bool with_list) {
    const fs::path dir = root_ / ("books" + std::to_string(++n_));
    fs::create_directories(dir);
    for (const char* f : {"decisions_journal.csv", "decisions_register.csv"})
      fs::copy_file(test_support::fixture(f), dir / f);
    if (with_list) fs::copy_file(test_support::fixture("decisions_todo_filled.xlsx"), dir / "待确认凭证清单.xlsx");
    return dir;
  }
  fs::path package() { return root_ / ("pkg" + std::to_string(++n_)); }

  TempDir root_;
  int n_ = 0;
};

// The figures of the books once the four lines of the filled list are settled:
// 购买实验器材 3,000.00 → 直接投入费用; 业务招待费 800.00 → 不属于研发费用; 伺服电机采购 2,000.00 →
// RD02 with a tax-law amount of 1,500.00 and the keyword 伺服电机, which takes 伺服电机维修 700.00 to
// RD02 as well. Collected: 50,000 + 3,000 + 1,500 + 1,000 + 700 = 56,200.00 over five lines; the
// books hold 57,500.00, less 800.00 excluded and 500.00 not allowed by tax law.
void expect_settled(const std::string& out) {
  EXPECT_TRUE(contains(out, "2024 年度归集研发费用：56,200.00 元 / 5 笔凭证")) << out;
  EXPECT_EQ(last_word(line_starting(out, "  第40行 ")), "56,200.00") << out;
  EXPECT_EQ(last_word(line_starting(out, "    一、会计口径")), "57,500.00") << out;
  EXPECT_EQ(last_word(line_starting(out, "  - 减：经确认不属于研发费用")), "800.00") << out;
  EXPECT_EQ(last_word(line_starting(out, "  - 减：税法不允许加计的部分")), "500.00") << out;
  EXPECT_EQ(last_word(line_starting(out, "  = 二、加计扣除口径归集额")), "56,200.00") << out;
  EXPECT_FALSE(contains(out, "差异桥校验未通过")) << out;
  EXPECT_TRUE(contains(out, "  · RD02 网关研发（费用化）")) << out;
  EXPECT_TRUE(contains(out, "[提示] 已按你的确认处理 3 笔：类别 1、项目 1、税法金额 1、排除 1；按你的规则归类 1 笔")) << out;
}

}  // namespace

TEST_F(Decisions, FilledListIsReadBackAppliedAndKeptInTheDecisionsFile) {
  const fs::path dir = books(true);
  const fs::path pkg = package();
  auto r = run(CLI, {dir.string(), "-o", pkg.string()});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "→ 待确认凭证清单（你的确认）  (认出填好的《待确认凭证清单》：3 条确认)")) << r.out;
  expect_settled(r.out);

  // Ledger columns E (book) and F (tax law) of the line whose tax amount was settled.
  bool seen = false;
  for (const auto& e : fs::directory_iterator(pkg / "辅助账")) {
    if (e.path().filename().string().rfind("RD02", 0) != 0) continue;
    xlsx_layout::Book b(e.path());
    for (int row = 7; row <= b.last_row(); ++row) {
      if (b.value(xlsx_layout::ref('D', row)) != "伺服电机采购") continue;
      seen = true;
      EXPECT_EQ(std::stod(b.value(xlsx_layout::ref('E', row))), 2000.0);
      EXPECT_EQ(std::stod(b.value(xlsx_layout::ref('F', row))), 1500.0);
    }
  }
  EXPECT_TRUE(seen);

  // The export kept the decisions beside the books, with the remembered keyword as a rule, and
  // never packed that file.
  const std::string file = read_file(dir / DECISIONS);
  for (const char* s : {"\"category\": \"直接投入费用\"", "\"category\": \"不属于研发费用\"", "\"amount_tax\": 1500.0",
                        "\"keyword\": \"伺服电机\"", "\"project\": \"RD02 网关研发（费用化）\""})
    EXPECT_TRUE(contains(file, s)) << s << "\n" << file;
  EXPECT_FALSE(fs::exists(pkg / DECISIONS));

  // Without the list, the decisions file alone gives the same figures.
  fs::remove(dir / "待确认凭证清单.xlsx");
  auto again = run(CLI, {dir.string(), "--no-export"});
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  expect_settled(again.out);
}

TEST_F(Decisions, ChangedLineIsNamedAndLeftAlone) {
  const fs::path dir = books(true);
  ASSERT_EQ(run(CLI, {dir.string(), "-o", package().string()}).code, 0);
  fs::remove(dir / "待确认凭证清单.xlsx");
  // The line of 购买实验器材 now books 3,100.00: its decision no longer fits it.
  std::string journal = read_file(dir / "decisions_journal.csv");
  journal.replace(journal.find("3000.00"), 7, "3100.00");
  write_file(dir / "decisions_journal.csv", journal);
  auto r = run(CLI, {dir.string(), "--no-export"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "[建议处理] 有 1 条你的确认没有套用：") && contains(r.out, "「decisions_journal.csv · decisions_journal.csv · 第 3 行」"))
      << r.out;
  // 购买实验器材 is classified by the remembered keyword now, not by the decision.
  EXPECT_TRUE(contains(r.out, "按你的规则归类 2 笔")) << r.out;
}

TEST_F(Decisions, RememberedKeywordsPlaceTheNextYearsLines) {
  const fs::path year1 = books(true);
  ASSERT_EQ(run(CLI, {year1.string(), "-o", package().string()}).code, 0);

  // The next year: new books, the register, and the decisions file carried over.
  const fs::path year2 = root_ / "books2025";
  fs::create_directories(year2);
  fs::copy_file(year1 / "decisions_register.csv", year2 / "decisions_register.csv");
  fs::copy_file(year1 / DECISIONS, year2 / DECISIONS);
  write_file(year2 / "凭证2025.csv",
             "日期,凭证号,摘要,科目名称,借方金额,贷方金额,研发项目\n"
             "2025-02-01,记-1,计提研发人员工资,研发支出-人员人工费用,40000.00,,RD01\n"
             "2025-02-02,记-2,实验器材补购,研发支出,1200.00,,RD01\n"
             "2025-02-03,记-3,伺服电机调试,研发支出-直接投入费用,900.00,,\n");
  auto r = run(CLI, {year2.string(), "--no-export"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  // 实验器材 → 直接投入费用 (the user's rules), 伺服电机 → RD02 (the company's project rule).
  EXPECT_TRUE(contains(r.out, "2025 年度归集研发费用：42,100.00 元 / 3 笔凭证")) << r.out;
  EXPECT_TRUE(contains(r.out, "  · RD02 网关研发（费用化）")) << r.out;
  EXPECT_TRUE(contains(r.out, "按你的规则归类 2 笔")) << r.out;
  EXPECT_FALSE(contains(r.out, "未能归入七大类")) << r.out;
}

TEST_F(Decisions, BooksFolderThatCannotTakeTheFileCostsOnlyTheFile) {
  const fs::path dir = books(true);
  fs::create_directory(dir / DECISIONS);  // a folder where the file would go: the write fails
  const fs::path pkg = package();
  auto r = run(CLI, {dir.string(), "-o", pkg.string()});
  // The package is written, but the decisions are not kept: the command line says so and fails.
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "没有保存到")) << r.err;
  expect_settled(r.out);
  EXPECT_TRUE(fs::exists(pkg / "研发费用申报包_2024.zip"));
  EXPECT_TRUE(contains(read_file(pkg / "研发费用归集报告_2024.html"), "没有保存到")) << "warning missing from the report";
}

// The export folder is the books folder and the decisions file cannot be written there: the
// filled list must survive, as it is the only place the decisions are, and the run fails.
TEST_F(Decisions, FailedSaveIntoTheBooksFolderLeavesTheFilledListAndFails) {
  const fs::path dir = books(true);
  const std::string filled = read_file(dir / "待确认凭证清单.xlsx");
  fs::create_directory(dir / DECISIONS);
  auto r = run(CLI, {dir.string(), "-o", dir.string()});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.err, "没有保存到")) << r.err;
  EXPECT_TRUE(contains(r.err, "没有被覆盖")) << r.err;
  EXPECT_EQ(read_file(dir / "待确认凭证清单.xlsx"), filled);
  // Once the obstacle is gone, the list still there gives its decisions.
  fs::remove(dir / DECISIONS);
  auto again = run(CLI, {dir.string(), "--no-export"});
  ASSERT_EQ(again.code, 0) << again.out << again.err;
  expect_settled(again.out);
}

// A list of this program whose hidden columns were deleted: known by its role, never read as a
// second journal (its lines would count twice).
TEST_F(Decisions, ListWithoutItsHiddenColumnsIsNamedNotCountedAsVouchers) {
  const fs::path plain = books(false);
  auto base = run(CLI, {plain.string(), "--no-export"});
  ASSERT_EQ(base.code, 0) << base.out << base.err;
  const fs::path dir = books(false);
  fs::copy_file(test_support::fixture("decisions_todo_hidden_columns_deleted.xlsx"), dir / "待确认凭证清单.xlsx");
  auto r = run(CLI, {dir.string(), "--no-export"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_EQ(line_starting(r.out, "2024 年度归集研发费用："), line_starting(base.out, "2024 年度归集研发费用："));
  EXPECT_TRUE(contains(r.out, "读不出其中的确认")) << r.out;
}
