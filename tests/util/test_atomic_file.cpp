/*
 * Tests atomic_file through the real file system: each test works in a fresh TempDir and checks
 * both the file contents and the exact set of names left behind. Failed writes are forced by a
 * file-size limit, a folder in place of the target, a missing folder and a commit of a missing
 * temporary. remove_stale is checked against temporaries named with a process id known to have
 * ended and one known to be running.
 */
#include "util/atomic_file.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <filesystem>
#include <set>

#include "test_support.h"
#include "util/text.h"

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

namespace {

// Filenames only, one level deep, so any temporary left beside the target shows up as an extra
// entry.
std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

// Files larger than `bytes` cannot be written while it lives (the write fails with EFBIG
// instead of the process being killed), as on a full disk.
class FileSizeLimit {
 public:
  // SIGXFSZ is ignored first, so going past the limit makes write fail with EFBIG instead of
  // killing the test. The hard maximum is kept, which lets the destructor raise the soft limit
  // again.
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lim{bytes, saved_.rlim_max};
    setrlimit(RLIMIT_FSIZE, &lim);
  }
  // Restoring here lets later cases and tests write at full size.
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  rlimit saved_{};
  void (*old_handler_)(int) = nullptr;
};

TEST(AtomicFile, WritesAndReplacesLeavingNothingElse) {
  TempDir dir;
  // A non-ASCII target name checks that names pass through unchanged.
  const auto path = (dir / "报告.html").string();
  atomic_file::write(path, "first");
  EXPECT_EQ(read_file(path), "first");
  const std::string second(100000, 'x');
  atomic_file::write(path, second);
  EXPECT_EQ(read_file(path), second);
  // An empty string still replaces the file.
  atomic_file::write(path, "");
  EXPECT_EQ(read_file(path), "");
  // A single name left means none of the three writes left a temporary behind.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"报告.html"});
}

TEST(AtomicFile, FailedWritesKeepTheEarlierFileAndLeaveNoTemporary) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> fail;
  };
  const Case cases[] = {
      {"disk full part-way",
       [](const TempDir& d) {
         // Writing 1 MiB against a 4096-byte limit fails part-way through. The limit lives only
         // inside this lambda.
         FileSizeLimit limit(4096);
         atomic_file::write((d / "a.json").string(), std::string(1 << 20, 'z'));
       }},
      {"final name is a folder", [](const TempDir& d) { atomic_file::write((d / "folder").string(), "new"); }},
      {"folder missing", [](const TempDir& d) { atomic_file::write((d / "missing" / "a.json").string(), "new"); }},
      {"commit of a temporary that is not there",
       [](const TempDir& d) { atomic_file::commit((d / ".~gone.tmp").string(), (d / "a.json").string()); }},
  };
  // Each case gets a fresh folder holding a file and a non-empty folder, so every failure starts
  // from the same state.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir / "a.json", "old content");
    fs::create_directory(dir / "folder");
    write_file(dir / "folder" / "inside", "kept");
    EXPECT_THROW(c.fail(dir), std::runtime_error);
    EXPECT_EQ(read_file(dir / "a.json"), "old content");
    EXPECT_EQ(read_file(dir / "folder" / "inside"), "kept");
    // Comparing the whole set proves that no temporary survives a throw.
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"a.json", "folder"}));
  }
}

TEST(AtomicFile, TemporaryNamesStayBesideShortAndRecognisable) {
  TempDir dir;
  std::string long_name;
  // Each repeat adds 7 three-byte characters, which is 21 bytes. So 11 × 21 = 231, plus 5 for
  // ".xlsx", gives 236, and a temporary that kept the whole name plus its additions could not meet
  // the 160-byte bound below.
  for (int i = 0; i < 11; ++i) long_name += "研发费用辅助账";
  long_name += ".xlsx";  // 236 bytes
  ASSERT_GT(long_name.size(), 230u);
  std::set<std::string> seen;
  for (const auto& name : {std::string("a.xlsx"), long_name, std::string("无扩展名")}) {
    SCOPED_TRACE(name);
    // Three calls for the same target must give three different names.
    for (int i = 0; i < 3; ++i) {
      const fs::path tmp(atomic_file::temp_path_for((dir / name).string()));
      EXPECT_EQ(tmp.parent_path(), dir.path());
      const std::string file = tmp.filename().string();
      EXPECT_TRUE(atomic_file::is_temp_name(file)) << file;
      EXPECT_LE(file.size(), 160u);
      // Shortening the name must not cut a multi-byte character in half.
      EXPECT_TRUE(text::valid_utf8(file));
      EXPECT_TRUE(seen.insert(file).second) << "repeated " << file;
    }
  }
  // A long final name can itself be written.
  atomic_file::write((dir / long_name).string(), "ok");
  EXPECT_EQ(read_file(dir / long_name), "ok");
}

// The accepted shape starts with ".~", has text before ".tmp", and ends there or in a suffix like
// libzip's. An empty suffix, "html" and one holding '-' or '_' are all rejected.
TEST(AtomicFile, OnlyTemporaryNamesAreRecognised) {
  struct Case {
    const char* name;
    bool temp;
  };
  const Case cases[] = {
      {".~a.xlsx.123.0.tmp", true}, {".~x.tmp", true},        {".~.tmp", false},
      {"a.tmp", false},             {".~report.html", false}, {"研发费用归集报告_2024.html", false},
      {"~$a.xlsx", false},          {"", false},
      // libzip writes the archive to "<our temporary>.XXXXXX" before renaming it to our name.
      {".~研发费用申报包_2024.zip.4242.7.tmp.Ab3dEf", true}, {".~a.zip.1.0.tmp.", false},
      {".~a.tmp.html", false},      {".~a.tmp.x-y_z1", false},  {"a.zip.1.0.tmp.Ab3dEf", false},
  };
  for (const auto& c : cases) EXPECT_EQ(atomic_file::is_temp_name(c.name), c.temp) << c.name;
}

// Leftovers of writers that were killed go; a running writer's temporaries and every other
// file stay, in the folder named and in each subfolder named in turn.
TEST(AtomicFile, RemoveStaleTakesOnlyTheLeftoversOfEndedWriters) {
  // A child that exits at once and is reaped leaves a process id that is no longer running, and
  // the stale names carry that id.
  const pid_t dead = fork();
  if (dead == 0) _exit(0);
  ASSERT_GT(dead, 0);
  waitpid(dead, nullptr, 0);
  // The parent of the test process runs for as long as the test does, so its id stands for a live
  // writer.
  const std::string d = std::to_string(dead), alive = std::to_string(getppid());
  TempDir dir;
  fs::create_directories(dir / "辅助账");
  const std::string stale[] = {".~a.xlsx." + d + ".0.tmp", "辅助账/.~b.xlsx." + d + ".3.tmp",
                               ".~研发费用申报包_2024.zip." + d + ".9.tmp.Xy12Zq"};
  const std::string kept[] = {".~c.xlsx." + alive + ".0.tmp", "辅助账/.~d.zip." + alive + ".1.tmp.Ab3dEf",
                              "a.xlsx", "辅助账/b.xlsx", ".~notes.txt"};
  for (const auto& n : stale) write_file(dir / n, "x");
  for (const auto& n : kept) write_file(dir / n, "x");
  // Each call handles only the folder it is given, so the subfolder needs a call of its own. The
  // two returned counts add up to exactly the three stale names.
  EXPECT_EQ(atomic_file::remove_stale(dir.str()) + atomic_file::remove_stale((dir / "辅助账").string()), std::size(stale));
  for (const auto& n : stale) EXPECT_FALSE(fs::exists(dir / n)) << n;
  for (const auto& n : kept) EXPECT_TRUE(fs::exists(dir / n)) << n;
  // A missing folder gives a count of zero instead of throwing.
  EXPECT_EQ(atomic_file::remove_stale((dir / "missing").string()), 0u);
}

}  // namespace
