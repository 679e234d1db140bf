// Many clients in one run: the statuses, the exit code, the roll-up against the single runs'
// figures, the same output whatever the number of worker threads, and the roll-up page's links.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "util/money.h"
#include "pipeline/rd_batch.h"
#include "ingest/rd_io.h"
#include "pipeline/rd_router.h"
#include "test_support.h"
#include "util/text.h"
#include "xlsx_layout.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::contains;
using test_support::line_starting;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string CLI = QUORVIX_CLI;

// The table part of the standard output: everything before the roll-up's paths.
std::string table_part(const std::string& out) { return out.substr(0, out.find("\n客户汇总：")); }

// A number cell read back: whole amounts come back as integers.
double number(const rd_io::CellValue& v) {
  return v.kind() == rd_io::CellKind::Integer ? static_cast<double>(v.as_integer()) : v.as_real();
}

std::string percent_decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::string first_existing(const std::vector<std::string>& paths) {
  for (const auto& p : paths)
    if (fs::exists(p)) return p;
  return "";
}

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) out.push_back(cur);
  if (!s.empty() && s.back() == sep) out.push_back("");
  return out;
}

// Every file below `dir`, as paths relative to it.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) out.insert(fs::relative(e.path(), dir).string());
  return out;
}

struct Expect {
  const char* name;
  rd_batch::Status status;
};

// The four kinds of client folder a tax agent's parent folder holds.
const Expect CLIENTS[] = {
    {"甲-正常账套", rd_batch::Status::Exported},
    {"乙-已确认", rd_batch::Status::Exported},
    {"丙-只有工资表", rd_batch::Status::NoVouchers},
    {"丁-坏文件", rd_batch::Status::NoTables},
    {"戊-没有年份", rd_batch::Status::NeedsYear},
};

class Batch : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("APPDATA", (root_ / "appdata").c_str(), 1);
    parent_ = root_ / "客户";
    make_parent(parent_);
  }

  static void make_parent(const fs::path& parent) {
    fs::create_directories(parent / CLIENTS[0].name);
    fs::copy_file(test_support::fixture("real_kis_journal_filldown.xlsx"), parent / CLIENTS[0].name / "凭证.xlsx");
    fs::create_directories(parent / CLIENTS[1].name);
    for (const char* f : {"decisions_journal.csv", "decisions_register.csv"})
      fs::copy_file(test_support::fixture(f), parent / CLIENTS[1].name / f);
    fs::copy_file(test_support::fixture("decisions_todo_filled.xlsx"), parent / CLIENTS[1].name / "待确认凭证清单.xlsx");
    fs::create_directories(parent / CLIENTS[2].name);
    fs::copy_file(test_support::fixture("real_payroll_components_only.xls"), parent / CLIENTS[2].name / "工资.xls");
    fs::create_directories(parent / CLIENTS[3].name);
    write_file(parent / CLIENTS[3].name / "凭证.xlsx", "这不是一个工作簿");
    fs::create_directories(parent / CLIENTS[4].name);
    // Month and day only, no year anywhere: nothing may be computed for a guessed year.
    write_file(parent / CLIENTS[4].name / "凭证明细.csv",
               "月,日,凭证号,摘要,科目名称,借方金额,贷方金额\n3,25,记-1,计提3月研发人员工资,研发支出-人员人工费用,5000.00,\n");
    // Not a client: hidden folders and loose files in the parent are passed over.
    fs::create_directories(parent / ".cache");
    write_file(parent / "说明.txt", "客户资料");
  }

  TempDir root_;
  fs::path parent_;
};

TEST_F(Batch, EveryStatusAndExitCodeZero) {
  const fs::path out = root_ / "out";
  auto r = run(CLI, {"--batch", parent_.string(), "-o", out.string(), "--jobs", "3"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const auto& c : CLIENTS) {
    const std::string line = line_starting(r.out, c.name);
    ASSERT_FALSE(line.empty()) << c.name << "\n" << r.out;
    EXPECT_TRUE(contains(line, rd_batch::status_text(c.status))) << line;
    EXPECT_EQ(fs::exists(out / c.name), c.status == rd_batch::Status::Exported) << c.name;
  }
  EXPECT_FALSE(contains(r.out, ".cache"));
  // The clients are of two tax years: a total line for each, naming its year and its clients.
  std::map<std::string, int> per_year;
  for (const auto& c : CLIENTS)
    if (c.status == rd_batch::Status::Exported) ++per_year[rd_router::analyze({(parent_ / c.name).string()}).year];
  ASSERT_EQ(per_year.size(), 2u);
  for (const auto& [year, n] : per_year)
    EXPECT_FALSE(line_starting(r.out, "合计 " + year + "年度 " + std::to_string(n) + " 户").empty()) << r.out;
  // The client without a year says why on its own line, and the error stream says how to name it.
  const std::string undated = line_starting(r.out, "戊-没有年份");
  EXPECT_TRUE(contains(undated, "需要年份")) << undated;
  EXPECT_TRUE(contains(undated, "无法确定账套所属年度：「凭证明细.csv:凭证明细.csv」的日期只有月、日两列")) << undated;
  EXPECT_TRUE(contains(r.err, "戊-没有年份：无法确定账套所属年度")) << r.err;
  EXPECT_TRUE(contains(r.err, "请用 --year 指定")) << r.err;
  const std::string date = rd_batch::today();
  EXPECT_TRUE(fs::exists(out / rd_batch::rollup_name(date, ".xlsx")));
  EXPECT_TRUE(fs::exists(out / rd_batch::rollup_name(date, ".html")));
}

TEST_F(Batch, RollupRowsMatchTheSingleRuns) {
  const fs::path out = root_ / "out";
  auto r = run(CLI, {"--batch", parent_.string(), "-o", out.string()});
  ASSERT_EQ(r.code, 0) << r.err;
  auto sheets = rd_io::read_file((out / rd_batch::rollup_name(rd_batch::today(), ".xlsx")).string());
  ASSERT_EQ(sheets.size(), 1u);
  std::map<std::string, const rd_io::Row*> rows;
  for (const auto& row : sheets[0].rows)
    if (!row.empty() && row[0].is_text()) rows[std::string(row[0].as_text())] = &row;
  std::map<std::string, double> sum40;
  for (const auto& c : CLIENTS) {
    ASSERT_TRUE(rows.count(c.name)) << c.name;
    const auto& row = *rows[c.name];
    EXPECT_EQ(row[2].as_text(), rd_batch::status_text(c.status));
    if (c.status != rd_batch::Status::Exported) continue;
    // The single run over a fresh copy of the same books.
    const fs::path copy = root_ / "single" / c.name;
    fs::create_directories(copy.parent_path());
    fs::copy(parent_ / c.name, copy, fs::copy_options::recursive);
    auto single = run(CLI, {copy.string(), "--no-export"});
    ASSERT_EQ(single.code, 0) << single.err;
    auto res = rd_router::analyze({copy.string()});
    ASSERT_TRUE(res.form);
    const std::string line = line_starting(r.out, c.name);
    for (int form_row : {40, 51}) {
      EXPECT_TRUE(contains(line_starting(single.out, "  第" + std::to_string(form_row)), money::fmt(res.form->v(form_row))));
      EXPECT_TRUE(contains(line, money::fmt(res.form->v(form_row)))) << line;
    }
    EXPECT_NEAR(number(row[3]), res.form->v(40), 0.005);
    EXPECT_NEAR(number(row[4]), res.form->v(51), 0.005);
    EXPECT_NEAR(number(row[5]), res.form->saving, 0.005);
    EXPECT_EQ(row[1].as_text(), res.year);
    sum40[res.year] += res.form->v(40);
    // The lines still open are counted as the single run's to-confirm list holds them.
    int open = 0;
    for (const auto* e : rd_router::detail::todo_lines(res)) open += !(e->decided & rd_classify::DECIDED_BY_HAND);
    EXPECT_EQ(number(row[9]), static_cast<double>(open)) << c.name;
  }
  // Clients of different tax years are never summed into one figure: one total per year.
  EXPECT_FALSE(rows.count("合计"));
  ASSERT_EQ(sum40.size(), 2u);
  for (const auto& [year, sum] : sum40) {
    ASSERT_TRUE(rows.count("合计 " + year + "年度")) << year;
    EXPECT_NEAR(number((*rows["合计 " + year + "年度"])[3]), sum, 0.005);
  }
  // The title row names the day the roll-up was made.
  const std::string d = rd_batch::today();
  EXPECT_EQ(sheets[0].rows[0][0].as_text(), "客户汇总　5 个客户　" + d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2));
  EXPECT_EQ(sheets[0].rows[1][9].as_text(), "待确认");
}

TEST_F(Batch, RollupWorkbookFreezesHeaderAndPrintsOnePageWide) {
  const fs::path out = root_ / "out";
  ASSERT_EQ(run(CLI, {"--batch", parent_.string(), "-o", out.string()}).code, 0);
  const std::string xml =
      xlsx_layout::member(out / rd_batch::rollup_name(rd_batch::today(), ".xlsx"), "xl/worksheets/sheet1.xml");
  const auto panes = xlsx_layout::elements(xml, "pane");
  ASSERT_EQ(panes.size(), 1u);
  EXPECT_EQ(xlsx_layout::attr(panes[0], "ySplit"), "2");  // the title row and the header stay
  EXPECT_EQ(xlsx_layout::attr(panes[0], "state"), "frozen");
  const auto setup = xlsx_layout::elements(xml, "pageSetup");
  ASSERT_EQ(setup.size(), 1u);
  EXPECT_EQ(xlsx_layout::attr(setup[0], "fitToWidth"), "");  // 1 is the default and not written
  EXPECT_EQ(xlsx_layout::attr(setup[0], "fitToHeight"), "0");
  EXPECT_EQ(xlsx_layout::attr(xlsx_layout::elements(xml, "pageSetUpPr").at(0), "fitToPage"), "1");
}

TEST_F(Batch, SameOutputWhateverTheNumberOfThreads) {
  struct Run1 {
    std::string jobs;
    fs::path out;
  };
  const Run1 runs[] = {{"1", root_ / "out1"}, {"3", root_ / "out3"}};
  std::vector<test_support::Run> results;
  for (const auto& x : runs) {
    results.push_back(run(CLI, {"--batch", parent_.string(), "-o", x.out.string(), "--jobs", x.jobs}));
    ASSERT_EQ(results.back().code, 0) << results.back().err;
  }
  EXPECT_EQ(table_part(results[0].out), table_part(results[1].out));
  EXPECT_EQ(tree(runs[0].out), tree(runs[1].out));
  const std::string html = rd_batch::rollup_name(rd_batch::today(), ".html");
  EXPECT_EQ(text::replace_all(read_file(runs[0].out / html), runs[0].out.string(), "OUT"),
            text::replace_all(read_file(runs[1].out / html), runs[1].out.string(), "OUT"));
}

TEST_F(Batch, OneFailedExportFailsTheRunButNotTheOthers) {
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  write_file(out / CLIENTS[0].name, "挡住申报包文件夹的文件");
  auto r = run(CLI, {"--batch", parent_.string(), "-o", out.string(), "--jobs", "2"});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(line_starting(r.out, CLIENTS[0].name), "导出失败")) << r.out;
  EXPECT_TRUE(contains(r.err, CLIENTS[0].name)) << r.err;
  EXPECT_FALSE(contains(r.err, CLIENTS[1].name)) << r.err;
  EXPECT_TRUE(contains(line_starting(r.out, CLIENTS[1].name), "已导出"));
  EXPECT_TRUE(fs::exists(out / rd_batch::rollup_name(rd_batch::today(), ".xlsx")));
}

// What the batch says about a client is in the user's words: no library text in English.
TEST_F(Batch, FailuresAreWordedForTheUserAndEachClientSaysWhyNothingWasRead) {
  const fs::path out = root_ / "out";
  fs::create_directories(out);
  write_file(out / CLIENTS[0].name, "挡住申报包文件夹的文件");
  auto r = run(CLI, {"--batch", parent_.string(), "-o", out.string(), "--jobs", "2"});
  EXPECT_EQ(r.code, 1);
  const std::string failed = line_starting(r.err, std::string(fs::path(CLI).filename().string()) + ": " + CLIENTS[0].name);
  EXPECT_TRUE(contains(failed, "导出失败：")) << r.err;
  for (const char* raw : {"filesystem error", "File exists", "Not a directory", "std::"})
    EXPECT_FALSE(contains(r.err, raw)) << raw << "\n" << r.err;
  // The client whose only file is broken says which file and why, in the roll-up.
  const std::string page = read_file(out / rd_batch::rollup_name(rd_batch::today(), ".html"));
  EXPECT_TRUE(contains(page, "没有读到表格：「凭证.xlsx」不是可识别的表格文件")) << page;
}

// One bad client is that client's failure only: a decisions file nested fifty thousand levels
// deep once ended the whole run. Names that are no plain UTF-8 line are shown safely.
TEST_F(Batch, HostileDecisionsFileAndOddNamesCostNoOtherClient) {
  write_file(parent_ / CLIENTS[0].name / "quorvix-decisions.json",
             "{\"lines\":" + std::string(50000, '[') + std::string(50000, ']') + "}");
  const std::string gbk_name = "\xB2\xE2\xCA\xD4";  // 测试 in GBK bytes
  fs::create_directories(parent_ / gbk_name);
  fs::copy_file(test_support::fixture("real_kis_journal_filldown.xlsx"), parent_ / gbk_name / "凭证.xlsx");
  fs::create_directories(parent_ / "两行\n名字");
  fs::copy_file(test_support::fixture("real_kis_journal_filldown.xlsx"), parent_ / "两行\n名字" / "凭证.xlsx");
  const fs::path out = root_ / "out";
  auto r = run(CLI, {"--batch", parent_.string(), "-o", out.string(), "--jobs", "3"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(line_starting(r.out, CLIENTS[0].name), "已导出")) << r.out;
  EXPECT_TRUE(contains(line_starting(r.out, "测试"), "已导出")) << r.out;
  EXPECT_TRUE(contains(line_starting(r.out, "两行 名字"), "已导出")) << r.out;
  EXPECT_TRUE(line_starting(r.out, "名字").empty()) << r.out;
  // Both odd-named copies of the 2023 books are counted beside the original: three 2023 clients.
  EXPECT_FALSE(line_starting(r.out, "合计 2023年度 3 户").empty()) << r.out;
  EXPECT_TRUE(fs::exists(out / rd_batch::rollup_name(rd_batch::today(), ".html")));
}

TEST_F(Batch, RollupPageLinksResolveToReports) {
  struct Case {
    bool with_out;
  };
  for (const Case c : {Case{true}, Case{false}}) {
    const fs::path out = root_ / (c.with_out ? "out" : "");
    std::vector<std::string> args = {"--batch", parent_.string()};
    if (c.with_out) args.insert(args.end(), {"-o", out.string()});
    auto r = run(CLI, args);
    ASSERT_EQ(r.code, 0) << r.err;
    const fs::path dir = c.with_out ? out : parent_;
    const std::string page = read_file(dir / rd_batch::rollup_name(rd_batch::today(), ".html"));
    EXPECT_FALSE(contains(page, "http://"));
    EXPECT_FALSE(contains(page, "https://"));
    EXPECT_TRUE(contains(page, "<script>"));
    std::regex href("href=\"([^\"]+)\"");
    int links = 0;
    for (auto it = std::sregex_iterator(page.begin(), page.end(), href); it != std::sregex_iterator(); ++it) {
      const std::string target = percent_decode((*it)[1].str());
      EXPECT_TRUE(fs::path(target).is_relative()) << target;
      EXPECT_TRUE(fs::is_regular_file(dir / target)) << target;
      EXPECT_TRUE(text::starts_with(fs::path(target).filename().string(), "研发费用归集报告_")) << target;
      ++links;
    }
    EXPECT_EQ(links, 2) << (c.with_out ? "with -o" : "in the parent");
  }
}

// The roll-up page in a real browser: a copy of it beside the original, with a script that lists
// where the browser resolves each client link and clicks the headers, proves the links reach the
// reports and the sorting works without a network.
TEST_F(Batch, RollupPageWorksInHeadlessBrowser) {
  const std::string browser = first_existing({"/usr/bin/chromium", "/usr/bin/chromium-browser"});
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed; browser check skipped";
  const fs::path out = root_ / "汇总 输出";
  auto r = run(CLI, {"--batch", parent_.string(), "-o", out.string(), "--jobs", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::string page = read_file(out / rd_batch::rollup_name(rd_batch::today(), ".html"));
  const std::string harness = R"(<script>
(function(){
  var t=document.getElementById('rollup'),out=[];
  var a=t.querySelectorAll('tbody a');
  for(var i=0;i<a.length;i++)out.push('LINK '+a[i].href);
  function col(k,attr){var r=[],rows=t.tBodies[0].rows;
    for(var i=0;i<rows.length;i++)r.push(attr?rows[i].cells[k].getAttribute('data-k'):rows[i].cells[k].firstChild.textContent);
    return r.join('|');}
  var h=t.tHead.rows[0].cells;
  h[0].click();out.push('ASC '+col(0));
  h[0].click();out.push('DESC '+col(0));
  h[3].click();out.push('NUM '+col(3,true));
  h[9].click();out.push('TODO '+col(9,true));
  var risk=t.querySelector('tbody td.risk[title]');out.push('RISK '+(risk?risk.title.length+'>'+risk.textContent.length:'none'));
  var p=document.createElement('pre');p.id='harness';p.textContent=out.join('\n');document.body.appendChild(p);
})();
</script>
)";
  const size_t end = page.rfind("</body>");
  ASSERT_NE(end, std::string::npos);
  page.insert(end, harness);
  const fs::path check = out / "检查.html";
  write_file(check, page);

  const auto run_b = run(browser, {"--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
                                   "--disable-component-update", "--disable-sync", "--no-first-run",
                                   "--user-data-dir=" + (root_ / "profile").string(), "--dump-dom",
                                   "file://" + check.string()});
  if (run_b.code != 0 || run_b.out.empty()) GTEST_SKIP() << "chromium could not start: " << run_b.err.substr(0, 300);
  const std::string& dom = run_b.out;
  const size_t at = dom.find("<pre id=\"harness\">");
  ASSERT_NE(at, std::string::npos) << "the page's script did not run";
  std::istringstream lines(dom.substr(at + 18, dom.find("</pre>", at) - at - 18));
  std::map<std::string, std::vector<std::string>> got;
  for (std::string line; std::getline(lines, line);) {
    const size_t sp = line.find(' ');
    got[line.substr(0, sp)].push_back(line.substr(sp + 1));
  }
  ASSERT_EQ(got["LINK"].size(), 2u) << dom;
  for (const auto& url : got["LINK"]) {
    ASSERT_TRUE(text::starts_with(url, "file://")) << url;
    const fs::path target = percent_decode(url.substr(7));
    EXPECT_TRUE(fs::is_regular_file(target)) << target;
    EXPECT_TRUE(text::starts_with(target.filename().string(), "研发费用归集报告_")) << target;
    EXPECT_EQ(fs::weakly_canonical(target.parent_path().parent_path()).string(),
              fs::weakly_canonical(out).string()) << target;
  }
  // Sorting by name both ways gives the same four clients, reversed.
  ASSERT_EQ(got["ASC"].size(), 1u);
  ASSERT_EQ(got["DESC"].size(), 1u);
  std::vector<std::string> asc = split(got["ASC"][0], '|'), desc = split(got["DESC"][0], '|');
  ASSERT_EQ(asc.size(), std::size(CLIENTS));
  std::vector<std::string> rev(asc.rbegin(), asc.rend());
  EXPECT_EQ(desc, rev);
  std::set<std::string> names(asc.begin(), asc.end()), want;
  for (const auto& c : CLIENTS) want.insert(c.name);
  EXPECT_EQ(names, want);
  // A money column sorts as numbers, clients without figures first.
  ASSERT_EQ(got["NUM"].size(), 1u);
  double prev = -1e300;
  for (const auto& k : split(got["NUM"][0], '|')) {
    const double v = k.empty() ? -1e300 : std::stod(k);
    EXPECT_GE(v, prev) << got["NUM"][0];
    prev = v;
  }
  // The count of open lines sorts as a number too.
  ASSERT_EQ(got["TODO"].size(), 1u);
  prev = -1e300;
  for (const auto& k : split(got["TODO"][0], '|')) {
    const double v = std::stod(k);
    EXPECT_GE(v, prev) << got["TODO"][0];
    prev = v;
  }
}

TEST_F(Batch, NoExportWritesNothing) {
  auto before = tree(parent_);
  auto r = run(CLI, {"--batch", parent_.string(), "--no-export", "--jobs", "2"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(line_starting(r.out, CLIENTS[0].name), "已分析"));
  EXPECT_EQ(tree(parent_), before);
}

TEST_F(Batch, ArgumentsRefused) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {{"--batch", parent_.string(), "--jobs", "0"}, "--jobs"},
      {{"--batch", parent_.string(), "--jobs", "two"}, "--jobs"},
      {{"--batch", parent_.string(), parent_.string()}, "--batch"},
      {{parent_.string(), "--jobs", "2"}, "--jobs"},
  };
  for (const auto& c : cases) {
    auto r = run(CLI, c.args);
    EXPECT_EQ(r.code, 2) << c.message;
    EXPECT_TRUE(contains(r.err, c.message)) << r.err;
  }
  auto missing = run(CLI, {"--batch", (root_ / "没有这个文件夹").string()});
  EXPECT_EQ(missing.code, 1);
  EXPECT_TRUE(contains(missing.err, "不是文件夹")) << missing.err;
}

TEST_F(Batch, ProgressNamesEveryClientFromEveryThread) {
  rd_batch::Options opt;
  opt.no_export = true;
  opt.jobs = 3;
  std::map<std::string, int> started;
  int stages = 0;
  opt.on_progress = [&](const rd_batch::Progress& p) {
    EXPECT_EQ(p.n, static_cast<int>(std::size(CLIENTS)));
    if (!p.event) ++started[p.name];
    else ++stages;
  };
  auto b = rd_batch::run(parent_.string(), opt);
  ASSERT_EQ(b.clients.size(), std::size(CLIENTS));
  for (const auto& c : CLIENTS) EXPECT_EQ(started[c.name], 1) << c.name;
  EXPECT_GT(stages, 0);
  EXPECT_FALSE(progress::active());
  EXPECT_TRUE(b.rollup.empty());
}

// A folder reached twice is one client; links to nothing are named, not passed over silently.
TEST(BatchFolders, LinksAreFollowedToTheirFoldersOnceAndTheRestNamed) {
  TempDir root, elsewhere;
  for (const char* d : {"a", "b"}) fs::create_directories(root / d);
  fs::create_directories(elsewhere / "real");
  fs::create_directory_symlink(root / "a", root / "a-link");
  fs::create_directory_symlink(root / "b", root / "0-first-link-to-b");
  fs::create_directory_symlink(elsewhere / "real", root / "z-outside");
  fs::create_directory_symlink(root / "missing", root / "dangling");
  fs::create_directory_symlink(root / "loop", root / "loop");
  std::vector<std::string> notes;
  std::vector<std::string> names;
  for (const auto& f : rd_batch::client_folders(root.str(), "", &notes)) names.push_back(fs::path(f).filename().string());
  // The folder itself wins over a link to it, whatever the names' order.
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "z-outside"}));
  const std::string said = text::join(notes, "\n");
  for (const char* named : {"「a-link」指向的文件夹与「a」相同", "「0-first-link-to-b」指向的文件夹与「b」相同", "「dangling」",
                            "「loop」"})
    EXPECT_TRUE(contains(said, named)) << named << "\n" << said;
  EXPECT_EQ(notes.size(), 4u) << said;
}

TEST(BatchFolders, ClientsInNameOrderWithoutHiddenAndOutputFolders) {
  TempDir root;
  for (const char* d : {"b", "a", ".hidden", "out", "c"}) fs::create_directories(root / d);
  write_file(root / "file.csv", "x");
  std::vector<std::string> names;
  for (const auto& f : rd_batch::client_folders(root.str(), (root / "out").string()))
    names.push_back(fs::path(f).filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b", "c"}));
}

}  // namespace
