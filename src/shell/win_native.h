// The native window on Windows, for machines without the web view: a plain Win32 window (common
// controls 6, per-monitor DPI aware, Microsoft YaHei UI) with four pages: home (the three ways in,
// the period and the previous-package choices, drops, the version), analysing (stage, rows read,
// progress, cancel; the year question when a journal needs it), the result (year, rows 40 and 51,
// the saving, the findings by level, the lines that need handling, and buttons that open the
// package's files) and the batch (one line per client, the roll-up in the browser).
//
// The analysis, the export and the batch are those of the command line; they run on a worker
// thread while the window keeps drawing. Failures are worded by the failure module.
//
// A test hook drives the window from a file of actions (native_view::Action) instead of a user:
// what a button would open is then written to a record file and nothing is opened.
#pragma once
#include <string>
#include <vector>

#include "shell/native_view.h"

namespace win_native {

struct Options {
  std::string notice;                        // a line at the top of every page ("" none)
  std::vector<std::string> open;             // analysed as soon as the window shows
  std::vector<native_view::Action> actions;  // the test hook's actions; empty for a user
  std::string record;                        // the hook's record file ("" : beside nothing)
};

// Opens the window and runs its loop until it closes. Returns the exit code: 0, or 1 when the
// window could not be created or an action of the hook failed (the record file says which).
int run(const Options& opt);

}  // namespace win_native
