// quorvix-cli: the command line as a program of its own.
#include <string>
#include <vector>

#ifdef _WIN32
#include <conio.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include <filesystem>
#include <iostream>

#include "util/text_path.h"
#endif

#include "pipeline/rd_cli.h"

#ifdef _WIN32
namespace {

std::string utf8(const wchar_t* w) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return "";
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<size_t>(n - 1));
  return s;
}

// The arguments as typed: argv is in the ANSI code page, which cannot hold every file name.
std::vector<std::string> utf8_args() {
  std::vector<std::string> args;
  int n = 0;
  wchar_t** w = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!w) return args;
  for (int i = 1; i < n; ++i) args.push_back(utf8(w[i]));
  ::LocalFree(w);
  return args;
}

// A folder dropped on the program in Explorer: the one argument is a folder, and the console
// window was made for this process alone (nobody typed the command), so it would close, with
// everything it showed, the moment the program ends.
bool started_by_drop(const std::vector<std::string>& args) {
  std::error_code ec;
  if (args.size() != 1 || !std::filesystem::is_directory(text::to_path(args[0]), ec)) return false;
  DWORD ids[2];
  return ::GetConsoleProcessList(ids, 2) == 1 && ::_isatty(0);
}

}  // namespace

int main() {
  // The summary is UTF-8; the console shows it as such only when told so.
  ::SetConsoleOutputCP(CP_UTF8);
  const std::vector<std::string> args = utf8_args();
  if (!started_by_drop(args)) return rd_cli::main(args);
  std::string report;
  const int code = rd_cli::main(args, "quorvix-cli", &report);
  if (code == 0 && !report.empty())
    ::ShellExecuteW(nullptr, L"open", text::to_path(report).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  std::cout << "\n按任意键关闭窗口" << std::flush;
  ::_getch();
  return code;
}
#else
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  return rd_cli::main(args);
}
#endif
