/*
 * Holds one process-wide sink that the reporting calls hand their events to; while none is
 * installed, they do nothing. A terminal sink redraws a single status line, and describe turns an
 * event into that line's text.
 */
#include "util/progress.h"

#include <unistd.h>

#include <chrono>

#include "util/text.h"

namespace progress {

namespace {
Sink& sink() {
  static Sink s;
  return s;
}
int64_t now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}
void emit(const Event& e) {
  if (sink()) sink()(e);
}
}  // namespace

void set_sink(Sink s) { sink() = std::move(s); }
bool active() { return static_cast<bool>(sink()); }

void reading(const std::string& file, int64_t rows) {
  if (active()) emit({Event::Reading, file, rows, 0});
}
void stage(const std::string& name) {
  if (active()) emit({Event::Stage, name, 0, 0});
}
void writing(const std::string& name, int64_t k, int64_t n) {
  if (active()) emit({Event::Writing, name, k, n});
}

std::string describe(const Event& e) {
  switch (e.kind) {
    case Event::Reading:
      return "读取 " + e.what + " … " + std::to_string(e.count) + " 行";
    case Event::Stage:
      return e.what + " …";
    case Event::Writing:
      return "写出 (" + std::to_string(e.count) + "/" + std::to_string(e.total) + ") " + e.what;
  }
  return e.what;
}

TerminalLine::TerminalLine(int fd, int delay_ms) : fd_(fd), delay_ms_(delay_ms), start_ms_(now_ms()) {}

void TerminalLine::operator()(const Event& e) {
  int64_t t = now_ms();
  // Events within the delay after construction are dropped, not queued.
  if (t - start_ms_ < delay_ms_) return;
  // Only Reading events are thinned to one per 100 ms; stages and writes are drawn every time.
  if (drawn_ && t - last_ms_ < 100 && e.kind == Event::Reading) return;
  last_ms_ = t;
  // "\r" returns to the line's start, and "\033[K" erases whatever a longer previous line left.
  std::string out = "\r";
  out += text::cut(describe(e), 70);
  out += "\033[K";
  ssize_t ignored = ::write(fd_, out.data(), out.size());
  (void)ignored;
  drawn_ = true;
}

void TerminalLine::finish() {
  if (!drawn_) return;
  static const char clear[] = "\r\033[K";
  ssize_t ignored = ::write(fd_, clear, sizeof clear - 1);
  (void)ignored;
  // A later event draws the line again.
  drawn_ = false;
}

}  // namespace progress
