#include "shell/rd_unblock.h"

#include <cctype>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#endif

namespace rd_unblock {

namespace fs = std::filesystem;

namespace {

const char* const MARK = ":Zone.Identifier";

bool is_assembly(const fs::path& p) {
  std::string ext = p.extension().string();
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".dll" || ext == ".exe";
}

// Deletes the mark of one file; true when one was there and is gone.
#ifdef _WIN32
// The mark is an alternate data stream of the file itself, deleted by its stream name.
bool remove_mark(const fs::path& file) {
  const std::wstring stream = file.native() + L":Zone.Identifier";
  return ::DeleteFileW(stream.c_str()) != 0;
}
#else
bool remove_mark(const fs::path& file) {
  std::error_code ec;
  fs::path mark = file;
  mark += MARK;
  if (!fs::exists(mark, ec) || ec) return false;
  return fs::remove(mark, ec) && !ec;
}
#endif

}  // namespace

const std::vector<std::string>& interop_dirs() {
  static const std::vector<std::string> dirs;
  return dirs;
}

#ifdef _WIN32
std::string root() {
  std::wstring exe(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size()));
    if (n == 0) return "";
    if (n < exe.size()) break;
    exe.resize(exe.size() * 2);
  }
  exe.resize(exe.find(L'\0'));
  const std::u8string dir = fs::path(exe).parent_path().u8string();
  return std::string(dir.begin(), dir.end());
}
#else
std::string root() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  return exe.parent_path().string();
}
#endif

int unblock_in(const fs::path& base, const std::vector<std::string>& dirs) {
  int count = 0;
  if (base.empty()) return 0;
  try {
    for (const auto& d : dirs) {
      fs::path dir = base / d;
      std::error_code ec;
      if (!fs::is_directory(dir, ec)) continue;
      for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        std::error_code fec;
        if (!it->is_regular_file(fec) || !is_assembly(it->path())) continue;
        if (remove_mark(it->path())) ++count;
      }
    }
  } catch (...) {
    // Nothing here may stop the program from starting.
  }
  return count;
}

int unblock() { return unblock_in(root(), interop_dirs()); }

int unblock_folder(const fs::path& dir) {
  int count = 0;
  try {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
      std::error_code fec;
      // A mark kept as an ordinary file is not itself a file with a mark.
      const auto name = it->path().filename().native();  // a copy: filename() is a temporary
      if (!it->is_regular_file(fec) || name.find(static_cast<fs::path::value_type>(':')) != name.npos) continue;
      if (remove_mark(it->path())) ++count;
    }
  } catch (...) {
    // Whatever was removed stays removed; the count says how far it got.
  }
  return count;
}

std::string report(int count) { return "解除了 " + std::to_string(count) + " 个文件的网络来源标记"; }

}  // namespace rd_unblock
