// The tax year being filed, from the command line: the version of the form and its row 50, the
// rate and where row 51 goes for each year, the other-information sheet's rate as an override,
// and a prepayment run of a whole year's journal.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ingest/rd_io.h"
#include "ingest/rd_io_internal.h"
#include "test_support.h"

namespace fs = std::filesystem;
using test_support::contains;
using test_support::line_starting;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string CLI = QUORVIX_CLI;

// A year of R&D spending: 60,000 in February, 30,000 in August, 10,000 in November.
std::string journal(const std::string& year) {
  return "日期,凭证字,凭证号,摘要,科目编码,科目名称,借方金额,贷方金额,研发项目\n" + year +
         "-02-10,记,1,计提研发人员工资,530101,研发支出-费用化支出-人员人工费用,60000.00,,\n" + year +
         "-08-15,记,2,计提研发人员工资,530101,研发支出-费用化支出-人员人工费用,30000.00,,\n" + year +
         "-11-20,记,3,计提研发人员工资,530101,研发支出-费用化支出-人员人工费用,10000.00,,\n";
}

// The other-information sheet with the given extra rows (two amount rows make it recognised).
std::string other_info(const std::string& rows) {
  return "项目,金额（元）\n特殊收入部分,0\n委托境外个人进行研发活动发生的费用,0\n" + rows;
}

struct Books {
  TempDir dir;
  explicit Books(const std::string& year, const std::string& info_rows = "") {
    write_file(dir / ("凭证序时簿_" + year + ".csv"), journal(year));
    if (!info_rows.empty()) write_file(dir / "研发加计扣除其他信息表.csv", other_info(info_rows));
  }
};

// The amount at the end of a summary line.
std::string amount_of(const std::string& out, const std::string& prefix) {
  return test_support::last_word(line_starting(out, prefix));
}

}  // namespace

// Per year and enterprise: the code or percentage of row 50, row 51, where it goes, and what is
// said about the rate.
TEST(TaxYear, FormRateAndDestinationByYear) {
  struct Case {
    const char* name;
    const char* year;
    const char* info;          // other-information rows, "" for none
    const char* row51;         // summary amount of row 51
    std::vector<const char*> said;     // texts the summary holds
    std::vector<const char*> unsaid;   // texts it must not hold
  } cases[] = {
      {"2024 at 100%", "2024", "", "100,000.00",
       {"申报表填代码 110 全年100%", "A107012（2025年修订版）", "A100000 第22行「减：免税、减计收入及加计扣除」",
        "（按100%加计扣除）", "第224项「研发支出辅助账样式」选「2021版」", "自 2024 年度起 A107010 已取消"},
       {"A107010 第26行", "未核实"}},
      {"2024 listed at 120%", "2024", "是否集成电路或工业母机企业（按120%加计）,是\n", "120,000.00",
       {"申报表填代码 130 全年120%，集成电路和工业母机企业", "（集成电路和工业母机企业按120%加计扣除）"},
       {"请确认企业在清单内", "A107010 第26行"}},
      {"2023 on the older form", "2023", "", "100,000.00",
       {"第50行 加计扣除比例(%)                     100.00\n", "A107010 第26行", "决定第51行对应 A107010 的第26行还是第27行"},
       {"申报表填代码", "A100000 第22行", "第224项"}},
      {"2022 retroactive", "2022", "", "100,000.00",
       {"2022 年度的加计扣除比例因企业而异", "2021年第13号", "2022年第16号", "2022年第28号", "财税〔2018〕99号",
        "前三季度和第四季度两段分别计算，本程序没有做这一拆分"},
       {"申报表填代码"}},
      {"2022 at 75% given", "2022", "加计扣除比例（%）,75\n", "75,000.00", {"A107010 第26行"}, {"因企业而异", "[必须处理] 2022 年度加计扣除比例只有"}},
      {"a year past the table", "2027", "", "100,000.00",
       {"2027 年度的申报表版本未核实，按 2026 年度版本填写", "申报表填代码 110"}, {}},
      {"a rate that does not exist", "2025", "加计扣除比例（%）,150\n", "100,000.00",
       {"[必须处理] 2025 年度加计扣除比例只有 100%（一般企业）和 120%（集成电路和工业母机企业）两种，表里填的是 150%"}, {}},
      {"120 without the listing", "2025", "加计扣除比例（%）,120\n", "120,000.00",
       {"[建议处理] 《其他信息表》的加计扣除比例填的是 120%", "请确认企业在清单内"}, {}},
      {"listed outside 2023-2027", "2028", "是否集成电路或工业母机企业（按120%加计）,是\n", "100,000.00",
       {"2028 年度不在集成电路和工业母机企业按 120% 加计扣除的执行期"}, {"申报表填代码 130"}},
  };
  for (const auto& c : cases) {
    Books b(c.year, c.info);
    const auto r = run(CLI, {b.dir.str(), "--no-export"});
    ASSERT_EQ(r.code, 0) << c.name << "\n" << r.err;
    EXPECT_EQ(amount_of(r.out, "  第51行"), c.row51) << c.name;
    for (const char* s : c.said) EXPECT_TRUE(contains(r.out, s)) << c.name << ": " << s << "\n" << r.out;
    for (const char* s : c.unsaid) EXPECT_FALSE(contains(r.out, s)) << c.name << ": " << s;
  }
}

// A prepayment run of a whole year's journal: the November line is left out and said so; the
// headline, the form's title and the file and folder names carry the period; the report says
// where the amount goes in the prepayment return.
TEST(TaxYear, ThirdQuarterRunOfAFullYear) {
  Books b("2026");
  const auto r = run(CLI, {b.dir.str(), "--period", "q3"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "2026 年前三季度（10月预缴享受，留存备查）归集研发费用：90,000.00 元 / 2 笔凭证")) << r.out;
  EXPECT_TRUE(contains(r.out, "[提示] 1 笔凭证（合计 10,000.00 元）日期在 2026-09-30 之后，不属于10月预缴（前三季度）的期间，未计入本次测算。"));
  EXPECT_EQ(amount_of(r.out, "  第51行"), "90,000.00");
  const fs::path pkg = b.dir / "研发费用申报包_2026年前三季度";
  const fs::path form = pkg / "申报表" / "A107012_研发费用加计扣除优惠明细表_2026年前三季度.xlsx";
  ASSERT_TRUE(fs::exists(form)) << r.out;
  const auto sheets = rd_io::detail::read_xlsx(form.string());
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(std::string(sheets[0].rows[0][0].as_text()),
            "A107012　研发费用加计扣除优惠明细表　2026 年前三季度（10月预缴享受，留存备查）");
  EXPECT_TRUE(contains(std::string(sheets[0].rows[1][0].as_text()), "所属期间：2026-01-01 至 2026-09-30"));
  const fs::path report = pkg / "研发费用归集报告_2026年前三季度.html";
  ASSERT_TRUE(fs::exists(report));
  const std::string html = test_support::read_file(report);
  EXPECT_TRUE(contains(html, "研发费用归集报告 · 2026 年前三季度（10月预缴享受，留存备查）"));
  EXPECT_TRUE(contains(html, "（A200000）第7行「减：免税收入、减计收入、加计扣除」"));
  EXPECT_TRUE(contains(html, "年度汇算清缴时按全年数据重新计算"));
  EXPECT_TRUE(fs::exists(pkg / "研发费用申报包_2026年前三季度.zip"));
  EXPECT_TRUE(contains(r.out, "  · 研发费用申报包_2026年前三季度.zip"));

  // The first half: the August line goes too.
  const auto h1 = run(CLI, {b.dir.str(), "--period=h1", "--no-export"});
  EXPECT_TRUE(contains(h1.out, "2026 年上半年（7月预缴享受，留存备查）归集研发费用：60,000.00 元 / 1 笔凭证")) << h1.out;
  EXPECT_TRUE(contains(h1.out, "2 笔凭证（合计 40,000.00 元）日期在 2026-06-30 之后"));

  // The whole year keeps every line and says nothing of periods.
  const auto year = run(CLI, {b.dir.str(), "--no-export"});
  EXPECT_TRUE(contains(year.out, "2026 年度归集研发费用：100,000.00 元 / 3 笔凭证"));
  EXPECT_FALSE(contains(year.out, "--period"));

  const auto bad = run(CLI, {b.dir.str(), "--period", "q4"});
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(contains(bad.err, "--period"));
}

// Books that end by 30 September, run for the whole year: the matching prepayment is named.
TEST(TaxYear, BooksEndingEarlyNameTheirPrepayment) {
  TempDir dir;
  write_file(dir / "凭证.csv",
             "日期,凭证字,凭证号,摘要,科目编码,科目名称,借方金额,贷方金额,研发项目\n"
             "2025-03-10,记,1,计提研发人员工资,530101,研发支出-费用化支出-人员人工费用,60000.00,,\n"
             "2025-09-30,记,2,计提研发人员工资,530101,研发支出-费用化支出-人员人工费用,30000.00,,\n");
  const auto r = run(CLI, {dir.str(), "--no-export"});
  EXPECT_TRUE(contains(r.out, "[提示] 账套最后一笔凭证的日期是 2025-09-30，不晚于 2025-09-30：如果是为10月预缴（前三季度）测算，"
                              "请选「10月预缴（前三季度）」（命令行 --period q3）"))
      << r.out;
  const auto q3 = run(CLI, {dir.str(), "--no-export", "--period", "q3"});
  EXPECT_FALSE(contains(q3.out, "账套最后一笔凭证的日期是"));
}

// The batch runs every client for the period it is given.
TEST(TaxYear, BatchRunsEveryClientForThePeriod) {
  TempDir parent;
  for (const char* name : {"甲公司", "乙公司"}) {
    fs::create_directories(parent / name);
    write_file(parent / name / "凭证序时簿_2026.csv", journal("2026"));
  }
  const auto r = run(CLI, {"--batch", parent.str(), "--period", "q3"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const char* name : {"甲公司", "乙公司"}) {
    EXPECT_TRUE(fs::exists(parent / name / "研发费用申报包_2026年前三季度" / "申报表" /
                           "A107012_研发费用加计扣除优惠明细表_2026年前三季度.xlsx"))
        << name << "\n" << r.out;
    EXPECT_TRUE(contains(line_starting(r.out, name), "90,000.00")) << r.out;
  }
}
