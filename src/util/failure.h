// Failures told to the user, the same way by every front end (command line, batch, window).
//
// The program's own failures are UserError: their message is written for the user already, in
// Chinese with the path concerned. Anything else (std::filesystem_error, std::bad_alloc, a
// library's std::runtime_error) is worded here from its type, its system error code and the task
// that failed, and its own text goes into the detail for whoever supports the user.
#pragma once
#include <stdexcept>
#include <string>
#include <vector>

namespace failure {

// A failure whose message the program wrote for the user ("「/x」不是文件夹").
class UserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Short name of an exception's dynamic type: "out_of_range", "filesystem_error"; a template keeps
// its arguments ("basic_error<std::string>"). A UserError is named by its standard base,
// "runtime_error": the mark says who wrote the message, not what kind of failure it is.
std::string failure_kind(const std::exception& e);
// The same for the exception being handled in a `catch (...)`, which need not be a
// std::exception ("int" for a thrown int); "unknown" when there is none.
std::string current_failure_kind();

// The message on one line: line breaks become blanks.
std::string message(const std::exception& e);

// Why `folder` cannot take the package, in Chinese with the path ("「…」不是文件夹",
// "没有写入权限：…"), or "" when nothing stands in the way: a missing folder is fine when its
// nearest existing parent is a writable folder.
std::string export_obstacle(const std::string& folder);

// What the program was doing when it failed.
struct Context {
  enum class Task { None, Analysis, Export };
  Task task = Task::None;
  std::vector<std::string> paths;  // the files and folders read, or the one folder written into
};
// Reading and analysing `paths`.
Context analysis(const std::vector<std::string>& paths);
// Writing the package into `folder`.
Context export_into(const std::string& folder);

// A failure told to the user: `headline` in Chinese with the path concerned
// ("导出失败：「/x/申报包」不是文件夹"), `detail` the technical text ("runtime_error: …").
// The window shows both, the detail smaller; the command line joins them with one_line.
struct Description {
  std::string headline;
  std::string detail;
};

// `e` worded for the user. The headline starts with the task ("分析失败：", "导出失败：") and
// says why: the program's own message, else the system error's meaning with its path, else what
// could not be read or written. Without a task the headline is the message itself.
Description describe(const std::exception& e, const Context& context = {});

// One line for an error stream: the headline, then the detail in brackets when it says more
// than the headline does.
std::string one_line(const Description& d);

}  // namespace failure
