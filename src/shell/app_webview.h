// The desktop program: start-up, the window with its pages (home, report, and for a batch of
// clients the roll-up and each client's exported report), the bridge object `Api` whose methods
// (METHODS) the pages call, and the start-up failure message. It talks to the window only through
// the web-view layer (webview.h), so any backend can carry it.
//
// The page calls the bridge as `window.quorvix.api.<name>()` (a promise of the answer record).
// Answers are JSON objects: {"error": text, "detail": technical text (may be absent)},
// {"cancelled": true}, {"ok": true} or {"count": files written, "dir": folder}. A call made while another one runs is rejected by
// the layer, so the methods below never overlap.
#pragma once
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pipeline/rd_batch.h"
#include "pipeline/rd_result.h"
#include "pipeline/rd_router.h"
#include "quorvix_version.h"
#include "shell/webview.h"

namespace app_webview {

inline constexpr const char* APP_NAME = "Quorvix";
inline constexpr const char* VERSION = QUORVIX_VERSION;

// The bridge methods, in the order the page knows them.
inline constexpr std::array<const char*, 13> METHODS = {
    "pick_folder", "pick_files", "go_home",    "export_files", "open_dir",   "drop_paths",
    "save_decisions", "pick_batch", "open_client", "show_rollup", "open_parent", "set_period", "pick_previous"};

// Dialog titles.
inline constexpr const char* IMPORT_FOLDER_TITLE = "选择账套文件夹";
inline constexpr const char* IMPORT_FILES_TITLE = "选择账套文件";
inline constexpr const char* EXPORT_TITLE = "选择导出位置";
inline constexpr const char* BATCH_TITLE = "选择客户所在的上级文件夹";
inline constexpr const char* PREVIOUS_TITLE = "选择上年申报包（研发费用申报包_年份 文件夹）";
// Shown when something dropped on the home page carries no local path.
inline constexpr const char* DROP_HINT = "拖进来的内容读不到本机路径，请用上面的按钮选择文件夹或文件。";

// The folders the dialogs last used ("import", "export", "batch"), and the home page's period
// choice ("period": "year", "h1" or "q3"), kept as JSON in `file`; reading a
// missing or broken file gives "", and a failed write is ignored (it is only a convenience).
std::string last_folder(const std::string& file, const std::string& which);
void remember_folder(const std::string& file, const std::string& which, const std::string& dir);
// "last_folders.json" in the settings folder beside the user rules ("" when there is none).
std::string default_folders_file();

// The bridge object of one window.
struct Api {
  webview::Window* window = nullptr;       // null until the window is created
  std::optional<rd_result::Result> result;  // the latest analysis, whatever its outcome
  std::string last_dir;                     // the folder of the latest successful export
  std::string folders_file;                 // where the dialogs' last folders are kept; "" = default
  std::vector<std::string> paths;           // what the latest analysis read, and with what options
  rd_router::Options options;
  std::optional<rd_batch::Batch> batch;     // the latest batch run, for its roll-up and client pages
  std::string previous;                     // last year's package chosen on the home page, "" for none
  rd_batch::Options batch_options;          // how it ran: a client settled later runs the same way
  std::optional<size_t> client;             // the batch client whose report `result` is, if any

  // Folder dialog, then the analysis of the chosen folder.
  nlohmann::json pick_folder();
  // Open-file dialog (several files, table filter first), then the analysis of the files.
  nlohmann::json pick_files();
  // Shows a fresh home page; {"ok": true}.
  nlohmann::json go_home();
  // Folder dialog, then the package "研发费用申报包_{year}" in the chosen folder.
  nlohmann::json export_files();
  // Opens last_dir in the file manager when it is still a folder; always {"ok": true}.
  nlohmann::json open_dir();
  // The analysis of what was dropped on the home page: `args` is [[path, ...]]; no path gives
  // {"error": DROP_HINT}.
  nlohmann::json drop_paths(const nlohmann::json& args);
  // Saves the decisions the report's form sends (`args` is [lines, scroll]: line decisions in the
  // decisions file's form, an entry with nothing decided taking the line's decision back) into
  // the books folder's decisions file, analyses the same paths again and shows the new report at
  // the same scroll position; {"error"} when nothing was analysed or the file cannot be written.
  nlohmann::json save_decisions(const nlohmann::json& args);
  // Folder dialog (BATCH_TITLE), then the batch run of the chosen parent exactly as
  // `quorvix-cli --batch PARENT` makes it, and the roll-up page. While it runs the home page lists
  // the clients as they start, each with the stage it has reached. {"error"} when the parent
  // cannot be listed or holds no client folder (the window stays on the home page).
  nlohmann::json pick_batch();
  // The report of client `args[0]` (an index into batch->clients) with the client bar: analysed
  // again with the to-confirm form (saving settles that client: its package and roll-up row are
  // made anew), else its exported report; {"error"} when there is no batch, no such client, or
  // the client has no readable report.
  nlohmann::json open_client(const nlohmann::json& args);
  // Shows the roll-up page of the kept batch again; {"error"} when there is none.
  nlohmann::json show_rollup();
  // Opens the batch's parent folder in the file manager when it is still a folder; always {"ok": true}.
  nlohmann::json open_parent();
  // Folder dialog (PREVIOUS_TITLE): last year's package, read by every later analysis of this
  // window; {"ok": true, "message": what was chosen}; cancelling keeps the earlier choice.
  nlohmann::json pick_previous();
  // The home page's period choice: `args` is [key] ("year", "h1" or "q3"); kept with the last
  // folders, so that the next start offers it again. {"error"} for any other key.
  nlohmann::json set_period(const nlohmann::json& args);
  // The period chosen last (the whole year when none was, or the kept one is unreadable).
  rd_taxyear::Period period();

  // Analyses `paths`, keeps the Result and shows the report page; {"error"} when the analysis
  // failed or found no voucher entry (the window then stays on the home page). A failure while
  // rendering or showing the report propagates (the page's call fails). Meanwhile the page's
  // status shows each stage and the rows read, as the command line does on a terminal.
  nlohmann::json _analyze(const std::vector<std::string>& paths);
  // Asks for the year of books that name none (`why` says what was seen), until a four-digit
  // year is given or the user cancels (nullopt).
  std::optional<std::string> _ask_year(const std::string& why = "");
  // Runs the batch of `parent`, keeps it and shows its roll-up page.
  nlohmann::json _batch(const std::string& parent);
  // After decisions were saved for batch client `client`: runs that client again as the batch
  // did (analysis and package), updates its roll-up row and files, and shows its report.
  nlohmann::json _settle_client(double scroll);

  // The methods bound to this object, for the window.
  webview::Bridge bridge();
};

// The error shown for an analysis without voucher entries: the text of its first red warning,
// else "没有读到可用的凭证明细。".
std::string no_entry_text(const rd_result::Result& res);

// The filters of the open-file dialog, in order: tables first, then everything.
std::vector<webview::FileFilter> file_filters();

// The home page, complete (style sheet, texts, behaviour script, vendor footer), with `period`
// selected in its period choice.
std::string home_page(rd_taxyear::Period period = rd_taxyear::Period::Year);
// The report bar with its script: home button, export button `_eb`, message `_msg`.
std::string report_bar();
// `bar` inserted directly after the first "<body>" of `doc`; put in front when there is none.
std::string insert_after_body(const std::string& doc, const std::string& bar);
// The roll-up page of a batch as the window shows it: rd_batch::rollup_html with the roll-up bar
// (home, open the parent folder, where the roll-up files went) and client names that open the
// client's report inside the window.
std::string rollup_page(const rd_batch::Batch& b);
// A client's exported report page `report_html` with the client bar (back to the roll-up, home)
// naming client `name`.
std::string client_page(const std::string& report_html, const std::string& name);
// A batch client's report from its analysis, with the client bar and the same to-confirm form as
// a single run's report; `said` is the bar's message after the name ("" for none).
std::string client_report_page(const rd_result::Result& res, const std::string& name, double scroll = 0,
                               const std::string& said = "");
// The report page of one analysis: the HTML report with the bar at its top and the form that
// settles the to-confirm lines; shown scrolled down by `scroll` pixels.
std::string report_page(const rd_result::Result& res, double scroll = 0);
// The data the to-confirm form is built from: per line its identity, current category key (or
// "不属于研发费用"), project label, tax amount, whether the user decided it and a proposed keyword;
// the category choices and the project labels.
nlohmann::json todo_form_data(const rd_result::Result& res);
// A keyword proposed from a summary: its first run of text without digits, dates or separators,
// at most eight characters.
std::string proposed_keyword(const std::string& summary);

// The last non-blank line of a failure description ("" when there is none).
std::string last_line(const std::string& description);

// Names of the backend's .NET interop components that signal blocked downloads. The GTK backend
// loads no such component, so the list is empty.
const std::vector<std::string>& interop_components();
// The text of the start-up failure message: the unblock help when `description` names one of
// `components`, otherwise the general text with the last line and the service telephone.
std::string failure_text(const std::string& description, const std::vector<std::string>& components,
                         const std::string& phone);
// Title of that message: "Quorvix 启动失败".
std::string failure_title();

// The window title: "Quorvix — 研发费用归集与辅助账".
std::string window_title();
// The window as it opens: title, home page, bridge, 1180×820, at least 900×640, #0B0F14,
// text selection allowed.
webview::WindowSpec window_spec(Api& api);

// The window icon beside the program ("quorvix.png"), else the installed one under
// "../share/icons/hicolor/256x256/apps/"; "" when neither exists.
std::string icon_path(const std::string& program_dir);

// The command line the program becomes when started with arguments: runs with them and returns
// the exit code. The executable passes rd_cli's, so the window itself needs no command line.
using CommandLine = std::function<int(const std::vector<std::string>& args)>;

// The program: removes the internet-zone marks; "--selftest-gui" loads the backend only ("gui
// backend ok", 0; else trace and 1); any other argument runs `command_line`; no argument opens
// the window on the home page with icon_path(program_dir). Returns
// the exit code: 0 when the window closed, 1 when it could not start (after the failure message).
int main(const std::vector<std::string>& args, webview::Backend& backend, const std::string& program_dir,
         const CommandLine& command_line);

// The folder that holds the running program ("" when unknown).
std::string program_dir();

}  // namespace app_webview
