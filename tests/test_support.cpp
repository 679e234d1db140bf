/*
 * Gives test programs temporary folders, fixture paths, whole-file reads and writes, and a way to
 * run a command and capture its exit code and both output streams. A static object built at load
 * time points APPDATA at a per-process folder before any test runs, and removes that folder at
 * exit. run() keeps the captured streams in a TempDir: it forks, redirects the child's streams
 * into two files there, waits for the child, then reads both files back.
 */
#include "test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace test_support {

namespace {
// Every test program keeps its user rules in a folder of its own, never in the real profile;
// child processes (the command line under test) inherit it.
struct IsolatedProfile {
  fs::path dir;
  IsolatedProfile() {
    // The process id keeps test programs running at the same time apart, and overwrite flag 1
    // replaces any APPDATA inherited from outside.
    dir = fs::temp_directory_path() / ("quorvix-profile-" + std::to_string(getpid()));
    fs::create_directories(dir);
    setenv("APPDATA", dir.c_str(), 1);
  }
  ~IsolatedProfile() {
    std::error_code ec;
    // The error_code overload keeps the destructor from throwing during program exit.
    fs::remove_all(dir, ec);
  }
} isolated_profile;
}  // namespace

TempDir::TempDir() {
  std::random_device rd;
  // Up to 100 random names are tried; create_directory returns false when the name already exists,
  // so a clash just moves on to the next number.
  for (int i = 0; i < 100; ++i) {
    fs::path p = fs::temp_directory_path() / ("quorvix-test-" + std::to_string(rd()));
    if (fs::create_directory(p)) {
      path_ = p;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

std::string fixture(const std::string& name) {
#ifdef QUORVIX_FIXTURES
  return std::string(QUORVIX_FIXTURES) + "/" + name;
#else
  return "tests/fixtures/" + name;
#endif
}

void write_file(const fs::path& p, const std::string& bytes) {
  // Missing parent folders are made first, so a test can write "sub/x" into an empty TempDir.
  if (p.has_parent_path()) fs::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary);
  f << bytes;
  // The stream is checked after writing, so both a failed open and a failed write throw.
  if (!f) throw std::runtime_error("cannot write " + p.string());
}

std::string read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + p.string());
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

Run run(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
  TempDir tmp;
  fs::path out = tmp / "out", err = tmp / "err";
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The child leaves only through _exit, so the parent's destructors and atexit handlers never
    // run twice. A failed chdir or exec gives code 127, the same code as a program that returns
    // 127 itself.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    int fo = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int fe = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Standard input comes from /dev/null, so a program that reads input sees end of file instead
    // of waiting.
    int fi = open("/dev/null", O_RDONLY);
    dup2(fo, 1);
    dup2(fe, 2);
    dup2(fi, 0);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // execv uses the path as given, with no PATH search, and argv[0] is that same path.
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Run r;
  // A death by signal becomes 128 plus the signal number, so SIGKILL (9) gives 137.
  r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Both files are read only after the child has ended, and they go with tmp when run returns.
  r.out = read_file(out);
  r.err = read_file(err);
  return r;
}

bool contains(const std::string& hay, const std::string& needle) { return hay.find(needle) != std::string::npos; }

std::string line_starting(const std::string& out, const std::string& prefix) {
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line;
  return "";
}

std::string last_word(const std::string& line) {
  std::istringstream in(line);
  std::string word, last;
  while (in >> word) last = word;
  return last;
}

}  // namespace test_support
