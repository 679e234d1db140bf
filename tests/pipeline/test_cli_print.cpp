// The exported workbooks as they print. The demo books are exported once and every workbook is
// rendered to PDF by LibreOffice in one call (shared by the tests below); each page's text must
// hold the headings of the first and of the last printed column, which is true only when the
// sheet prints one page wide with its heading rows repeated on every page.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"
#include "util/text.h"
#include "xlsx_layout.h"

namespace fs = std::filesystem;
using test_support::TempDir;

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char ch : s) {
    if (ch == sep)
      out.emplace_back();
    else
      out.back() += ch;
  }
  return out;
}

// Full path of a program on $PATH, "" when there is none.
std::string which(const std::string& name) {
  const char* path = std::getenv("PATH");
  for (const auto& dir : split(path ? path : "/usr/bin:/bin", ':')) {
    const fs::path p = fs::path(dir.empty() ? "." : dir) / name;
    std::error_code ec;
    if (fs::is_regular_file(p, ec) && access(p.c_str(), X_OK) == 0) return p.string();
  }
  return "";
}

// Column number (from 0) of the letters of a reference such as "N" or "$AB".
int column_of(const std::string& letters) {
  int c = 0;
  for (char ch : letters)
    if (ch >= 'A' && ch <= 'Z') c = c * 26 + (ch - 'A' + 1);
  return c - 1;
}

std::string column_name(int c) {
  std::string s;
  for (++c; c > 0; c = (c - 1) / 26) s.insert(s.begin(), static_cast<char>('A' + (c - 1) % 26));
  return s;
}

// The text of a defined name of the workbook's sheet `sheet` (counted from 0), "" when absent.
std::string defined_name(const std::string& workbook_xml, const std::string& name, int sheet = 0) {
  for (const auto& el : xlsx_layout::elements(workbook_xml, "definedName"))
    if (xlsx_layout::attr(el, "name") == name && std::atoi(xlsx_layout::attr(el, "localSheetId").c_str()) == sheet) {
      const size_t gt = xlsx_layout::tag_end(el, 0);
      return xlsx_layout::unescape(el.substr(gt + 1, el.rfind('<') - gt - 1));
    }
  return "";
}

std::string no_spaces(const std::string& s) { return text::strip_all_spaces(s); }

// What one printed workbook must show on every page: the first characters of the headings of its
// first and last printed columns (the first line of a wrapped heading holds them together).
struct Expect {
  std::string first, last;
};

Expect expect_of(const fs::path& book, int sheet = 0) {
  xlsx_layout::Book b(book, "xl/worksheets/sheet" + std::to_string(sheet + 1) + ".xml");
  const std::string area = defined_name(b.workbook_xml, "_xlnm.Print_Area", sheet);
  const std::string titles = defined_name(b.workbook_xml, "_xlnm.Print_Titles", sheet);
  EXPECT_FALSE(area.empty()) << book;
  EXPECT_FALSE(titles.empty()) << book;
  if (area.empty() || titles.empty()) return {};
  // 'Sheet'!$A$1:$N$25 and 'Sheet'!$2:$6
  const std::string range = area.substr(area.rfind('!') + 1);
  const std::string last_ref = range.substr(range.find(':') + 1);
  const int last_col = column_of(last_ref.substr(0, last_ref.rfind('$')));
  const std::string rows = titles.substr(titles.rfind('!') + 1);
  const int head_first = std::stoi(rows.substr(1, rows.find(':') - 1));
  const int head_last = std::stoi(rows.substr(rows.find(':') + 2));
  auto heading = [&](int col) {
    for (int r = head_last; r >= head_first; --r) {
      const std::string v = no_spaces(b.value(column_name(col) + std::to_string(r)));
      if (!v.empty()) return text::cut(v, 4);
    }
    ADD_FAILURE() << book << ": no heading in column " << column_name(col);
    return std::string("?");
  };
  return {heading(0), heading(last_col)};
}

class Printed : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const std::string soffice = which("soffice"), pdftotext = which("pdftotext");
    if (soffice.empty() || pdftotext.empty()) {
      skip_ = "LibreOffice (soffice) or pdftotext is not installed";
      return;
    }
    dir_ = new TempDir();
    const fs::path out = *dir_ / "package", pdf = *dir_ / "pdf";
    const auto cli = test_support::run(QUORVIX_CLI, {std::string(QUORVIX_SOURCE_DIR) + "/examples/demo-books", "-o", out.string()});
    ASSERT_EQ(cli.code, 0) << cli.err;
    std::vector<std::string> args = {"-env:UserInstallation=file://" + (*dir_ / "profile").string(), "--headless",
                                     "--convert-to", "pdf", "--outdir", pdf.string()};
    for (const auto& e : fs::recursive_directory_iterator(out))
      if (e.path().extension() == ".xlsx") {
        books_.push_back(e.path());
        args.push_back(e.path().string());
      }
    // A ledger of a few hundred lines runs over several pages: its headings must repeat.
    std::string journal = "日期,凭证字,凭证号,摘要,科目编码,科目名称,借方金额,贷方金额,研发项目\n";
    for (int i = 1; i <= 240; ++i)
      journal += "2024-" + std::to_string(1 + i % 12) + "-10,记," + std::to_string(i) +
                 ",计提研发人员工资,530101,研发支出-费用化支出-人员人工费用," + std::to_string(1000 + i) + ".00,,\n";
    test_support::write_file(*dir_ / "long" / "凭证.csv", journal);
    const fs::path long_out = *dir_ / "long-package";
    const auto cli_long = test_support::run(QUORVIX_CLI, {(*dir_ / "long").string(), "-o", long_out.string()});
    ASSERT_EQ(cli_long.code, 0) << cli_long.err;
    for (const auto& e : fs::directory_iterator(long_out / "辅助账")) {
      long_ledger_ = e.path().stem().string();
      books_.push_back(e.path());
      args.push_back(e.path().string());
    }
    ASSERT_FALSE(books_.empty());
    const auto lo = test_support::run(soffice, args, dir_->str());
    ASSERT_EQ(lo.code, 0) << lo.out << lo.err;
    for (const auto& book : books_) {
      const fs::path file = pdf / (book.stem().string() + ".pdf");
      const auto txt = test_support::run(pdftotext, {"-layout", file.string(), "-"});
      ASSERT_EQ(txt.code, 0) << file << txt.err;
      std::vector<std::string> pages = split(txt.out, '\f');
      if (!pages.empty() && text::is_blank(pages.back())) pages.pop_back();
      pages_[book.stem().string()] = std::move(pages);
    }
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
  }

  static inline TempDir* dir_ = nullptr;
  static inline std::string skip_;
  static inline std::vector<fs::path> books_;
  static inline std::string long_ledger_;
  static inline std::map<std::string, std::vector<std::string>> pages_;
};

// One test, so that a test runner starting a process per test converts the workbooks once.
TEST_F(Printed, EveryWorkbookPrintsOnePageWideWithItsHeadingsOnEveryPage) {
  // The demo export writes the ledgers, the summary, the form, the template, the allocation, the
  // caliber statement, the risk check and the dossier checklist; then comes the long ledger.
  EXPECT_GE(books_.size(), 11u);
  size_t pages_seen = 0;
  for (const auto& book : books_) {
    SCOPED_TRACE(book.filename().string());
    // A workbook of several sheets prints them one after the other, each with its own headings:
    // every page shows those of one sheet, and every sheet has a page.
    std::vector<Expect> wants;
    const size_t sheets = xlsx_layout::Book(book).sheet_names().size();
    for (size_t k = 0; k < sheets; ++k) wants.push_back(expect_of(book, static_cast<int>(k)));
    std::vector<bool> seen(wants.size(), false);
    const auto& pages = pages_[book.stem().string()];
    ASSERT_FALSE(pages.empty());
    for (size_t i = 0; i < pages.size(); ++i) {
      const std::string page = no_spaces(pages[i]);
      bool headed = false;
      for (size_t k = 0; k < wants.size(); ++k)
        if (page.find(wants[k].first) != std::string::npos && page.find(wants[k].last) != std::string::npos)
          headed = seen[k] = true;
      EXPECT_TRUE(headed) << "page " << i + 1 << " lacks the headings " << wants[0].first << " … " << wants[0].last
                          << (wants.size() > 1 ? " (or those of another sheet)" : "");
      const std::string footer = "第" + std::to_string(i + 1) + "页共" + std::to_string(pages.size()) + "页";
      EXPECT_NE(page.find(footer), std::string::npos) << "page " << i + 1;
    }
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_TRUE(seen[k]) << "sheet " << k + 1 << " printed no page with its headings";
    pages_seen += pages.size();
  }
  EXPECT_GT(pages_seen, books_.size());
  EXPECT_GE(pages_[long_ledger_].size(), 3u) << long_ledger_;  // and repeats its headings on each

  // The A107012 workbook keeps label, amount and reason of a row on one page.
  const auto it = std::find_if(books_.begin(), books_.end(),
                               [](const fs::path& p) { return text::starts_with(p.filename().string(), "A107012"); });
  ASSERT_NE(it, books_.end());
  struct Case {
    const char* label;   // start of the row's label
    const char* reason;  // start of its reason
  };
  const Case cases[] = {
      {"本年可享受研发费用加计扣除项目数量", "按项目计数"},
      {"（一）人员人工费用", "辅助账「人员人工费用」栏合计"},
      {"八、加计扣除比例", "财政部税务总局公告2023年第7号"},
  };
  const auto& pages = pages_[it->stem().string()];
  for (const auto& c : cases) {
    bool together = false;
    for (const auto& p : pages) {
      const std::string page = no_spaces(p);
      if (page.find(c.label) != std::string::npos) together = page.find(c.reason) != std::string::npos;
    }
    EXPECT_TRUE(together) << c.label;
  }
}

}  // namespace
