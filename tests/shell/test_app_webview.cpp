// The desktop program against a scripted window: bridge answers, pages, start-up order and the
// start-up failure message. No display is needed.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "shell/app_webview.h"
#include "pipeline/rd_batch.h"
#include "pipeline/rd_cli.h"
#include "deduction/rd_form.h"
#include "review/rd_report.h"
#include "pipeline/rd_router.h"
#include "carry_years.h"
#include "test_support.h"
#include "util/failure.h"
#include "util/money.h"
#include "ingest/rd_io.h"

using level::Level;
namespace fs = std::filesystem;
using nlohmann::json;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Substring test used by most page and message checks; an empty needle is always found, because
// std::string::find of "" returns 0.
bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

// The vendor of these tests, with characters that must be escaped in a page. The settings are
// read once per process, so the file is put in place before any test runs.
const char* const VENDOR_NAME = "甲&乙<科技>";
// The start-up failure message ends with this number (checked in
// WindowThatCannotStartShowsTheFailureMessage), so these settings must reach app_webview::main
// through the environment set below.
const char* const VENDOR_PHONE = "400-000-1234";
// A global object, so its constructor runs during static initialisation, before gtest starts any
// test. It writes the settings file and points QUORVIX_SETTINGS and APPDATA at temporary places.
// Its destructor removes both at process exit.
struct SettingsFile {
  // The process id in the name keeps two test processes running at once from sharing or deleting
  // each other's settings file.
  fs::path file = fs::temp_directory_path() / ("quorvix-shell-settings-" + std::to_string(::getpid()) + ".json");
  // The file is written before QUORVIX_SETTINGS names it, so anything that reads the variable
  // finds a complete file.
  SettingsFile() {
    write_file(file, json{{"vendor_name", VENDOR_NAME}, {"vendor_phone", VENDOR_PHONE}}.dump());
    ::setenv("QUORVIX_SETTINGS", file.c_str(), 1);
    // The user's settings folder (rules, last folders) of this run stays here.
    ::setenv("APPDATA", appdata.c_str(), 1);
  }
  // The error_code overloads are used so that a file already gone at exit is ignored instead of
  // throwing from a static destructor.
  ~SettingsFile() {
    std::error_code ec;
    fs::remove(file, ec);
    fs::remove_all(appdata, ec);
  }
  // Declared after the constructor but still set before its body runs, since every default member
  // initialiser runs before the body; the body therefore sees a valid path.
  fs::path appdata = fs::temp_directory_path() / ("quorvix-shell-appdata-" + std::to_string(::getpid()));
} settings_file;

// Two R&D lines of one project and the year-end carry-over.
const char* const JOURNAL =
    "日期,凭证字,凭证号,摘要,科目编码,科目名称,借方金额,贷方金额,研发项目\n"
    "2024-03-25,记,1,计提3月研发人员工资,530101,研发支出-费用化支出-人员人工费用,50000.00,,\n"
    "2024-04-10,记,2,领用研发材料,530102,研发支出-费用化支出-直接投入费用,12345.67,,\n"
    "2024-12-31,记,3,结转研发支出,530101,研发支出-费用化支出-人员人工费用,,62345.67,\n";

using Answer = std::function<webview::Paths()>;
// A dialog answer that picks exactly one path; the path is captured by value, so the answer may
// outlive the caller's string.
Answer choose(const std::string& path) {
  return [path] { return webview::Paths{std::vector<std::string>{path}}; };
}
// A dialog answer with a disengaged Paths, which is what next() also returns for an unexpected
// dialog; the Api reports it as {"cancelled": true}.
Answer cancel() {
  return [] { return webview::Paths{}; };
}
// A dialog answer that throws when the dialog is opened, so tests can check that the Api turns a
// dialog failure into an "error" answer and does not let it escape.
Answer fail(const std::string& why) {
  return [why]() -> webview::Paths { throw std::runtime_error(why); };
}

// The window operations, with dialog answers given in advance.
struct FakeWindow : webview::Window {
  // Queued answers, consumed front first: folder_dialog takes from folder_answers and
  // open_files_dialog from file_answers. A test queues exactly the dialogs it expects.
  std::deque<Answer> folder_answers;
  std::deque<Answer> file_answers;
  // Every HTML document handed to load_html, in order; tests compare its size to know whether a
  // call showed a page at all.
  std::vector<std::string> pages;
  // Paths passed to open_folder; stays empty when the Api decides there is nothing to open.
  std::vector<std::string> opened;
  // Only the filters of the most recent file dialog are kept, since each call overwrites them.
  std::vector<webview::FileFilter> filters;
  // Counts every dialog of both kinds, including unexpected ones, so a test can prove that no
  // dialog was opened.
  int dialogs = 0;
  // Title and start folder of every dialog, in order.
  std::vector<std::pair<std::string, std::string>> asked;
  // Every script the Api ran in the page; progress and batch-row updates are searched for here
  // after the call returns.
  std::vector<std::string> scripts;

  void load_html(const std::string& html) override { pages.push_back(html); }
  // The title and start folder are recorded before the answer is taken, so `asked` stays in call
  // order across folder and file dialogs, even when the answer throws.
  webview::Paths folder_dialog(const std::string& title, const std::string& start) override {
    asked.emplace_back(title, start);
    return next(folder_answers);
  }
  webview::Paths open_files_dialog(const std::string& title, const std::vector<webview::FileFilter>& f,
                                   const std::string& start) override {
    asked.emplace_back(title, start);
    filters = f;
    return next(file_answers);
  }
  void run_script(const std::string& script) override { scripts.push_back(script); }
  void open_folder(const std::string& path) override { opened.push_back(path); }
  // Answers of the text prompt, in order; an empty list means no prompt was expected.
  std::deque<std::optional<std::string>> text_answers;
  // Every prompt text is recorded, expected or not, so tests can count prompts and inspect their
  // wording.
  std::vector<std::string> prompts;
  // Returns the next queued answer; with nothing queued it fails the test and returns nullopt,
  // which the Api treats as a cancelled prompt, so the test still finishes.
  std::optional<std::string> ask_text(const std::string&, const std::string& prompt, const std::string&) override {
    prompts.push_back(prompt);
    if (text_answers.empty()) {
      ADD_FAILURE() << "unexpected prompt: " << prompt;
      return std::nullopt;
    }
    // The answer is copied before pop_front, because popping destroys the element a reference
    // would point at.
    auto a = text_answers.front();
    text_answers.pop_front();
    return a;
  }

 private:
  // Shared by both dialog kinds. It counts the dialog, then runs the front Answer, so a throwing
  // answer throws from inside the dialog call just as a failing native dialog would. With no
  // answer queued it fails the test and returns a cancel.
  webview::Paths next(std::deque<Answer>& answers) {
    ++dialogs;
    if (answers.empty()) {
      ADD_FAILURE() << "unexpected dialog";
      return std::nullopt;
    }
    // The std::function is copied out before pop_front, so the callable still exists when it is
    // invoked.
    Answer a = answers.front();
    answers.pop_front();
    return a();
  }
};

// Stands in for the platform layer that app_webview::main drives: load, create_window, run and
// error_box. Each step leaves a trace that the Startup tests assert on: loads, spec, icons and
// boxes.
struct FakeBackend : webview::Backend {
  // Makes load() throw as a missing display would, for the self-test's failure path.
  bool load_fails = false;
  // run() throws this text when it is set; its two lines check how the failure message joins
  // lines.
  std::string run_failure;  // thrown by run() when not empty
  // Makes even the error box throw, to check that main still returns 1 when the failure cannot be
  // shown.
  bool box_fails = false;
  int loads = 0;
  // Stays empty until create_window is called, so has_value() tells whether main opened a window.
  std::optional<webview::WindowSpec> spec;
  // The single FakeWindow handed out by every create_window call; pages loaded through the bridge
  // therefore land here.
  FakeWindow win;
  std::vector<std::string> icons;
  std::vector<std::pair<std::string, std::string>> boxes;
  // Called from inside run(), while the "window" is open, so a test can call bridge methods in the
  // same state a page script would find.
  std::function<void(FakeBackend&)> while_running;

  void load() override {
    ++loads;
    if (load_fails) throw std::runtime_error("cannot open display");
  }
  webview::Window& create_window(webview::WindowSpec s) override {
    spec = std::move(s);
    return win;
  }
  // The icon is recorded before any throw, so `icons` shows that run() was reached even on the
  // failure path.
  void run(const std::string& icon) override {
    icons.push_back(icon);
    if (!run_failure.empty()) throw std::runtime_error(run_failure);
    if (while_running) while_running(*this);
  }
  void error_box(const std::string& title, const std::string& text) override {
    if (box_fails) throw std::runtime_error("no display for the box");
    boxes.emplace_back(title, text);
  }
  // Looks up a bridge method by name in the spec passed to create_window and calls its no-argument
  // fn. It is only meant for use after create_window, that is, from while_running.
  json call(const std::string& name) {
    for (const auto& m : spec->bridge)
      if (m.name == name) return m.fn();
    // An unknown name throws, so a renamed bridge method fails the test loudly and never passes by
    // returning null.
    throw std::logic_error("no method " + name);
  }
};

// An Api on a fake window, and a folder with the small journal.
struct Shell {
  // Declared before api, and api.window points at it; both live and die together inside Shell, so
  // the pointer is valid for the whole test.
  FakeWindow win;
  app_webview::Api api;
  TempDir books;
  TempDir settings;
  Shell() {
    api.window = &win;
    // Remembered folders go to a per-test temporary file, so one test's dialog start folders never
    // leak into another's.
    api.folders_file = (settings / "last_folders.json").string();
    // The journal gets a real voucher-journal file name, because the reading stage message checked
    // in the drop test names this file.
    write_file(books / "凭证序时簿.csv", JOURNAL);
  }
};

// Runs `f` with standard output captured.
template <class F>
std::string capture_out(F f) {
  // Swaps std::cout's buffer for a string buffer and restores the old one on both the normal and
  // the exception path. Restoring before rethrowing keeps std::cout from pointing at the destroyed
  // local buffer.
  std::ostringstream buf;
  auto* old = std::cout.rdbuf(buf.rdbuf());
  try {
    f();
  } catch (...) {
    std::cout.rdbuf(old);
    throw;
  }
  std::cout.rdbuf(old);
  return buf.str();
}

}  // namespace

// Cancel, dialog failure and an empty selection each give a fixed answer without analysing
// anything: no result is stored and no page is loaded.
TEST(Api, DialogsCancelledOrFailingAnswerWithoutAnalysis) {
  struct Case {
    const char* method;
    Answer answer;
    json expected;
  };
  const Case cases[] = {
      {"pick_folder", cancel(), json{{"cancelled", true}}},
      {"pick_folder", fail("no portal"), json{{"error", "打开文件夹对话框失败：no portal"}}},
      {"pick_files", cancel(), json{{"cancelled", true}}},
      {"pick_files", fail("no portal"), json{{"error", "打开文件对话框失败：no portal"}}},
      {"pick_files", [] { return webview::Paths{std::vector<std::string>{}}; }, json{{"cancelled", true}}},
  };
  // A fresh Shell per case, so a result or page from one case cannot hide a wrong answer in the
  // next.
  for (const auto& c : cases) {
    Shell s;
    std::string m = c.method;
    (m == "pick_folder" ? s.win.folder_answers : s.win.file_answers).push_back(c.answer);
    json got = m == "pick_folder" ? s.api.pick_folder() : s.api.pick_files();
    EXPECT_EQ(got, c.expected) << c.method;
    EXPECT_FALSE(s.api.result.has_value()) << c.method;
    EXPECT_TRUE(s.win.pages.empty()) << c.method;
  }
}

// A journal with month and day but no year makes the Api prompt for the year. "2023" is taken at
// once (1 prompt). "23" is refused and " 2022 " is then taken, spaces trimmed (2 prompts, date
// 2022-03-25). A cancelled prompt ends the import with an error (1 prompt).
TEST(Api, JournalWithoutYearAsksForItUntilValidAndReadsAgain) {
  // Month and day columns only, and no year in the table, the sheet or the file name.
  const char* const no_year =
      "月,日,凭证号,摘要,科目名称,借方金额,贷方金额\n"
      "3,25,记-1,计提3月研发人员工资,研发支出-人员人工费用,5000.00,\n";
  struct Case {
    std::vector<std::optional<std::string>> answers;
    // An empty date marks the cancelled case, which expects an error instead of a dated entry.
    std::string date;  // of the one entry afterwards
    size_t prompts;
  };
  const Case cases[] = {
      {{"2023"}, "2023-03-25", 1},
      {{"23", " 2022 "}, "2022-03-25", 2},
      {{std::nullopt}, "", 1},
  };
  // A fresh window and Api without a folders_file, so remembered folders fall back to the APPDATA
  // folder set by settings_file.
  for (const Case& c : cases) {
    FakeWindow win;
    app_webview::Api api;
    api.window = &win;
    TempDir books;
    write_file(books / "凭证明细.csv", no_year);
    win.folder_answers.push_back(choose(books.str()));
    for (const auto& a : c.answers) win.text_answers.push_back(a);
    json got = api.pick_folder();
    EXPECT_EQ(win.prompts.size(), c.prompts);
    if (c.date.empty()) {
      // Cancelled: no report, no result to export, the home page says why in the window's words.
      ASSERT_TRUE(got.contains("error")) << got;
      const std::string said = got["error"].get<std::string>();
      // rfind(text, 0) == 0 is a starts-with test: the error must begin with this sentence, and
      // more may follow.
      EXPECT_EQ(said.rfind("无法确定账套所属年度：「凭证明细.csv:凭证明细.csv」的日期只有月、日两列", 0), 0u) << said;
      // The home page must not speak of command-line options: no "--" and no mention of the
      // command line.
      EXPECT_EQ(said.find("--"), std::string::npos) << said;
      EXPECT_EQ(said.find("命令行"), std::string::npos) << said;
      EXPECT_FALSE(api.result.has_value());
      EXPECT_TRUE(win.pages.empty());
      // With the import cancelled there is nothing to export, and export_files refuses before
      // opening any dialog.
      EXPECT_EQ(api.export_files(), (json{{"error", "还没有导入数据"}}));
      continue;
    }
    EXPECT_EQ(got, (json{{"ok", true}}));
    ASSERT_TRUE(api.result.has_value());
    ASSERT_EQ(api.result->rows.size(), 1u);
    EXPECT_EQ(api.result->rows[0]->date, c.date);
    EXPECT_FALSE(api.result->year_unknown);
    // The resolved year is the first four characters of the entry date, e.g. "2022-03-25" gives
    // "2022".
    EXPECT_EQ(api.result->year, c.date.substr(0, 4));
    // The question itself speaks of the books, never of command-line options.
    for (const auto& p : win.prompts) EXPECT_EQ(p.find("--"), std::string::npos) << p;
  }
  // A journal with its dates never asks.
  Shell s;
  s.win.folder_answers.push_back(choose(s.books.str()));
  s.api.pick_folder();
  EXPECT_TRUE(s.win.prompts.empty());
}

// The file dialog gets exactly two filters: the table formats first, then every file.
TEST(Api, FileDialogOffersTablesFirstThenEverything) {
  Shell s;
  s.win.file_answers.push_back(cancel());
  s.api.pick_files();
  ASSERT_EQ(s.win.filters.size(), 2u);
  EXPECT_EQ(s.win.filters[0].label, "账套文件 (*.xls;*.xlsx;*.xlsm;*.csv;*.txt)");
  // Every extension the readers take, .txt exports included.
  for (const char* p : {"*.xls", "*.xlsx", "*.xlsm", "*.csv", "*.txt", "*.XLSX", "*.CSV", "*.TXT"}) {
    const auto& pats = s.win.filters[0].patterns;
    EXPECT_NE(std::find(pats.begin(), pats.end(), p), pats.end()) << p;
  }
  EXPECT_EQ(s.win.filters[1].label, "所有文件 (*.*)");
  EXPECT_EQ(s.win.filters[1].patterns, std::vector<std::string>{"*"});
}

// A folder without vouchers still stores its (empty) result, but answers with no_entry_text of
// that result and stays on the home page, so no page is loaded.
TEST(Api, FolderWithoutVouchersKeepsTheEmptyResultAndStaysHome) {
  Shell s;
  TempDir empty;
  s.win.folder_answers.push_back(choose(empty.str()));
  json got = s.api.pick_folder();
  ASSERT_TRUE(s.api.result.has_value());
  EXPECT_TRUE(s.api.result->rows.empty());
  ASSERT_TRUE(got.contains("error")) << got;
  EXPECT_EQ(got["error"], app_webview::no_entry_text(*s.api.result));
  EXPECT_FALSE(got["error"].get<std::string>().empty());
  EXPECT_TRUE(s.win.pages.empty());
}

// no_entry_text takes the text of the first Red warning in list order: a Yellow before it is
// skipped, and of two Reds the first wins. With no Red at all, including an empty list, the fixed
// fallback sentence is returned.
TEST(Api, NoEntryTextIsTheFirstRedWarningElseTheFallback) {
  struct Case {
    std::vector<rd_result::Warning> warnings;
    const char* expected;
  };
  const Case cases[] = {
      {{{Level::Yellow, "黄"}, {Level::Red, "红一"}, {Level::Red, "红二"}}, "红一"},
      {{{Level::Info, "提示"}, {Level::Green, "机会"}}, "没有读到可用的凭证明细。"},
      {{}, "没有读到可用的凭证明细。"},
  };
  // A bare Result with only warnings set, so the text depends on nothing but the warnings.
  for (const auto& c : cases) {
    rd_result::Result r;
    r.warnings = c.warnings;
    EXPECT_EQ(app_webview::no_entry_text(r), c.expected);
  }
}

// One session through the bridge methods: analyse a folder, show the report, export the package,
// open its folder, then go home without losing anything.
TEST(Api, AnalysisShowsTheReportThenExportsAndOpensTheFolder) {
  Shell s;
  s.win.folder_answers.push_back(choose(s.books.str()));
  ASSERT_EQ(s.api.pick_folder(), json({{"ok", true}}));
  ASSERT_TRUE(s.api.result.has_value());
  EXPECT_FALSE(s.api.result->rows.empty());
  ASSERT_EQ(s.win.pages.size(), 1u);
  const std::string& page = s.win.pages[0];
  EXPECT_EQ(page, app_webview::report_page(*s.api.result));
  // 6 is the length of "<body>", so the bar's div must start right after the first body tag, with
  // nothing in between.
  EXPECT_EQ(page.find("<body>") + 6, page.find("<div id=\"_bar\"")) << "the bar must follow <body> directly";

  TempDir out;
  s.win.folder_answers.push_back(choose(out.str()));
  json got = s.api.export_files();
  // The package folder is created inside the chosen folder and named from the result's year by
  // rd_router::package_dir_name.
  fs::path dir = out.path() / rd_router::package_dir_name(s.api.result->year);
  ASSERT_TRUE(got.contains("count")) << got;
  EXPECT_EQ(got["dir"], dir.string());
  EXPECT_EQ(s.api.last_dir, dir.string());
  size_t files = 0;
  // Counts regular files at every depth; the count the page reports must equal what is really on
  // disk.
  for (const auto& e : fs::recursive_directory_iterator(dir)) files += e.is_regular_file();
  EXPECT_GT(files, 0u);
  EXPECT_EQ(got["count"].get<size_t>(), files);

  EXPECT_EQ(s.api.open_dir(), json({{"ok", true}}));
  EXPECT_EQ(s.win.opened, std::vector<std::string>{dir.string()});

  // The folder gone: nothing opens, the answer stays ok.
  fs::remove_all(dir);
  EXPECT_EQ(s.api.open_dir(), json({{"ok", true}}));
  EXPECT_EQ(s.win.opened.size(), 1u);

  // Home keeps the result and the last export folder.
  EXPECT_EQ(s.api.go_home(), json({{"ok", true}}));
  EXPECT_EQ(s.win.pages.back(), app_webview::home_page());
  EXPECT_TRUE(s.api.result.has_value());
  EXPECT_EQ(s.api.last_dir, dir.string());
}

// Exports that are refused, cancelled or failing never change last_dir, and before any analysis no
// dialog is opened at all.
TEST(Api, ExportRefusalsAndFailuresLeaveTheLastFolderAlone) {
  Shell s;
  EXPECT_EQ(s.api.export_files(), json({{"error", "还没有导入数据"}}));
  EXPECT_EQ(s.win.dialogs, 0) << "no dialog before there is data";
  EXPECT_EQ(s.api.open_dir(), json({{"ok", true}}));
  EXPECT_TRUE(s.win.opened.empty());

  s.win.folder_answers.push_back(choose(s.books.str()));
  ASSERT_EQ(s.api.pick_folder(), json({{"ok", true}}));
  // A sentinel value, so a later overwrite by a cancelled or failed export would be seen.
  s.api.last_dir = "earlier";

  s.win.folder_answers.push_back(cancel());
  EXPECT_EQ(s.api.export_files(), json({{"cancelled", true}}));
  s.win.folder_answers.push_back(fail("no portal"));
  EXPECT_EQ(s.api.export_files(), json({{"error", "选择导出位置失败：no portal"}}));

  // A plain file where the folder should go: the package folder cannot be made.
  TempDir out;
  write_file(out / "not-a-folder", "x");
  s.win.folder_answers.push_back(choose((out / "not-a-folder").string()));
  json got = s.api.export_files();
  ASSERT_TRUE(got.contains("error")) << got;
  // In Chinese with the path; the library's own text only as the smaller detail.
  EXPECT_EQ(got["error"], "导出失败：「" + (out / "not-a-folder").string() + "」不是文件夹") << got;
  ASSERT_TRUE(got.contains("detail")) << got;
  EXPECT_FALSE(got["detail"].get<std::string>().empty());
  EXPECT_EQ(s.api.last_dir, "earlier");
}

// Each dialog's title and start folder. The first import opens with no start folder; after books
// is chosen, later imports and the file dialog start there. The first export also starts at books
// because no export folder is remembered yet; after out is chosen for the first export, the next
// one starts at out. Cancels never move a start folder.
TEST(Api, DialogsHaveTheirTitlesAndOpenWhereTheLastOneChose) {
  TempDir out;
  std::string folders;
  {
    Shell s;
    // The folders file lives in `out`, outside the Shell's own temporary settings folder, so it
    // survives the Shell's scope for the second half of the test.
    folders = s.api.folders_file = (out / "last_folders.json").string();
    // The queue order matches the calls below: import (books), import (cancel), export (out),
    // export (cancel); the file dialog gets a single cancel.
    s.win.folder_answers = {choose(s.books.str()), cancel(), choose(out.str()), cancel()};
    s.win.file_answers = {cancel()};
    ASSERT_EQ(s.api.pick_folder(), json({{"ok", true}}));
    s.api.pick_folder();
    s.api.pick_files();
    ASSERT_TRUE(s.api.export_files().contains("count"));
    s.api.export_files();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"选择账套文件夹", ""},           {"选择账套文件夹", s.books.str()}, {"选择账套文件", s.books.str()},
        {"选择导出位置", s.books.str()},  {"选择导出位置", out.str()},  // first beside the books
    };
    EXPECT_EQ(s.win.asked, expected);
  }
  // Kept in the settings folder: the next start opens there too.
  FakeWindow win;
  app_webview::Api api;
  api.window = &win;
  api.folders_file = folders;
  win.folder_answers = {cancel()};
  api.pick_folder();
  ASSERT_EQ(win.asked.size(), 1u);
  EXPECT_NE(win.asked[0].second, "");
  // last_folder reads one key of the file; an unknown key and a missing file both give "".
  EXPECT_EQ(app_webview::last_folder(folders, "export"), out.str());
  EXPECT_EQ(app_webview::last_folder(folders, "nothing"), "");
  EXPECT_EQ(app_webview::last_folder((out / "missing.json").string(), "import"), "");
}

// Dropping paths goes through the with_args bridge method, whose argument array holds the list of
// dropped paths. While the analysis runs, each stage is sent to the page as a script.
TEST(Api, DropAnalysesThePathsAndShowsEachStage) {
  Shell s;
  webview::Bridge b = s.api.bridge();
  const auto drop = std::find_if(b.begin(), b.end(), [](const webview::Method& m) { return m.name == "drop_paths"; });
  ASSERT_NE(drop, b.end());
  ASSERT_TRUE(drop->with_args);
  // Nothing usable dropped: the hint to use the buttons, and no analysis.
  for (const json& args : {json::array(), json::array({json::array()}), json::array({"x"}), json::array({json::array({1, ""})})})
    EXPECT_EQ(drop->with_args(args), json({{"error", app_webview::DROP_HINT}})) << args;
  EXPECT_FALSE(s.api.result.has_value());

  EXPECT_EQ(drop->with_args(json::array({json::array({s.books.str()})})), json({{"ok", true}}));
  ASSERT_EQ(s.win.pages.size(), 1u);
  EXPECT_EQ(s.win.pages[0], app_webview::report_page(*s.api.result));
  // The stages the command line shows on a terminal reach the page's status while it runs.
  for (const char* stage : {"识别表格 …", "归集分类 …", "风险体检 …"}) {
    const std::string call = "window.quorvixProgress(" + json(stage).dump(-1, ' ', true) + ")";
    EXPECT_TRUE(std::any_of(s.win.scripts.begin(), s.win.scripts.end(),
                            [&](const std::string& js) { return contains(js, call); }))
        << stage;
  }
  // The reading stage names the journal file and a row count; this exact text must reach the page
  // as a script.
  EXPECT_TRUE(std::any_of(s.win.scripts.begin(), s.win.scripts.end(),
                          [](const std::string& js) { return contains(js, json("读取 凭证序时簿.csv … 0 行").dump(-1, ' ', true)); }));
}

// A second analysis replaces the first result even when it finds nothing: the missing file gives
// an error and an empty result, not the old report.
TEST(Api, ANewAnalysisReplacesTheResultWhateverItFinds) {
  Shell s;
  s.win.folder_answers.push_back(choose(s.books.str()));
  ASSERT_EQ(s.api.pick_folder(), json({{"ok", true}}));
  TempDir empty;
  s.win.file_answers.push_back(choose((empty / "missing.xlsx").string()));
  json got = s.api.pick_files();
  EXPECT_TRUE(got.contains("error")) << got;
  ASSERT_TRUE(s.api.result.has_value());
  EXPECT_TRUE(s.api.result->rows.empty());
}

// The bridge lists its methods in the order of app_webview::METHODS, and each method has exactly
// one callable: fn for a method without arguments, with_args for a method that takes the page's
// arguments.
TEST(Api, BridgeOffersItsMethodsInOrder) {
  Shell s;
  webview::Bridge b = s.api.bridge();
  ASSERT_EQ(b.size(), app_webview::METHODS.size());
  for (size_t i = 0; i < b.size(); ++i) EXPECT_EQ(b[i].name, app_webview::METHODS[i]);
  // Index 2 is go_home; calling it through the bridge must load a page into this Shell's window.
  EXPECT_EQ(b[2].fn(), json({{"ok", true}}));  // go_home reaches this Api's window
  EXPECT_EQ(s.win.pages.size(), 1u);
  // Index 3 is export_files; with nothing analysed it refuses.
  EXPECT_EQ(b[3].fn(), json({{"error", "还没有导入数据"}}));
  // Methods that take what the page passes, and only those.
  for (const auto& m : b) {
    const bool args = m.name == "drop_paths" || m.name == "save_decisions" || m.name == "open_client" || m.name == "set_period";
    EXPECT_EQ(static_cast<bool>(m.with_args), args) << m.name;
    EXPECT_EQ(static_cast<bool>(m.fn), !args) << m.name;
  }
  // Index 9 is show_rollup; with no batch run yet it refuses.
  EXPECT_EQ(b[9].fn(), json({{"error", "还没有批量处理过客户"}}));  // show_rollup
}

// Last year's package chosen on the home page is read by the analysis of this year's books: the
// capitalised project finishing in June forms its asset, and the report shows the carry block.
TEST(Api, PreviousPackageChosenOnTheHomePageIsCarriedIntoTheAnalysis) {
  // Two years of books from carry_years. Year one is analysed and exported directly, so that its
  // package can serve as last year's package for year two.
  Shell s;
  TempDir t;
  carry_years::year1(t / "books2023");
  carry_years::year2(t / "books2024");
  rd_result::Result y1 = rd_router::analyze({(t / "books2023").string()});
  rd_router::export_package(y1, (t / "pkg2023").string());

  // The first pick is cancelled and leaves `previous` empty; the second chooses the year-one
  // package, and the answer's message names it.
  s.win.folder_answers = {cancel(), choose((t / "pkg2023").string())};
  EXPECT_EQ(s.api.pick_previous(), json({{"cancelled", true}}));
  EXPECT_TRUE(s.api.previous.empty());
  const json chosen = s.api.pick_previous();
  EXPECT_EQ(chosen.value("ok", false), true);
  EXPECT_NE(chosen.value("message", "").find("pkg2023"), std::string::npos);
  EXPECT_EQ(s.win.asked.back().first, app_webview::PREVIOUS_TITLE);

  s.win.folder_answers = {choose((t / "books2024").string())};
  // The year-two analysis must have read the chosen package: the result carries a previous-year
  // block, form cells 42 and 43 hold the expected carried figures, and the page shows the carry
  // section with its total.
  ASSERT_EQ(s.api.pick_folder(), json({{"ok", true}}));
  ASSERT_TRUE(s.api.result && s.api.result->carry && s.api.result->carry->prev);
  EXPECT_DOUBLE_EQ(s.api.result->form->v(42), 160000.00);
  EXPECT_DOUBLE_EQ(s.api.result->form->v(43), 21825.93);
  ASSERT_FALSE(s.win.pages.empty());
  EXPECT_NE(s.win.pages.back().find("上年结转"), std::string::npos);
  EXPECT_NE(s.win.pages.back().find("436,518.52"), std::string::npos);
}

// Decisions on lines to confirm are saved beside the books, change the total, stay visible so they
// can be taken back, and are read again by a later Api on the same folder.
TEST(Api, SavedDecisionsAreKeptBesideTheBooksAndTheReportShowsThem) {
  FakeWindow win;
  app_webview::Api api;
  api.window = &win;
  TempDir books, appdata;
  // APPDATA points at a fresh folder, so rules and folders saved by other tests cannot change how
  // these lines are classified.
  setenv("APPDATA", appdata.str().c_str(), 1);
  // Row 3 (杂项开支 1,000.00) fits no category; row 4 is on the books but no R&D spending.
  write_file(books / "凭证.csv",
             "日期,凭证号,摘要,科目名称,借方金额,贷方金额,研发项目\n"
             "2024-03-25,记-1,计提研发人员工资,研发支出-人员人工费用,50000.00,,\n"
             "2024-04-10,记-2,杂项开支 2024-04,研发支出,1000.00,,\n"
             "2024-04-11,记-3,员工聚餐,研发支出-其他相关费用,300.00,,\n");
  win.folder_answers.push_back(choose(books.str()));
  ASSERT_EQ(api.pick_folder(), (json{{"ok", true}}));
  // The header is row 1, so row 2 is the salary, row 3 the unclassified 1,000 and row 4 the 300
  // dinner. Before any decision the total is 50,000 + 300 = 50,300; the unclassified row is left
  // out.
  ASSERT_EQ(api.result->total_amount(), 50300.0);
  json form = app_webview::todo_form_data(*api.result);
  // Only row 3 is to confirm; its proposed keyword comes from proposed_keyword on its summary, and
  // the form offers nine categories.
  ASSERT_EQ(form["lines"].size(), 1u);
  EXPECT_EQ(form["lines"][0]["row"], 3);
  EXPECT_EQ(form["lines"][0]["keyword"], "杂项开支");
  EXPECT_EQ(form["cats"].size(), 9u);
  EXPECT_NE(win.pages.back().find("id=\"_todo_data\""), std::string::npos);

  // The identity of a journal line as the page sends it: file, sheet, row, amount and summary. For
  // a CSV the sheet name equals the file name.
  auto line = [](int row, double amount, const std::string& summary) {
    return json{{"file", "凭证.csv"}, {"sheet", "凭证.csv"}, {"row", row}, {"amount", amount}, {"summary", summary}};
  };
  json material = line(3, 1000, "杂项开支 2024-04");
  material["category"] = "material";
  material["amount_tax"] = 800;
  json out = line(4, 300, "员工聚餐");
  out["category"] = "不属于研发费用";
  // save_decisions takes [decisions, scroll position]. The 640 comes back in the new page as
  // window.scrollTo(0,640), so the page reopens where the user was.
  ASSERT_EQ(api.save_decisions(json::array({json::array({material, out}), 640})), (json{{"ok", true}}));
  // 50,000 + 800 (tax-law amount of the settled line); the dinner left the collection.
  EXPECT_EQ(api.result->total_amount(), 50800.0);
  EXPECT_EQ(api.result->excluded.size(), 1u);
  EXPECT_TRUE(fs::exists(books / "quorvix-decisions.json"));
  EXPECT_NE(win.pages.back().find("window.scrollTo(0,640)"), std::string::npos);
  EXPECT_NE(win.pages.back().find("已确认：类别 直接投入费用；税法金额 800.00"), std::string::npos);
  // Settled lines stay on the form, so that they can be taken back.
  form = app_webview::todo_form_data(*api.result);
  ASSERT_EQ(form["lines"].size(), 2u);
  EXPECT_EQ(form["lines"][0]["decided"], true);
  EXPECT_EQ(form["lines"][1]["cat"], "不属于研发费用");

  // Taken back: the line is to confirm again, and a new window on the folder agrees.
  ASSERT_EQ(api.save_decisions(json::array({json::array({line(3, 1000, "杂项开支 2024-04")})})), (json{{"ok", true}}));
  EXPECT_EQ(api.result->total_amount(), 50000.0);
  // A second Api on the same folder must read the decisions file and agree: total 50,000 and one
  // excluded line.
  FakeWindow win2;
  app_webview::Api again;
  again.window = &win2;
  win2.folder_answers.push_back(choose(books.str()));
  ASSERT_EQ(again.pick_folder(), (json{{"ok", true}}));
  EXPECT_EQ(again.result->total_amount(), 50000.0);
  EXPECT_EQ(again.result->excluded.size(), 1u);

  // Nothing analysed yet, or nothing sent: an error, no file touched.
  app_webview::Api fresh;
  fresh.window = &win;
  EXPECT_TRUE(fresh.save_decisions(json::array({json::array()})).contains("error"));
  EXPECT_TRUE(api.save_decisions(json::array()).contains("error"));
}

namespace {

// A parent folder of two clients, in this order: 一号客户 holds the demo books, 二号客户 no table.
struct Clients {
  // Copies the demo books from the source tree into the first client's folder and leaves the
  // second client's folder empty.
  TempDir parent;
  Clients() {
    fs::copy(fs::path(QUORVIX_SOURCE_DIR) / "examples" / "demo-books", parent / "一号客户", fs::copy_options::recursive);
    fs::create_directories(parent / "二号客户");
  }
};

// The records a batch run sent to the home page's client list, in order.
std::vector<json> batch_calls(const std::vector<std::string>& scripts) {
  static const std::string call = "window.quorvixBatch(";
  std::vector<json> out;
  for (const auto& js : scripts) {
    const size_t at = js.find(call);
    if (at == std::string::npos) continue;
    const size_t from = at + call.size();
    out.push_back(json::parse(js.substr(from, js.rfind(");") - from)));
  }
  return out;
}

}  // namespace

// A batch run over a parent folder gives each client its outcome as the command line would, writes
// the roll-up files in the parent, shows the roll-up page, and reports progress per client.
TEST(Batch, ParentRunsEveryClientAsTheCommandLineDoesAndShowsTheRollup) {
  Clients c;
  Shell s;
  s.win.folder_answers.push_back(choose(c.parent.str()));
  ASSERT_EQ(s.api.pick_batch(), json({{"ok", true}}));
  ASSERT_EQ(s.win.asked.size(), 1u);
  // The batch dialog has its own title and, with nothing remembered, no start folder.
  EXPECT_EQ(s.win.asked[0], std::make_pair(std::string("选择客户所在的上级文件夹"), std::string()));

  ASSERT_TRUE(s.api.batch.has_value());
  const rd_batch::Batch& b = *s.api.batch;
  ASSERT_EQ(b.clients.size(), 2u);
  const rd_batch::Client& first = b.clients[0];
  EXPECT_EQ(first.name, "一号客户");
  EXPECT_EQ(first.status, rd_batch::Status::Exported) << first.error;
  // Each package beside its client's books, the roll-up in the parent: the command line's defaults.
  EXPECT_EQ(first.package, (c.parent / "一号客户" / rd_router::package_dir_name(first.year)).string());
  ASSERT_FALSE(first.report.empty());
  EXPECT_TRUE(fs::is_regular_file(first.report));
  EXPECT_EQ(b.clients[1].name, "二号客户");
  EXPECT_EQ(b.clients[1].status, rd_batch::Status::NoTables);
  EXPECT_TRUE(b.clients[1].report.empty());
  // Two roll-up files, xlsx and html, both named for today's date, directly in the parent folder.
  EXPECT_EQ(b.rollup, (std::vector<std::string>{(c.parent / rd_batch::rollup_name(rd_batch::today(), ".xlsx")).string(),
                                                  (c.parent / rd_batch::rollup_name(rd_batch::today(), ".html")).string()}));
  for (const auto& f : b.rollup) EXPECT_TRUE(fs::is_regular_file(f)) << f;

  // The window shows the roll-up: the written page's table, under the window's bar.
  ASSERT_EQ(s.win.pages.size(), 1u);
  const std::string& page = s.win.pages[0];
  EXPECT_EQ(page, app_webview::rollup_page(b));
  EXPECT_EQ(page.find("<body>") + 6, page.find("<div id=\"_bar\"")) << "the bar must follow <body> directly";
  // The table in the window's page must be the very table written to the roll-up HTML file.
  const std::string written = test_support::read_file(b.rollup[1]);
  const size_t table = written.find("<table id=\"rollup\">");
  ASSERT_NE(table, std::string::npos);
  EXPECT_TRUE(contains(page, written.substr(table, written.find("</table>") - table)));
  for (const char* n : {">一号客户</a>", ">二号客户<", ">已导出<", ">无可读表格<", "← 返回首页", "打开上级文件夹",
                        "客户汇总已存到上级文件夹：客户汇总_"})
    EXPECT_TRUE(contains(page, n)) << n;
  EXPECT_FALSE(contains(page, ">二号客户</a>")) << "a client without report is no link";

  // One row per client as it starts, the stages beneath, and every client done by the end.
  const std::vector<json> calls = batch_calls(s.win.scripts);
  std::vector<std::string> labels;
  std::map<int, int> started, done;
  std::set<std::string> stages_of_first;
  for (const json& j : calls) {
    if (j.contains("label")) {
      labels.push_back(j["label"].get<std::string>());
      EXPECT_EQ(j["n"], 2);
      // operator[] creates the counter at 0 and post-increment returns the old value, so this
      // passes only the first time index k is labelled.
      EXPECT_EQ(started[j["k"].get<int>()]++, 0) << "started twice: " << j;
    }
    if (j.contains("stage")) {
      const int k = j["k"];
      EXPECT_EQ(started.count(k), 1u) << "stage before its client started: " << j;
      EXPECT_EQ(done.count(k), 0u) << "stage after its client was done: " << j;
      if (k == 1) stages_of_first.insert(j["stage"].get<std::string>());
    }
    for (const json& k : j.value("done", json::array())) {
      EXPECT_EQ(started.count(k.get<int>()), 1u) << "done before it started: " << j;
      EXPECT_EQ(done[k.get<int>()]++, 0) << "done twice: " << j;
    }
  }
  // Sorted before comparing, so the check holds whatever order the clients started in.
  std::sort(labels.begin(), labels.end());
  EXPECT_EQ(labels, (std::vector<std::string>{"客户 1/2：一号客户", "客户 2/2：二号客户"}));
  EXPECT_EQ(done, (std::map<int, int>{{1, 1}, {2, 1}}));
  for (const char* stage : {"识别表格 …", "归集分类 …", "风险体检 …"})
    EXPECT_EQ(stages_of_first.count(stage), 1u) << stage;
  // The row label as the page gets it.
  EXPECT_TRUE(std::any_of(s.win.scripts.begin(), s.win.scripts.end(), [](const std::string& js) {
    return contains(js, json("客户 1/2：一号客户").dump(-1, ' ', true));
  }));
}

// open_client re-analyses one batch client and shows its report with a client bar. show_rollup
// rebuilds the kept roll-up page, and open_parent opens the parent folder.
TEST(Batch, ClientReportOpensInTheWindowAndLeadsBackToTheRollup) {
  Clients c;
  Shell s;
  // Before any batch: nothing to open or show, no folder opened.
  EXPECT_EQ(s.api.open_client(json::array({0})), json({{"error", "还没有批量处理过客户"}}));
  EXPECT_EQ(s.api.show_rollup(), json({{"error", "还没有批量处理过客户"}}));
  EXPECT_EQ(s.api.open_parent(), json({{"ok", true}}));
  EXPECT_TRUE(s.win.opened.empty());

  s.win.folder_answers.push_back(choose(c.parent.str()));
  ASSERT_EQ(s.api.pick_batch(), json({{"ok", true}}));
  const std::string rollup = s.win.pages.back();
  // A copy, not a reference, because the batch's client list can be updated by later calls.
  const rd_batch::Client first = s.api.batch->clients[0];

  ASSERT_EQ(s.api.open_client(json::array({0})), json({{"ok", true}}));
  ASSERT_EQ(s.win.pages.size(), 2u);
  const std::string& page = s.win.pages[1];
  // The client analysed again: its report with the client bar right after its <body>, and the
  // to-confirm form of a single run's report.
  ASSERT_TRUE(s.api.result.has_value());
  EXPECT_EQ(s.api.client, std::optional<size_t>(0));
  EXPECT_EQ(page.find("<body>") + 6, page.find("<div id=\"_bar\""));
  EXPECT_EQ(page, app_webview::client_report_page(*s.api.result, "一号客户"));
  // No export button: a batch client's package is made only by the batch run.
  EXPECT_EQ(page.find("id=\"_eb\""), std::string::npos) << "a client's package is made by the batch, not the export button";
  for (const char* n : {"← 返回客户汇总", "show_rollup", "返回首页", "客户：一号客户"})
    EXPECT_TRUE(contains(page, n)) << n;

  // Back: the same roll-up page as after the run, from the kept batch.
  EXPECT_EQ(s.api.show_rollup(), json({{"ok", true}}));
  EXPECT_EQ(s.win.pages.back(), rollup);
  EXPECT_EQ(s.api.open_parent(), json({{"ok", true}}));
  EXPECT_EQ(s.win.opened, std::vector<std::string>{c.parent.str()});

  // No report, no such client, no index: an error and no page.
  const size_t shown = s.win.pages.size();
  EXPECT_EQ(s.api.open_client(json::array({1})),
            json({{"error", "「二号客户」没有归集报告：无可读表格，文件夹是空的：" + (c.parent / "二号客户").string()}}));
  // Cases: an index past the end, a negative index, an index sent as a string, no arguments, and
  // an object instead of an array. Each is refused.
  for (const json& args : {json::array({2}), json::array({-1}), json::array({"0"}), json::array(), json::object()})
    EXPECT_TRUE(s.api.open_client(args).contains("error")) << args;
  // The books and the report moved away since the run.
  fs::remove_all(c.parent / "一号客户");
  json gone = s.api.open_client(json::array({0}));
  EXPECT_TRUE(contains(gone.value("error", ""), "读不到「" + first.report + "」")) << gone;
  EXPECT_EQ(s.win.pages.size(), shown);

  // Home keeps the batch: its roll-up can still be shown.
  EXPECT_EQ(s.api.go_home(), json({{"ok", true}}));
  EXPECT_EQ(s.api.show_rollup(), json({{"ok", true}}));
  EXPECT_EQ(s.win.pages.back(), rollup);
}

// A client's open line settled on its report page: the decision is kept with its books, the
// client runs again as the batch ran it, and its roll-up row, on the page and in the files, says so.
TEST(Batch, AClientSettledFromItsReportUpdatesItsPackageAndRollupRow) {
  TempDir parent, appdata;
  setenv("APPDATA", appdata.str().c_str(), 1);
  write_file(parent / "甲公司" / "凭证.csv",
             "日期,凭证号,摘要,科目名称,借方金额,贷方金额,研发项目\n"
             "2024-03-25,记-1,计提研发人员工资,研发支出-人员人工费用,50000.00,,\n"
             "2024-04-10,记-2,杂项开支,研发支出,1000.00,,\n");
  write_file(parent / "乙公司" / "凭证.csv", JOURNAL);
  Shell s;
  s.win.folder_answers.push_back(choose(parent.str()));
  ASSERT_EQ(s.api.pick_batch(), json({{"ok", true}}));
  // The test depends on 甲公司 being at index 1 and 乙公司 at index 0.
  ASSERT_EQ(s.api.batch->clients[1].name, "甲公司");
  EXPECT_EQ(s.api.batch->clients[1].to_confirm, 1);
  // row40 before settling; the line carries no tax amount, so settling it as material adds its
  // full 1,000.
  const double row40 = s.api.batch->clients[1].row40;
  const rd_batch::Client other = s.api.batch->clients[0];

  ASSERT_EQ(s.api.open_client(json::array({1})), json({{"ok", true}}));
  EXPECT_TRUE(contains(s.win.pages.back(), "id=\"_todo_data\""));
  json line{{"file", "凭证.csv"}, {"sheet", "凭证.csv"}, {"row", 3}, {"amount", 1000}, {"summary", "杂项开支"},
            {"category", "material"}};
  ASSERT_EQ(s.api.save_decisions(json::array({json::array({line}), 120})), json({{"ok", true}}));

  // A reference into the batch, read after save_decisions has updated that client in place.
  const rd_batch::Client& settled = s.api.batch->clients[1];
  EXPECT_EQ(settled.name, "甲公司");
  EXPECT_EQ(settled.status, rd_batch::Status::Exported);
  EXPECT_EQ(settled.to_confirm, 0);
  EXPECT_EQ(settled.row40, row40 + 1000);
  // The other client's figure must stay exactly as before; only the settled client is run again.
  EXPECT_EQ(s.api.batch->clients[0].row40, other.row40);  // the other client is left as it was
  EXPECT_TRUE(fs::exists(parent / "甲公司" / "quorvix-decisions.json"));
  // The client's page again, with the line settled and the bar saying what happened.
  const std::string& page = s.win.pages.back();
  EXPECT_TRUE(contains(page, "客户：甲公司")) << "client bar";
  EXPECT_TRUE(contains(page, "客户汇总已更新"));
  EXPECT_TRUE(contains(page, "window.scrollTo(0,120)"));
  EXPECT_TRUE(contains(page, "已确认：类别 直接投入费用"));
  // The roll-up workbook on disk holds the new row.
  auto sheets = rd_io::read_file((parent / rd_batch::rollup_name(rd_batch::today(), ".xlsx")).string());
  ASSERT_EQ(sheets.size(), 1u);
  bool found = false;
  for (const auto& row : sheets[0].rows)
    if (!row.empty() && row[0].is_text() && row[0].as_text() == "甲公司") {
      found = true;
      EXPECT_EQ(rd_io::num(row[3]), row40 + 1000);
      EXPECT_EQ(rd_io::num(row[9]), 0.0);
    }
  EXPECT_TRUE(found);
  // Back on the roll-up page the row shows the same.
  ASSERT_EQ(s.api.show_rollup(), json({{"ok", true}}));
  // Leaving for the roll-up clears the current client, so later decisions do not go to that
  // client.
  EXPECT_FALSE(s.api.client.has_value());
  EXPECT_TRUE(contains(s.win.pages.back(), money::fmt(row40 + 1000)));
}

// A cancelled, failing, missing or subfolder-less parent leaves no batch, no page and no batch
// progress script. The folder holding only a journal counts as "no subfolders".
TEST(Batch, CancelledUnreadableOrEmptyParentStaysHome) {
  TempDir empty;
  write_file(empty / "凭证.csv", JOURNAL);  // one client's books chosen by mistake: no subfolder
  struct Case {
    Answer answer;
    json expected;
  };
  const std::string missing = (empty / "不存在").string();
  const Case cases[] = {
      {cancel(), json{{"cancelled", true}}},
      {[] { return webview::Paths{std::vector<std::string>{}}; }, json{{"cancelled", true}}},
      {fail("no portal"), json{{"error", "打开文件夹对话框失败：no portal"}}},
      {choose(missing), json{{"error", "无法批量处理：「" + missing + "」不是文件夹"}}},
      {choose(empty.str()), json{{"error", "「" + empty.str() + "」里没有子文件夹。批量处理时每个客户的账套各放一个子文件夹，"
                                                  "再选它们所在的上级文件夹。"}}},
  };
  for (const auto& c : cases) {
    Shell s;
    s.win.folder_answers.push_back(c.answer);
    EXPECT_EQ(s.api.pick_batch(), c.expected);
    EXPECT_FALSE(s.api.batch.has_value());
    EXPECT_TRUE(s.win.pages.empty());
    EXPECT_TRUE(batch_calls(s.win.scripts).empty());
  }
  // None of the failed cases writes a roll-up into the chosen folder.
  EXPECT_FALSE(fs::exists(empty / rd_batch::rollup_name(rd_batch::today(), ".html"))) << "nothing written";
}

// The batch dialog remembers its parent under the "batch" key, leaves the "import" key alone, and
// opens at the remembered parent next time.
TEST(Batch, DialogOpensAtTheParentChosenLastTimeAndLeavesTheOthersAlone) {
  Shell s;
  TempDir parent;
  fs::create_directories(parent / "空客户");
  s.win.folder_answers = {choose(parent.str()), cancel()};
  ASSERT_EQ(s.api.pick_batch(), json({{"ok", true}}));
  s.api.pick_batch();
  ASSERT_EQ(s.win.asked.size(), 2u);
  EXPECT_EQ(s.win.asked[1], std::make_pair(std::string(app_webview::BATCH_TITLE), parent.str()));
  EXPECT_EQ(app_webview::last_folder(s.api.folders_file, "batch"), parent.str());
  EXPECT_EQ(app_webview::last_folder(s.api.folders_file, "import"), "");
  // A parent of clients without tables still gets its roll-up.
  ASSERT_EQ(s.win.pages.size(), 1u);
  // A parent whose only client has no tables still gets a roll-up page listing that client.
  EXPECT_TRUE(contains(s.win.pages[0], ">空客户<"));
}

// The roll-up page's bar names the written files (file names only, joined by 、) or shows the
// roll-up error in the danger colour. Client names and errors are HTML-escaped, and a client
// without a report is not a link.
TEST(Pages, RollupBarSaysWhereTheRollupWentOrWhyNot) {
  rd_batch::Batch b;
  b.parent = "/tmp/客户";
  rd_batch::Client c;
  c.name = "A&B<公司>";
  c.status = rd_batch::Status::AnalysisFailed;
  c.error = "分析失败：表头读不懂";
  b.clients = {c};
  b.rollup = {"/tmp/客户/客户汇总_20250102.xlsx", "/tmp/客户/客户汇总_20250102.html"};
  std::string page = app_webview::rollup_page(b);
  EXPECT_TRUE(contains(page, "<span id=\"_msg\">客户汇总已存到上级文件夹：客户汇总_20250102.xlsx、客户汇总_20250102.html</span>"));
  // The failed client's status and reason stay in its row; its name is no link and is escaped.
  for (const char* n : {">分析失败<", "分析失败：表头读不懂", ">A&amp;B&lt;公司&gt;<"}) EXPECT_TRUE(contains(page, n)) << n;
  // The raw name must not appear anywhere in the page, not just in its own row.
  EXPECT_FALSE(contains(page, "A&B<公司>"));
  // Rows know their client before a heading click sorts them; a click opens it in the window.
  for (const char* n : {"tr.setAttribute('data-i', i)", "e.preventDefault();", "_try('open_client', [Number(",
                        "_try('open_parent', [], ", "@media print{#_bar{display:none!important}}"})
    EXPECT_TRUE(contains(page, n)) << n;
  // The _try helper is defined before the script that calls it for the client links.
  EXPECT_LT(page.find("function _try("), page.find("_try('open_client'")) << "helpers defined before the links' script";

  // With no roll-up files and an error set, the error replaces the file list and is escaped.
  b.rollup.clear();
  b.rollup_error = "客户汇总写出失败：磁盘已满<1>";
  page = app_webview::rollup_page(b);
  EXPECT_TRUE(contains(page, "<span id=\"_msg\" style=\"color:#E0645C\">客户汇总写出失败：磁盘已满&lt;1&gt;</span>"));

  // client_page puts the bar right after <body>, labels it with the escaped client name, and ends
  // its script before the report's own content.
  const std::string client = app_webview::client_page("<html><body><p>报告</p></body></html>", "A&B<公司>");
  EXPECT_TRUE(contains(client, "<body><div id=\"_bar\"><button type=\"button\" class=\"_pri\""));
  EXPECT_TRUE(contains(client, "<span id=\"_msg\">客户：A&amp;B&lt;公司&gt;</span>"));
  EXPECT_TRUE(contains(client, "</script>\n<p>报告</p></body></html>"));
}

// Expected keywords: a trailing date is dropped, a leading date and a bracketed tail are dropped,
// a long summary keeps only its opening characters, and digits only or an empty summary give "".
TEST(Pages, ProposedKeywordIsTheFirstRunOfWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"杂项开支 2024-04", "杂项开支"},
      {"2024年3月 伺服电机采购（记-12）", "伺服电机采购"},
      {"支付境外机构研发服务费用及其他杂费", "支付境外机构研发"},
      {"12345", ""},
      {"", ""},
  };
  for (const auto& [summary, keyword] : cases) EXPECT_EQ(app_webview::proposed_keyword(summary), keyword) << summary;
}

// The home page's fixed texts, colour tokens and script fragments. Hints are drawn by CSS from
// data-tip rather than a title attribute, and they are hidden while the body has the busy class.
TEST(Pages, HomePageCarriesTextsTokensAndBehaviour) {
  std::string h = app_webview::home_page();
  // The button's hint is drawn by the page, never a native tooltip that outlives the page it
  // was shown over, and it is hidden while a run keeps the page busy.
  EXPECT_EQ(h.find(" title=\""), std::string::npos);
  EXPECT_NE(h.find(".btn[data-tip]:hover::after{content:attr(data-tip)"), std::string::npos);
  EXPECT_NE(h.find("body.busy .btn[data-tip]::after{display:none}"), std::string::npos);
  const char* const needles[] = {
      "<html lang=\"zh-CN\">",
      "<meta charset=\"utf-8\">",
      "<title>Quorvix</title>",
      "<span class=\"badge\">Q</span>Quorvix<span class=\"ver\">v2.0.1</span>",
      "把账套导进来，出一套研发支出辅助账。",
      "判型 · 归集分类 · 生成《2021版研发支出辅助账》。全程在本机跑，数据不上传。",
      "<div id=\"drop\">",
      "选择账套所在的文件夹",
      "把从 ERP 导出的表都放进一个文件夹，整个夹子选进来即可 —— 软件自己认哪张是什么",
      "id=\"b1\" class=\"btn pri\" onclick=\"go('pick_folder')\"><svg viewBox=\"0 0 20 20\"",
      "</svg>选择文件夹</button>",
      "id=\"b2\" class=\"btn sec\" onclick=\"go('pick_files')\">选择单个文件</button>",
      "id=\"b3\" class=\"btn sec\" data-tip=\"每个客户的账套各放一个子文件夹，选它们所在的上级文件夹\" "
      "onclick=\"go('pick_batch', [], '正在批量处理…')\"><svg viewBox=\"0 0 20 20\"",
      "</svg>批量处理多个客户</button></div>",
      "<ol id=\"clients\" hidden></ol>",
      "['b1', 'b2', 'b3', 'b4'].forEach(",
      "li.lastChild.textContent = '完成';",
      "'正在批量处理：已完成 ' + batch.finished + ' / ' + batch.n + ' 户'",
      "<div id=\"status\"></div>",
      "<h3>从 ERP 导什么出来</h3>",
      "<b>凭证序时簿</b>（必需）—— 或「研发支出」科目的明细账，需含日期、凭证号、摘要、金额",
      "<b>研发项目立项台账</b> —— 决定辅助账按项目分几套",
      "工资表、考勤工时表、折旧表、领料单 —— 有就放，没有也能先跑",
      "<span class=\"tag\">用友 U8 / T3</span><span class=\"tag\">金蝶 K3 / KIS</span><span class=\"tag\">畅捷通 T+</span>"
      "<span class=\"tag\">浪潮</span><span class=\"tag\">管家婆</span><span class=\"tag\">速达</span>"
      "<span class=\"tag\">通用格式</span>",
      "<h3>会得到什么</h3>",
      "<b>研发支出辅助账</b> —— 2021版官方样式，按「项目 × 支出类型」各一套",
      "<b>辅助账汇总表</b>",
      "<b>待确认凭证清单</b> —— 软件不敢替你归的，逐笔列出来",
      "<b>归集报告 HTML</b> —— 单文件，可直接发给税务师",
      "<b>数据不出本机。</b>软件不联网、不起服务、不写云端；读表、归集、生成全部在本机内存完成。",
      "本软件仅为帮助企业理解和执行现行研发费用加计扣除政策的辅助工具，不构成税务咨询意见，"
      "也不是税收执法或申请享受政策的依据。研发活动的认定权在企业，政策执行请以正式文件为准。",
      "<div>甲&amp;乙&lt;科技&gt; · 400-000-1234</div>",
      // tokens
      "--ground:#0B0F14;", "--surface:#131B24;", "--surface-2:#1A2530;", "--line:#26333F;", "--ink:#EAF1F8;",
      "--muted:#8B99A9;", "--faint:#5C6A7A;", "--gold:#E4B75C;", "--gold-deep:#C89A3E;", "--teal:#45C592;",
      "--danger:#E0645C;",
      "--f:\"Noto Sans CJK SC\", \"WenQuanYi Micro Hei\", \"WenQuanYi Zen Hei\", \"Source Han Sans SC\", \"Source Han Sans CN\", sans-serif;",
      ".badge{font-family:var(--f);",
      "<svg viewBox=\"0 0 20 20\" aria-hidden=\"true\">",
      "linear-gradient(135deg,#E4B75C,#C89A3E);color:#12181F",
      "user-select:none",
      "#drop.hot{border-color:var(--gold);background:rgba(228,183,92,.06)}",
      "border:2px solid rgba(228,183,92,.3);border-top-color:var(--gold)",
      "animation:spin .7s linear infinite",
      "@media (max-width:760px){.cards{grid-template-columns:1fr}}",
      // behaviour
      "if (busy) return;",
      "quorvixProgress(first || '正在读表并归集…')",
      "s.innerHTML = '<span class=\"spin\"></span>'",
      "show('出错了：'",
      "show(r.error, true, r.detail)",
      "['dragenter', 'dragover']",
      "e.preventDefault(); d.classList.add('hot');",
      "document.addEventListener('drop', function (e) {",
      "getData('text/uri-list')",
      "go('drop_paths', [paths]); else show(DROP_HINT, true);",
      "也可以把文件夹或文件直接拖到这个窗口里",
  };
  // Each needle is checked on its own, so a failure names the missing fragment.
  for (const char* n : needles) EXPECT_TRUE(contains(h, n)) << n;
  // The page's DROP_HINT must be the JSON encoding of the C++ constant, so that the page and the
  // Api show the same hint.
  EXPECT_TRUE(contains(h, "var DROP_HINT = " + json(app_webview::DROP_HINT).dump() + ";"));
  // No emoji that needs a colour font.
  EXPECT_FALSE(contains(h, "📂"));
  // The vendor name holds &, < and >, so only its escaped form may appear, as the needle above
  // checks.
  EXPECT_FALSE(contains(h, VENDOR_NAME)) << "vendor name must be escaped";
}

// The report bar's markup, layout rules, message texts and the guard that ignores clicks while the
// export button is disabled.
TEST(Pages, ReportBarHasItsButtonsAndMessages) {
  std::string bar = app_webview::report_bar();
  const char* const needles[] = {
      "<div id=\"_bar\">",
      "#_bar{position:sticky;top:0;z-index:99;",
      "padding:10px 26px;background:rgba(11,15,20,.94);",
      "blur(10px)",
      "border-bottom:1px solid #26333F",
      // buttons keep their width, the message takes the rest and wraps
      "#_bar button{flex-shrink:0;white-space:nowrap;",
      "#_msg{flex:1 1 auto;min-width:0;",
      "#_msg a{white-space:nowrap;",
      "@media print{#_bar{display:none!important}}",
      ">← 返回首页 · 再导一次</button>",
      "id=\"_eb\"",
      "</svg>导出标准格式文件</button>",
      "<span id=\"_msg\"></span>",
      "'正在生成…'",
      "'已导出 ' + r.count + ' 个文件到 ' + r.dir + '\\u00a0'",
      "'打开文件夹'",
      "'导出失败：'",
      "_say('#E0645C', r.error, r.detail)",
      "#E0645C", "#45C592", "#E4B75C",
      "if (eb.disabled) return;",
  };
  for (const char* n : needles) EXPECT_TRUE(contains(bar, n)) << n;
}

// insert_after_body puts the insert right after the first literal "<body>". With none, it goes at
// the very start. A "<body class=...>" tag does not count, so in the last case the insert follows
// the second, plain tag.
TEST(Pages, BarGoesRightAfterTheFirstBody) {
  struct Case {
    const char* doc;
    const char* expected;
  };
  const Case cases[] = {
      {"<html><body><p>a</p></body></html>", "<html><body>[BAR]<p>a</p></body></html>"},
      {"<body>x<body>y", "<body>[BAR]x<body>y"},
      {"<p>no body</p>", "[BAR]<p>no body</p>"},
      {"<body class=\"r\"><body>", "<body class=\"r\"><body>[BAR]"},
  };
  for (const auto& c : cases) EXPECT_EQ(app_webview::insert_after_body(c.doc, "[BAR]"), c.expected);
}

// last_line returns the last non-blank line: "\r" endings are stripped, and trailing empty or
// space-only lines are skipped. "" gives "". failure::describe prefixes the exception type and
// joins the message's lines with a space.
TEST(Failure, LastLineAndDescription) {
  struct Case {
    const char* description;
    const char* last;
  };
  const Case cases[] = {
      {"Traceback\n  at x\nruntime_error: boom\n", "runtime_error: boom"},
      {"one line", "one line"},
      {"a\r\nb\r\n\r\n  \n", "b"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app_webview::last_line(c.description), c.last) << c.description;
  EXPECT_EQ(failure::describe(std::invalid_argument("bad\nvalue")).detail, "invalid_argument: bad value");
}

// failure_text gives the unblock help only when the last line of the failure names one of the
// given interop components; otherwise it gives the general text with that last line and the code
// appended.
TEST(Failure, TextNamesTheUnblockHelpOnlyForInteropComponents) {
  const std::vector<std::string> components = {"Fake.Interop.Core", "FakeLoader"};
  std::string help = app_webview::failure_text("x\nFileLoadException: FakeLoader.dll blocked", components, "110");
  EXPECT_EQ(help,
            "程序被 Windows 当成「来自网络的文件」拦下了，界面起不来。\n"
            "\n"
            "解决办法（十秒，二选一）：\n"
            "  · 回到下载的 quorvix.zip 上点右键 → 属性 → 勾选「解除锁定」→ 确定，\n"
            "    然后重新解压一遍，覆盖当前文件夹；\n"
            "  · 或者把整个「Quorvix」文件夹剪切到 D 盘等本机目录后再打开。\n"
            "\n"
            "（原因：从网页下载的压缩包，解压出来的文件会带网络来源标记，\n"
            "  Windows 的 .NET 组件默认拒绝加载被标记的文件。与杀毒软件无关。）\n");

  std::string general = app_webview::failure_text("trace\nruntime_error: no display\n", components, "110");
  EXPECT_EQ(general,
            "界面启动失败：\n\nruntime_error: no display\n\n"
            "可以先用「quorvix-cli 账套文件夹」跑，功能一样。\n把这句话发给我们：110");
  // This backend has no interop components, so the help never shows.
  EXPECT_TRUE(app_webview::interop_components().empty());
  EXPECT_EQ(app_webview::failure_text("FakeLoader", app_webview::interop_components(), "1").rfind("界面启动失败：", 0), 0u);
  EXPECT_EQ(app_webview::failure_title(), "Quorvix 启动失败");
}

namespace {

// The command line the program hands the window (main.cpp).
int command_line(const std::vector<std::string>& args) { return rd_cli::main(args, "quorvix"); }

}  // namespace

// --selftest-gui loads the backend and nothing more: on success it prints one line and returns 0
// without creating a window. If loading fails it returns 1, prints nothing and shows no box.
TEST(Startup, SelftestLoadsOnlyTheBackend) {
  FakeBackend ok;
  int code = -1;
  std::string out = capture_out([&] { code = app_webview::main({"--selftest-gui"}, ok, "", command_line); });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(out, "gui backend ok\n");
  EXPECT_EQ(ok.loads, 1);
  EXPECT_FALSE(ok.spec.has_value());

  FakeBackend bad;
  bad.load_fails = true;
  out = capture_out([&] { code = app_webview::main({"--selftest-gui"}, bad, "", command_line); });
  EXPECT_EQ(code, 1);
  EXPECT_EQ(out, "");
  EXPECT_TRUE(bad.boxes.empty());
}

// Any other arguments go to the command line: the backend is never loaded and no window is made.
// An empty folder ends with code 1.
TEST(Startup, AnyOtherArgumentRunsTheCommandLineWithoutAWindow) {
  FakeBackend b;
  TempDir empty;
  int code = -1;
  std::string out = capture_out([&] { code = app_webview::main({"--no-export", empty.str()}, b, "", command_line); });
  EXPECT_EQ(code, 1) << "an empty folder has no voucher entry";
  EXPECT_TRUE(contains(out, "读到 0 张工作表")) << out;
  EXPECT_FALSE(b.spec.has_value());
  EXPECT_EQ(b.loads, 0);
  EXPECT_TRUE(b.icons.empty());
}

// With no arguments the home window opens with its fixed size, minimums, background and title. The
// icon beside the program is passed to run() when present, else "". Bridge calls made while
// running reach the window created at start-up.
TEST(Startup, NoArgumentOpensTheHomeWindowWithTheIconWhenPresent) {
  TempDir dir;
  for (bool with_icon : {false, true}) {
    if (with_icon) write_file(dir / "quorvix.png", "icon");
    FakeBackend b;
    std::vector<json> answers;
    // Runs inside run(), as a page would: export_files before any import, then go_home.
    b.while_running = [&](FakeBackend& self) {
      answers.push_back(self.call("export_files"));
      answers.push_back(self.call("go_home"));
    };
    EXPECT_EQ(app_webview::main({}, b, dir.str(), command_line), 0);
    ASSERT_TRUE(b.spec.has_value());
    EXPECT_EQ(b.spec->title, "Quorvix — 研发费用归集与辅助账");
    EXPECT_EQ(b.spec->html, app_webview::home_page());
    EXPECT_EQ(b.spec->width, 1180);
    EXPECT_EQ(b.spec->height, 820);
    EXPECT_EQ(b.spec->min_width, 900);
    EXPECT_EQ(b.spec->min_height, 640);
    EXPECT_EQ(b.spec->background, "#0B0F14");
    EXPECT_TRUE(b.spec->text_select);
    ASSERT_EQ(b.icons.size(), 1u);
    EXPECT_EQ(b.icons[0], with_icon ? (dir / "quorvix.png").string() : "");
    EXPECT_EQ(answers, (std::vector<json>{json{{"error", "还没有导入数据"}}, json{{"ok", true}}}));
    EXPECT_EQ(b.win.pages.size(), 1u) << "go_home went to the window created at start-up";
    EXPECT_TRUE(b.boxes.empty());
  }
}

// When run() throws, main returns 1 and shows one box holding the general failure text, the
// exception's two lines joined by a space. If the box itself throws, main still returns 1.
TEST(Startup, WindowThatCannotStartShowsTheFailureMessage) {
  for (bool box_fails : {false, true}) {
    FakeBackend b;
    b.run_failure = "WebKit missing\nsecond line";
    b.box_fails = box_fails;
    EXPECT_EQ(app_webview::main({}, b, "", command_line), 1);
    if (box_fails) {
      EXPECT_TRUE(b.boxes.empty());
      continue;
    }
    ASSERT_EQ(b.boxes.size(), 1u);
    EXPECT_EQ(b.boxes[0].first, "Quorvix 启动失败");
    EXPECT_EQ(b.boxes[0].second, "界面启动失败：\n\nruntime_error: WebKit missing second line\n\n"
                                 "可以先用「quorvix-cli 账套文件夹」跑，功能一样。\n把这句话发给我们：" +
                                     std::string(VENDOR_PHONE));
  }
}

#ifdef QUORVIX_GUI_EXE
// The real program: with arguments it is the command line, and the self-test needs a display.
TEST(Program, RunsTheCommandLineAndFailsTheSelftestWithoutDisplay) {
  // The built program with arguments behaves as the command line and reads the one journal.
  TempDir books;
  write_file(books / "凭证序时簿.csv", JOURNAL);
  auto cli = test_support::run(QUORVIX_GUI_EXE, {"--no-export", books.str()});
  EXPECT_EQ(cli.code, 0) << cli.err;
  EXPECT_TRUE(contains(cli.out, "读到 1 张工作表")) << cli.out;

  // DISPLAY is saved and set again after the run, so later tests in this process see the display
  // they started with.
  const char* display = std::getenv("DISPLAY");
  std::string saved = display ? display : "";
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  // With no display variables set, the real self-test must fail with code 1, nothing on stdout and
  // a message on stderr.
  auto self = test_support::run(QUORVIX_GUI_EXE, {"--selftest-gui"});
  if (!saved.empty()) ::setenv("DISPLAY", saved.c_str(), 1);
  EXPECT_EQ(self.code, 1);
  EXPECT_EQ(self.out, "");
  EXPECT_FALSE(self.err.empty());
}
#endif

// icon_path takes the icon beside the program first, else the one under
// ../share/icons/hicolor/256x256/apps relative to the bin folder, else "". An empty folder
// argument gives "".
TEST(Startup, IconBesideTheProgramElseTheInstalledOne) {
  TempDir root;
  const fs::path bin = root / "usr" / "bin";
  const fs::path installed = root / "usr" / "share" / "icons" / "hicolor" / "256x256" / "apps" / "quorvix.png";
  fs::create_directories(bin);
  EXPECT_EQ(app_webview::icon_path(bin.string()), "");
  EXPECT_EQ(app_webview::icon_path(""), "");
  fs::create_directories(installed.parent_path());
  write_file(installed, "png");
  EXPECT_EQ(app_webview::icon_path(bin.string()), installed.string());
  write_file(bin / "quorvix.png", "png");
  EXPECT_EQ(app_webview::icon_path(bin.string()), (bin / "quorvix.png").string());
}

namespace {

// Returns the first candidate the process may execute, or "" when none can be run.
std::string find_program(const std::vector<std::string>& candidates) {
  for (const auto& p : candidates)
    if (::access(p.c_str(), X_OK) == 0) return p;
  return "";
}

// The text of an element as --dump-dom writes it, markup escapes undone.
std::string unescaped(std::string s) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""},
                                 {"&nbsp;", "\u00a0"}, {"&amp;", "&"}})
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
      s.replace(at, from.size(), to);
  return s;
}

// Text without any whitespace, so words broken across lines by a PDF's layout still match.
std::string squeezed(const std::string& s) {
  std::string out;
  for (char c : s)
    if (!std::isspace(static_cast<unsigned char>(c))) out += c;
  return out;
}

// A script that measures a page as laid out, for --dump-dom: `measure` fills the object `out`,
// with tops(node, []) (the tops of a node's text lines) and lines(tops) (how many lines they
// make) at hand; `out` then goes into the page as <pre id="geometry">.
std::string geometry_script(const char* measure) {
  return std::string(R"JS(
(function () {
  function tops(node, into) {
    if (node.nodeType === 3) {
      var r = document.createRange();
      r.selectNodeContents(node);
      var rs = r.getClientRects();
      for (var i = 0; i < rs.length; i++) if (rs[i].width > 0) into.push(rs[i].top);
    } else for (var c = node.firstChild; c; c = c.nextSibling) tops(c, into);
    return into;
  }
  function lines(list) {
    list.sort(function (a, b) { return a - b; });
    var n = 0, last = -1e9;
    list.forEach(function (t) { if (t - last > 4) { n++; last = t; } });
    return n;
  }
)JS") + measure + R"JS(
  var pre = document.createElement('pre');
  pre.id = 'geometry';
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
})();
)JS";
}

// Measures the report page: every text that must stay on one line and whether anything
// scrolls sideways.
const char* const REPORT_GEOMETRY = R"JS(
  var m = document.getElementById('_msg');
  if (m) {
    m.textContent = LONG_MESSAGE;
    var a = document.createElement('a');
    a.textContent = '打开文件夹';
    m.appendChild(a);
  }
  var out = {wrapped: [], sideways: [], checked: 0};
  // Whole elements that must stay on one line.
  document.querySelectorAll('#_bar button, #_msg a, th, .rv, .kpi .val').forEach(function (el) {
    out.checked++;
    if (lines(tops(el, [])) > 1) out.wrapped.push(el.tagName + ' ' + el.textContent.slice(0, 24));
  });
  // Codes, dates, voucher numbers and amounts: no text of theirs breaks.
  document.querySelectorAll('td.n, td.c').forEach(function (el) {
    out.checked++;
    for (var c = el.firstChild; c; c = c.nextSibling)
      if (c.nodeType === 3 && lines(tops(c, [])) > 1) out.wrapped.push('TD ' + c.textContent.slice(0, 24));
  });
  var de = document.documentElement;
  if (de.scrollWidth > de.clientWidth) out.sideways.push('page ' + de.scrollWidth + '>' + de.clientWidth);
  // The roll-up's columns stay inside their box: long paths wrap, long risks are shortened.
  var tw = document.querySelector('.tw');
  if (tw && tw.scrollWidth > tw.clientWidth + 1) out.sideways.push('roll-up table ' + tw.scrollWidth + '>' + tw.clientWidth);
  document.querySelectorAll('#rollup td.risk').forEach(function (td) {
    if (td.textContent.length > 17) out.sideways.push('risk not shortened: ' + td.textContent);
  });
  document.querySelectorAll('.tw').forEach(function (t, i) {
    if (t.scrollWidth > t.clientWidth + 1) out.sideways.push('table ' + i + ' ' + t.scrollWidth + '>' + t.clientWidth);
  });
)JS";

}  // namespace

// The report page of the demo books in a real browser, at the window's default width and at its
// minimum width with a long export message in the bar: nothing that must stay on one line
// wraps, and nothing scrolls sideways. Printed to PDF, every row of the tables is on paper and
// the window's bar is not.
TEST(ReportInBrowser, NothingWrapsOrScrollsSidewaysAndPaperShowsEveryRow) {
  // Runs only where a browser binary exists; otherwise the test is skipped, not failed.
  const std::string browser = find_program({"/usr/bin/chromium", "/usr/bin/chromium-browser"});
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed";
  const rd_result::Result res = rd_router::analyze({std::string(QUORVIX_SOURCE_DIR) + "/examples/demo-books"});
  ASSERT_FALSE(res.rows.empty());
  TempDir dir;
  const std::string page = app_webview::report_page(res);
  const std::string long_message =
      "导出失败：没有写入权限：/home/会计/文档/客户账套/某某精密机械制造股份有限公司/2024年度/研发费用申报包_2024/辅助账";
  // The measuring script is appended after the page and defines LONG_MESSAGE first, so the script
  // can put a long export message into the bar before measuring.
  const std::string measured =
      page + "<script>var LONG_MESSAGE = " + json(long_message).dump() + ";" +
      geometry_script(REPORT_GEOMETRY) + "</script>";
  test_support::write_file(dir / "measured.html", measured);
  test_support::write_file(dir / "report.html", page);
  const std::vector<std::string> common = {"--headless", "--no-sandbox", "--disable-gpu", "--disable-quic",
                                           "--no-first-run", "--disable-background-networking",
                                           "--disable-component-update", "--disable-sync"};
  app_webview::Api api;
  // The width of a common window and the window's minimum width; the long message is hardest to
  // fit at the minimum.
  for (int width : {1280, app_webview::window_spec(api).min_width}) {
    SCOPED_TRACE("width " + std::to_string(width));
    std::vector<std::string> args = common;
    // A separate profile per width, so the two browser runs share no state.
    args.push_back("--user-data-dir=" + (dir / ("profile" + std::to_string(width))).string());
    args.push_back("--window-size=" + std::to_string(width) + ",900");
    args.push_back("--dump-dom");
    args.push_back("file://" + (dir / "measured.html").string());
    const auto run = test_support::run(browser, args);
    // A browser that cannot start here skips the test instead of failing it.
    if (run.code != 0 || run.out.empty()) GTEST_SKIP() << "chromium could not start: " << run.err.substr(0, 300);
    const size_t at = run.out.find("<pre id=\"geometry\">");
    ASSERT_NE(at, std::string::npos) << run.out.substr(0, 500);
    const size_t from = at + std::string("<pre id=\"geometry\">").size();
    std::string text = run.out.substr(from, run.out.find("</pre>", from) - from);
    // --dump-dom writes the pre's text HTML-escaped, so it is unescaped before parsing as JSON;
    // parse errors give a discarded value instead of throwing.
    text = unescaped(text);
    const json g = json::parse(text, nullptr, false);
    ASSERT_TRUE(g.is_object()) << text;
    // Over 200 measured elements shows that the selectors matched the report and were not checked
    // against an empty page.
    EXPECT_GT(g["checked"].get<int>(), 200) << "the measured elements are on the page";
    EXPECT_EQ(g["wrapped"], json::array()) << g.dump();
    EXPECT_EQ(g["sideways"], json::array()) << g.dump();
  }

  const std::string pdftotext = find_program({"/usr/bin/pdftotext"});
  if (pdftotext.empty()) GTEST_SKIP() << "pdftotext is not installed";
  std::vector<std::string> args = common;
  args.push_back("--user-data-dir=" + (dir / "profile-print").string());
  // No header or footer, so only the page's own text reaches the PDF.
  args.push_back("--no-pdf-header-footer");
  args.push_back("--print-to-pdf=" + (dir / "report.pdf").string());
  args.push_back("file://" + (dir / "report.html").string());
  const auto printed = test_support::run(browser, args);
  ASSERT_TRUE(fs::exists(dir / "report.pdf")) << printed.err.substr(0, 300);
  const auto text = test_support::run(pdftotext, {(dir / "report.pdf").string(), "-"});
  ASSERT_EQ(text.code, 0) << text.err;
  // Whitespace removed, so text the PDF layout broke across lines still matches.
  const std::string paper = squeezed(text.out);
  // A107012 rows 46 to 52 as the report lists them, the bridge's last line, the last entry.
  ASSERT_TRUE(res.form.has_value());
  for (const auto& row : rd_form::ROWS) {
    // Only rows 46, 47 and 50 upward are checked.
    if (row.no != 46 && row.no != 47 && row.no < 50) continue;  // the key rows the report lists
    // 18 bytes are six CJK characters in UTF-8, at three bytes each, so the label's start is
    // compared without a cut character.
    const std::string label = squeezed(std::string(row.label)).substr(0, 18);  // six characters
    EXPECT_TRUE(contains(paper, label)) << "A107012 row " << row.no << " " << row.label;
  }
  ASSERT_FALSE(res.caliber.empty());
  // 27 bytes are nine CJK characters of the last caliber item's name.
  EXPECT_TRUE(contains(paper, squeezed(res.caliber.back().name).substr(0, 27))) << res.caliber.back().name;
  EXPECT_TRUE(contains(paper, "七、本年研发费用加计扣除总额"));
  // The last entry the report lists: the smaller of the row count and ENTRY_LIMIT, minus one for
  // the index.
  const auto* last = res.rows[std::min(res.rows.size(), rd_report::ENTRY_LIMIT) - 1];
  EXPECT_TRUE(contains(paper, squeezed(last->vno))) << "the last entry of the scrolled list";
  EXPECT_FALSE(contains(paper, "返回首页")) << "the window's bar stays off paper";
}

namespace {

// Measures the home page or the roll-up page as laid out, for --dump-dom: texts that must stay on
// one line, the home page's buttons on one row, and nothing scrolling sideways. On the home page
// a batch run's client list is filled first, with a long client name and stage.
const char* const BATCH_GEOMETRY = R"JS(
  if (document.getElementById('clients')) {
    setBusy(true);
    var long = '某某精密机械制造股份有限公司第二分公司（华东区）研发中心';
    for (var k = 1; k <= 12; k++) quorvixBatch({k: k, n: 12, label: '客户 ' + k + '/12：' + long, done: k > 1 ? [k - 1] : []});
    quorvixBatch({k: 12, stage: '读取 凭证序时簿_2024年度全年_含结转凭证.xlsx … 163840 行'});
  }
  var out = {wrapped: [], sideways: [], rows: [], checked: 0};
  document.querySelectorAll('.btn, #_bar button, th, #clients .cn, #clients .cs, #rollup td:first-child .cn').forEach(function (el) {
    out.checked++;
    if (lines(tops(el, [])) > 1) out.wrapped.push(el.tagName + ' ' + el.textContent.slice(0, 24));
  });
  var btns = document.querySelectorAll('.btns .btn');
  var row = {};
  btns.forEach(function (b) { row[Math.round(b.getBoundingClientRect().top)] = 1; });
  out.rows = Object.keys(row).length;
  out.buttons = btns.length;
  var de = document.documentElement;
  if (de.scrollWidth > de.clientWidth) out.sideways.push('page ' + de.scrollWidth + '>' + de.clientWidth);
  // The roll-up's columns stay inside their box: long paths wrap, long risks are shortened.
  var tw = document.querySelector('.tw');
  if (tw && tw.scrollWidth > tw.clientWidth + 1) out.sideways.push('roll-up table ' + tw.scrollWidth + '>' + tw.clientWidth);
  document.querySelectorAll('#rollup td.risk').forEach(function (td) {
    if (td.textContent.length > 17) out.sideways.push('risk not shortened: ' + td.textContent);
  });
  var list = document.getElementById('clients');
  if (list) {
    if (list.scrollWidth > list.clientWidth + 1) out.sideways.push('clients ' + list.scrollWidth + '>' + list.clientWidth);
    out.listed = list.querySelectorAll('li').length;
    out.done = list.querySelectorAll('li.done').length;
  }
)JS";

}  // namespace

// The home page with its three buttons and a batch's client list, and the roll-up page with its
// bar, at the window's default and minimum widths in a real browser.
TEST(BatchInBrowser, HomeButtonsClientListAndRollupBarStayOnOneLine) {
  // Home page with its three buttons and a filled client list, and the roll-up page with long
  // names, paths and a failed client, measured in a real browser at the window's default and
  // minimum widths.
  const std::string browser = find_program({"/usr/bin/chromium", "/usr/bin/chromium-browser"});
  if (browser.empty()) GTEST_SKIP() << "chromium is not installed";
  rd_batch::Batch b;
  b.parent = "/home/会计/文档/客户账套";
  for (const char* name : {"某某精密机械制造股份有限公司第二分公司", "乙公司"}) {
    rd_batch::Client c;
    c.name = name;
    c.status = rd_batch::Status::Exported;
    c.year = "2024";
    c.row40 = 1234567.89;
    c.row51 = 1234567.89;
    c.saving = 308641.97;
    c.findings = {2, 5, 1};
    c.top_red = "R01 研发人员工资未按项目分摊";
    c.package = b.parent + "/" + name + "/研发费用申报包_2024";
    c.report = c.package + "/归集报告_2024.html";
    b.clients.push_back(c);
  }
  // The second client failed: no report and no package, only an error, as a failed analysis leaves
  // it.
  b.clients[1].status = rd_batch::Status::AnalysisFailed;
  b.clients[1].report.clear();
  b.clients[1].package.clear();
  b.clients[1].error = "分析失败：读取「凭证序时簿.xlsx」时出错";
  b.rollup = {b.parent + "/客户汇总_20250102.xlsx", b.parent + "/客户汇总_20250102.html"};
  TempDir dir;
  const std::string tail = "<script>" + geometry_script(BATCH_GEOMETRY) + "</script>\n</body>";
  // Replaces the last "</body>" (7 characters) with the measuring script followed by "</body>", so
  // the script runs after the whole page is built.
  auto measured = [&](std::string page) {
    const size_t end = page.rfind("</body>");
    return page.replace(end, 7, tail);
  };
  // On the home page the script first fills twelve client rows, marks all but the last done, and
  // gives the last a long stage.
  test_support::write_file(dir / "home.html", measured(app_webview::home_page()));
  test_support::write_file(dir / "rollup.html", measured(app_webview::rollup_page(b)));
  app_webview::Api api;
  for (const char* file : {"home.html", "rollup.html"})
    for (int width : {app_webview::window_spec(api).width, app_webview::window_spec(api).min_width}) {
      SCOPED_TRACE(std::string(file) + " width " + std::to_string(width));
      const auto run = test_support::run(
          browser, {"--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                    "--disable-component-update", "--disable-sync",
                    "--user-data-dir=" + (dir / ("profile" + std::to_string(width))).string(),
                    "--window-size=" + std::to_string(width) + ",820", "--dump-dom", "file://" + (dir / file).string()});
      // A browser that cannot start here skips the test instead of failing it.
      if (run.code != 0 || run.out.empty()) GTEST_SKIP() << "chromium could not start: " << run.err.substr(0, 300);
      const size_t at = run.out.find("<pre id=\"geometry\">");
      ASSERT_NE(at, std::string::npos) << run.out.substr(0, 500);
      const size_t from = at + std::string("<pre id=\"geometry\">").size();
      const json g = json::parse(unescaped(run.out.substr(from, run.out.find("</pre>", from) - from)), nullptr, false);
      ASSERT_TRUE(g.is_object());
      EXPECT_EQ(g["wrapped"], json::array()) << g.dump();
      EXPECT_EQ(g["sideways"], json::array()) << g.dump();
      if (std::string(file) == "home.html") {
        // Three buttons on a single row, twelve listed clients and eleven done.
        EXPECT_EQ(g["buttons"], 3);
        EXPECT_EQ(g["rows"], 1) << "the three buttons side by side";
        EXPECT_EQ(g["listed"], 12);
        EXPECT_EQ(g["done"], 11);
        EXPECT_GE(g["checked"].get<int>(), 3 + 24);
      } else {
        EXPECT_GE(g["checked"].get<int>(), 2 + 13 + 2);
      }
    }
}

// Builds the .deb from this build's package configuration and checks its name, control fields,
// dependencies, file list, menu entry and icon size. It is skipped when the configuration or the
// tools are missing.
TEST(Package, DebHoldsBothProgramsTheMenuEntryIconsAndDependencies) {
  const fs::path build = QUORVIX_BINARY_DIR;
  if (!fs::exists(build / "CPackConfig.cmake")) GTEST_SKIP() << "no package configuration in this build";
  const std::string cpack = find_program({"/usr/bin/cpack", "/usr/local/bin/cpack"});
  const std::string dpkg_deb = find_program({"/usr/bin/dpkg-deb"});
  if (cpack.empty() || dpkg_deb.empty()) GTEST_SKIP() << "cpack or dpkg-deb missing";
  TempDir out;
  const auto made = test_support::run(cpack, {"--config", (build / "CPackConfig.cmake").string(), "-B", out.str()},
                                      build.string());
  ASSERT_EQ(made.code, 0) << made.out << made.err;
  // The expected file name from the package name, app_webview::VERSION and the architecture.
  const fs::path deb = out / ("quorvix_" + std::string(app_webview::VERSION) + "_amd64.deb");
  ASSERT_TRUE(fs::exists(deb)) << made.out;

  const auto info = test_support::run(dpkg_deb, {"-I", deb.string()});
  ASSERT_EQ(info.code, 0) << info.err;
  EXPECT_TRUE(contains(info.out, " Package: quorvix\n")) << info.out;
  EXPECT_TRUE(contains(info.out, " Version: " + std::string(app_webview::VERSION) + "\n")) << info.out;
  EXPECT_TRUE(contains(info.out, " Architecture: amd64\n")) << info.out;
  const size_t dep = info.out.find(" Depends: ");
  ASSERT_NE(dep, std::string::npos) << info.out;
  // Only the Depends line is searched, so a package name elsewhere in the control text cannot
  // satisfy a check.
  const std::string depends = info.out.substr(dep, info.out.find('\n', dep) - dep);
  for (const char* p : {"libgtk-3-0", "libwebkit2gtk-4.1-0", "libxlsxwriter", "libzip4", "libpcre2-8-0", "libexpat1",
                        "libc6", "fonts-noto-cjk"})
    EXPECT_TRUE(contains(depends, p)) << p << " missing from" << depends;

  const auto listing = test_support::run(dpkg_deb, {"-c", deb.string()});
  ASSERT_EQ(listing.code, 0) << listing.err;
  for (const char* f : {"./usr/bin/quorvix\n", "./usr/bin/quorvix-cli\n", "./usr/share/applications/quorvix.desktop\n",
                        "./usr/share/icons/hicolor/scalable/apps/quorvix.svg\n",
                        "./usr/share/icons/hicolor/256x256/apps/quorvix.png\n"})
    EXPECT_TRUE(contains(listing.out, f)) << f << listing.out;

  // The menu entry as a desktop reads it.
  TempDir unpacked;
  ASSERT_EQ(test_support::run(dpkg_deb, {"-x", deb.string(), unpacked.str()}).code, 0);
  const std::string desktop = test_support::read_file(unpacked / "usr/share/applications/quorvix.desktop");
  for (const char* line : {"[Desktop Entry]\n", "Type=Application\n", "Name=Quorvix 研发费用加计扣除\n", "Exec=quorvix\n",
                           "Icon=quorvix\n", "Categories=Office;Finance;\n"})
    EXPECT_TRUE(contains(desktop, line)) << line;
  const std::string png = test_support::read_file(unpacked / "usr/share/icons/hicolor/256x256/apps/quorvix.png");
  ASSERT_GT(png.size(), 24u);
  // Bytes 1 to 3 of a PNG signature spell "PNG".
  EXPECT_EQ(png.substr(1, 3), "PNG");
  // Width and height of the PNG header: 256 × 256.
  auto be32 = [&](size_t at) {
    return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
           (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
  };
  EXPECT_EQ(be32(16), 256u);
  EXPECT_EQ(be32(20), 256u);
}

// The home page's period choice is kept with the last folders, offered again on the next home
// page and window, and the next analysis and export are of that period.
TEST(Api, PeriodChoiceIsKeptAndAppliesToTheNextRunAndExport) {
  // The home page's period choice: "year" by default, and an unknown value is refused. A valid
  // choice is stored under the "period" key of the folders file, selected on the next home page
  // and window, and applied to the next analysis and export.
  Shell s;
  EXPECT_EQ(s.api.period(), rd_taxyear::Period::Year);
  EXPECT_NE(app_webview::home_page().find("value=\"year\" selected>年度汇算清缴</option>"), std::string::npos);
  // Only year, h1 and q3 are accepted; the refused value leaves the period unchanged.
  EXPECT_EQ(s.api.set_period(json::array({"q4"})), json({{"error", "申报期间只能是 year、h1 或 q3"}}));
  EXPECT_EQ(s.api.set_period(json::array({"h1"})), json({{"ok", true}}));
  EXPECT_EQ(app_webview::last_folder(s.api.folders_file, "period"), "h1");
  EXPECT_EQ(s.api.period(), rd_taxyear::Period::H1);
  ASSERT_EQ(s.api.go_home(), json({{"ok", true}}));
  EXPECT_NE(s.win.pages.back().find("value=\"h1\" selected>7月预缴（上半年）</option>"), std::string::npos);
  // The window spec's starting page is the home page for the stored period.
  EXPECT_EQ(app_webview::window_spec(s.api).html, app_webview::home_page(rd_taxyear::Period::H1));

  // The journal's April line stays, nothing is dated after June but the year-end transfer.
  s.win.folder_answers.push_back(choose(s.books.str()));
  // With H1 chosen, the analysis of the same journal is of the first half-year, and the report
  // names that period.
  ASSERT_EQ(s.api.pick_folder(), json({{"ok", true}}));
  EXPECT_EQ(s.api.result->period, rd_taxyear::Period::H1);
  EXPECT_NE(s.win.pages.back().find("2024 年上半年（7月预缴享受，留存备查）"), std::string::npos);
  TempDir out;
  s.win.folder_answers.push_back(choose(out.str()));
  const json got = s.api.export_files();
  // The export folder is named for the half-year instead of the whole year.
  EXPECT_EQ(got["dir"], (out.path() / "研发费用申报包_2024年上半年").string()) << got;
}
