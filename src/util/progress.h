// Progress of a long run, for a person watching a terminal. Stages report what they are doing;
// a front end that wants to show it installs a sink. Without a sink every call is a no-op, so
// reporting costs nothing in tests, in the window and when output is redirected.
#pragma once
#include <cstdint>
#include <functional>
#include <string>

namespace progress {

struct Event {
  enum Kind { Reading, Stage, Writing } kind = Stage;
  std::string what;  // file name, stage name or workbook name
  int64_t count = 0; // rows read so far (Reading); k (Writing)
  int64_t total = 0; // n (Writing)
};

using Sink = std::function<void(const Event&)>;

// Installs (or, with an empty function, removes) the sink. The slot itself is not guarded:
// change it only while no analysis runs. Reports come from whichever thread runs an analysis,
// so a sink installed for several at once (rd_batch) serialises its own calls.
void set_sink(Sink sink);
bool active();

void reading(const std::string& file, int64_t rows);
void stage(const std::string& name);
void writing(const std::string& name, int64_t k, int64_t n);

// The event as one status line: "读取 凭证.xlsx … 16384 行", "归集分类 …", "写出 (3/9) 名称".
std::string describe(const Event& e);

// A sink that redraws one status line on a terminal's error stream once a run has lasted about
// a second, at most ten times a second, and clears the line when `finish` is called.
class TerminalLine {
 public:
  explicit TerminalLine(int fd = 2, int delay_ms = 1000);
  void operator()(const Event& e);
  void finish();

 private:
  int fd_;
  int delay_ms_;
  int64_t start_ms_;
  int64_t last_ms_ = 0;
  bool drawn_ = false;
};

}  // namespace progress
