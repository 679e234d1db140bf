// What the native window shows and does, worked out without a window, so that it is the same on
// every platform and tested where the tests run: the result panel and the batch lines, the line
// that says why the web view is not used, the action files of the window's test hook, and how
// the program starts from its arguments.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pipeline/rd_batch.h"
#include "pipeline/rd_result.h"

namespace native_view {

// ---- The result panel ----

struct Panel {
  std::string year;
  double row40 = 0.0;   // A107012 row 40
  double row51 = 0.0;   // A107012 row 51
  double saving = 0.0;  // the estimated tax saving
  int red = 0, yellow = 0, green = 0;  // risk findings by level
  std::vector<std::string> todo;       // the "需要处理" lines: "[必须处理] text", most serious first
  std::string package;                 // the package folder ("" when none was written)
  std::string report;                  // the package's HTML report ("" when none)
  std::string todo_list;               // the package's to-confirm workbook ("" when none)
};

// The panel of an analysis whose package wrote `written` into `package` (both may be empty).
Panel panel(const rd_result::Result& res, const std::string& package, const std::vector<std::string>& written);

// The panel as text, one figure per line, as the test hook writes it and as the window shows it:
//   年度 2024
//   第40行 1,234.56
//   第51行 1,234.56
//   预计减免税额 308.64
//   风险体检 红 1 · 黄 2 · 绿 3
//   需要处理 2
//     [必须处理] …
std::vector<std::string> panel_lines(const Panel& p);

// One line per client of a batch: name, status, year, rows 40 and 51, saving, findings.
std::string client_line(const rd_batch::Client& c);

// ---- The year question ----

// Asks for the year of books that name none through `ask` (title, prompt, initial text; nullopt
// when the user cancels), again after an answer that is no four-digit year from 1900 to 2099,
// until one is given (returned) or the user cancels (nullopt). `last_year` is the year proposed;
// `why` (the analysis's reason, "" for a general one) opens the prompt.
using Ask = std::function<std::optional<std::string>(const std::string& title, const std::string& prompt,
                                                     const std::string& initial)>;
std::optional<std::string> ask_year(const Ask& ask, const std::string& last_year, const std::string& why = "");

// ---- Why the web view is not used ----

enum class Missing {
  Library,   // libwebview.dll is not beside the program
  Runtime,   // it is there, but the Visual C++ runtime it needs is not
  WebView2,  // the WebView2 runtime is not installed
  Start,     // WebView2 is installed, but no web view could be created
};

// The one line at the top of the native window: why, and what to install.
std::string fallback_line(Missing why);

// ---- The test hook ----

// One action of an action file: a verb and the rest of its line.
//   folder PATH      analyse a books folder, as if chosen in the folder dialog
//   files PATH|PATH  analyse files, as if chosen in the file dialog
//   batch PATH       run the batch of a parent folder
//   drop PATH|PATH   as if dropped onto the window
//   period KEY       the period choice: year, h1 or q3
//   previous PATH    the previous-package choice ("" clears it)
//   year YYYY        the answer the year question will get
//   wait [SECONDS]   until the running analysis or batch has ended (at most SECONDS, default 600)
//   panel FILE       writes the result panel (panel_lines) or, after a batch, the batch lines
//   click LABEL      presses the button with this label; what it would open is recorded
//   snap FILE        writes a picture of the window (BMP)
//   cancel           presses the cancel button of a running analysis
//   home             back to the home page
//   close            closes the window
// Blank lines and lines starting with '#' are skipped.
struct Action {
  std::string verb;
  std::string arg;
  int line = 0;
};

// The actions of an action file. Throws failure::UserError naming the line for an unknown verb
// or a verb without its argument.
std::vector<Action> parse_actions(const std::string& text);

// `arg` split at '|' (a path may hold blanks), empty parts dropped.
std::vector<std::string> split_paths(const std::string& arg);

// ---- Start-up ----

enum class Start {
  Window,       // no argument: the web-view window, else the native one
  SelfTest,     // "--selftest-gui"
  Native,       // "--native" [paths]: the native window (opening on the paths, when given)
  Actions,      // "--test-actions FILE [--record FILE] [PATH...]": the native window driven by a file
  Paths,        // only paths of existing files or folders (dropped on the program's icon)
  CommandLine,  // anything else
};
// How the program starts. `exists` tells whether a path names a file or folder. Paths open the
// window only when `paths_open_window` (on Windows, where the command line is its own program).
Start start_mode(const std::vector<std::string>& args, const std::function<bool(const std::string&)>& exists,
                 bool paths_open_window);

}  // namespace native_view
