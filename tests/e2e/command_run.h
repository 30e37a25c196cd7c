// Runs one of quavel-wav's commands in process, as its main() would, and keeps
// what it printed on standard output and standard error.
#pragma once

#include <gtest/gtest.h>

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

}  // namespace qx::test
