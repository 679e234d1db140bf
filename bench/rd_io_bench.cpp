// Times rd_io::read_file on each file in a child process of its own, so the peak resident size
// (ru_maxrss) and the CPU time belong to that one read. For .xlsx it also times inflating the
// worksheet XML alone with `unzip -p`, the floor no reader can beat, and prints the ratio.
// Rates use CPU time (user + system), which stays meaningful on a busy machine; wall time is shown too.
//   rd_io_bench FILE...
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ingest/rd_io.h"

namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Uncompressed bytes of the worksheet parts.
uint64_t worksheet_xml_bytes(const std::string& path) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
  if (!z) return 0;
  uint64_t total = 0;
  for (zip_int64_t i = 0, n = zip_get_num_entries(z, 0); i < n; ++i) {
    zip_stat_t st;
    if (zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
        std::string(st.name).rfind("xl/worksheets/", 0) == 0)
      total += st.size;
  }
  zip_discard(z);
  return total;
}

struct Run {
  bool ok = false;
  uint64_t rows = 0;
  double seconds = 0;  // wall
  double cpu = 0;      // user + system
  long peak_kib = 0;
};

double cpu_of(const struct rusage& ru) {
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

Run read_in_child(const std::string& path) {
  int fd[2];
  if (pipe(fd) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fd[0]);
    double t0 = now();
    auto sheets = rd_io::read_file(path);
    double t1 = now();
    uint64_t rows = 0;
    for (const auto& s : sheets) rows += s.rows.size();
    char buf[128];
    int len = std::snprintf(buf, sizeof buf, "%llu %.6f", static_cast<unsigned long long>(rows), t1 - t0);
    if (write(fd[1], buf, static_cast<size_t>(len)) != len) _exit(1);
    _exit(0);
  }
  close(fd[1]);
  char buf[128] = {0};
  ssize_t got = read(fd[0], buf, sizeof buf - 1);
  close(fd[0]);
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  Run r;
  unsigned long long rows = 0;
  if (got > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::sscanf(buf, "%llu %lf", &rows, &r.seconds) == 2) {
    r.ok = true;
    r.rows = rows;
  }
  r.peak_kib = ru.ru_maxrss;
  r.cpu = cpu_of(ru);
  return r;
}

// CPU seconds of `unzip -p FILE xl/worksheets/sheet1.xml > /dev/null`; negative on failure.
double inflate_floor(const std::string& path) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string cmd = "exec unzip -p \"$0\" xl/worksheets/sheet1.xml > /dev/null";
    execl("/bin/sh", "sh", "-c", cmd.c_str(), path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  struct rusage ru {};
  wait4(pid, &status, 0, &ru);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? cpu_of(ru) : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
    return 2;
  }
  std::printf("%-24s %9s %8s %8s %10s %8s %9s %10s %7s\n", "file", "rows", "wall s", "cpu s", "rows/s", "MB/s",
              "peak MiB", "inflate s", "ratio");
  for (int a = 1; a < argc; ++a) {
    std::string path = argv[a];
    std::string name = std::filesystem::path(path).filename().string();
    bool xlsx = name.size() > 5 && name.substr(name.size() - 5) == ".xlsx";
    // MB/s counts the uncompressed worksheet XML for .xlsx, the file itself otherwise.
    double mb = static_cast<double>(xlsx ? worksheet_xml_bytes(path) : std::filesystem::file_size(path)) / 1e6;
    double floor = xlsx ? inflate_floor(path) : -1;
    Run r = read_in_child(path);
    if (!r.ok) {
      std::printf("%-24s read failed\n", name.c_str());
      continue;
    }
    std::printf("%-24s %9llu %8.3f %8.3f %10.0f %8.1f %9.1f", name.c_str(), static_cast<unsigned long long>(r.rows),
                r.seconds, r.cpu, r.rows / r.cpu, mb / r.cpu, r.peak_kib / 1024.0);
    if (floor > 0) std::printf(" %10.3f %7.2f", floor, r.cpu / floor);
    std::printf("\n");
  }
  return 0;
}
