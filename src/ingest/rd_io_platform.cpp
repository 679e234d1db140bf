// What the readers take from the operating system: files opened and read by their UTF-8 names
// (wide names on Windows), whole files copied into page-backed buffers, and the memory the
// process may use. Character-set conversion, the other difference, lives with the decoders.
#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23  // Linux 5.14; older kernels refuse it and fault pages as touched
#endif
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>

#include "ingest/rd_io_internal.h"
#include "util/text_path.h"

namespace rd_io::detail {

#ifdef _WIN32

OpenFile open_for_read(const std::string& path) {
  int fd = _wopen(text::to_path(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return OpenFile(fd);
}

OpenFile::~OpenFile() { _close(fd_); }

uint64_t open_file_size(const OpenFile& file) {
  struct _stat64 st {};
  return _fstat64(file.fd(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::optional<uint64_t> path_size(const std::string& path) {
  struct _stat64 st {};
  if (_wstat64(text::to_path(path).c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

int64_t read_at(const OpenFile& file, char* to, size_t n, uint64_t pos) {
  if (_lseeki64(file.fd(), static_cast<__int64>(pos), SEEK_SET) < 0) return -1;
  return _read(file.fd(), to, static_cast<unsigned>(std::min<size_t>(n, size_t{1} << 30)));
}

bool read_refused(const std::string& path) {
  return _waccess(text::to_path(path).c_str(), 4) != 0 && errno == EACCES;
}

uint64_t usable_memory() {
  MEMORYSTATUSEX ms{};
  ms.dwLength = sizeof ms;
  return GlobalMemoryStatusEx(&ms) ? std::min<uint64_t>(ms.ullTotalPhys, ms.ullTotalVirtual) : 0;
}

void prefer_huge_pages(const void*, size_t) {}  // large pages need a privilege users lack

FileBytes::FileBytes(const std::string& path) {
  const OpenFile file = open_for_read(path);
  struct _stat64 st {};
  size_t want = _fstat64(file.fd(), &st) == 0 && (st.st_mode & _S_IFREG) && st.st_size > 0
                    ? static_cast<size_t>(st.st_size)
                    : 0;
  // Copied, not mapped, as on other systems: the file may shrink meanwhile.
  size_t len = 0;
  for (;;) {
    if (len == cap_) {
      size_t ncap = std::max({want + 1, cap_ * 2, size_t{65536}});
      void* m = VirtualAlloc(nullptr, ncap, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
      if (!m) throw std::runtime_error("out of memory reading " + path);
      if (buf_) {
        std::memcpy(m, buf_, len);
        VirtualFree(buf_, 0, MEM_RELEASE);
      }
      buf_ = static_cast<char*>(m);
      cap_ = ncap;
    }
    const unsigned ask = static_cast<unsigned>(std::min<size_t>(cap_ - len, size_t{1} << 30));
    int n = _read(file.fd(), buf_ + len, ask);
    if (n < 0) throw std::runtime_error("cannot read " + path);
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  view_ = std::string_view(buf_, len);
}

FileBytes::~FileBytes() {
  if (buf_) VirtualFree(buf_, 0, MEM_RELEASE);
}

#else

OpenFile open_for_read(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return OpenFile(fd);
}

OpenFile::~OpenFile() { ::close(fd_); }

uint64_t open_file_size(const OpenFile& file) {
  struct stat st {};
  return ::fstat(file.fd(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::optional<uint64_t> path_size(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

int64_t read_at(const OpenFile& file, char* to, size_t n, uint64_t pos) {
  return ::pread(file.fd(), to, n, static_cast<off_t>(pos));
}

bool read_refused(const std::string& path) { return ::access(path.c_str(), R_OK) != 0 && errno == EACCES; }

uint64_t usable_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES), page = ::sysconf(_SC_PAGESIZE);
  uint64_t mem = pages > 0 && page > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(page) : 0;
  struct rlimit as {};
  if (::getrlimit(RLIMIT_AS, &as) == 0 && as.rlim_cur != RLIM_INFINITY && (mem == 0 || as.rlim_cur < mem))
    mem = as.rlim_cur;
  return mem;
}

void prefer_huge_pages(const void* p, size_t bytes) {
  constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
  const auto at = reinterpret_cast<uintptr_t>(p);
  const uintptr_t lo = (at + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1), hi = (at + bytes) & ~(HUGE_PAGE - 1);
  if (hi > lo) ::madvise(reinterpret_cast<void*>(lo), hi - lo, MADV_HUGEPAGE);
}

FileBytes::FileBytes(const std::string& path) {
  const OpenFile file = open_for_read(path);
  struct stat st {};
  size_t want =
      ::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
  // Copied, not mapped: a file shortened by another program meanwhile must not bring the process
  // down. The buffer's pages are committed in one call, which costs far less than a fault per page;
  // one spare byte lets the read that finds the end need no larger buffer.
  size_t len = 0;
  for (;;) {
    if (len == cap_) {
      size_t ncap = std::max({want + 1, cap_ * 2, size_t{65536}});
      void* m = ::mmap(nullptr, ncap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      if (m == MAP_FAILED) throw std::runtime_error("out of memory reading " + path);
      prefer_huge_pages(m, ncap);
      ::madvise(m, ncap, MADV_POPULATE_WRITE);  // where unsupported, read() faults the pages in
      if (buf_) {
        std::memcpy(m, buf_, len);
        ::munmap(buf_, cap_);
      }
      buf_ = static_cast<char*>(m);
      cap_ = ncap;
    }
    ssize_t n = ::read(file.fd(), buf_ + len, cap_ - len);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("cannot read " + path);
    }
    if (n == 0) break;
    len += static_cast<size_t>(n);
  }
  view_ = std::string_view(buf_, len);
}

FileBytes::~FileBytes() {
  if (buf_) ::munmap(buf_, cap_);
}

#endif

}  // namespace rd_io::detail
