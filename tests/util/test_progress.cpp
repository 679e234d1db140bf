/*
 * Checks the progress layer. Events from reading, stage and writing reach a callback only while
 * one is installed. describe turns each event kind into the one-line text the terminal shows.
 * TerminalLine writes redraw sequences to a file descriptor, and the test reads them back through
 * a pipe.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "util/progress.h"

TEST(Progress, EventsReachTheSinkOnlyWhileOneIsInstalled) {
  std::vector<progress::Event> seen;
  progress::stage("ignored");  // no sink: nothing happens
  progress::set_sink([&](const progress::Event& e) { seen.push_back(e); });
  progress::reading("凭证.xlsx", 65536);
  progress::stage("归集分类");
  progress::writing("风险体检报告", 3, 9);
  // Installing an empty function removes the sink, so the next stage is dropped and active()
  // reports false.
  progress::set_sink({});
  progress::stage("ignored too");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].kind, progress::Event::Reading);
  EXPECT_EQ(seen[0].count, 65536);
  EXPECT_EQ(seen[1].what, "归集分类");
  EXPECT_EQ(seen[2].count, 3);
  EXPECT_EQ(seen[2].total, 9);
  EXPECT_FALSE(progress::active());
}

TEST(Progress, DescribeNamesEachKindAsTheTerminalShowsIt) {
  struct Case {
    progress::Event e;
    const char* line;
  } cases[] = {
      {{progress::Event::Reading, "凭证.xlsx", 16384, 0}, "读取 凭证.xlsx … 16384 行"},
      {{progress::Event::Stage, "归集分类", 0, 0}, "归集分类 …"},
      {{progress::Event::Writing, "辅助账.xlsx", 3, 9}, "写出 (3/9) 辅助账.xlsx"},
  };
  for (const auto& c : cases) EXPECT_EQ(progress::describe(c.e), c.line);
}

TEST(Progress, TerminalLineRedrawsOneLineAndClearsIt) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    progress::TerminalLine quiet(fds[1]);  // a short run shows nothing
    quiet({progress::Event::Stage, "风险体检"});
    quiet.finish();
    // With 0 as the second argument the event is drawn, while the quiet instance above adds no
    // bytes at all.
    progress::TerminalLine line(fds[1], 0);
    line({progress::Event::Writing, "归集报告", 10, 12});
    line.finish();
  }
  // The write end must be closed before reading so that read returns 0 at the end of the data
  // instead of blocking.
  close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, n);
  close(fds[0]);
  // A carriage return, the text and an erase-to-end-of-line make up the draw; finish then adds a
  // carriage return and another erase.
  EXPECT_EQ(got, "\r写出 (10/12) 归集报告\033[K\r\033[K");
}
