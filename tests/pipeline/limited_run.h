// Runs a program as a child process under resource limits and reports how it ended: exit status
// or signal, resident peak, both output streams. For the command-line tests that feed the
// program hostile input or make its writes fail.
#pragma once
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <string>
#include <vector>

namespace limited_run {

struct Limits {
  rlim_t address_space = RLIM_INFINITY;  // bytes of virtual memory
  rlim_t cpu_seconds = RLIM_INFINITY;    // a guard against hangs, not a timing
  rlim_t file_size = RLIM_INFINITY;      // bytes any one written file may reach (SIGXFSZ ignored)
};

struct Child {
  int status = 0;
  long peak_kib = 0;
  std::string out, err;
  bool exited() const { return WIFEXITED(status); }
  int code() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
  int signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

// The end of a long output, enough to see what went wrong in a failure message.
inline std::string tail(const std::string& s, size_t n = 1500) {
  return s.size() <= n ? s : "…" + s.substr(s.size() - n);
}

// Both streams are read through pipes, which no file-size limit applies to.
inline Child run(const std::string& program, const std::vector<std::string>& args, const Limits& limits = {}) {
  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) close(fd);
    rlimit as{limits.address_space, limits.address_space};
    rlimit cpu{limits.cpu_seconds, limits.cpu_seconds};
    rlimit fsize{limits.file_size, limits.file_size};
    setrlimit(RLIMIT_AS, &as);
    setrlimit(RLIMIT_CPU, &cpu);
    if (limits.file_size != RLIM_INFINITY) {
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails like one on a full disk
      setrlimit(RLIMIT_FSIZE, &fsize);
    }
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  Child c;
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&c.out, &c.err};
  int open_fds = 2;
  char buf[65536];
  while (open_fds > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_fds;
      }
    }
  }
  rusage ru{};
  while (wait4(pid, &c.status, 0, &ru) < 0)
    if (errno != EINTR) throw std::runtime_error("wait4 failed");
  c.peak_kib = ru.ru_maxrss;
  return c;
}

}  // namespace limited_run
