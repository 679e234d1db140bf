#include "rd_unblock.h"

#include <cctype>
#include <system_error>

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
bool remove_mark(const fs::path& file) {
  std::error_code ec;
  fs::path mark = file;
  mark += MARK;
  if (!fs::exists(mark, ec) || ec) return false;
  return fs::remove(mark, ec) && !ec;
}

}  // namespace

const std::vector<std::string>& interop_dirs() {
  static const std::vector<std::string> dirs;
  return dirs;
}

std::string root() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return "";
  return exe.parent_path().string();
}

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

std::string report(int count) { return "解除了 " + std::to_string(count) + " 个文件的网络来源标记"; }

}  // namespace rd_unblock
