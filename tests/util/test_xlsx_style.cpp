#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>

#include "test_support.h"
#include "xlsx_layout.h"
#include "xlsx_style.h"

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
