// What the native window shows and how the desktop program starts: the result panel against the
// batch's own figures for the same books, the package files the buttons open, the batch lines,
// the fallback lines, the test hook's action files and the start-up modes.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "pipeline/rd_batch.h"
#include "pipeline/rd_router.h"
#include "shell/native_view.h"
#include "test_support.h"
#include "util/failure.h"
#include "util/money.h"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

// The rich fixture's three tables in one books folder.
fs::path rich_books(const TempDir& tmp) {
  // All three tables land directly in one folder, so the router and the batch both read the same
  // files. fs::copy_file throws if a target name already exists, so each TempDir can be filled
  // only once.
  const fs::path books = tmp / "books";
  fs::create_directories(books);
  for (const char* f : {"golden_rich_journal.csv", "golden_rich_register.csv", "golden_rich_other_info.csv"})
    fs::copy_file(test_support::fixture(f), books / f);
  return books;
}

}  // namespace

TEST(NativeView, PanelHoldsTheFiguresTheBatchComputesForTheSameBooks) {
  TempDir tmp;
  const fs::path books = rich_books(tmp);
  // The router gets only the folder path and has to find the three tables inside it by itself.
  rd_result::Result res = rd_router::analyze({books.string()});
  // Without a form every figure below would be empty on both sides, so the test stops rather than
  // comparing blanks.
  ASSERT_TRUE(res.form);
  const fs::path pkg = tmp / "pkg";
  // The list of written files goes to panel, and the report and to-do paths it picks are checked
  // below to be real files.
  const std::vector<std::string> written = rd_router::export_package(res, pkg.string());
  const native_view::Panel p = native_view::panel(res, pkg.string(), written);

  // The batch works its client line out on its own path through the same books.
  rd_batch::Options opt;
  // The batch is asked not to export, so only its computed figures take part in the comparison.
  opt.no_export = true;
  const rd_batch::Client c = rd_batch::run_client(books.string(), opt);
  EXPECT_EQ(p.year, c.year);
  // Amounts are compared as formatted text, so float noise below the shown cent passes while any
  // visible difference fails.
  EXPECT_EQ(money::fmt(p.row40), money::fmt(c.row40));
  EXPECT_EQ(money::fmt(p.row51), money::fmt(c.row51));
  EXPECT_EQ(money::fmt(p.saving), money::fmt(c.saving));
  // findings holds the three counts in red, yellow, green order, matching the panel's three
  // separate fields.
  EXPECT_EQ((std::array<int, 3>{p.red, p.yellow, p.green}), c.findings);
  // A positive row 40 stops both sides from agreeing merely on zero.
  EXPECT_GT(p.row40, 0.0);

  // The buttons open files the export really wrote.
  ASSERT_FALSE(p.report.empty());
  ASSERT_FALSE(p.todo_list.empty());
  EXPECT_TRUE(fs::is_regular_file(p.report));
  EXPECT_TRUE(fs::is_regular_file(p.todo_list));
  EXPECT_EQ(fs::path(p.report).extension(), ".html");
  EXPECT_EQ(p.package, pkg.string());

  // The panel text is six fixed header lines followed by one line per warning.
  const std::vector<std::string> lines = native_view::panel_lines(p);
  ASSERT_GE(lines.size(), 6u);
  EXPECT_EQ(lines[0], "年度 " + c.year);
  EXPECT_EQ(lines[1], "第40行 " + money::fmt(c.row40));
  EXPECT_EQ(lines[5], "需要处理 " + std::to_string(res.warnings.size()));
  // Exactly six plus one per warning, so no warning is dropped or shown twice.
  EXPECT_EQ(lines.size(), 6 + res.warnings.size());
  // Most serious first, without the emphasis marks the workbooks also drop.
  for (size_t i = 6; i < lines.size(); ++i) {
    // rfind with position 0 is a starts-with test: each warning line opens with two spaces and a
    // bracket.
    EXPECT_EQ(lines[i].rfind("  [", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i].find("**"), std::string::npos) << lines[i];
  }
}

TEST(NativeView, PanelWithoutPackageOpensNothing) {
  TempDir tmp;
  rd_result::Result res = rd_router::analyze({rich_books(tmp).string()});
  // With an empty package path and no written files, none of the three open targets may be filled
  // in.
  const native_view::Panel p = native_view::panel(res, "", {});
  EXPECT_TRUE(p.report.empty());
  EXPECT_TRUE(p.todo_list.empty());
  EXPECT_TRUE(p.package.empty());
}

TEST(NativeView, ClientLineNamesStatusFiguresOrTheFailure) {
  rd_batch::Client ok;
  ok.name = "甲公司";
  ok.status = rd_batch::Status::Exported;
  ok.year = "2024";
  ok.row40 = 1234567.8;
  ok.row51 = 1000;
  ok.saving = 250;
  ok.findings = {1, 2, 3};
  // money::fmt groups thousands with commas and keeps two decimals: 1234567.8 gives 1,234,567.80
  // and 1000 gives 1,000.00.
  EXPECT_EQ(native_view::client_line(ok),
            "甲公司　已导出　2024 年度　第40行 1,234,567.80　第51行 1,000.00　减免税额 250.00　红 1 · 黄 2 · 绿 3");
  rd_batch::Client bad;
  bad.name = "乙公司";
  bad.status = rd_batch::Status::AnalysisFailed;
  bad.error = "读不到文件";
  // A failed client shows its name, status and error text only, with no year or figures.
  EXPECT_EQ(native_view::client_line(bad), "乙公司　分析失败　读不到文件");
}

TEST(NativeView, FallbackLineIsOneLineNamingWhatToInstall) {
  // Each reason is paired with a text its line must name. Start and WebView2 share the same
  // required text, yet the four lines must still differ.
  const std::pair<native_view::Missing, const char*> cases[] = {
      {native_view::Missing::Library, "libwebview.dll"},
      {native_view::Missing::Runtime, "Visual C++"},
      {native_view::Missing::WebView2, "WebView2 运行时"},
      {native_view::Missing::Start, "WebView2 运行时"},
  };
  std::set<std::string> seen;
  for (const auto& [why, names] : cases) {
    const std::string line = native_view::fallback_line(why);
    EXPECT_NE(line.find(names), std::string::npos) << line;
    // A fallback line must not contain a line break.
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    seen.insert(line);
  }
  // Four distinct lines prove that no two reasons share a message.
  EXPECT_EQ(seen.size(), 4u);
}

TEST(NativeView, ActionFilesAreReadWithTheirLineNumbers) {
  // The first line opens with extra bytes before the comment sign and ends in CRLF, and neither
  // may disturb parsing.
  const auto actions = native_view::parse_actions(
      "\xEF\xBB\xBF# drive the window\r\n"
      "period q3\n"
      "\n"
      "folder  Z:\\tmp\\账套 演示 \n"
      "wait 30\n"
      "panel out.txt\n"
      "click 打开报告\n"
      "previous\n"
      "close");
  // Nine source lines give seven actions, because the comment line and the blank line are skipped.
  ASSERT_EQ(actions.size(), 7u);
  EXPECT_EQ(actions[0].verb, "period");
  EXPECT_EQ(actions[0].arg, "q3");
  EXPECT_EQ(actions[0].line, 2);
  EXPECT_EQ(actions[1].arg, "Z:\\tmp\\账套 演示");  // blanks inside a path stay, around it go
  EXPECT_EQ(actions[1].line, 4);
  EXPECT_EQ(actions[2].arg, "30");
  EXPECT_EQ(actions[4].arg, "打开报告");
  EXPECT_EQ(actions[5].verb, "previous");
  // A verb with nothing after it gets an empty argument.
  EXPECT_EQ(actions[5].arg, "");
  EXPECT_EQ(actions[6].verb, "close");

  // Each bad text must throw a UserError whose message contains the fragment, including the
  // offending line number. For click, trailing blanks alone count as missing content.
  const std::pair<const char*, const char*> bad[] = {
      {"folder a\nopen b\n", "第 2 行：不认识的动作「open」"},
      {"folder\n", "第 1 行：「folder」后面缺少内容"},
      {"\n\nclick   \n", "第 3 行：「click」后面缺少内容"},
      {"period month\n", "第 1 行：期间只能是"},
  };
  for (const auto& [text, says] : bad) {
    try {
      native_view::parse_actions(text);
      // Getting here means parse_actions did not throw.
      ADD_FAILURE() << "accepted: " << text;
    } catch (const failure::UserError& e) {
      EXPECT_NE(std::string(e.what()).find(says), std::string::npos) << e.what();
    }
  }
}

TEST(NativeView, SplitPathsKeepsBlanksInsideAPath) {
  // Splitting on '|' trims each piece and drops empty ones: "a b|c||  d  " gives "a b", "c", "d",
  // keeping the inner blank of "a b".
  EXPECT_EQ(native_view::split_paths("a b|c||  d  "), (std::vector<std::string>{"a b", "c", "d"}));
  EXPECT_TRUE(native_view::split_paths(" | ").empty());
}

TEST(NativeView, StartModeFromTheArguments) {
  using native_view::Start;
  // Only "books" and "a.xlsx" count as existing paths.
  const auto exists = [](const std::string& p) { return p == "books" || p == "a.xlsx"; };
  struct Case {
    std::vector<std::string> args;
    bool paths_open_window;
    Start want;
  };
  // Bare paths start Paths only if every one exists and paths_open_window is set. A missing path,
  // a cleared flag, an option such as --batch, or --test-actions without a file all fall back to
  // CommandLine.
  const Case cases[] = {
      {{}, true, Start::Window},
      {{"--selftest-gui"}, true, Start::SelfTest},
      {{"--native"}, true, Start::Native},
      {{"--native", "books"}, true, Start::Native},
      {{"--test-actions", "x.txt"}, true, Start::Actions},
      {{"--test-actions"}, true, Start::CommandLine},
      {{"books"}, true, Start::Paths},
      {{"books", "a.xlsx"}, true, Start::Paths},
      {{"books"}, false, Start::CommandLine},
      {{"books", "missing"}, true, Start::CommandLine},
      {{"--no-export", "books"}, true, Start::CommandLine},
      {{"--batch", "books"}, true, Start::CommandLine},
  };
  for (const auto& c : cases)
    EXPECT_EQ(native_view::start_mode(c.args, exists, c.paths_open_window), c.want)
        << (c.args.empty() ? "(none)" : c.args.front()) << " " << c.args.size();
}
