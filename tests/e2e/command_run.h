// Runs one of quavel-wav's commands in process, as its main() would, and keeps
// what it printed on standard output and standard error; and gives each test a
// folder of its own for the files it runs them on.
#pragma once

#include <gtest/gtest.h>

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

// The running test's own folder under the build tree (created): the tests run
// side by side, each in a process of its own, and write files of the same names.
inline std::filesystem::path testFolder(const std::string& suite) {
  const std::filesystem::path dir = std::filesystem::path(QX_BINARY_DIR) / suite /
                                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace qx::test
