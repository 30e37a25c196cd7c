// The program itself started without a graphical session, as from an SSH session
// or a console: it ends with status 1 and one line saying what it needs, never
// with Qt's abort; with a platform chosen explicitly (offscreen, as the tests run
// it) it starts as ever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "working_folder.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// The program started in the working folder with exactly `env` as its
// environment; its standard error goes to the file "stderr" there.
pid_t startProgram(std::vector<std::string> env) {
  const std::string program = std::string(QX_BINARY_DIR) + "/quavelx";
  const char* argv[] = {program.c_str(), nullptr};
  // Sound through a server that is not there, so no real device is opened.
  env.push_back("PULSE_SERVER=unix:/nonexistent/quavelx-test-socket");
  env.push_back("XDG_RUNTIME_DIR=" + fs::current_path().string());
  env.push_back("HOME=" + fs::current_path().string());
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = -1;
  const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr,
                                  const_cast<char**>(argv), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return spawned == 0 ? child : -1;
}

// The child's wait status once it ends within `seconds`; -1 (and the child
// killed) when it does not.
int endsWithin(pid_t child, double seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int status = 0;
  while (std::chrono::steady_clock::now() < until) {
    if (::waitpid(child, &status, WNOHANG) == child) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return -1;
}

std::vector<std::string> linesOf(const std::string& name) {
  std::ifstream in(name);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class QuavelxStart : public ::testing::Test {
  test::WorkingFolder folder_{"qx-start"};

 protected:
  QuavelxStart() {
    fs::permissions(fs::current_path(), fs::perms::owner_all, fs::perm_options::replace);
    std::ofstream("VELKORAN.INI") << "Q7KVL NONE NONE";
  }
};

TEST_F(QuavelxStart, WithoutADisplayItEndsWithOneLineAndStatusOne) {
  const struct {
    const char* name;
    std::vector<std::string> env;
    const char* says;  // besides that it needs a graphical session
  } cases[] = {
      {"nothing named", {}, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
      {"a display that does not answer", {"DISPLAY=:4711"}, "could not connect to display :4711"},
      {"a Wayland display that is not there", {"WAYLAND_DISPLAY=qx-no-such-display"}, ""},
      {"the X11 platform chosen, no display", {"QT_QPA_PLATFORM=xcb"}, "display"},
  };
  ASSERT_FALSE(fs::exists("/tmp/.X11-unix/X4711")) << "a display :4711 runs here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const pid_t child = startProgram(c.env);
    ASSERT_GT(child, 0);
    const int status = endsWithin(child, 20);
    const std::vector<std::string> err = linesOf("stderr");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    ASSERT_EQ(err.size(), 1u) << ::testing::PrintToString(err);
    EXPECT_EQ(err[0].rfind("QuavelX: needs a graphical session", 0), 0u) << err[0];
    EXPECT_NE(err[0].find(c.says), std::string::npos) << err[0];
  }
}

// Offscreen, with no display at all, the window comes up and runs until SIGTERM,
// which its event loop turns into closing the window, ends it with status 0.
TEST_F(QuavelxStart, TheOffscreenPlatformStillStartsTheWindow) {
  const pid_t child = startProgram({"QT_QPA_PLATFORM=offscreen"});
  ASSERT_GT(child, 0);
  std::this_thread::sleep_for(std::chrono::seconds(3));
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0)
      << "it ended by itself (" << status << "): " << ::testing::PrintToString(linesOf("stderr"));
  ::kill(child, SIGTERM);
  status = endsWithin(child, 20);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace qx
