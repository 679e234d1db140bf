/*
 * Builds what the native window shows and how it starts: a summary panel from one analysis and the
 * files its package wrote, the panel's text lines, one line per batch client, the year prompt
 * loop, the notice naming what the web view lacked, and the parsing of '|'-joined paths and action
 * files. panel feeds panel_lines. start_mode picks the start from the arguments alone.
 * parse_actions and ask_year are the only functions that reject input: the first throws
 * failure::UserError, the second asks again.
 */
#include "shell/native_view.h"

#include <algorithm>
#include <filesystem>
#include <set>

#include "collect/rd_decide.h"
#include "review/rd_check.h"
#include "util/failure.h"
#include "util/level.h"
#include "util/money.h"
#include "util/text.h"
#include "util/text_path.h"

namespace native_view {

namespace fs = std::filesystem;

namespace {

// Warning texts carry "**" emphasis marks, which plain text cannot show, so they are dropped.
std::string plain(const std::string& s) { return text::replace_all(s, "**", ""); }

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

Panel panel(const rd_result::Result& res, const std::string& package, const std::vector<std::string>& written) {
  Panel p;
  p.year = res.year;
  // Without a form the three amounts keep Panel's own defaults; the year and the findings are
  // still filled.
  if (res.form) {
    p.row40 = res.form->v(40);
    p.row51 = res.form->v(51);
    p.saving = res.form->saving;
  }
  const level::Counts c = rd_check::summary(res.findings);
  p.red = c.red;
  p.yellow = c.yellow;
  p.green = c.green;
  for (const auto& w : level::sorted(res.warnings))
    p.todo.push_back("[" + std::string(level::caption(w.level)) + "] " + plain(w.text));
  p.package = package;
  // The report is the package's one page, whatever the period makes of its name.
  for (const auto& f : written) {
    const fs::path path = text::to_path(f);
    const std::string name = text::path_str(path.filename());
    if (p.report.empty() && path.extension() == ".html") p.report = f;
    if (name == rd_decide::TODO_FILE) p.todo_list = f;
  }
  return p;
}

std::vector<std::string> panel_lines(const Panel& p) {
  std::vector<std::string> out;
  out.push_back("年度 " + p.year);
  out.push_back("第40行 " + money::fmt(p.row40));
  out.push_back("第51行 " + money::fmt(p.row51));
  out.push_back("预计减免税额 " + money::fmt(p.saving));
  out.push_back("风险体检 红 " + std::to_string(p.red) + " · 黄 " + std::to_string(p.yellow) + " · 绿 " +
                std::to_string(p.green));
  out.push_back("需要处理 " + std::to_string(p.todo.size()));
  for (const auto& t : p.todo) out.push_back("  " + t);
  return out;
}

std::string client_line(const rd_batch::Client& c) {
  std::string s = c.name + "　" + rd_batch::status_text(c.status);
  // The figures are added only once the client has a year; findings[0], [1] and [2] are printed as
  // red, yellow and green.
  if (!c.year.empty()) {
    s += "　" + c.year + " 年度　第40行 " + money::fmt(c.row40) + "　第51行 " + money::fmt(c.row51) + "　减免税额 " +
         money::fmt(c.saving) + "　红 " + std::to_string(c.findings[0]) + " · 黄 " + std::to_string(c.findings[1]) +
         " · 绿 " + std::to_string(c.findings[2]);
  }
  if (!c.error.empty()) s += "　" + c.error;
  return s;
}

std::optional<std::string> ask_year(const Ask& ask, const std::string& last_year, const std::string& why) {
  std::string year = last_year;
  std::string prompt = (why.empty() ? std::string("凭证里找不到年份") : why) + "。请输入这些凭证所属的年度（四位数字，如 " + year + "）：";
  // Repeats until a valid year or a cancel; after a wrong answer the default is cleared and the
  // prompt quotes what was typed, offering last_year as the example.
  for (;;) {
    std::optional<std::string> answer = ask("填写凭证年度", prompt, year);
    if (!answer) return std::nullopt;
    std::string y = text::trim(*answer);
    const bool digits = y.size() == 4 && std::all_of(y.begin(), y.end(), [](char c) { return c >= '0' && c <= '9'; });
    // A plain string comparison is enough, because both sides have exactly four digits: "1899" is
    // refused and "2024" is accepted.
    if (digits && y >= "1900" && y <= "2099") return y;
    prompt = "「" + y + "」不是四位数字的年份。请输入凭证所属的年度（如 " + last_year + "）：";
    year = "";
  }
}

std::string fallback_line(Missing why) {
  switch (why) {
    case Missing::Library:
      return "这是简洁窗口：程序文件夹里缺少 libwebview.dll，完整界面用不了。请重新安装 Quorvix（安装包或便携版 zip 里都有这个文件）。";
    case Missing::Runtime:
      return "这是简洁窗口：完整界面需要「Microsoft Visual C++ 2015-2022 运行库（x64）」，这台电脑没有或已损坏。从微软官网下载 vc_redist.x64.exe 安装后重开。";
    case Missing::WebView2:
      return "这是简洁窗口：这台电脑没有「Microsoft Edge WebView2 运行时」。从微软官网下载安装「WebView2 运行时（常青版）」后重开，即可用完整界面。";
    case Missing::Start:
      return "这是简洁窗口：WebView2 网页视图启动失败。请从微软官网重新安装「WebView2 运行时（常青版）」后重开。";
  }
  return "这是简洁窗口。";
}

std::vector<std::string> split_paths(const std::string& arg) {
  std::vector<std::string> out;
  size_t start = 0;
  // `<=` lets the last segment run even when it is empty. Trace for "a| |b|": "a" is kept, " "
  // trims to nothing, "b" is kept, and the empty tail ends at start 7, giving ["a","b"]. An empty
  // argument gives no path.
  while (start <= arg.size()) {
    size_t end = arg.find('|', start);
    if (end == std::string::npos) end = arg.size();
    std::string part = text::trim(arg.substr(start, end - start));
    if (!part.empty()) out.push_back(part);
    start = end + 1;
  }
  return out;
}

std::vector<Action> parse_actions(const std::string& content) {
  // The verbs and whether each needs its argument.
  static const std::pair<const char*, bool> VERBS[] = {
      {"folder", true}, {"files", true},  {"batch", true},  {"drop", true},  {"period", true},
      {"previous", false}, {"year", true}, {"wait", false}, {"panel", true}, {"click", true},
      {"snap", true},   {"cancel", false}, {"home", false}, {"close", false},
  };
  std::vector<Action> out;
  int n = 0;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    // `n` counts every line, blank and '#' ones included, so error messages name the file's real
    // line.
    ++n;
    // A leading three-byte marker is removed from the first line only, before trimming, so that
    // the first verb still matches.
    if (n == 1 && line.rfind("\xEF\xBB\xBF", 0) == 0) line.erase(0, 3);
    line = text::trim(line);
    if (line.empty() || line[0] == '#') continue;
    // The verb runs up to the first space or tab, and the rest, trimmed, is the argument: "click
    // 导出" gives verb "click" and arg "导出".
    const size_t blank = line.find_first_of(" \t");
    Action a;
    a.verb = line.substr(0, blank);
    a.arg = blank == std::string::npos ? "" : text::trim(line.substr(blank));
    a.line = n;
    auto verb = std::find_if(std::begin(VERBS), std::end(VERBS), [&](const auto& v) { return a.verb == v.first; });
    if (verb == std::end(VERBS))
      throw failure::UserError("动作文件第 " + std::to_string(n) + " 行：不认识的动作「" + a.verb + "」");
    // Only verbs marked true are checked; a verb marked false may still carry an argument, which
    // is kept.
    if (verb->second && a.arg.empty())
      throw failure::UserError("动作文件第 " + std::to_string(n) + " 行：「" + a.verb + "」后面缺少内容");
    if (a.verb == "period" && a.arg != "year" && a.arg != "h1" && a.arg != "q3")
      throw failure::UserError("动作文件第 " + std::to_string(n) + " 行：期间只能是 year、h1 或 q3");
    out.push_back(std::move(a));
  }
  return out;
}

Start start_mode(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& exists,
                 bool paths_open_window) {
  // Only the first argument is tested for flags. "--test-actions" with no file falls through and,
  // since it starts with '-', runs the command line. Paths open the window only when every
  // argument exists and none starts with '-'; a single missing path sends them all to the command
  // line.
  if (args.empty()) return Start::Window;
  const std::string& first = args.front();
  if (first == "--selftest-gui") return Start::SelfTest;
  if (first == "--native") return Start::Native;
  if (first == "--test-actions" && args.size() >= 2) return Start::Actions;
  if (paths_open_window &&
      std::all_of(args.begin(), args.end(), [&](const std::string& a) { return !a.empty() && a[0] != '-' && exists(a); }))
    return Start::Paths;
  return Start::CommandLine;
}

}  // namespace native_view
