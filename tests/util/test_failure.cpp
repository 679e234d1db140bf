// Failures as the user reads them: the window's headline and detail, the command line's one line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <new>
#include <stdexcept>
#include <system_error>

#include "test_support.h"
#include "util/failure.h"

namespace fs = std::filesystem;
using failure::Description;
using test_support::TempDir;

namespace {

template <class T>
struct Wrapped {
  T value;
};
struct WrappedError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct SpecialUserError : failure::UserError {
  using failure::UserError::UserError;
};

}  // namespace

// Each case as the window shows it after a failed export and a failed analysis ({"error":
// headline, "detail": detail}), and as the command line prints it (one_line).
TEST(Describe, EveryKindOfFailureInTheWordsOfEachFrontEnd) {
  using std::errc;
  TempDir dir;
  const std::string pkg = (dir / "包").string();  // missing, in a writable folder: no obstacle
  const std::string xlsx = pkg + "/a.xlsx";
  const std::vector<std::string> books = {"/books", "/x.csv"};
  const std::string read_books = "读取「/books」「/x.csv」时出错";
  const auto fs_error = [](errc code, const std::string& path) {
    return std::make_exception_ptr(fs::filesystem_error("cannot create directories", path, std::make_error_code(code)));
  };
  const auto fs_what = [](const std::string& text, const std::string& path) {
    return "filesystem_error: filesystem error: cannot create directories: " + text + " [" + path + "]";
  };
  struct Case {
    const char* name;
    std::exception_ptr error;
    std::string detail;
    std::string export_headline;
    bool export_shows_detail;  // the command line adds " [detail]" after the headline
    std::string analysis_headline;
    bool analysis_shows_detail;
  };
  const Case cases[] = {
      {"own text", std::make_exception_ptr(failure::UserError("无法写入文件 x.xlsx：磁盘已满")),
       "runtime_error: 无法写入文件 x.xlsx：磁盘已满", "导出失败：无法写入文件 x.xlsx：磁盘已满", false,
       "分析失败：无法写入文件 x.xlsx：磁盘已满", false},
      {"own text over lines", std::make_exception_ptr(failure::UserError("文件「a」无法放入压缩包\n导出未完成：/p")),
       "runtime_error: 文件「a」无法放入压缩包 导出未完成：/p", "导出失败：文件「a」无法放入压缩包 导出未完成：/p", false,
       "分析失败：文件「a」无法放入压缩包 导出未完成：/p", false},
      {"no permission", fs_error(errc::permission_denied, pkg), fs_what("Permission denied", pkg),
       "导出失败：没有写入权限：" + pkg, true, "分析失败：没有读取权限：「" + pkg + "」", true},
      {"not permitted", fs_error(errc::operation_not_permitted, xlsx), fs_what("Operation not permitted", xlsx),
       "导出失败：没有写入权限：" + xlsx, true, "分析失败：无法读取「" + xlsx + "」", true},
      {"read-only device", fs_error(errc::read_only_file_system, xlsx), fs_what("Read-only file system", xlsx),
       "导出失败：没有写入权限：" + xlsx, true, "分析失败：无法读取「" + xlsx + "」", true},
      {"not a folder", fs_error(errc::not_a_directory, pkg), fs_what("Not a directory", pkg),
       "导出失败：「" + pkg + "」不是文件夹", true, "分析失败：无法读取「" + pkg + "」", true},
      {"a file in the way", fs_error(errc::file_exists, pkg), fs_what("File exists", pkg),
       "导出失败：「" + pkg + "」不是文件夹", true, "分析失败：无法读取「" + pkg + "」", true},
      {"full disk", fs_error(errc::no_space_on_device, pkg), fs_what("No space left on device", pkg),
       "导出失败：磁盘空间不足，无法写入「" + pkg + "」", true, "分析失败：无法读取「" + pkg + "」", true},
      {"file too large", fs_error(errc::file_too_large, xlsx), fs_what("File too large", xlsx),
       "导出失败：磁盘空间不足，无法写入「" + xlsx + "」", true, "分析失败：无法读取「" + xlsx + "」", true},
      {"missing", fs_error(errc::no_such_file_or_directory, pkg), fs_what("No such file or directory", pkg),
       "导出失败：找不到「" + pkg + "」", true, "分析失败：无法读取「" + pkg + "」", true},
      {"other code", fs_error(errc::io_error, xlsx), fs_what("Input/output error", xlsx),
       "导出失败：无法写入「" + pkg + "」", true, "分析失败：无法读取「" + xlsx + "」", true},
      // Without a path of its own the failure concerns the folder or the books named.
      {"no permission, no path",
       std::make_exception_ptr(fs::filesystem_error("cannot open", std::make_error_code(errc::permission_denied))),
       "filesystem_error: filesystem error: cannot open: Permission denied", "导出失败：没有写入权限：" + pkg, true,
       "分析失败：没有读取权限：「/books」「/x.csv」", true},
      {"system error",
       std::make_exception_ptr(std::system_error(std::make_error_code(errc::no_space_on_device), "write")),
       "system_error: write: No space left on device", "导出失败：磁盘空间不足，无法写入「" + pkg + "」", true,
       "分析失败：" + read_books, true},
      // Memory running out is no fault of the folder: said as it is, with what to do.
      {"out of memory", std::make_exception_ptr(std::bad_alloc()), "bad_alloc: std::bad_alloc",
       "内存不足，导出失败：「" + pkg + "」里的申报包没有写完（已有的文件保持原样）。请关闭其他程序后重试，或把凭证分成几个文件夹分别导出。",
       true, "内存不足，分析失败：读取「/books」「/x.csv」时内存用尽。请关闭其他程序后重试，或把凭证分成几个文件夹分别分析。", true},
      {"library text", std::make_exception_ptr(std::runtime_error("zip_close: Write error")),
       "runtime_error: zip_close: Write error", "导出失败：无法写入「" + pkg + "」", true, "分析失败：" + read_books, true},
      // Chinese from a plain runtime_error is not the program's own: the type decides.
      {"library text in Chinese", std::make_exception_ptr(std::runtime_error("无法写入文件 x.xlsx：磁盘已满")),
       "runtime_error: 无法写入文件 x.xlsx：磁盘已满", "导出失败：无法写入「" + pkg + "」", true,
       "分析失败：" + read_books, true},
      {"library text over lines", std::make_exception_ptr(std::invalid_argument("bad\nvalue")),
       "invalid_argument: bad value", "导出失败：无法写入「" + pkg + "」", true, "分析失败：" + read_books, true},
      {"range check", std::make_exception_ptr(std::out_of_range("vector::_M_range_check")),
       "out_of_range: vector::_M_range_check", "导出失败：无法写入「" + pkg + "」", true, "分析失败：" + read_books, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      std::rethrow_exception(c.error);
    } catch (const std::exception& e) {
      const Description exported = failure::describe(e, failure::export_into(pkg));
      EXPECT_EQ(exported.headline, c.export_headline);
      EXPECT_EQ(exported.detail, c.detail);
      EXPECT_EQ(failure::one_line(exported), c.export_shows_detail ? c.export_headline + " [" + c.detail + "]" : c.export_headline);

      const Description analysed = failure::describe(e, failure::analysis(books));
      EXPECT_EQ(analysed.headline, c.analysis_headline);
      EXPECT_EQ(analysed.detail, c.detail);
      EXPECT_EQ(failure::one_line(analysed),
                c.analysis_shows_detail ? c.analysis_headline + " [" + c.detail + "]" : c.analysis_headline);

      // No task: the window's start-up message and its error stream show the detail, the command
      // line's batch and its own failures the message alone.
      const Description bare = failure::describe(e);
      const std::string message = c.detail.substr(c.detail.find(": ") + 2);
      EXPECT_EQ(bare.detail, c.detail);
      EXPECT_EQ(bare.headline, message);
      EXPECT_EQ(failure::message(e), message);
      EXPECT_EQ(failure::one_line(bare), message);
    }
  }
}

// Something in the way of the package folder is named before what the failure says.
TEST(Describe, ExportObstacleComesFirst) {
  TempDir dir;
  test_support::write_file(dir / "blocker", "a file where the package folder should go");
  const std::string blocker = (dir / "blocker").string();
  for (const std::string& out : {blocker, blocker + "/包", blocker + "/包/辅助账"}) {
    SCOPED_TRACE(out);
    EXPECT_EQ(failure::export_obstacle(out), "「" + blocker + "」不是文件夹");
    const Description d = failure::describe(std::runtime_error("zip_close: Write error"), failure::export_into(out));
    EXPECT_EQ(d.headline, "导出失败：「" + blocker + "」不是文件夹");
    EXPECT_EQ(failure::one_line(d), d.headline + " [runtime_error: zip_close: Write error]");
  }
  EXPECT_EQ(failure::export_obstacle((dir / "新" / "包").string()), "");
  EXPECT_EQ(failure::export_obstacle(dir.str()), "");
  if (::geteuid() != 0) {  // root may write anywhere
    fs::create_directories(dir / "locked");
    fs::permissions(dir / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(failure::export_obstacle((dir / "locked" / "包").string()), "没有写入权限：" + (dir / "locked").string());
    fs::permissions(dir / "locked", fs::perms::owner_all);
  }
}

TEST(Kind, ShortTypeNames) {
  EXPECT_EQ(failure::failure_kind(std::out_of_range("x")), "out_of_range");
  EXPECT_EQ(failure::failure_kind(fs::filesystem_error("x", std::error_code())), "filesystem_error");
  EXPECT_EQ(failure::failure_kind(std::bad_alloc()), "bad_alloc");
  EXPECT_EQ(failure::failure_kind(WrappedError("x")), "WrappedError");
  // The program's own failures are told as the standard type they are; a kind of its own keeps its name.
  EXPECT_EQ(failure::failure_kind(failure::UserError("x")), "runtime_error");
  EXPECT_EQ(failure::failure_kind(SpecialUserError("x")), "SpecialUserError");

  const auto kind_of_thrown = [](auto thrown) -> std::string {
    try {
      throw thrown;
    } catch (...) {
      return failure::current_failure_kind();
    }
  };
  EXPECT_EQ(kind_of_thrown(42), "int");
  EXPECT_EQ(kind_of_thrown(std::invalid_argument("x")), "invalid_argument");
  EXPECT_EQ(kind_of_thrown(failure::UserError("x")), "runtime_error");
  // Template arguments keep their qualifiers; only the type's own scope goes.
  EXPECT_EQ(kind_of_thrown(Wrapped<std::out_of_range>{std::out_of_range("x")}), "Wrapped<std::out_of_range>");
  EXPECT_EQ(failure::current_failure_kind(), "unknown");
}
