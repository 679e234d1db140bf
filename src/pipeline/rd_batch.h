// Many clients in one run, for a tax agent: every direct subfolder of a parent folder is one
// client, analysed and exported exactly as a single run would be, on a few worker threads, and
// the whole portfolio summed up in one roll-up workbook and one roll-up page.
#pragma once
#include "deduction/rd_taxyear.h"
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "util/progress.h"

namespace rd_result {
struct Result;
}

namespace rd_batch {

// Where a client stands after the run.
enum class Status {
  Exported,        // analysed and its package written
  Analysed,        // analysed, nothing written (--no-export)
  NoVouchers,      // tables read, but no voucher line among them: analysed with that status
  NeedsYear,       // vouchers without a year anywhere: nothing computed until the year is named
  NoTables,        // no readable table in the folder: listed, not analysed
  AnalysisFailed,  // the analysis stopped with an error
  ExportFailed,    // analysed, but the package could not be written
};
// The status as shown: "已导出", "已分析", "无凭证", "需要年份", "无可读表格", "分析失败", "导出失败".
std::string status_text(Status s);
// True for the two failures; they make the run's exit code 1.
bool failed(Status s);

// One client's line of the roll-up.
struct Client {
  std::string name;    // the folder's name as shown (rd_io::display_name: UTF-8, one line)
  std::string folder;  // the folder
  Status status = Status::NoTables;
  std::string year;
  double row40 = 0.0;   // A107012 row 40: the year's R&D expenses
  double row51 = 0.0;   // A107012 row 51: the super deduction
  double saving = 0.0;  // the estimated tax saving
  std::array<int, 3> findings{0, 0, 0};  // red, yellow, green
  int to_prepare = 0;   // dossier items the company must still prepare
  int to_confirm = 0;   // voucher lines still waiting for a decision (the to-confirm list)
  int warnings = 0;
  std::string top_red;  // the first red finding, "code title"; "" when none
  std::string package;  // the package folder written; "" when none
  std::string report;   // the package's report page; "" when none
  std::string error;    // why it failed, in Chinese; "" otherwise
};

// What a front end is told while the batch runs: client `k` of `n` has started (event empty), or
// one of its stages reports (event set). Called from the worker threads, one call at a time.
struct Progress {
  int k = 0;
  int n = 0;
  std::string name;
  std::optional<progress::Event> event;
};

struct Options {
  std::string out;         // "" : each package in its client's folder, the roll-up in the parent
  int jobs = 0;            // worker threads; 0 for the number of cores
  bool no_export = false;  // analyse only: no package, no roll-up
  std::string year;        // as the single run's --year
  rd_taxyear::Period period = rd_taxyear::Period::Year;  // as the single run's --period, for every client
  std::function<void(const Progress&)> on_progress;  // optional
  std::string date;        // the roll-up's date "YYYYMMDD"; "" for today
};

struct Batch {
  std::string parent;
  std::vector<Client> clients;       // in client-name order
  std::vector<std::string> rollup;   // the roll-up files written (xlsx, html); empty with no_export
  std::string rollup_error;          // why the roll-up could not be written; "" when it was
  std::vector<std::string> notes;    // subfolders left out, and why (client_folders)
  bool any_failed() const;
};

// The client folders of `parent`: its direct subfolders and links to folders, hidden ones and
// `skip` (the output folder when it lies inside the parent) left out, sorted by name. Folders
// are told apart by their real place: a second way to one folder (a link beside it) is left out,
// and so are links to nothing or in a loop; `notes`, when given, says so for each. Throws
// std::runtime_error when `parent` is not a readable folder.
std::vector<std::string> client_folders(const std::string& parent, const std::string& skip = "",
                                        std::vector<std::string>* notes = nullptr);

// Analyses and exports one client as the single run does; never throws. `keep`, when given,
// receives the client's analysis (the window settles its open lines with it).
Client run_client(const std::string& folder, const Options& opt, rd_result::Result* keep = nullptr);

// Runs every client on `opt.jobs` threads and writes the roll-up. The result is the same for any
// number of threads. When `opt.on_progress` is set, the process-wide progress sink is taken over
// while it runs and removed afterwards. Throws only when `parent` cannot be listed.
Batch run(const std::string& parent, const Options& opt);

// The sums over the clients, named "合计"; its status counts nothing.
Client total(const std::vector<Client>& clients);
// The total rows of a roll-up: one "合计" over every client while the clients with a year share
// it, else one "合计 {year}年度" per year in ascending order (clients without a year have no
// figures and join none).
std::vector<Client> totals(const std::vector<Client>& clients);

// The roll-up's file names: "客户汇总_{date}.xlsx" and "客户汇总_{date}.html".
std::string rollup_name(const std::string& date, const std::string& ext);
// Writes both roll-up files into `dir` atomically; returns their paths (xlsx, html). Throws
// std::runtime_error when one cannot be written.
std::vector<std::string> write_rollup(const Batch& b, const std::string& dir, const std::string& date);
// The roll-up page: self-contained, in the report's style, links relative to `dir`.
std::string rollup_html(const Batch& b, const std::string& dir);

// The standard-output table: a heading, one line per client, the total line.
std::string table_text(const Batch& b);

// Today's date as "YYYYMMDD" (local time).
std::string today();

}  // namespace rd_batch
