// The command line, run as a real process on small folders.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <filesystem>

#include "ingest/rd_adapters.h"
#include "pipeline/rd_cli.h"
#include "test_support.h"
#include "util/failure.h"
#include "util/text.h"

namespace fs = std::filesystem;
using test_support::run;
using test_support::TempDir;
using test_support::write_file;

namespace {

const std::string CLI = QUORVIX_CLI;

// A small voucher journal as CSV: two R&D lines of one project and a carry-over credit.
const char* const JOURNAL =
    "日期,凭证字,凭证号,摘要,科目编码,科目名称,借方金额,贷方金额,研发项目\n"
    "2024-03-25,记,1,计提3月研发人员工资,530101,研发支出-费用化支出-人员人工费用,50000.00,,\n"
    "2024-04-10,记,2,领用研发材料,530102,研发支出-费用化支出-直接投入费用,12345.67,,\n"
    "2024-12-31,记,3,结转研发支出,530101,研发支出-费用化支出-人员人工费用,,62345.67,\n";

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

size_t count_of(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace

TEST(Cli, HelpAndBadArgumentsUseTheirExitCodes) {
  auto help = run(CLI, {"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(contains(help.out, "Quorvix · 研发费用归集与辅助账生成（本机运行，数据不上传）"));
  EXPECT_TRUE(contains(help.out, "账套文件夹或文件"));
  EXPECT_TRUE(contains(help.out, "只分析不导出"));
  for (const char* english : {"usage", "positional arguments", "options:", "show this help"})
    EXPECT_FALSE(contains(help.out, english)) << english;
  EXPECT_TRUE(contains(help.out, "显示本帮助并退出"));

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  // The command line's own messages are Chinese, as the rest of its output.
  const Case bad[] = {
      {{}, "缺少账套路径：请给出账套文件夹或文件"},
      {{"--bogus", "x"}, "无法识别的选项：--bogus"},
      {{"x", "-o"}, "选项 -o/--out 缺少取值"},
      {{"x", "-o", "--no-export"}, "选项 -o/--out 缺少取值"},
      {{"x", "--year"}, "选项 --year 缺少取值"},
      {{"x", "--year", "23"}, "选项 --year 的年份无效：'23'（应为四位数字，如 2024）"},
      {{"x", "--year=２０２３"}, "选项 --year 的年份无效"},
      {{"x", "--ye=1899"}, "选项 --year 的年份无效：'1899'"},
      {{"x", "--no-export=1"}, "选项 --no-export 不接受取值：'1'"},
      {{"x", "--jobs", "2"}, "选项 --jobs 只能与 --batch 一起使用"},
  };
  for (const auto& c : bad) {
    auto r = run(CLI, c.args);
    EXPECT_EQ(r.code, 2) << c.error;
    EXPECT_TRUE(contains(r.err, "用法：")) << r.err;
    EXPECT_TRUE(contains(r.err, "：错误：")) << r.err;
    EXPECT_TRUE(contains(r.err, c.error)) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
}

TEST(Cli, EmptyFolderEndsWithTheRedNoTablesWarning) {
  TempDir dir;
  auto r = run(CLI, {dir.str()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "ERP 识别：通用格式"));
  EXPECT_TRUE(contains(r.out, "读到 0 张工作表："));
  EXPECT_TRUE(contains(r.out, "\n[red] 文件夹是空的：" + dir.str() + "\n"));
  EXPECT_FALSE(fs::exists(dir / "研发费用申报包_"));
}

// A folder that gives no table says which of the usual mistakes it is.
TEST(Cli, NothingReadSaysWhy) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // name -> body; a name ending in / is a folder
    std::string path;                                         // below the temporary folder
    std::string expected;                                     // after the path
    bool path_first;                                          // the message starts with the path
  };
  const Case cases[] = {
      {"a folder that is not there", {}, "没有这个文件夹", "文件夹不存在：", false},
      {"an empty folder", {{"books/", ""}}, "books", "文件夹是空的：", false},
      {"PDFs and a picture",
       {{"books/凭证1.pdf", "%PDF-1.4"}, {"books/凭证2.PDF", "%PDF-1.4"}, {"books/截图.png", "png"}},
       "books", " 里有 3 个文件，都不是表格（PDF 2 个、图片 1 个）：请从财务软件导出 Excel 或 CSV", true},
      {"a note and a Word file",
       {{"books/说明.docx", "x"}, {"books/readme", "x"}},
       "books", " 里有 2 个文件，都不是表格（Word 文档 1 个、其他 1 个）：请从财务软件导出 Excel 或 CSV", true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& [name, body] : c.files) {
      if (name.back() == '/') fs::create_directories(dir / name);
      else write_file(dir / name, body);
    }
    const std::string path = (dir / c.path).string();
    auto r = run(CLI, {path});
    EXPECT_EQ(r.code, 1) << c.what;
    const std::string line = c.path_first ? path + c.expected : c.expected + path;
    EXPECT_TRUE(contains(r.out, "\n[red] " + line + "\n")) << c.what << "\n" << r.out;
    EXPECT_FALSE(contains(r.out, "读不到说明文件可能已损坏")) << c.what;
    EXPECT_FALSE(fs::exists(dir / c.path / "研发费用申报包_")) << c.what;
  }
}

// Books whose dates name no year anywhere are not analysed under a guessed year: the run stops
// with the reason and how to name the year, and writes nothing; --year settles it.
TEST(Cli, BooksWithoutAYearStopBeforeAnyFigure) {
  TempDir dir;
  write_file(dir / "凭证明细.csv",
             "月,日,凭证号,摘要,科目名称,借方金额,贷方金额\n3,25,记-1,计提3月研发人员工资,研发支出-人员人工费用,5000.00,\n");
  auto r = run(CLI, {dir.str()});
  EXPECT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_TRUE(contains(r.out, "[red] 无法确定账套所属年度：「凭证明细.csv:凭证明细.csv」的日期只有月、日两列")) << r.out;
  EXPECT_TRUE(contains(r.out, "请用 --year 指定")) << r.out;
  EXPECT_FALSE(contains(r.out, "年度归集研发费用")) << r.out;
  EXPECT_FALSE(contains(r.out, "A107012")) << r.out;
  size_t entries = 0;
  for (auto it = fs::recursive_directory_iterator(dir.path()); it != fs::recursive_directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 1u);  // the journal alone: no package, no folder
  auto named = run(CLI, {dir.str(), "--year", "2023", "--no-export"});
  EXPECT_EQ(named.code, 0) << named.out << named.err;
  EXPECT_TRUE(contains(named.out, "2023 年度归集研发费用：5,000.00 元 / 1 笔凭证")) << named.out;
}

TEST(Cli, TablesWithoutVouchersListTheSheetsAndExitOne) {
  TempDir dir;
  write_file(dir / "工时.csv", "姓名,项目,工时\n张三,项目A,100\n");
  auto r = run(CLI, {dir.str()});
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(contains(r.out, "读到 1 张工作表："));
  EXPECT_TRUE(contains(r.out, "  · 工时.csv:工时.csv"));
  EXPECT_TRUE(contains(r.out, "\n[red] 没有找到可用的凭证明细。")) << r.out;
}

TEST(Cli, NoExportPrintsTheSummaryAndWritesNothing) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  auto r = run(CLI, {dir.str(), "--no-export"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(contains(r.out, "2024 年度归集研发费用：62,345.67 元 / 2 笔凭证")) << r.out;
  EXPECT_TRUE(contains(r.out, "需要处理："));
  EXPECT_TRUE(contains(r.out, "[必须处理] 未找到研发项目立项台账"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(Cli, ExportGoesIntoThePackageFolderOrExactlyIntoOut) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  auto r = run(CLI, {dir.str()});
  ASSERT_EQ(r.code, 0) << r.err;
  fs::path pkg = dir / "研发费用申报包_2024";
  EXPECT_TRUE(contains(r.out, "已导出 ")) << r.out;
  EXPECT_TRUE(fs::exists(pkg / "研发费用申报包_2024.zip"));
  EXPECT_TRUE(fs::exists(pkg / "研发费用归集报告_2024.html"));
  EXPECT_TRUE(contains(r.out, "  · 研发费用申报包_2024.zip"));

  TempDir out;
  auto r2 = run(CLI, {(dir / "凭证.csv").string(), "-o", out.str()});
  ASSERT_EQ(r2.code, 0) << r2.err;
  EXPECT_TRUE(fs::exists(out / "研发费用申报包_2024.zip"));

  // a bare file name exports into the current folder
  auto r3 = run(CLI, {"凭证.csv"}, dir.str());
  ASSERT_EQ(r3.code, 0) << r3.err;
  EXPECT_TRUE(fs::exists(pkg / "研发加计扣除其他信息表.xlsx"));
}

TEST(Cli, ExportFailureIsOneChineseLineWithThePathAndExitOne) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  write_file(dir / "blocker", "a file where the package folder should go");
  const std::string blocker = (dir / "blocker").string();
  // The package folder itself, or a folder above it, is a file.
  for (const std::string& out : {blocker + "/pkg", blocker}) {
    auto r = run(CLI, {dir.str(), "-o", out});
    EXPECT_EQ(r.code, 1) << out;
    EXPECT_TRUE(contains(r.out, "年度归集研发费用")) << out;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("quorvix-cli: 导出失败：「" + blocker + "」不是文件夹", 0), 0u) << r.err;
  }
}

TEST(Cli, FailuresAreToldInChineseWithTheirPath) {
  using std::errc;
  struct Case {
    const char* name;
    std::exception_ptr failure;
    std::string headline;
  };
  TempDir dir;
  const std::string pkg = (dir / "包").string();
  const auto fs_error = [](errc code, const std::string& path) {
    return std::make_exception_ptr(fs::filesystem_error("cannot create directories", path, std::make_error_code(code)));
  };
  const Case cases[] = {
      {"no permission", fs_error(errc::permission_denied, pkg), "导出失败：没有写入权限：" + pkg},
      {"read-only device", fs_error(errc::read_only_file_system, pkg + "/a.xlsx"), "导出失败：没有写入权限：" + pkg + "/a.xlsx"},
      {"full disk", fs_error(errc::no_space_on_device, pkg), "导出失败：磁盘空间不足，无法写入「" + pkg + "」"},
      {"library text", std::make_exception_ptr(std::runtime_error("zip_close: Write error")), "导出失败：无法写入「" + pkg + "」"},
      {"own text", std::make_exception_ptr(failure::UserError("无法写入文件 x.xlsx：磁盘已满")), "导出失败：无法写入文件 x.xlsx：磁盘已满"},
  };
  for (const Case& c : cases) {
    try {
      std::rethrow_exception(c.failure);
    } catch (const std::exception& e) {
      const failure::Description f = failure::describe(e, failure::export_into(pkg));
      EXPECT_EQ(f.headline, c.headline) << c.name;
      EXPECT_TRUE(contains(f.detail, e.what())) << c.name;
    }
  }
  const failure::Description a = failure::describe(std::out_of_range("vector::_M_range_check"), failure::analysis({"/books", "/x.csv"}));
  EXPECT_EQ(a.headline, "分析失败：读取「/books」「/x.csv」时出错");
  EXPECT_EQ(a.detail, "out_of_range: vector::_M_range_check");
  EXPECT_EQ(failure::export_obstacle((dir / "新" / "包").string()), "");
}

// What accountants read on the terminal: no emphasis marks, and the detection reasons name the
// file's own header texts, never the program's column keys.
TEST(Cli, SummaryHasNoMarkupNorInternalColumnKeys) {
  auto r = run(CLI, {std::string(QUORVIX_SOURCE_DIR) + "/examples/demo-books", "--no-export"});
  ASSERT_EQ(r.code, 0) << r.err;
  for (const std::string* stream : {&r.out, &r.err}) EXPECT_FALSE(contains(*stream, "**")) << *stream;
  size_t reasons = 0;
  for (size_t at = r.out.find("命中列："); at != std::string::npos; at = r.out.find("命中列：", at + 1)) {
    ++reasons;
    const size_t start = at + std::string("命中列：").size();
    const std::string list = r.out.substr(start, r.out.find(')', start) - start);
    std::vector<std::string> parts;
    for (size_t from = 0;;) {
      const size_t slash = list.find('/', from);
      parts.push_back(list.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
      if (slash == std::string::npos) break;
      from = slash + 1;
    }
    for (const auto& syn : rd_adapters::SYN)
      for (const std::string& part : parts) EXPECT_NE(part, syn.key) << list;
  }
  EXPECT_GE(reasons, 4u) << r.out;
  EXPECT_TRUE(contains(r.out, "命中列：摘要/日期/凭证号/科目名称/科目编码/借方金额/贷方金额")) << r.out;
}

namespace {

std::string line_with(const std::string& out, const std::string& needle) {
  size_t at = out.find(needle);
  if (at == std::string::npos) return "";
  size_t start = out.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return out.substr(start, out.find('\n', at) - start);
}

// Every member of a zip read through with its checksum, or "" when one does not read.
std::vector<std::string> sound_members(const fs::path& p, bool& sound) {
  std::vector<std::string> names;
  int err = 0;
  sound = false;
  zip_t* z = zip_open(p.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &err);
  if (!z) return names;
  sound = true;
  for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
    names.push_back(zip_get_name(z, static_cast<zip_uint64_t>(i), 0));
    zip_file_t* f = zip_fopen_index(z, static_cast<zip_uint64_t>(i), 0);
    if (!f) {
      sound = false;
      continue;
    }
    char buf[65536];
    zip_int64_t n;
    while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
    }
    sound = sound && n == 0;
    zip_fclose(f);
  }
  zip_discard(z);
  return names;
}

}  // namespace

// The summary is the only output of --no-export: lost on a full device, it is a failure.
TEST(Cli, LostStandardOutputExitsOneWithOneLine) {
  TempDir dir;
  write_file(dir / "凭证.csv", JOURNAL);
  auto full = run("/bin/sh", {"-c", "exec \"$0\" \"$@\" > /dev/full", CLI, dir.str(), "--no-export"});
  EXPECT_EQ(full.code, 1);
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;
  EXPECT_TRUE(contains(full.err, "标准输出")) << full.err;
  auto null = run("/bin/sh", {"-c", "exec \"$0\" \"$@\" > /dev/null", CLI, dir.str(), "--no-export"});
  EXPECT_EQ(null.code, 0) << null.err;
}

// Files that cannot be read are named with their reason, never dropped in silence; lock files
// and other extensions stay silent. Permission is tested as nobody when run as root.
TEST(Cli, UnreadableFilesAreNamedWithTheirReason) {
  TempDir gen, dir, out;
  auto made = run("/usr/bin/env", {"python3", std::string(QUORVIX_SOURCE_DIR) + "/scripts/make_hostile.py", gen.str(),
                                   "other_encrypted_package.xlsx"});
  ASSERT_EQ(made.code, 0) << made.err;
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  write_file(dir / "凭证.csv", JOURNAL);
  fs::copy_file(gen / "other_encrypted_package.xlsx", dir / "加密账.xlsx");
  std::string wide;
  for (int i = 0; i <= 16384; ++i) wide += "1,";
  write_file(dir / "宽表.csv", wide + "\n");
  write_file(dir / "图片.xls", std::string(4000, '\x07'));
  write_file(dir / "锁定.csv", "日期,摘要\n");
  fs::permissions(dir / "锁定.csv", fs::perms::none);
  write_file(dir / "~$凭证.xlsx", "lock");
  write_file(dir / "说明.docx", "not a table");

  std::vector<std::string> args = {dir.str(), "-o", out.str()};
  auto r = geteuid() == 0 ? run("/usr/bin/setpriv", [&] {
    std::vector<std::string> a = {"--reuid=65534", "--regid=65534", "--clear-groups", CLI};
    fs::permissions(out.path(), fs::perms::all);
    a.insert(a.end(), args.begin(), args.end());
    return a;
  }())
                          : run(CLI, args);
  fs::permissions(dir / "锁定.csv", fs::perms::owner_all);
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  struct Named {
    const char* warning;  // the whole warning line's text
    const char* reason;   // as the report's sheet table lists it
  };
  const Named named[] = {
      {"「加密账.xlsx」已加密，请在 Excel 中取消密码后另存再放入", "已加密，请在 Excel 中取消密码后另存再放入"},
      {"「宽表.csv」未读取：超过读取上限（一行超过 16384 列）", "超过读取上限（一行超过 16384 列）"},
      {"「图片.xls」未读取：不是可识别的表格文件", "不是可识别的表格文件"},
      {"「锁定.csv」未读取：没有读取权限", "没有读取权限"},
  };
  const std::string report = test_support::read_file(out / "研发费用归集报告_2024.html");
  for (const auto& n : named) {
    EXPECT_TRUE(contains(r.out, std::string("[建议处理] ") + n.warning)) << n.warning << "\n" << r.out;
    EXPECT_TRUE(contains(report, std::string("<td class=\"faint\">") + n.reason + "</td></tr>")) << n.reason;
  }
  EXPECT_FALSE(contains(r.out, "~$凭证.xlsx"));
  EXPECT_FALSE(contains(r.out, "说明.docx"));
  EXPECT_FALSE(contains(r.out, "损坏"));
  EXPECT_EQ(count_of(report, "未读取</span>"), 4u);
}

// A file named in GBK bytes, or with a line break: standard output and the report stay valid
// UTF-8, and every summary line stays one line.
TEST(Cli, OddFileNamesGiveValidUtf8Output) {
  TempDir dir, out;
  write_file(dir / "\xD1\xD0\xB7\xA2.csv", JOURNAL);  // 研发 in GBK
  write_file(dir / "第二\n本.csv", "姓名,项目,工时\n张三,项目A,100\n");
  auto r = run(CLI, {dir.str(), "-o", out.str()});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(text::valid_utf8(r.out));
  EXPECT_TRUE(text::valid_utf8(test_support::read_file(out / "研发费用归集报告_2024.html")));
  EXPECT_TRUE(contains(r.out, "  · 第二 本.csv:第二 本.csv")) << r.out;
}

// Exported into the books folder itself, run after run: the totals never grow, and the zip
// holds none of the books.
TEST(Cli, RerunsIntoTheBooksFolderKeepTheirTotals) {
  TempDir dir;
  // A line no category takes: the export writes a to-confirm list, once read back as a journal.
  write_file(dir / "凭证.csv", std::string(JOURNAL) + "2024-05-10,记,4,杂项支出,530109,研发支出-费用化支出-杂项,100.00,,\n");
  std::string first;
  for (int i = 0; i < 3; ++i) {
    auto r = run(CLI, {dir.str(), "-o", dir.str()});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string totals = line_with(r.out, "年度归集研发费用");
    ASSERT_FALSE(totals.empty()) << r.out;
    if (i == 0) first = totals;
    EXPECT_EQ(totals, first) << "run " << i;
    EXPECT_EQ(contains(r.out, "已跳过本软件导出的文件"), i > 0) << r.out;
    EXPECT_TRUE(fs::exists(dir / "待确认凭证清单.xlsx"));
  }
  bool sound = false;
  auto names = sound_members(dir / "研发费用申报包_2024.zip", sound);
  EXPECT_TRUE(sound);
  EXPECT_FALSE(names.empty());
  EXPECT_EQ(std::find(names.begin(), names.end(), "凭证.csv"), names.end());
}

// Two exports into one folder at once: each ends with its exit code, and the zip left behind
// has no member that fails to read.
TEST(Cli, ConcurrentExportsNeverPackABrokenMember) {
  TempDir dir, out;
  write_file(dir / "凭证.csv", JOURNAL);
  for (int round = 0; round < 3; ++round) {
    auto r = run("/bin/sh", {"-c", "\"$0\" \"$1\" -o \"$2\" >/dev/null 2>&1 & a=$!; \"$0\" \"$1\" -o \"$2\" >/dev/null 2>&1; "
                                   "b=$?; wait $a; echo \"$? $b\"",
                             CLI, dir.str(), out.str()});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(r.out == "0 0\n" || r.out == "0 1\n" || r.out == "1 0\n") << r.out;
    bool sound = false;
    auto names = sound_members(out / "研发费用申报包_2024.zip", sound);
    EXPECT_TRUE(sound) << "round " << round;
    for (const auto& n : names) EXPECT_EQ(n.find(".~"), std::string::npos) << n;
  }
}
