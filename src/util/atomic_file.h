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

}  // namespace atomic_file
