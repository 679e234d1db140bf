// What the command line writes when the data is hostile or the disk gives out: data text never
// becomes a formula in a workbook nor markup in the report, project codes and names never steer
// a path out of the package folder, and a failed export leaves no truncated file behind.
#include <zip.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "limited_run.h"
#include "test_support.h"

namespace fs = std::filesystem;
using limited_run::tail;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Summaries a spreadsheet program would run as formulas if they were written as such.
const std::vector<std::string> FORMULA_LIKE = {"=1+1", "+A1", "-2", "@SUM(A1)", "=HYPERLINK(\"http://x\",\"y\")",
                                               "=cmd|' /C calc'!A0"};
// Texts that would break the report's markup if written unescaped.
const std::string MARKUP_SUMMARY = "</td></tr></table><script>alert(1)</script>";
const std::string MARKUP_NAME = "<b>四</b><img src=x onerror=alert(2)>";
const std::string MARKUP_FILE = "凭证<i>&'\".csv";

// Project codes and names that look like paths.
struct Proj {
  std::string code, name;
};
const std::vector<Proj> PROJECTS = {
    {"../../x", "名称一"},           {"/etc/passwd", "名称二"}, {"a\\b", ".."},
    {"..", MARKUP_NAME},            {"P5", std::string("名\0称", 7)},
    {"C:\\Windows\\evil", "/tmp/x"},
};

std::string csv_field(const std::string& s) {
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

// A register of the projects above and one voucher per project and per hostile summary.
void write_books(const fs::path& dir) {
  fs::create_directories(dir);
  std::string reg = "项目编号,项目名称,完成情况,支出类型\n";
  for (const auto& p : PROJECTS) reg += csv_field(p.code) + "," + csv_field(p.name) + ",未结束,费用化\n";
  write_file(dir / "研发项目立项台账.csv", reg);
  std::vector<std::string> summaries = FORMULA_LIKE;
  summaries.push_back(MARKUP_SUMMARY);
  std::string vouchers = "日期,凭证字号,摘要,科目编码,科目名称,借方金额,贷方金额,研发项目\n";
  int n = 0;
  for (const auto& p : PROJECTS) {
    for (const auto& s : summaries) {
      ++n;
      vouchers += "2024-03-" + std::to_string(1 + n % 28) + ",记-" + std::to_string(n) + "," + csv_field(s) +
                  ",530101,研发支出-费用化支出-人员人工费用,100,," + csv_field(p.code) + "\n";
    }
  }
  write_file(dir / MARKUP_FILE, vouchers);
}

std::vector<fs::path> files_under(const fs::path& root) {
  std::vector<fs::path> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(e.path());
  return out;
}

// Every member of a zip, or nullopt when the archive does not open with its consistency checked.
std::optional<std::vector<std::pair<std::string, std::string>>> zip_members(const fs::path& p) {
  int err = 0;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) return std::nullopt;
  std::vector<std::pair<std::string, std::string>> out;
  bool ok = true;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0) && ok; ++i) {
    std::string data;
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) {
      ok = false;
      break;
    }
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) data.append(buf, static_cast<size_t>(n));
    ok = n == 0;
    zip_fclose(f);
    out.emplace_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0), std::move(data));
  }
  zip_discard(z);
  if (!ok) return std::nullopt;
  return out;
}

// The tags of an HTML text in order, as "name" or "/name" (lower case); comments and the
// doctype skipped. Attribute values may hold ">" only inside quotes.
std::vector<std::string> tags_of(const std::string& html) {
  std::vector<std::string> tags;
  size_t i = 0;
  while ((i = html.find('<', i)) != std::string::npos) {
    if (html.compare(i, 4, "<!--") == 0) {
      i = html.find("-->", i);
      if (i == std::string::npos) break;
      continue;
    }
    size_t j = i + 1;
    char quote = 0;
    while (j < html.size() && (quote || html[j] != '>')) {
      if (quote ? html[j] == quote : (html[j] == '"' || html[j] == '\'')) quote = quote ? 0 : html[j];
      ++j;
    }
    std::string inner = html.substr(i + 1, j - i - 1);
    i = j;
    if (inner.empty() || inner[0] == '!') continue;
    size_t e = inner[0] == '/' ? 1 : 0;
    while (e < inner.size() && (std::isalnum(static_cast<unsigned char>(inner[e])))) ++e;
    std::string name = inner.substr(0, e);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    tags.push_back(name);
  }
  return tags;
}

class CliOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    write_books(root_ / "books");
    setenv("APPDATA", (root_ / "appdata").c_str(), 1);  // the user rules of this run stay here
  }
  limited_run::Child export_to(const fs::path& out, limited_run::Limits limits = {}) {
    return limited_run::run(QUORVIX_CLI, {(root_ / "books").string(), "-o", out.string()}, limits);
  }
  TempDir root_;
};

TEST_F(CliOutput, DataTextNeverBecomesAFormula) {
  const fs::path pkg = root_ / "pkg";
  auto r = export_to(pkg);
  ASSERT_EQ(r.code(), 0) << tail(r.out) << tail(r.err);
  std::set<std::string> strings;  // every text cell of every workbook
  int books = 0;
  for (const auto& f : files_under(pkg)) {
    if (f.extension() != ".xlsx") continue;
    SCOPED_TRACE(f.string());
    ++books;
    auto members = zip_members(f);
    ASSERT_TRUE(members);
    for (const auto& [name, xml] : *members) {
      if (name.rfind("xl/worksheets/", 0) == 0) {
        EXPECT_EQ(xml.find("<f>"), std::string::npos) << name;
        EXPECT_EQ(xml.find("<f "), std::string::npos) << name;
      }
      if (name == "xl/sharedStrings.xml" || name.rfind("xl/worksheets/", 0) == 0) {
        for (size_t at = xml.find("<t"); at != std::string::npos; at = xml.find("<t", at + 1)) {
          size_t open_end = xml.find('>', at), close = xml.find("</t>", at);
          if (open_end == std::string::npos || close == std::string::npos || open_end > close) continue;
          if (xml[at + 2] != '>' && xml[at + 2] != ' ') continue;
          strings.insert(xml.substr(open_end + 1, close - open_end - 1));
        }
      }
    }
  }
  EXPECT_GE(books, 8);
  // The summaries reached the ledgers and the to-confirm list as plain strings (XML-escaped).
  for (const std::string s : {"=1+1", "+A1", "-2", "@SUM(A1)", "=cmd|&apos; /C calc&apos;!A0",
                              "=HYPERLINK(&quot;http://x&quot;,&quot;y&quot;)"}) {
    const bool plain = strings.count(s) > 0;
    std::string alt = s;
    for (auto [from, to] : {std::pair{"&apos;", "'"}, std::pair{"&quot;", "\""}}) {
      for (size_t p; (p = alt.find(from)) != std::string::npos;) alt.replace(p, std::string(from).size(), to);
    }
    EXPECT_TRUE(plain || strings.count(alt)) << s;
  }
}

TEST_F(CliOutput, DataTextCannotBreakTheReport) {
  const fs::path pkg = root_ / "pkg";
  auto r = export_to(pkg);
  ASSERT_EQ(r.code(), 0) << tail(r.out) << tail(r.err);
  const std::string html = test_support::read_file(pkg / "研发费用归集报告_2024.html");
  ASSERT_FALSE(html.empty());
  // The hostile texts are shown, escaped.
  EXPECT_NE(html.find("&lt;/td&gt;&lt;/tr&gt;&lt;/table&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
  EXPECT_NE(html.find("&lt;b&gt;四&lt;/b&gt;&lt;img src=x onerror=alert(2)&gt;"), std::string::npos);
  EXPECT_NE(html.find("凭证&lt;i&gt;&amp;&#x27;&quot;.csv"), std::string::npos);
  // None of them became a tag: the document's tags are exactly the report's own.
  const auto tags = tags_of(html);
  for (const char* banned : {"script", "img", "iframe"}) {
    EXPECT_EQ(std::count(tags.begin(), tags.end(), banned), 0) << banned;
  }
  EXPECT_EQ(std::count(tags.begin(), tags.end(), "body"), 1);
  // Containers open and close in step.
  std::vector<std::string> stack;
  const std::set<std::string> containers = {"html", "head", "body", "section", "div", "table", "thead",
                                            "tbody", "tr", "td", "th", "span", "b", "footer", "header"};
  for (const auto& t : tags) {
    const bool closing = t[0] == '/';
    const std::string name = closing ? t.substr(1) : t;
    if (!containers.count(name)) continue;
    if (!closing) {
      stack.push_back(name);
    } else {
      ASSERT_FALSE(stack.empty()) << "stray </" << name << ">";
      ASSERT_EQ(stack.back(), name) << "</" << name << "> closes <" << stack.back() << ">";
      stack.pop_back();
    }
  }
  EXPECT_TRUE(stack.empty());
}

TEST_F(CliOutput, ProjectCodesAndNamesStayInsideThePackage) {
  const fs::path pkg = root_ / "deep" / "pkg";
  auto r = export_to(pkg);
  ASSERT_EQ(r.code(), 0) << tail(r.out) << tail(r.err);
  // Nothing was written anywhere but the package folder (and the user rules beside it).
  for (const auto& f : files_under(root_.path())) {
    const std::string rel = fs::relative(f, root_.path()).string();
    const bool inside = rel.rfind("books/", 0) == 0 || rel.rfind("deep/pkg/", 0) == 0 || rel.rfind("appdata/", 0) == 0;
    EXPECT_TRUE(inside) << rel;
  }
  std::set<std::string> ledgers;
  for (const auto& e : fs::directory_iterator(pkg / "辅助账")) {
    EXPECT_TRUE(e.is_regular_file()) << e.path();
    EXPECT_EQ(e.path().extension(), ".xlsx") << e.path();
    ledgers.insert(e.path().filename().string());
  }
  EXPECT_EQ(ledgers.size(), PROJECTS.size());
  // The archive's entries are relative paths inside the package.
  auto members = zip_members(pkg / "研发费用申报包_2024.zip");
  ASSERT_TRUE(members);
  for (const auto& [name, data] : *members) {
    EXPECT_NE(name[0], '/') << name;
    EXPECT_EQ(name.find('\\'), std::string::npos) << name;
    for (size_t start = 0; start <= name.size();) {
      size_t slash = std::min(name.find('/', start), name.size());
      EXPECT_NE(name.substr(start, slash - start), "..") << name;
      start = slash + 1;
    }
  }
}

// The export fails part-way, each time at another file (the file-size limit stands in for a full
// disk): the command ends with one line on the error stream, and every file in the package is
// complete; the next export into the same folder succeeds.
TEST_F(CliOutput, FailedExportLeavesNoTruncatedFile) {
  const fs::path pkg = root_ / "pkg";
  for (rlim_t limit : {rlim_t{4000}, rlim_t{9000}, rlim_t{12000}, rlim_t{30000}, rlim_t{100000}}) {
    SCOPED_TRACE("file size limit " + std::to_string(limit));
    limited_run::Limits lim;
    lim.file_size = limit;
    auto r = export_to(pkg, lim);
    ASSERT_TRUE(r.exited()) << r.signal();
    EXPECT_EQ(r.code(), 1) << tail(r.out) << tail(r.err);
    EXPECT_NE(r.err.find("无法写入"), std::string::npos) << tail(r.err);
    size_t own_lines = 0;  // the workbook library may add its own diagnostics before it
    for (size_t at = 0; (at = r.err.find("quorvix-cli: ", at)) != std::string::npos; ++at) ++own_lines;
    EXPECT_EQ(own_lines, 1u) << tail(r.err);
    for (const auto& f : files_under(pkg)) {
      const std::string name = f.filename().string();
      SCOPED_TRACE(name);
      EXPECT_FALSE(name.rfind(".~", 0) == 0) << "temporary file left behind";
      if (f.extension() == ".xlsx" || f.extension() == ".zip") {
        EXPECT_TRUE(zip_members(f)) << "damaged archive";
      }
      if (f.extension() == ".html") {
        const std::string html = test_support::read_file(f);
        EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
      }
    }
  }
  auto r = export_to(pkg);
  EXPECT_EQ(r.code(), 0) << tail(r.err);
  EXPECT_TRUE(zip_members(pkg / "研发费用申报包_2024.zip"));
}

}  // namespace
