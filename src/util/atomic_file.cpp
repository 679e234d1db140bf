#include "util/atomic_file.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "util/failure.h"
#include "util/text.h"
#include "util/text_path.h"

namespace fs = std::filesystem;

namespace atomic_file {

namespace {

constexpr std::string_view PREFIX = ".~";
constexpr std::string_view SUFFIX = ".tmp";
// Bytes of the final name kept in the temporary one: enough to recognise it, and the whole
// temporary name stays well under the usual 255-byte limit even when the final name is at it.
constexpr size_t KEEP_NAME_BYTES = 120;

std::string cannot_write(const std::string& path, int err) {
  return "无法写入文件 " + path + "：" + std::strerror(err);
}

#ifdef _WIN32
// The CRT's descriptors on wide names; O_NOINHERIT is Windows' close-on-exec.
int open_path(const std::string& path, int flags) {
  return ::_wopen(text::to_path(path).c_str(), flags | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}
int flush_fd(int fd) { return ::_commit(fd); }
int current_pid() { return ::_getpid(); }

int errno_of(DWORD err) {
  switch (err) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    default: return EIO;
  }
}

// rename() on Windows refuses an existing target; this replaces it, and returns once the move
// is on the disk.
int replace_file(const std::string& from, const std::string& to) {
  if (::MoveFileExW(text::to_path(from).c_str(), text::to_path(to).c_str(),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  errno = errno_of(::GetLastError());
  return -1;
}
#else
int open_path(const std::string& path, int flags) { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); }
int flush_fd(int fd) { return ::fsync(fd); }
int current_pid() { return ::getpid(); }
int replace_file(const std::string& from, const std::string& to) { return ::rename(from.c_str(), to.c_str()); }
#endif

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
#ifdef _WIN32
    const unsigned chunk = static_cast<unsigned>(std::min<size_t>(bytes.size(), 1u << 30));
    int n = ::_write(fd, bytes.data(), chunk);
#else
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
#endif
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
#ifdef _WIN32
  // MOVEFILE_WRITE_THROUGH already waited for the rename; a folder has no descriptor to flush.
  (void)dir;
#else
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
#endif
}

}  // namespace

std::string temp_path_for(const std::string& final_path) {
  static std::atomic<unsigned> counter{0};
  const fs::path p = text::to_path(final_path);
  std::string name = text::path_str(p.filename());
  if (name.size() > KEEP_NAME_BYTES) {
    // Cut on a character boundary, so the temporary name stays valid UTF-8.
    size_t cut = KEEP_NAME_BYTES;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name.resize(cut);
  }
  std::string tmp = std::string(PREFIX) + name + "." + std::to_string(current_pid()) + "." +
                    std::to_string(counter.fetch_add(1)) + std::string(SUFFIX);
  return text::path_str(p.parent_path() / text::to_path(tmp));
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

#ifdef _WIN32
bool process_alive(long pid) {
  if (pid <= 0) return false;
  HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;  // someone else's process, but running
  DWORD code = 0;
  const bool running = ::GetExitCodeProcess(h, &code) && code == STILL_ACTIVE;
  ::CloseHandle(h);
  return running;
}
#else
bool process_alive(long pid) { return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM); }
#endif

}  // namespace

bool is_temp_name(std::string_view file_name) {
  return file_name.size() > PREFIX.size() + SUFFIX.size() && text::starts_with(file_name, PREFIX) &&
         temp_suffix_at(file_name) != std::string_view::npos;
}

size_t remove_stale(const std::string& dir) {
  size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(text::to_path(dir), ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code ec2;
    if (!it->is_regular_file(ec2) || it->is_symlink(ec2)) continue;
    const std::string name = text::path_str(it->path().filename());
    if (!is_temp_name(name)) continue;
    const long owner = temp_owner(name);
    // Another export running now may own it: only a dead writer's leftovers go.
    if (owner == 0 || (owner != current_pid() && !process_alive(owner))) {
      if (fs::remove(it->path(), ec2)) ++removed;
    }
  }
  return removed;
}

void commit(const std::string& temp_path, const std::string& final_path) {
  auto fail = [&](int err) {
    std::error_code ec;
    fs::remove(text::to_path(temp_path), ec);
    throw failure::UserError(cannot_write(final_path, err));
  };
#ifdef _WIN32
  // FlushFileBuffers needs a handle that may write.
  int fd = open_path(temp_path, O_WRONLY);
#else
  int fd = open_path(temp_path, O_RDONLY);
#endif
  if (fd < 0) fail(errno);
  int synced = flush_fd(fd);
  int err = errno;
  ::close(fd);
  if (synced != 0) fail(err);
  if (replace_file(temp_path, final_path) != 0) fail(errno);
  sync_folder(text::to_path(final_path).parent_path());
}

void write(const std::string& path, std::string_view bytes) {
  std::string tmp;
  int fd = -1;
  // A leftover of a crashed process with the same id can hold the name: take the next one.
  for (int tries = 0; fd < 0 && tries < 100; ++tries) {
    tmp = temp_path_for(path);
    fd = open_path(tmp, O_WRONLY | O_CREAT | O_EXCL);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw failure::UserError(cannot_write(path, errno));
  bool ok = write_all(fd, bytes);
  int err = errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    std::error_code ec;
    fs::remove(text::to_path(tmp), ec);
    throw failure::UserError(cannot_write(path, err));
  }
  commit(tmp, path);
}

namespace {

// A lock this old is taken to be left over, whoever made it: a read-modify-write of a small file
// takes well under a second.
constexpr auto STALE_LOCK = std::chrono::minutes(2);

long lock_owner(const std::string& lock_path) {
  int fd = open_path(lock_path, O_RDONLY);
  if (fd < 0) return 0;
  char buf[32] = {};
#ifdef _WIN32
  int n = ::_read(fd, buf, sizeof buf - 1);
#else
  ssize_t n = ::read(fd, buf, sizeof buf - 1);
#endif
  ::close(fd);
  if (n <= 0) return 0;
  long pid = 0;
  for (int i = 0; i < n && buf[i] >= '0' && buf[i] <= '9' && pid < 100'000'000; ++i) pid = pid * 10 + (buf[i] - '0');
  return pid;
}

bool lock_is_stale(const std::string& lock_path) {
  std::error_code ec;
  const auto when = fs::last_write_time(text::to_path(lock_path), ec);
  if (!ec && fs::file_time_type::clock::now() - when > STALE_LOCK) return true;
  const long owner = lock_owner(lock_path);
  // A lock still being written has no owner yet: it is fresh.
  return owner != 0 && !process_alive(owner);
}

}  // namespace

Lock::Lock(const std::string& path, int wait_ms) : lock_path_(path + ".lock") {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    int fd = open_path(lock_path_, O_WRONLY | O_CREAT | O_EXCL);
    if (fd >= 0) {
      const std::string pid = std::to_string(current_pid());
      write_all(fd, pid);
      ::close(fd);
      return;
    }
    const int err = errno;
#ifdef _WIN32
    // Windows answers a name whose deletion is pending with access denied: wait it out.
    const bool busy = err == EEXIST || err == EACCES;
#else
    const bool busy = err == EEXIST;
#endif
    if (!busy)
      throw failure::UserError(cannot_write(lock_path_, err));
    std::error_code ec;
    if (err == EEXIST && lock_is_stale(lock_path_)) {
      fs::remove(text::to_path(lock_path_), ec);
      continue;
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw failure::UserError("「" + path + "」正被另一个分析或导出使用（锁文件 " + lock_path_ +
                               "），请稍后再试；如果没有别的程序在运行，可以删除这个锁文件。");
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
  }
}

Lock::~Lock() {
  std::error_code ec;
  fs::remove(text::to_path(lock_path_), ec);
}

std::string set_aside(const std::string& path) {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
  const std::string base = path + ".bad-" + stamp;
  std::error_code ec;
  for (int k = 1; k < 1000; ++k) {
    const std::string to = k == 1 ? base : base + "-" + std::to_string(k);
    if (fs::exists(fs::symlink_status(text::to_path(to), ec))) continue;
    fs::rename(text::to_path(path), text::to_path(to), ec);
    if (ec)
      throw failure::UserError("无法把「" + path + "」改名另存" +
                               (ec == std::errc::permission_denied ? std::string("：没有写入权限") : "（错误码 " + std::to_string(ec.value()) + "）"));
    return to;
  }
  throw failure::UserError("无法把「" + path + "」改名另存：同名的备份太多");
}

}  // namespace atomic_file
