// Runs one of quavel-wav's commands in process, as its main() would, and keeps
// what it printed on standard output and standard error; and gives each test a
// folder of its own for the files it runs them on.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace qx::test {

struct CommandRun {
  int status;
  std::string out, err;
};

inline CommandRun command(int (*entry)(int, char**), std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  CommandRun r;
  r.status = entry(static_cast<int>(argv.size()), argv.data());
  r.out = ::testing::internal::GetCapturedStdout();
  r.err = ::testing::internal::GetCapturedStderr();
  return r;
}

// Starts one of quavel-wav's commands in a child process, as a shell would run it:
// the child's descriptors 0, 1 and 2 are `in`, `out` and `err` (-1: closed) and no
// others (as after an exec, so that a pipe's far end held here cannot keep the
// child from seeing its end), and `prepare`, when given, runs in the child first.
// Returns the child's id. The caller must have no other thread running: a child
// forked while another thread holds a lock of the allocator (sanitizers' included)
// never gets past its first allocation.
inline pid_t startCommand(int (*entry)(int, char**), std::vector<std::string> args, int in, int out,
                          int err, void (*prepare)() = nullptr) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child != 0) return child;
  const int given[3] = {in, out, err};
  int moved[3];
  // Out of the way first, so that setting one descriptor cannot close another given one.
  for (int i = 0; i < 3; ++i)
    moved[i] = given[i] >= 0 ? ::fcntl(given[i], F_DUPFD_CLOEXEC, 10) : -1;
  for (int i = 0; i < 3; ++i) {
    if (moved[i] >= 0) {
      ::dup2(moved[i], i);
    } else {
      ::close(i);
    }
  }
  ::close_range(3, ~0u, 0);
  if (prepare) prepare();
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  ::_exit(entry(static_cast<int>(argv.size()), argv.data()));
}

// The wait status of a child started by startCommand.
inline int waitStatus(pid_t child) {
  int status = 0;
  return ::waitpid(child, &status, 0) == child ? status : -1;
}

// The running test's own folder under the build tree (created): the tests run
// side by side, each in a process of its own, and write files of the same names.
inline std::filesystem::path testFolder(const std::string& suite) {
  const std::filesystem::path dir = std::filesystem::path(QX_BINARY_DIR) / suite /
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace qx::test
