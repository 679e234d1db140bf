#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>

#include "util/own_files.h"
#include "test_support.h"
#include "util/text.h"
#include "xlsx_layout.h"
#include "util/xlsx_style.h"

namespace fs = std::filesystem;

TEST(XlsxStyle, SavesAtomicallyIntoNewFolders) {
  test_support::TempDir tmp;
  fs::path target = tmp / "a" / "b" / "book.xlsx";
  {
    xlsx_style::Book book(target.string());
    auto sh = book.add_sheet("汇总[1]");
    sh.text(0, 0, "=1+1");  // data text stays text
    sh.merge(1, 0, 1, 3, "合并", xlsx_style::Style::head());
    sh.number(2, 1, 1234.5);
    EXPECT_EQ(book.save(), target.string());
  }
  ASSERT_TRUE(fs::exists(target));
  // nothing but the final file is left in the folder
  size_t n = 0;
  for (auto& e : fs::directory_iterator(target.parent_path())) (void)e, ++n;
  EXPECT_EQ(n, 1u);
}

// Every saved workbook names the program and its role in a custom document property, so the
// readers know it for output: the file name's stem unless a role is set, cut to fit the property.
TEST(XlsxStyle, EveryWorkbookCarriesTheProgramsMarkWithItsRole) {
  test_support::TempDir tmp;
  std::string long_stem;
  for (int i = 0; i < 70; ++i) long_stem += "账";
  struct Case {
    std::string file, role, recorded;
  };
  const Case cases[] = {
      {"待确认凭证清单.xlsx", "", "待确认凭证清单"},
      {"研发加计扣除其他信息表.xlsx", own_files::ROLE_READ_BACK, "其他信息表"},
      {"A&B.xlsx", "", "A&amp;B"},
      {long_stem + ".xlsx", "", text::cut(long_stem, 60)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    xlsx_style::Book book((tmp / c.file).string());
    if (!c.role.empty()) book.role(c.role);
    book.add_sheet("表").text(0, 0, "x");
    book.save();
    const std::string custom = xlsx_layout::member(tmp / c.file, "docProps/custom.xml");
    EXPECT_NE(custom.find(std::string("name=\"") + own_files::PROPERTY + "\"><vt:lpwstr>" + c.recorded + "</vt:lpwstr>"),
              std::string::npos)
        << custom;
  }
}

// A save that fails part-way (here: a file-size limit, as on a full disk) throws and leaves the
// workbook saved earlier under that name untouched, with no temporary file beside it.
TEST(XlsxStyle, FailedSaveKeepsTheEarlierWorkbook) {
  test_support::TempDir tmp;
  const fs::path target = tmp / "book.xlsx";
  test_support::write_file(target, "earlier workbook");
  xlsx_style::Book book(target.string());
  auto sh = book.add_sheet("s");
  for (int r = 0; r < 2000; ++r) sh.text(r, 0, "研发支出-费用化支出-人员人工费用 " + std::to_string(r));
  rlimit saved{};
  getrlimit(RLIMIT_FSIZE, &saved);
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{2048, saved.rlim_max};
  setrlimit(RLIMIT_FSIZE, &lim);
  EXPECT_THROW(book.save(), std::runtime_error);
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(test_support::read_file(target), "earlier workbook");
  size_t n = 0;
  for (auto& e : fs::directory_iterator(tmp.path())) (void)e, ++n;
  EXPECT_EQ(n, 1u);
}

TEST(XlsxStyle, UnsavedBookLeavesNoFile) {
  test_support::TempDir tmp;
  {
    xlsx_style::Book book((tmp / "x.xlsx").string());
    book.add_sheet("s").text(0, 0, "x");
  }
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(XlsxStyle, PlainAndCellText) {
  EXPECT_EQ(xlsx_style::plain("**注意**：核对"), "注意：核对");
  EXPECT_EQ(xlsx_style::cell_text("a\xff"), "a\uFFFD");
  EXPECT_EQ(xlsx_style::cell_text(std::string(40000, 'x')).size(), 32767u);
}

// Text cells: fit texts go in as they are; broken UTF-8 and over-long texts are cleaned first;
// an empty text leaves a styled blank.
TEST(XlsxStyle, TextCellsAreCleanedOnlyWhenNeeded) {
  test_support::TempDir tmp;
  const std::string path = (tmp / "t.xlsx").string();
  {
    xlsx_style::Book book(path);
    auto sh = book.add_sheet("s");
    sh.text(0, 0, "研发支出 a<b");
    sh.text(1, 0, "a\xff");
    sh.text(2, 0, std::string(40000, 'x'));
    sh.text(3, 0, "", xlsx_style::Style::head());
    book.save();
  }
  const xlsx_layout::Book b(path);
  ASSERT_TRUE(b.has("A1") && b.has("A2") && b.has("A3") && b.has("A4"));
  EXPECT_TRUE(b.at("A1").is_text);
  EXPECT_EQ(b.value("A1"), "研发支出 a<b");
  EXPECT_EQ(b.value("A2"), "a\uFFFD");
  EXPECT_EQ(b.value("A3"), std::string(32767, 'x'));
  EXPECT_NE(b.at("A4").xf, 0);  // styled
  EXPECT_FALSE(b.at("A4").is_text);  // and blank
  EXPECT_EQ(b.value("A4"), "");
}

TEST(XlsxStyle, TextWidthAndLines) {
  struct Case {
    const char* text;
    double width;  // of the cell, in column units
    double size;   // font size in points
    double text_width;
    int lines;
  };
  const Case cases[] = {
      {"", 10, 10, 0, 1},                        // an empty text still takes its line
      {"abcdefghij", 10, 10, 10, 1},             // exactly full
      {"abcdefghijk", 10, 10, 11, 2},            // one character over
      {"研发支出", 8, 10, 8, 1},                 // a CJK character counts two
      {"研发支出a", 8, 10, 9, 2},
      {"“研发”——", 8, 10, 12, 2},                // CJK quotes and dashes are drawn wide
      {"１２", 4, 10, 4, 1},                     // full-width digits
      {"甲\n乙\n丙", 20, 10, 6, 3},              // every line break starts a line
      {"甲乙丙丁戊\n", 4, 10, 10, 4},            // 3 lines, then the empty one after the break
      {"研发支出研发支出研发支出", 24, 12, 24, 2},  // a larger font widens the characters
      {"研发支出研发支出研发支出", 24, 9, 24, 1},   // a smaller one narrows them
      {"研发支出研发支出研发支出研发", 24, 9, 28, 2},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(xlsx_style::text_width(c.text), c.text_width) << c.text;
    EXPECT_EQ(xlsx_style::lines(c.text, c.width, c.size), c.lines) << c.text;
  }
  // Heights grow with the lines and the font, in quarter points.
  EXPECT_LT(xlsx_style::lines_height(1, 9), xlsx_style::lines_height(2, 9));
  EXPECT_LT(xlsx_style::lines_height(3, 9), xlsx_style::lines_height(3, 10));
  EXPECT_GE(xlsx_style::lines_height(4, 9), 4 * 9 * 1.4);
  EXPECT_DOUBLE_EQ(xlsx_style::lines_height(2, 10) * 4, std::floor(xlsx_style::lines_height(2, 10) * 4));
}

// page() lays a sheet out for paper and gives every wrapped text the height it needs; a merged
// note row included, which no viewer grows by itself.
TEST(XlsxStyle, PageSetUpAndRowHeights) {
  using xlsx_style::Style;
  test_support::TempDir tmp;
  struct Case {
    bool landscape;
    int head_first, head_last;
    const char* orientation;
    const char* titles;  // defined name of the repeated rows, "" for none
  };
  const Case cases[] = {
      {true, 1, 5, "landscape", "'表'!$2:$6"},
      {false, 2, 2, "portrait", "'表'!$3:$3"},
      {false, -1, -1, "portrait", ""},
  };
  const std::string note(120, 'x');  // 120 units over a merged width of 3 × 10: four lines
  std::string name(50, 'n');         // a 50-character name in a 20-unit cell: three lines
  for (const auto& c : cases) {
    const fs::path path = tmp / "p.xlsx";
    {
      xlsx_style::Book book(path.string());
      auto sh = book.add_sheet("表");
      sh.width(0, 2, 10);
      sh.width(3, 20);
      sh.height(1, 30);
      sh.text(1, 3, "短", Style().wrapped());          // asked height kept: one line needs less
      sh.height(2, 12);
      sh.text(2, 3, name, Style().sz(10).wrapped());   // asked height too small: raised
      sh.text(3, 3, name, Style().sz(10));             // not wrapped: left to the viewer
      sh.merge(4, 0, 4, 2, note, Style().sz(9).wrapped().nob());
      sh.merge(5, 0, 6, 2, note, Style().sz(9).wrapped());  // over two rows: not measured
      sh.number(7, 4, 1.5);
      sh.page({.landscape = c.landscape, .head_first = c.head_first, .head_last = c.head_last});
      book.save();
    }
    xlsx_layout::Book b(path);
    SCOPED_TRACE(c.orientation);
    EXPECT_NE(b.sheet_xml.find("paperSize=\"9\""), std::string::npos);
    EXPECT_NE(b.sheet_xml.find("orientation=\"" + std::string(c.orientation) + "\""), std::string::npos);
    EXPECT_NE(b.sheet_xml.find("<pageSetUpPr fitToPage=\"1\"/>"), std::string::npos);
    EXPECT_NE(b.sheet_xml.find("fitToHeight=\"0\""), std::string::npos);
    EXPECT_EQ(b.sheet_xml.find("fitToWidth="), std::string::npos);  // one page wide is the default
    EXPECT_NE(b.sheet_xml.find("horizontalCentered=\"1\""), std::string::npos);
    EXPECT_NE(b.sheet_xml.find("<oddFooter>第 &amp;P 页 共 &amp;N 页</oddFooter>"), std::string::npos);
    EXPECT_NE(b.workbook_xml.find("name=\"_xlnm.Print_Area\" localSheetId=\"0\">'表'!$A$1:$E$8<"), std::string::npos);
    const bool titled = b.workbook_xml.find("_xlnm.Print_Titles") != std::string::npos;
    EXPECT_EQ(titled, *c.titles != '\0');
    if (titled) {
      EXPECT_NE(b.workbook_xml.find(std::string(">") + c.titles + "<"), std::string::npos);
    }

    EXPECT_EQ(b.heights.at(2), 30);
    EXPECT_EQ(b.heights.at(3), xlsx_style::lines_height(3, 10));
    EXPECT_FALSE(b.heights.count(4));
    EXPECT_EQ(b.heights.at(5), xlsx_style::lines_height(4, 9));
    EXPECT_FALSE(b.heights.count(6));
    EXPECT_FALSE(b.heights.count(7));
  }
}

// Memory running out while a workbook is built (the address space capped at a little above what
// the process holds, at several heights so that the library and the layer each run out first):
// the writer stops with std::bad_alloc, never a crash through a null the library returned.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
TEST(Book, RunningOutOfMemoryIsABadAllocNeverACrash) {
  test_support::TempDir dir;
  auto vm_bytes = [] {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0;
    statm >> pages;
    return pages * static_cast<size_t>(sysconf(_SC_PAGESIZE));
  };
  int ran_out = 0;
  for (size_t headroom_mb : {2, 6, 12, 24, 48, 96}) {
    SCOPED_TRACE(headroom_mb);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      rlimit lim{};
      lim.rlim_cur = lim.rlim_max = vm_bytes() + (headroom_mb << 20);
      setrlimit(RLIMIT_AS, &lim);
      int code = 0;
      try {
        xlsx_style::Book book((dir / ("m" + std::to_string(headroom_mb) + ".xlsx")).string());
        auto sh = book.add_sheet("明细");
        for (int r = 0; r < 400000; ++r) {
          sh.text(r, 0, "第 " + std::to_string(r) + " 行的摘要", xlsx_style::Style().sz(10 + r % 7));
          sh.number(r, 1, r * 1.5);
          sh.blank(r, 2);
        }
        book.save();
      } catch (const std::bad_alloc&) {
        code = 3;
      } catch (...) {
        code = 4;
      }
      _exit(code);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3) << WEXITSTATUS(status);
    ran_out += WEXITSTATUS(status) == 3;
  }
  EXPECT_GT(ran_out, 0) << "no limit was low enough to matter";
}
#endif
