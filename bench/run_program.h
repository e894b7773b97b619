#pragma once
// Runs another program to its end, the way the benchmarks time tovi-cli and
// curl: argv as given, stderr thrown away, stdout into a file.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

struct ProgramRun {
  double seconds = 0;
  int status = -1;  // the exit status; -1 when killed by a signal
  long peakKb = 0;  // the peak resident memory, when asked for
};

inline std::string ExecutableOf(const std::string& pid) {
  char path[4096];
  const ssize_t n = readlink(("/proc/" + pid + "/exe").c_str(), path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// The high-water mark of a process's resident memory, in KB; 0 when gone or
// not yet running its own program (a forked copy of this one counts this
// process's pages).
inline long PeakResidentKb(pid_t pid) {
  if (ExecutableOf(std::to_string(pid)) == ExecutableOf("self")) return 0;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// Runs argv to its end, its stdout into `stdoutPath`; the wall time, the exit
// status and, with `samplePeak`, the peak resident memory. The peak is read
// from the running program itself every 2 ms: the kernel's figure for a child
// also counts the pages it shared with this (large) process before exec.
// Without it the wait is a plain one, so the time is not rounded up to a
// sampling step.
inline ProgramRun RunProgram(const std::vector<std::string>& argv,
                             const std::string& stdoutPath = "/dev/null", bool samplePeak = false) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::fflush(stdout);
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    freopen(stdoutPath.c_str(), "w", stdout);
    freopen("/dev/null", "w", stderr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  ProgramRun result;
  if (samplePeak) {
    while (waitpid(pid, &status, WNOHANG) == 0) {
      result.peakKb = std::max(result.peakKb, PeakResidentKb(pid));
      usleep(2000);
    }
  } else {
    waitpid(pid, &status, 0);
  }
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

}  // namespace bench
