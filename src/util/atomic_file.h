// Files that appear whole or not at all. Everything the export writes goes first to a temporary
// name in the destination's own folder, is flushed to the disk, and is then renamed over the final
// name, so a failed or interrupted write never leaves a truncated file where a finished one is
// expected; an older file of that name stays until the new one is complete.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace atomic_file {

// A fresh temporary path beside `final_path`: same folder, a hidden name that starts with ".~"
// and ends with ".tmp", unique per process and call, short enough for any file-name limit.
std::string temp_path_for(const std::string& final_path);
// True for a file name that temp_path_for makes, or that a library writing to such a name makes
// beside it (libzip's "<temporary>.XXXXXX"): the leftovers of an interrupted write.
bool is_temp_name(std::string_view file_name);
// Removes, in `dir` itself, the temporary files of this program's writes whose process has
// ended; a running process's files stay. Returns the number removed. Never throws.
size_t remove_stale(const std::string& dir);

// Flushes the finished temporary file to the disk and renames it to `final_path`, replacing an
// existing file. On failure removes the temporary file and throws std::runtime_error.
void commit(const std::string& temp_path, const std::string& final_path);

// Writes `bytes` to `path` through a temporary file and commit(). Missing parent folders are
// not created. Throws std::runtime_error on failure, leaving any earlier file at `path` as it was.
void write(const std::string& path, std::string_view bytes);

// Holds "<path>.lock" for as long as it lives, so that two processes (or two threads) doing a
// read-modify-write of the same file take turns. The lock file is made with an exclusive create,
// which holds on every file system and on Windows; one left behind by a process that has ended, or
// older than a couple of minutes, is taken over. Throws UserError when the lock cannot be had
// within `wait_ms` or the folder takes no file.
class Lock {
 public:
  explicit Lock(const std::string& path, int wait_ms = 15000);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::string lock_path_;
};

// Renames `path` out of the way to "<path>.bad-YYYYMMDD-HHMMSS" (a number added when that name
// is taken) and returns the new path; the content is untouched. Throws UserError on failure.
std::string set_aside(const std::string& path);

}  // namespace atomic_file
