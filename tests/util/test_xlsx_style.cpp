#include <gtest/gtest.h>

#include <filesystem>

#include "test_support.h"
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
