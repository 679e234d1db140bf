/*
 * Turns any exception into a Description for the user: a Chinese headline chosen by what the
 * program was doing, and a detail made of the exception's short type name and one-line message.
 * describe puts the task first and asks export_why or analysis_why for the reason. export_why
 * consults export_obstacle before the system error code, so a folder that cannot take files is
 * named even when the exception says something vaguer. one_line then folds both parts into one
 * line.
 */
#include "util/failure.h"

#include <cxxabi.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <system_error>
#include <typeinfo>

#ifdef _WIN32
#include <io.h>
#endif
#include <unistd.h>

#include "util/text.h"
#include "util/text_path.h"

namespace fs = std::filesystem;

namespace failure {

namespace {

// "std::out_of_range" -> "out_of_range"; template arguments keep their qualifiers.
std::string kind_of(const std::type_info* type) {
  // __cxa_current_exception_type gives null outside a handler. A UserError is reported under its
  // standard base name.
  if (!type) return "unknown";
  if (*type == typeid(UserError)) return "runtime_error";
  const char* mangled = type->name();
  int status = 0;
  // The demangler returns a malloc'd buffer, which std::free releases; when demangling fails, the
  // mangled name is kept.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  const size_t angle = name.find('<');
  // Only the last "::" before the first '<' is cut. For "std::basic_error<std::string>", '<' is at
  // 16, the search finds 3, and "basic_error<std::string>" remains.
  const size_t scope = name.rfind("::", angle == std::string::npos ? std::string::npos : angle);
  if (scope != std::string::npos) name.erase(0, scope + 2);
  return name;
}

// Types derived from UserError count as the program's own too.
bool own(const std::exception& e) { return dynamic_cast<const UserError*>(&e) != nullptr; }

// A system error by its code, with the path it concerns; "" for codes without a better text.
std::string system_text(const std::error_code& code, const std::string& path) {
  // Comparing the portable condition lets platform-specific codes match the generic errc values;
  // file-exists is worded like not-a-folder.
  const std::error_condition c = code.default_error_condition();
  if (c == std::errc::permission_denied || c == std::errc::operation_not_permitted ||
      c == std::errc::read_only_file_system)
    return "没有写入权限：" + path;
  if (c == std::errc::not_a_directory || c == std::errc::file_exists) return "「" + path + "」不是文件夹";
  if (c == std::errc::no_space_on_device || c == std::errc::file_too_large) return "磁盘空间不足，无法写入「" + path + "」";
  if (c == std::errc::no_such_file_or_directory) return "找不到「" + path + "」";
  return "";
}

std::string export_why(const std::exception& e, const std::string& folder) {
  std::string why = export_obstacle(folder);
  if (why.empty()) {
    // filesystem_error is itself a system_error, so it is tested first to keep its own path;
    // without a path1, the export folder is named instead.
    if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e))
      why = system_text(fe->code(), fe->path1().empty() ? folder : text::path_str(fe->path1()));
    else if (const auto* se = dynamic_cast<const std::system_error*>(&e))
      why = system_text(se->code(), folder);
  }
  // Last resort: the program's own message, else a plain cannot-write text naming the folder.
  if (why.empty()) why = own(e) ? message(e) : "无法写入「" + folder + "」";
  return why;
}

std::string analysis_why(const std::exception& e, const std::vector<std::string>& paths) {
  const std::string named = "「" + text::join(paths, "」「") + "」";
  // Only a filesystem error can name a path of its own; when it carries none, every path read is
  // named.
  if (const auto* fe = dynamic_cast<const fs::filesystem_error*>(&e)) {
    const std::error_condition c = fe->code().default_error_condition();
    const std::string path = fe->path1().empty() ? named : "「" + text::path_str(fe->path1()) + "」";
    return c == std::errc::permission_denied ? "没有读取权限：" + path : "无法读取" + path;
  }
  if (own(e)) return message(e);
  return "读取" + named + "时出错";
}

}  // namespace

std::string failure_kind(const std::exception& e) { return kind_of(&typeid(e)); }

std::string current_failure_kind() { return kind_of(abi::__cxa_current_exception_type()); }

std::string message(const std::exception& e) { return text::replace_all(e.what(), "\n", " "); }

std::string export_obstacle(const std::string& folder) {
  std::error_code ec;
  fs::path p = folder.empty() ? fs::path(".") : text::to_path(folder);
  // The nearest part of the path that exists decides: it must be a folder we may write in.
  while (!fs::exists(fs::symlink_status(p, ec)) && p.has_parent_path() && p.parent_path() != p) p = p.parent_path();
  // The walk stops at the root or at a relative path's first part; when even that does not exist,
  // no obstacle is reported.
  if (!fs::exists(p, ec)) return "";
  if (!fs::is_directory(p, ec)) return "「" + text::path_str(p) + "」不是文件夹";
#ifdef _WIN32
  // Windows keeps no search right on folders; the read-only mark is what access() sees.
  if (::_waccess(p.c_str(), 2) != 0) return "没有写入权限：" + text::path_str(p);
#else
  // Creating an entry needs both the write right and the search right on the folder.
  if (::access(p.c_str(), W_OK | X_OK) != 0) return "没有写入权限：" + p.string();
#endif
  return "";
}

Context analysis(const std::vector<std::string>& paths) { return {Context::Task::Analysis, paths}; }

Context export_into(const std::string& folder) { return {Context::Task::Export, {folder}}; }

Description describe(const std::exception& e, const Context& context) {
  std::string detail = failure_kind(e) + ": " + message(e);
  // Memory running out says nothing about the files: the words say what to do instead.
  if (dynamic_cast<const std::bad_alloc*>(&e)) {
    const std::string named = context.paths.empty() ? std::string() : "「" + text::join(context.paths, "」「") + "」";
    switch (context.task) {
      case Context::Task::Export:
        return {"内存不足，导出失败：" + named + "里的申报包没有写完（已有的文件保持原样）。请关闭其他程序后重试，或把凭证分成几个文件夹分别导出。",
                std::move(detail)};
      case Context::Task::Analysis:
        return {"内存不足，分析失败：读取" + named + "时内存用尽。请关闭其他程序后重试，或把凭证分成几个文件夹分别分析。",
                std::move(detail)};
      // Without a task, bad_alloc falls through and is worded like any other exception.
      case Context::Task::None:
        break;
    }
  }
  switch (context.task) {
    case Context::Task::Export:
      return {"导出失败：" + export_why(e, context.paths.empty() ? std::string() : context.paths.front()), std::move(detail)};
    case Context::Task::Analysis:
      return {"分析失败：" + analysis_why(e, context.paths), std::move(detail)};
    case Context::Task::None:
      break;
  }
  return {message(e), std::move(detail)};
}

std::string one_line(const Description& d) {
  // The type prefix is dropped before comparing. For a UserError "「/x」不是文件夹", the export headline
  // already contains that text, so only the headline is returned; an empty message always counts
  // as contained.
  const size_t colon = d.detail.find(": ");
  const std::string said = colon == std::string::npos ? d.detail : d.detail.substr(colon + 2);
  if (d.headline.find(said) != std::string::npos) return d.headline;
  return d.headline + " [" + d.detail + "]";
}

}  // namespace failure
