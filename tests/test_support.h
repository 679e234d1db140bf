// Small helpers shared by the test programs.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace test_support {

// A fresh empty folder under the system temp folder, removed when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Path of a committed fixture file (tests/fixtures/<name>).
std::string fixture(const std::string& name);

void write_file(const std::filesystem::path& p, const std::string& bytes);
std::string read_file(const std::filesystem::path& p);

// Runs a program with arguments (no shell), in `cwd` when given; captures both streams.
struct Run {
  int code = -1;
  std::string out;
  std::string err;
};
Run run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = "");

// Reading a program's printed output.
bool contains(const std::string& hay, const std::string& needle);
// The first line of `out` that begins with `prefix`, "" when none does.
std::string line_starting(const std::string& out, const std::string& prefix);
// The last blank-separated word of a line: the amount of a figure row.
std::string last_word(const std::string& line);

}  // namespace test_support
