// The pipeline frame, the warning digest and the export package.
#include <gtest/gtest.h>

#include <zip.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <set>

#include "util/own_files.h"
#include "util/progress.h"
#include "ingest/rd_io.h"
#include "ingest/rd_io_internal.h"
#include "collect/rd_ledger_notes.h"
#include "pipeline/rd_router.h"
#include "carry_years.h"
#include "test_support.h"
#include "warning_lookup.h"
#include "util/xlsx_style.h"
#include "util/text.h"

using level::Level;
namespace fs = std::filesystem;
using rd_result::Result;
using rd_result::Warning;
using test_support::TempDir;
using test_support::write_file;

using warning_lookup::find_text;
using warning_lookup::has_text;

namespace {

std::vector<std::string> zip_names(const std::string& path) {
  std::vector<std::string> out;
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) out.push_back(zip_get_name(z, i, 0));
  zip_close(z);
  return out;
}

const char* const JOURNAL =
    "日期,凭证字,凭证号,摘要,科目编码,科目名称,借方金额,贷方金额,研发项目\n"
    "2024-03-25,记,1,计提3月研发人员工资,530101,研发支出-费用化支出-人员人工费用,50000.00,,\n"
    "2024-04-10,记,2,领用研发材料,530102,研发支出-费用化支出-直接投入费用,12345.67,,\n"
    "2024-05-10,记,3,杂项支出,530109,研发支出-费用化支出-杂项,100.00,,\n"
    "2024-12-31,记,4,结转研发支出,530101,研发支出-费用化支出-人员人工费用,,62445.67,\n";

}  // namespace

TEST(Router, GuessYearTakesTheMostFrequentYear) {
  std::deque<rd_classify::VoucherEntry> store(4);
  store[0].date = "2023-12-31";
  store[1].date = "2024-01-01";
  store[2].date = "2024-06-30";
  store[3].date = "";
  rd_classify::EntryList rows;
  for (auto& e : store) rows.push_back(&e);
  EXPECT_EQ(rd_router::detail::guess_year(rows), "2024");

  rd_classify::EntryList undated = {&store[3]};
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  EXPECT_EQ(rd_router::detail::guess_year(undated), std::to_string(tm.tm_year + 1900 - 1));
}

TEST(Router, EarlyExitsLeaveTheLaterFieldsAtTheirInitialValues) {
  TempDir empty;
  Result none = rd_router::analyze({empty.str()});
  ASSERT_EQ(none.warnings.size(), 1u);
  EXPECT_EQ(none.warnings[0].level, Level::Red);
  EXPECT_EQ(none.vendor, "通用格式");
  EXPECT_TRUE(none.detected.empty());
  EXPECT_TRUE(none.year.empty());

  TempDir dir;
  write_file(dir / "工时.csv", "姓名,项目,工时\n张三,项目A,100\n");
  Result r = rd_router::analyze({dir.str()});
  EXPECT_EQ(r.detected.size(), 1u);
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_EQ(r.warnings.back().level, Level::Red);
  EXPECT_TRUE(has_text(r.warnings, "没有找到可用的凭证明细"));
  EXPECT_TRUE(r.rows.empty());
  EXPECT_FALSE(r.limit || r.form || r.alloc);
  EXPECT_TRUE(r.year.empty());
}

TEST(Router, FullRunOrdersItsWarningsAndSharesEntries) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  Result r = rd_router::analyze({dir.str()});
  ASSERT_EQ(r.rows.size(), 3u);
  EXPECT_EQ(r.year, "2024");
  EXPECT_EQ(rd_erp::stat_of(r.vstat, "skip_carry"), 1);
  // every entry got its tax amount, and the lists point at the same entries
  for (const auto* e : r.rows) EXPECT_EQ(e->amount_tax, e->amount);
  for (const auto* u : r.unknown) EXPECT_NE(std::find(r.rows.begin(), r.rows.end(), u), r.rows.end());
  // the fallback project warning comes first, before the digest's
  ASSERT_FALSE(r.warnings.empty());
  EXPECT_NE(r.warnings[0].text.find("未找到研发项目立项台账"), std::string::npos);
  EXPECT_TRUE(has_text(r.warnings, "已跳过 1 行期末结转"));
  EXPECT_TRUE(has_text(r.warnings, "未找到考勤 / 工时表"));
  EXPECT_TRUE(has_text(r.warnings, "以下项目是软件自动生成或从凭证反推的"));
  ASSERT_TRUE(r.limit && r.form && r.alloc);
}

TEST(Router, SheetNotesBecomeWarningsNamingTheSheet) {
  struct Case {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;
    std::string year;  // the user's --year
    Level level;
    std::string needle;
    bool present;
  } cases[] = {
      {"a full journal without R&D",
       {{"序时账.csv", "日期,凭证号,摘要,科目编码,科目名称,借方金额,贷方金额\n"
                       "2024-01-05,记-1,付房租,6602.01,管理费用-租赁费,3000,\n"
                       "2024-01-05,记-1,付房租,1002,银行存款,,3000\n"}},
       "", Level::Red, "「序时账.csv:序时账.csv」是完整的凭证序时账，但没有一行记在研发科目", true},
      {"month and day without a year",
       {{"凭证明细.csv", "月,日,凭证号,摘要,科目名称,借方金额,贷方金额\n3,5,记-1,研发领料,研发支出-直接投入,100,\n"}},
       "", Level::Red, "无法确定账套所属年度：「凭证明细.csv:凭证明细.csv」的日期只有月、日两列", true},
      {"the user's year settles it",
       {{"凭证明细.csv", "月,日,凭证号,摘要,科目名称,借方金额,贷方金额\n3,5,记-1,研发领料,研发支出-直接投入,100,\n"}},
       "2021", Level::Red, "无法确定账套所属年度", false},
      {"a timesheet without a usable row",
       {{"凭证.csv", JOURNAL}, {"工时.csv", "姓名,项目,工时\n张三,,8\n李四,RD01,0\n"}},
       "", Level::Yellow, "读到了考勤工时表「工时.csv:工时.csv」（没有一行同时填了姓名、项目和不为 0 的工时或占比）", true},
      {"no timesheet at all", {{"凭证.csv", JOURNAL}}, "", Level::Info, "未找到考勤 / 工时表", true},
      {"a carry-over voucher's expense debits",
       {{"凭证.csv", "日期,凭证号,摘要,科目名称,借方金额,贷方金额\n"
                     "2024-03-01,记-1,研发领料,研发支出-直接投入,500,\n"
                     "2024-12-31,记-9,结转研发支出,管理费用-研发费用,500,\n"
                     "2024-12-31,记-9,结转研发支出,研发支出-直接投入,,500\n"}},
       "", Level::Info, "已跳过 1 行结转对方分录（研发支出转入研发费用的借方）。这笔钱已在「研发支出」归集，再计入会重复。", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    for (const auto& [name, body] : c.files) write_file(dir / name, body);
    Result r = rd_router::analyze({dir.str()}, rd_router::Options{c.year});
    const Warning* w = find_text(r.warnings, c.needle);
    EXPECT_EQ(w != nullptr, c.present) << c.name;
    if (w && c.present) {
      EXPECT_EQ(w->level, c.level) << c.name;
    }
    if (!c.year.empty() && !r.rows.empty()) {
      EXPECT_EQ(r.year, c.year) << c.name;
    }
  }
}

// Without a register every line names its project by number: no placeholder is used, so no red
// placeholder warning, and no invented number.
TEST(Router, ProjectNumbersWithoutARegisterNeedNoPlaceholder) {
  TempDir dir;
  write_file(dir / "凭证.csv",
             "日期,凭证号,摘要,科目名称,借方金额,贷方金额,研发项目\n"
             "2024-03-25,记-1,计提研发人员工资,研发支出-人员人工费用,50000.00,,RD2024-01\n"
             "2024-04-10,记-2,领用研发材料,研发支出-直接投入费用,1000.00,,RD2024-02\n");
  Result r = rd_router::analyze({dir.str()});
  ASSERT_EQ(r.projects.size(), 2u);
  EXPECT_EQ(r.projects[0].code, "RD2024-01");
  EXPECT_EQ(r.projects[0].name, "待补录");
  EXPECT_EQ(r.projects[1].code, "RD2024-02");
  EXPECT_FALSE(has_text(r.warnings, "未找到研发项目立项台账"));
  EXPECT_FALSE(has_text(r.warnings, "P2024-"));
  EXPECT_TRUE(has_text(r.warnings, "以下项目是软件自动生成或从凭证反推的，导出前请核对：RD2024-01 待补录"));
}

// Without a year source nothing is computed: no figure can carry a guessed tax year.
TEST(Router, BooksWithoutAYearGiveNoFigures) {
  struct Case {
    const char* what;
    std::string file, body;
    std::string reason;
  } cases[] = {
      {"month and day only", "凭证明细.csv",
       "月,日,凭证号,摘要,科目名称,借方金额,贷方金额\n3,5,记-1,研发领料,研发支出-直接投入,100,\n",
       "「凭证明细.csv:凭证明细.csv」的日期只有月、日两列，表里、表名和文件名都找不到年份"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_file(dir / c.file, c.body);
    Result r = rd_router::analyze({dir.str()});
    EXPECT_TRUE(r.year_unknown) << c.what;
    EXPECT_EQ(r.year_reason, c.reason) << c.what;
    EXPECT_EQ(r.year, "") << c.what;
    EXPECT_TRUE(r.rows.empty() && r.entries.empty()) << c.what;
    EXPECT_FALSE(r.limit || r.form || r.alloc) << c.what;
    EXPECT_TRUE(r.findings.empty() && r.dossier.empty()) << c.what;
    ASSERT_EQ(r.warnings.size(), 1u) << c.what;
    EXPECT_EQ(r.warnings[0].level, Level::Red);
    EXPECT_EQ(r.warnings[0].text.rfind("无法确定账套所属年度：" + c.reason + "。请用 --year 指定", 0), 0u) << r.warnings[0].text;
  }
}

TEST(Router, ExportWritesThePackageAndReplacesItOnASecondRun) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  Result r = rd_router::analyze({dir.str()});
  ASSERT_FALSE(r.rows.empty());
  TempDir elsewhere;  // apart from the books: a user's own file in the package goes into the zip
  fs::path out = elsewhere / "pkg";
  write_file(out / "说明.txt", "unrelated file");
  auto first = rd_router::export_package(r, out.string());
  size_t checks_after_first = r.form->checks.size();
  auto second = rd_router::export_package(r, out.string());
  EXPECT_EQ(first, second);
  EXPECT_EQ(r.form->checks.size(), checks_after_first);
  ASSERT_FALSE(second.empty());
  EXPECT_EQ(fs::path(second.back()).filename().string(), "研发费用申报包_2024.zip");
  EXPECT_TRUE(fs::exists(out / "辅助账"));
  for (const auto& p : second) EXPECT_TRUE(fs::exists(p)) << p;

  auto names = zip_names(second.back());
  EXPECT_NE(std::find(names.begin(), names.end(), "说明.txt"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "研发费用申报包_2024.zip"), names.end());

  // the entry that no category rule placed stands in the to-confirm list
  if (!r.unknown.empty()) {
    // The list, then the hidden sheet of its drop-down choices.
    auto sheets = rd_io::detail::read_xlsx((out / "待确认凭证清单.xlsx").string());
    ASSERT_EQ(sheets.size(), 2u);
    EXPECT_EQ(sheets[0].name, "待确认凭证");
    EXPECT_EQ(sheets[1].name, "选项");
    EXPECT_EQ(rd_io::cell_str(sheets[0].rows[0][7]), "归类依据/命中情况");
    EXPECT_EQ(rd_io::cell_str(sheets[0].rows[0][9]), "类别（可改）");
    bool listed = false;
    for (size_t i = 1; i < sheets[0].rows.size(); ++i)
      if (rd_io::cell_str(sheets[0].rows[i][3]) == "杂项支出") {
        listed = true;
        EXPECT_NE(rd_io::cell_str(sheets[0].rows[i][6]).find("未能归入七大类"), std::string::npos);
        // Where the line stands in the books: the journal's fourth line is its row 4.
        EXPECT_EQ(rd_io::cell_str(sheets[0].rows[i][8]), "「凭证.csv · 凭证.csv · 第 4 行」");
      }
    EXPECT_TRUE(listed);
  }
}

std::set<std::string> relative_names(const std::vector<std::string>& paths, const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& p : paths) out.insert(fs::path(p).lexically_relative(dir).generic_string());
  return out;
}

pid_t ended_process() {
  const pid_t pid = fork();
  if (pid == 0) _exit(0);
  waitpid(pid, nullptr, 0);
  return pid;
}

// The readers know the program's own workbooks by their mark, and only those.
TEST(Router, OwnWorkbooksAreKnownByTheirMark) {
  TempDir dir;
  struct Case {
    std::string file, role, read_back;
  };
  const Case cases[] = {
      {"风险体检报告_2024.xlsx", "", "风险体检报告_2024"},
      {"模板.xlsx", own_files::ROLE_READ_BACK, own_files::ROLE_READ_BACK},
      {"A&B<1>.xlsx", "", "A&B<1>"},
  };
  for (const auto& c : cases) {
    xlsx_style::Book book((dir / c.file).string());
    if (!c.role.empty()) book.role(c.role);
    book.add_sheet("表").text(0, 0, "x");
    book.save();
    EXPECT_EQ(rd_io::own_role((dir / c.file).string()), c.read_back) << c.file;
  }
  EXPECT_EQ(rd_io::own_role(test_support::fixture("xlsx_inline_strings.xlsx")), "");
  EXPECT_EQ(rd_io::own_role((dir / "missing.xlsx").string()), "");
  rd_io::ReadNotes notes;
  auto sheets = rd_io::read_paths({dir.str()}, &notes);
  EXPECT_EQ(notes.own, (std::vector<std::string>{"A&B<1>.xlsx", "风险体检报告_2024.xlsx"}));
  ASSERT_EQ(sheets.size(), 1u);
  EXPECT_EQ(sheets[0].src, "模板.xlsx");
}

// Exported into the books folder itself, three times: the program's own workbooks are passed
// over with an info line (the template made to be filled in is read), the totals stay, and the
// zip holds what the export wrote plus what the user put into the package's subfolders, never
// the books or other files beside them.
TEST(Router, ExportIntoTheBooksFolderIsNeverReadBackNorPacksTheBooks) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  write_file(dir / "合同.pdf", "a user's file beside the books");
  std::vector<size_t> counts;
  std::vector<double> totals;
  std::vector<std::string> written;
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    Result r = rd_router::analyze({dir.str()});
    ASSERT_FALSE(r.rows.empty());
    counts.push_back(r.rows.size());
    totals.push_back(r.total_amount());
    const Warning* own = find_text(r.warnings, "已跳过本软件导出的文件");
    if (run == 0) {
      EXPECT_EQ(own, nullptr);
    } else {
      ASSERT_NE(own, nullptr);
      EXPECT_EQ(own->level, Level::Info);
      for (const char* skipped : {"「2021版研发支出辅助账汇总表.xlsx」", "「风险体检报告_2024.xlsx」"})
        EXPECT_NE(own->text.find(skipped), std::string::npos) << own->text;
      // The two workbooks made to be filled in and put back are read, never as books.
      for (const char* read : {rd_extra::TEMPLATE_NAME, "待确认凭证清单.xlsx"})
        EXPECT_EQ(own->text.find(read), std::string::npos) << own->text;
      EXPECT_TRUE(std::any_of(r.detected.begin(), r.detected.end(), [](const auto& d) {
        return d.first->src == rd_extra::TEMPLATE_NAME && d.second.kind == rd_adapters::SheetKind::Extra;
      }));
    }
    if (run == 1) write_file(dir / "备查" / "立项决议.pdf", "added by the user");
    written = rd_router::export_package(r, dir.str());
    ASSERT_TRUE(fs::exists(dir / "待确认凭证清单.xlsx"));
  }
  EXPECT_EQ(counts, std::vector<size_t>(3, counts[0]));
  EXPECT_EQ(totals, std::vector<double>(3, totals[0]));
  const std::string zip = written.back();
  written.pop_back();
  auto expected = relative_names(written, dir.path());
  expected.insert("备查/立项决议.pdf");
  auto names = zip_names(zip);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);
}

// The temporaries of exports killed part-way (ours, and libzip's beside ours) are removed at the
// start and never packed; those of an export still running stay.
TEST(Router, ExportRemovesTheLeftoversOfKilledExportsAndNeverPacksThem) {
  TempDir dir, elsewhere;
  write_file(dir / "凭证.csv", JOURNAL);
  Result r = rd_router::analyze({dir.str()});
  ASSERT_FALSE(r.rows.empty());
  const fs::path out = elsewhere / "pkg";
  const std::string dead = std::to_string(ended_process()), running = std::to_string(getppid());
  const std::string stale[] = {".~研发费用申报包_2024.zip." + dead + ".0.tmp.Ab12Cd",
                               ".~研发费用申报包_2024.zip." + dead + ".0.tmp", "辅助账/.~台账.xlsx." + dead + ".3.tmp"};
  const std::string live = ".~研发费用申报包_2024.zip." + running + ".5.tmp.Zz99Yy";
  for (const auto& n : stale) write_file(out / n, std::string("PK\x03\x04 cut short", 14));
  write_file(out / live, std::string("PK\x03\x04 being written", 18));
  auto written = rd_router::export_package(r, out.string());
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(out / n)) << n;
  EXPECT_TRUE(fs::exists(out / live));
  for (const auto& name : zip_names(written.back())) EXPECT_EQ(name.find(".~"), std::string::npos) << name;
  EXPECT_EQ(zip_names(written.back()).size(), written.size() - 1);
}

// A package subfolder that is a symbolic link would send files out of the package: the export
// stops with a message naming it, before anything is written through the link.
TEST(Router, ALinkedPackageSubfolderStopsTheExport) {
  TempDir dir, elsewhere, target;
  write_file(dir / "凭证.csv", JOURNAL);
  Result r = rd_router::analyze({dir.str()});
  ASSERT_FALSE(r.rows.empty());
  for (const char* sub : {"辅助账", "备查", "申报表"}) {
    SCOPED_TRACE(sub);
    const fs::path out = elsewhere / sub;  // one package folder per case
    fs::create_directories(out);
    fs::create_directory_symlink(target.path(), out / sub);
    try {
      rd_router::export_package(r, out.string());
      ADD_FAILURE() << "exported through a link";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find(std::string("「") + sub + "」是符号链接"), std::string::npos) << e.what();
    }
    EXPECT_TRUE(fs::is_empty(target.path()));
    EXPECT_FALSE(fs::exists(out / "研发费用申报包_2024.zip"));
  }
}

// The progress line counts every written file once, k of n, in writing order, ending at n.
TEST(Router, ExportReportsEachFileKOfN) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  Result r = rd_router::analyze({dir.str()});
  ASSERT_FALSE(r.rows.empty());
  std::vector<progress::Event> events;
  progress::set_sink([&](const progress::Event& e) {
    if (e.kind == progress::Event::Writing) events.push_back(e);
  });
  auto written = rd_router::export_package(r, (dir / "pkg").string());
  progress::set_sink({});
  ASSERT_EQ(events.size(), written.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].count, static_cast<int64_t>(i) + 1) << events[i].what;
    EXPECT_EQ(events[i].total, static_cast<int64_t>(written.size())) << events[i].what;
  }
  // the ledgers and their summary are named by their files
  EXPECT_EQ(fs::path(written[0]).filename().string(), events[0].what);
  EXPECT_EQ(events[written.size() - 1].what, "压缩包");
}

namespace {

const std::string DEMO = std::string(QUORVIX_SOURCE_DIR) + "/examples/demo-books";

// The rows of the first sheet of a written workbook, as trimmed texts.
std::vector<std::vector<std::string>> rows_of(const fs::path& book) {
  std::vector<std::vector<std::string>> out;
  auto sheets = rd_io::detail::read_xlsx(book.string());
  if (sheets.empty()) return out;
  for (const auto& row : sheets[0].rows) {
    std::vector<std::string> cells;
    for (const auto& c : row) cells.push_back(rd_io::cell_str(c));
    out.push_back(std::move(cells));
  }
  return out;
}

}  // namespace

// The demo books hold an unfinished capitalised project. The summary lists it under the table in
// a block of its own and keeps it out of the total, so that the total row equals, column by
// column, what A107012 collects from the in-scope ledgers; row 1 counts each project once.
TEST(Router, SummaryReconcilesWithTheForm) {
  Result r = rd_router::analyze({DEMO}, rd_router::Options{"", std::string()});
  ASSERT_TRUE(r.limit && r.form);
  ASSERT_FALSE(r.limit->out_of_scope.empty());
  TempDir out;
  rd_router::export_package(r, out.str());
  for (const auto& c : r.form->checks) EXPECT_TRUE(c.passed) << c.name << " " << c.detail;

  const auto rows = rows_of(out / "2021版研发支出辅助账汇总表.xlsx");
  auto row_of = [&](const std::string& first) {
    for (size_t i = 0; i < rows.size(); ++i)
      if (!rows[i].empty() && rows[i][0] == first) return static_cast<int>(i);
    return -1;
  };
  const int total = row_of("合计"), block = row_of("未结束的资本化项目（不计入本年加计扣除）");
  ASSERT_GT(total, 0);
  ASSERT_GT(block, total);
  auto amount = [&](int row, int col) { return std::stod(text::replace_all(rows[row][col], ",", "")); };

  // Column by column against the form rows of the reconciliation.
  const int form_rows[] = {3, 7, 16, 19, 23, 28, 36, 37};
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(amount(total, 4 + i), r.form->v(form_rows[i]), 0.005) << "row " << form_rows[i];
  double in_scope = 0, waiting = 0;
  for (const auto& it : r.limit->scope)
    for (const auto& [k, v] : it.totals) in_scope += v;
  for (const auto& it : r.limit->out_of_scope)
    for (const auto& [k, v] : it.totals) waiting += v;
  ASSERT_GT(waiting, 0);
  EXPECT_NEAR(amount(total, 12), in_scope, 0.005);

  // Every unfinished capitalised project stands below the block's heading, none above the total.
  for (const auto& it : r.limit->out_of_scope) {
    const int at = row_of(it.project.code);
    EXPECT_GT(at, block) << it.project.code;
    EXPECT_EQ(rows[at][3], "资本化");
  }
  std::set<std::string> projects;
  for (int i = 3; i < total; ++i) {
    EXPECT_TRUE(rows[i][3] != "资本化" || rows[i][2] == "已结束") << rows[i][0];
    projects.insert(rows[i][0]);
  }
  EXPECT_EQ(std::get<long long>(r.form->vals.at(1)), static_cast<long long>(projects.size()));
}

// The fill-in notes under the ledgers: the official workbook's when it reads, else the built-in
// block with a yellow warning naming the file.
TEST(Router, LedgerNotesFromTheNamedWorkbookOrBuiltIn) {
  TempDir dir;
  write_file(dir / "样式.csv", "表头,\n填写说明：,\n一、第一段,\n二、第二段,\n");
  struct Case {
    std::string from;
    bool warned;
    std::vector<std::string> notes;
  };
  const Case cases[] = {
      {"", false, rd_ledger_notes::builtin()},
      {(dir / "缺失的样式.xlsx").string(), true, rd_ledger_notes::builtin()},
      {(dir / "样式.csv").string(), false, {"填写说明：", "一、第一段", "二、第二段"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.from);
    Result r = rd_router::analyze({DEMO}, rd_router::Options{"", c.from});
    EXPECT_EQ(r.ledger_notes, c.notes);
    const Warning* w = c.from.empty() ? nullptr : find_text(r.warnings, c.from);
    EXPECT_EQ(w != nullptr, c.warned);
    if (w) {
      EXPECT_EQ(w->level, Level::Yellow);
    }
    TempDir out;
    rd_router::export_package(r, out.str());
    for (const auto& e : fs::directory_iterator(out / "辅助账")) {
      const auto rows = rows_of(e.path());
      std::vector<std::string> tail;
      for (size_t i = rows.size() - c.notes.size(); i < rows.size(); ++i) tail.push_back(rows[i].empty() ? "" : rows[i][0]);
      std::vector<std::string> want;  // read back trimmed, as every cell
      for (const auto& n : c.notes) want.push_back(text::trim(n));
      EXPECT_EQ(tail, want) << e.path();
    }
  }
}

// Three years of one company, each run reading the previous package: rows 42, 43, 44 and 49 and
// the schedule to the cent against the figures worked out in carry_years.h.
TEST(Carry, ThreeYearsEachReadingThePreviousPackage) {
  TempDir t;
  carry_years::year1(t / "books2023");
  carry_years::year2(t / "books2024");
  carry_years::year3(t / "books2025");

  Result y1 = rd_router::analyze({(t / "books2023").string()});
  ASSERT_EQ(y1.year, "2023");
  EXPECT_DOUBLE_EQ(y1.form->v(42), 0.0);
  EXPECT_DOUBLE_EQ(y1.form->v(43), 0.0);
  ASSERT_EQ(y1.carry->unfinished.size(), 1u);
  EXPECT_EQ(y1.carry->unfinished[0].code, "CY-02");
  EXPECT_DOUBLE_EQ(y1.carry->unfinished[0].deductible, 276518.52);
  EXPECT_DOUBLE_EQ(y1.carry->unfinished[0].total(), 280000.00);
  rd_router::export_package(y1, (t / "pkg2023").string());
  ASSERT_TRUE(fs::exists(t / "pkg2023" / "结转下年信息_2023.xlsx"));

  rd_router::Options o2;
  o2.previous = (t / "pkg2023").string();
  Result y2 = rd_router::analyze({(t / "books2024").string()}, o2);
  ASSERT_EQ(y2.year, "2024");
  ASSERT_TRUE(y2.carry->prev);
  EXPECT_DOUBLE_EQ(y2.form->v(41), 620000.00);
  EXPECT_DOUBLE_EQ(y2.form->v(42), 160000.00);
  EXPECT_DOUBLE_EQ(y2.form->v(43), 21825.93);
  EXPECT_DOUBLE_EQ(y2.form->v(44), 0.0);
  EXPECT_DOUBLE_EQ(y2.form->v(49), 0.0);
  EXPECT_DOUBLE_EQ(y2.form->v(52), 58174.07);
  ASSERT_EQ(y2.carry->schedule.size(), 1u);
  const auto& a = y2.carry->schedule[0];
  EXPECT_EQ(a.ready, "2024-06");
  EXPECT_DOUBLE_EQ(a.base, 436518.52);
  EXPECT_DOUBLE_EQ(a.years, 10.0);
  EXPECT_DOUBLE_EQ(a.multiple, 200.0);
  EXPECT_DOUBLE_EQ(a.this_year, 21825.93);
  EXPECT_DOUBLE_EQ(a.spent, 440000.00);  // the finishing ledger's total row, earlier years included
  EXPECT_TRUE(y2.carry->unfinished.empty());
  EXPECT_NE(y2.form->why.at(43).find("6 个月"), std::string::npos) << y2.form->why.at(43);
  // The profile of 2023 fills what 2024's sheet left out, and the high-tech rate follows.
  EXPECT_EQ(y2.extra->industry, "软件和信息技术服务业");
  EXPECT_TRUE(y2.extra->is_hitech);
  EXPECT_DOUBLE_EQ(y2.extra->tax_rate, 15.0);
  EXPECT_TRUE(has_text(y2.warnings, "沿用上年结转信息"));
  rd_router::export_package(y2, (t / "pkg2024").string());
  // The finishing project's ledger: its earlier years on a line above this year's entries, the
  // total row with both, and the form's checks (the earlier line's included) all passing.
  const auto ledger = rows_of(t / "pkg2024" / "辅助账" / "CY-02_激光测距模组开发_资本化.xlsx");
  ASSERT_GT(ledger.size(), 8u);
  EXPECT_EQ(ledger[6][3], "以前年度累计（来自结转信息）");
  EXPECT_EQ(ledger[6][5], "280000");
  const auto total_row = std::find_if(ledger.begin(), ledger.end(), [](const auto& r) { return !r.empty() && r[0] == "合计金额"; });
  ASSERT_NE(total_row, ledger.end());
  EXPECT_EQ((*total_row)[5], "440000");
  for (const auto& c : y2.form->checks) EXPECT_TRUE(c.passed) << c.name << " " << c.detail;
  EXPECT_TRUE(std::any_of(y2.form->checks.begin(), y2.form->checks.end(), [](const auto& c) { return c.name == rd_form::EARLIER_CHECK; }));

  // 2025: the workbook copied among the books is found there.
  fs::copy_file(t / "pkg2024" / "结转下年信息_2024.xlsx", t / "books2025" / "结转下年信息_2024.xlsx");
  Result y3 = rd_router::analyze({(t / "books2025").string()});
  ASSERT_EQ(y3.year, "2025");
  ASSERT_TRUE(y3.carry->prev);
  EXPECT_DOUBLE_EQ(y3.form->v(42), 0.0);
  EXPECT_DOUBLE_EQ(y3.form->v(43), 0.0);
  EXPECT_DOUBLE_EQ(y3.form->v(44), 43651.85);
  EXPECT_DOUBLE_EQ(y3.form->v(49), 58174.07);
  EXPECT_EQ(y3.form->why.at(49), "上年 A107012 第52行结转");
  EXPECT_DOUBLE_EQ(y3.form->v(51), 485477.78);
  ASSERT_EQ(y3.carry->schedule.size(), 1u);
  EXPECT_DOUBLE_EQ(y3.carry->schedule[0].before, 21825.93);
  EXPECT_DOUBLE_EQ(y3.carry->schedule[0].this_year, 43651.85);
  EXPECT_DOUBLE_EQ(y3.carry->schedule[0].remaining(), 371040.74);
  EXPECT_NE(y3.form->why.at(44).find("12 个月"), std::string::npos) << y3.form->why.at(44);
  // The October prepayment of 2025 amortises nine months, 436,518.52 × 9 / 120, and hands no
  // year on.
  rd_router::Options q3;
  q3.period = rd_taxyear::Period::Q3;
  Result p3 = rd_router::analyze({(t / "books2025").string()}, q3);
  EXPECT_DOUBLE_EQ(p3.form->v(44), 32738.89);
  TempDir outq;
  for (const auto& f : rd_router::export_package(p3, outq.str()))
    EXPECT_EQ(f.find("结转下年信息"), std::string::npos) << f;
  EXPECT_EQ(y3.extra->industry, "软件和信息技术服务业");
  // Nothing of the carry is read as books.
  EXPECT_FALSE(has_text(y3.warnings, "结转下年信息_2024.xlsx」未读取"));
  TempDir out3;
  rd_router::export_package(y3, out3.str());
  const auto sched = rows_of(out3 / "结转下年信息_2025.xlsx");
  ASSERT_GT(sched.size(), 3u);
  EXPECT_EQ(sched[3][0], "CY-02");
  EXPECT_EQ(sched[3][5], "436518.52");
  EXPECT_EQ(sched[3][8], "21825.93");
  EXPECT_EQ(sched[3][9], "43651.85");
  EXPECT_EQ(sched[3][10], "371040.74");
}

// A finishing project whose register gives no end date is ready in the month of its last entry:
// CY-02's last 2024 entry is on 2024-04-16, so eight months from May, 436,518.52 × 8 / 120.
// The other-information sheet giving row 43 itself wins, and the user is told both figures.
TEST(Carry, ReadyMonthFromTheLastEntryAndTheSheetStillWins) {
  TempDir t;
  carry_years::year1(t / "b2023");
  carry_years::year2(t / "b2024");
  write_file(t / "b2024" / "研发项目立项台账_2024.csv",
             std::string(carry_years::REGISTER_HEAD) + "CY-01,边缘计算网关固件研发,未结束,费用化,2023-01-01,2025-12-31\n"
                                                         "CY-02,激光测距模组开发,已结束,资本化,2023-03-01,\n");
  Result y1 = rd_router::analyze({(t / "b2023").string()});
  rd_router::export_package(y1, (t / "p2023").string());
  rd_router::Options o;
  o.previous = (t / "p2023" / "结转下年信息_2023.xlsx").string();
  Result y2 = rd_router::analyze({(t / "b2024").string()}, o);
  ASSERT_EQ(y2.carry->schedule.size(), 1u);
  EXPECT_EQ(y2.carry->schedule[0].ready, "2024-04");
  EXPECT_DOUBLE_EQ(y2.form->v(43), 29101.23);

  write_file(t / "b2024" / "其他信息_2024.csv",
             "项目,金额（元）\n当年销售研发活动直接形成产品对应的材料部分,700000\n本年形成无形资产摊销额,30000\n");
  Result given = rd_router::analyze({(t / "b2024").string()}, o);
  EXPECT_DOUBLE_EQ(given.form->v(43), 30000.00);
  const Warning* w = find_text(given.warnings, "第43行按《其他信息表》填 30,000.00 元；按结转信息算得 29,101.23 元");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->level, Level::Info);
}

// A project still unfinished carries its amounts on, added to this year's: 2023's 280,000.00
// (deductible 276,518.52) and 2024's 160,000.00 at ratio 1 give 440,000.00 and 436,518.52; nothing
// reaches row 42 or 43, and the ledger of the unfinished project has no earlier-years line.
TEST(Carry, UnfinishedProjectCarriesItsAmountsOn) {
  TempDir t;
  carry_years::year1(t / "b2023");
  carry_years::year2(t / "b2024");
  write_file(t / "b2024" / "研发项目立项台账_2024.csv",
             std::string(carry_years::REGISTER_HEAD) + "CY-01,边缘计算网关固件研发,未结束,费用化,2023-01-01,2025-12-31\n"
                                                         "CY-02,激光测距模组开发,未结束,资本化,2023-03-01,\n");
  Result y1 = rd_router::analyze({(t / "b2023").string()});
  rd_router::export_package(y1, (t / "p2023").string());
  rd_router::Options o;
  o.previous = (t / "p2023").string();
  Result y2 = rd_router::analyze({(t / "b2024").string()}, o);
  ASSERT_EQ(y2.carry->unfinished.size(), 1u);
  const auto& u = y2.carry->unfinished[0];
  EXPECT_EQ(u.start_year, "2023");
  EXPECT_DOUBLE_EQ(u.total(), 440000.00);
  EXPECT_DOUBLE_EQ(rd_limit::total_of(u.amounts, "labor"), 320000.00);
  EXPECT_DOUBLE_EQ(u.deductible, 436518.52);
  EXPECT_DOUBLE_EQ(y2.form->v(42), 0.0);
  EXPECT_DOUBLE_EQ(y2.form->v(43), 0.0);
  EXPECT_TRUE(y2.carry->earlier.empty());
  const auto lines = rd_carry::summary_lines(*y2.carry);
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) { return l.find("仍未结束") != std::string::npos; }));
}
