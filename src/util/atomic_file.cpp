#include "atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "text.h"

namespace fs = std::filesystem;

namespace atomic_file {

namespace {

constexpr std::string_view PREFIX = ".~";
constexpr std::string_view SUFFIX = ".tmp";
// Bytes of the final name kept in the temporary one: enough to recognise it, and the whole
// temporary name stays well under the usual 255-byte limit even when the final name is at it.
constexpr size_t KEEP_NAME_BYTES = 120;

std::string failure(const std::string& path, int err) {
  return "无法写入文件 " + path + "：" + std::strerror(err);
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Makes the rename itself durable; a folder that cannot be opened or synced is not an error,
// the file's own content is already on the disk.
void sync_folder(const fs::path& dir) {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

std::string temp_path_for(const std::string& final_path) {
  static std::atomic<unsigned> counter{0};
  const fs::path p(final_path);
  std::string name = p.filename().string();
  if (name.size() > KEEP_NAME_BYTES) {
    // Cut on a character boundary, so the temporary name stays valid UTF-8.
    size_t cut = KEEP_NAME_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  std::string tmp = std::string(PREFIX) + name + "." + std::to_string(::getpid()) + "." +
                    std::to_string(counter.fetch_add(1)) + std::string(SUFFIX);
  return (p.parent_path() / tmp).string();
}

namespace {

// The ".tmp" that ends a temporary name, or that is followed by one library suffix of letters and
// digits (libzip's mkstemp "XXXXXX"); npos when there is none.
size_t temp_suffix_at(std::string_view name) {
  if (text::ends_with(name, SUFFIX)) return name.size() - SUFFIX.size();
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot < SUFFIX.size() || name.size() - dot - 1 < 6 || name.size() - dot - 1 > 12)
    return std::string_view::npos;
  for (char c : name.substr(dot + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::string_view::npos;
  return name.substr(0, dot).ends_with(SUFFIX) ? dot - SUFFIX.size() : std::string_view::npos;
}

// The process id in ".~{name}.{pid}.{n}.tmp[.XXXXXX]", 0 when it cannot be read.
long temp_owner(std::string_view name) {
  const size_t end = temp_suffix_at(name);
  if (end == std::string_view::npos) return 0;
  std::string_view head = name.substr(0, end);  // ".~{name}.{pid}.{n}"
  const size_t n_dot = head.rfind('.');
  if (n_dot == std::string_view::npos) return 0;
  const size_t pid_dot = head.rfind('.', n_dot - 1);
  if (pid_dot == std::string_view::npos || n_dot == 0) return 0;
  long pid = 0;
  for (char c : head.substr(pid_dot + 1, n_dot - pid_dot - 1)) {
    if (c < '0' || c > '9' || pid > 100'000'000) return 0;
    pid = pid * 10 + (c - '0');
  }
  return pid;
}

bool process_alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }

}  // namespace

bool is_temp_name(std::string_view file_name) {
  return file_name.size() > PREFIX.size() + SUFFIX.size() && text::starts_with(file_name, PREFIX) &&
         temp_suffix_at(file_name) != std::string_view::npos;
}

size_t remove_stale(const std::string& dir) {
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (!it->is_regular_file(ec2) || it->is_symlink(ec2)) continue;
    const std::string name = it->path().filename().string();
    if (!is_temp_name(name)) continue;
    const long owner = temp_owner(name);
    // Another export running now may own it: only a dead writer's leftovers go.
    if (owner == 0 || (owner != ::getpid() && !process_alive(owner))) {
      if (fs::remove(it->path(), ec2)) ++removed;
    }
  }
  return removed;
}

void commit(const std::string& temp_path, const std::string& final_path) {
  auto fail = [&](int err) {
    std::error_code ec;
    fs::remove(temp_path, ec);
    throw std::runtime_error(failure(final_path, err));
  };
  int fd = ::open(temp_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  int synced = ::fsync(fd);
  int err = errno;
  ::close(fd);
  if (synced != 0) fail(err);
  if (::rename(temp_path.c_str(), final_path.c_str()) != 0) fail(errno);
  sync_folder(fs::path(final_path).parent_path());
}

void write(const std::string& path, std::string_view bytes) {
  std::string tmp;
  int fd = -1;
  // A leftover of a crashed process with the same id can hold the name: take the next one.
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    tmp = temp_path_for(path);
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw std::runtime_error(failure(path, errno));
  bool ok = write_all(fd, bytes);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    std::error_code ec;
    fs::remove(tmp, ec);
    throw std::runtime_error(failure(path, err));
  }
  commit(tmp, path);
}

}  // namespace atomic_file
