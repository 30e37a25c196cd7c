// quavel-wav's usage: asked for (--help, -h, help, for the tool or one command) it
// goes to standard output with status 0, so that `quavel-wav --help | less` shows
// it; after a wrong command line it goes with the error to standard error, status 2.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/command_run.h"
#include "wav/wav_tool.h"

namespace qx {
namespace {

const char* const kCommands[] = {"decode", "encode", "scan", "channel"};

test::CommandRun tool(std::vector<std::string> args) {
  args.insert(args.begin(), "quavel-wav");
  return test::command(runTool, std::move(args));
}

// The commands whose usage lines `text` holds.
std::vector<std::string> usagesIn(const std::string& text) {
  std::vector<std::string> found;
  for (const char* c : kCommands)
    if (text.find("quavel-wav " + std::string(c) + " [") != std::string::npos) found.push_back(c);
  return found;
}

const std::vector<std::string> kAll(std::begin(kCommands), std::end(kCommands));

TEST(ToolUsage, AskedForItGoesToStandardOutput) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> shows;
  } cases[] = {
      {{"--help"}, kAll},
      {{"-h"}, kAll},
      {{"help"}, kAll},
      {{"help", "scan"}, {"scan"}},
      {{"--help", "channel"}, {"channel"}},
      {{"decode", "--help"}, {"decode"}},
      {{"decode", "--speed", "1", "-h", "x.wav"}, {"decode"}},
      {{"encode", "-h"}, {"encode"}},
      {{"encode", "--callsign", "Q7KVL", "--help", "TEXT", "out.wav"}, {"encode"}},
      {{"scan", "--help"}, {"scan"}},
      {{"channel", "-h"}, {"channel"}},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const test::CommandRun r = tool(c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("usage: quavel-wav ", 0), 0u) << r.out;
    EXPECT_EQ(usagesIn(r.out), c.shows) << r.out;
  }
}

TEST(ToolUsage, AWrongCommandLineIsToldOnStandardError) {
  const struct {
    std::vector<std::string> args;
    const char* says;  // the line before the usage, or its start
    bool usage;        // the whole usage follows
  } cases[] = {
      {{}, "usage: quavel-wav decode", true},
      {{"frobnicate"}, "quavel-wav: unknown command 'frobnicate'\n", true},
      {{"help", "frobnicate"}, "quavel-wav: unknown command 'frobnicate'\n", true},
      {{"help", "decode", "scan"}, "quavel-wav help: give at most one command\n", true},
      {{"decode", "--bogus"},
       "quavel-wav decode: unknown option '--bogus' (see quavel-wav decode --help)\n",
       false},
      {{"encode", "CQ"}, "quavel-wav encode: give the text and the output file", false},
      {{"scan", "--speed", "3", "x.wav"}, "quavel-wav scan: --speed takes 1, 2 or both", false},
      {{"channel", "in.wav"}, "quavel-wav channel: give the input and the output", false},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const test::CommandRun r = tool(c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind(c.says, 0), 0u) << r.err;
    EXPECT_EQ(usagesIn(r.err), c.usage ? kAll : std::vector<std::string>{}) << r.err;
  }
}

// After "--" the words are the text and the file, "-h" included.
TEST(ToolUsage, AnEncodedTextMayBeTheHelpWordAfterTheOptionsEnd) {
  const std::string out = (test::testFolder("tool_usage_test") / "h.wav").string();
  const test::CommandRun r = tool({"encode", "--", "-h", out});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const test::CommandRun heard = tool({"decode", out});
  EXPECT_NE(heard.out.find("-H"), std::string::npos) << heard.out;
}

// Usage that cannot be written (a full disk) is a failure, told on standard error.
TEST(ToolUsage, UsageThatCannotBeWrittenFails) {
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"quavel-wav", "--help"}, {"quavel-wav", "scan", "-h"}}) {
    SCOPED_TRACE(args.back());
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(full, 0);
    const std::string errPath = (test::testFolder("tool_usage_test") / "stderr").string();
    const int errFd = ::open(errPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errFd, 0);
    const int status = test::waitStatus(test::startCommand(runTool, args, 0, full, errFd));
    ::close(full);
    char buffer[256] = {};
    const ssize_t n = ::pread(errFd, buffer, sizeof buffer - 1, 0);
    ::close(errFd);
    const std::string err(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(err.find("cannot write the usage: No space left on device"), std::string::npos)
        << err;
  }
}

}  // namespace
}  // namespace qx
