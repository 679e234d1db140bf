// The command line, run as a real process on small folders.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"

namespace fs = std::filesystem;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string CLI = QUORVIX_CLI;

// A small voucher journal as CSV: two R&D lines of one project and a carry-over credit.
const char* const JOURNAL =
    "日期,凭证字,凭证号,摘要,科目编码,科目名称,借方金额,贷方金额,研发项目\n"
    "2024-03-25,记,1,计提3月研发人员工资,530101,研发支出-费用化支出-人员人工费用,50000.00,,\n"
    "2024-04-10,记,2,领用研发材料,530102,研发支出-费用化支出-直接投入费用,12345.67,,\n"
    "2024-12-31,记,3,结转研发支出,530101,研发支出-费用化支出-人员人工费用,,62345.67,\n";

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

}  // namespace

TEST(Cli, HelpAndBadArgumentsUseTheirExitCodes) {
  auto help = run(CLI, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(contains(help.out, "Quorvix · 研发费用归集与辅助账生成（本机运行，数据不上传）"));
  EXPECT_TRUE(contains(help.out, "账套文件夹或文件"));
  EXPECT_TRUE(contains(help.out, "只分析不导出"));

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const Case bad[] = {
      {{}, "the following arguments are required: paths"},
      {{"--bogus", "x"}, "unrecognized arguments: --bogus"},
      {{"x", "-o"}, "expected one argument"},
      {{"x", "-o", "--no-export"}, "expected one argument"},
      {{"x", "--year"}, "argument --year: expected one argument"},
      {{"x", "--year", "23"}, "argument --year: invalid year: '23'"},
      {{"x", "--year=２０２３"}, "argument --year: invalid year"},
      {{"x", "--ye=1899"}, "argument --year: invalid year: '1899'"},
  };
  for (const auto& c : bad) {
    auto r = run(CLI, c.args);
    EXPECT_EQ(r.code, 2) << c.error;
    EXPECT_TRUE(contains(r.err, "usage:")) << r.err;
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Cli, EmptyFolderEndsWithTheRedNoTablesWarning) {
  TempDir dir;
  auto r = run(CLI, {dir.str()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "ERP 识别：通用格式"));
  EXPECT_TRUE(contains(r.out, "读到 0 张工作表："));
  EXPECT_TRUE(contains(r.out, "\n[red] 没有读到任何表格。"));
  EXPECT_FALSE(fs::exists(dir / "研发费用申报包_"));
}

TEST(Cli, TablesWithoutVouchersListTheSheetsAndExitOne) {
  TempDir dir;
  write_file(dir / "工时.csv", "姓名,项目,工时\n张三,项目A,100\n");
  auto r = run(CLI, {dir.str()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "读到 1 张工作表："));
  EXPECT_TRUE(contains(r.out, "  · 工时.csv:工时.csv"));
  EXPECT_TRUE(contains(r.out, "\n[red] 没有找到可用的凭证明细。")) << r.out;
}

TEST(Cli, NoExportPrintsTheSummaryAndWritesNothing) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  auto r = run(CLI, {dir.str(), "--no-export"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "2024 年度归集研发费用：62,345.67 元 / 2 笔凭证")) << r.out;
  EXPECT_TRUE(contains(r.out, "需要处理："));
  EXPECT_TRUE(contains(r.out, "[必须处理] 未找到研发项目立项台账"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Cli, ExportGoesIntoThePackageFolderOrExactlyIntoOut) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  auto r = run(CLI, {dir.str()});
  ASSERT_EQ(r.code, 0) << r.err;
  fs::path pkg = dir / "研发费用申报包_2024";
  EXPECT_TRUE(contains(r.out, "已导出 ")) << r.out;
  EXPECT_TRUE(fs::exists(pkg / "研发费用申报包_2024.zip"));
  EXPECT_TRUE(fs::exists(pkg / "研发费用归集报告_2024.html"));
  EXPECT_TRUE(contains(r.out, "  · 研发费用申报包_2024.zip"));

  TempDir out;
  auto r2 = run(CLI, {(dir / "凭证.csv").string(), "-o", out.str()});
  ASSERT_EQ(r2.code, 0) << r2.err;
  EXPECT_TRUE(fs::exists(out / "研发费用申报包_2024.zip"));

  // a bare file name exports into the current folder
  auto r3 = run(CLI, {"凭证.csv"}, dir.str());
  ASSERT_EQ(r3.code, 0) << r3.err;
  EXPECT_TRUE(fs::exists(pkg / "研发加计扣除其他信息表.xlsx"));
}

TEST(Cli, ExportFailureIsOneLineAndExitOne) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  write_file(dir / "blocker", "a file where the package folder should go");
  auto r = run(CLI, {dir.str(), "-o", (dir / "blocker" / "pkg").string()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "年度归集研发费用"));
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}
