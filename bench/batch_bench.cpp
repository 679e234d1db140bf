// Batch benchmark: many generated clients, run with several worker counts.
//   batch_bench PARENT JOBS...
// PARENT holds one folder per client (see README: 40 clients of a 20k-line journal). Each run
// goes into a child process of its own, exporting into a fresh folder, and prints the wall time,
// the CPU time, the child's peak resident size and the speed-up over the first run.
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "pipeline/rd_batch.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s PARENT JOBS...\n", argv[0]);
    return 2;
  }
  const std::string parent = argv[1];
  const fs::path scratch = fs::temp_directory_path() / ("batch_bench_" + std::to_string(::getpid()));
  double first_wall = 0.0;
  std::printf("%6s %8s %10s %8s %10s %9s\n", "jobs", "clients", "wall s", "CPU s", "peak MiB", "speed-up");
  for (int i = 2; i < argc; ++i) {
    const int jobs = std::atoi(argv[i]);
    const fs::path out = scratch / ("jobs" + std::to_string(jobs));
    fs::remove_all(out);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
      rd_batch::Options opt;
      opt.out = out.string();
      opt.jobs = jobs;
      auto b = rd_batch::run(parent, opt);
      ::_exit(b.any_failed() ? 1 : 0);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
    if (i == 2) first_wall = wall;
    size_t clients = 0;
    for (const auto& e : fs::directory_iterator(out))
      if (e.is_directory()) ++clients;
    std::printf("%6d %8zu %10.2f %8.2f %10.1f %8.2fx%s\n", jobs, clients, wall, cpu, ru.ru_maxrss / 1024.0,
                first_wall / wall, WIFEXITED(status) && WEXITSTATUS(status) == 0 ? "" : "  (some client failed)");
  }
  fs::remove_all(scratch);
  return 0;
}
