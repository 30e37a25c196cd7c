// quavel-wav run as a shell runs it, with its standard input and output being
// files, pipes or closed: an output never replaces the file standard input or
// output is, a closed standard output is never taken by an output file, a reader
// that goes away or a full disk under standard output is a failure told in one
// line that replaces nothing and leaves no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "e2e/command_run.h"
#include "wav/wav_encode.h"
#include "wav/wav_file.h"
#include "wav/wav_scan.h"
#include "wav/wav_tool.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ToolStreams : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::testFolder("tool_streams_test");
    for (const auto& entry : fs::directory_iterator(dir_)) fs::remove_all(entry.path());
    const EncodeResult sent = encodeText("CQ DE Q7KVL", EncodeOptions{});
    ASSERT_TRUE(sent.ok);
    std::string err;
    ASSERT_TRUE(writeWavFile(path("rec.wav"), sent.samples.data(), sent.samples.size(), err))
        << err;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Runs the command in a child with the given standard input and output; its
  // standard error is kept in `err`. `meanwhile`, when given, runs here once the
  // child is started (a thread it starts must be joined by the caller). Returns the
  // wait status.
  int run(int (*entry)(int, char**), std::vector<std::string> args, int in, int out,
          const std::function<void()>& meanwhile = {}) {
    const int errFd = ::open(path("stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const pid_t child = test::startCommand(entry, std::move(args), in, out, errFd);
    if (meanwhile) meanwhile();
    const int status = test::waitStatus(child);
    ::close(errFd);
    err = contents(path("stderr"));
    fs::remove(path("stderr"));
    return status;
  }
  int openFile(const std::string& name, int flags) {
    const int fd = ::open(path(name).c_str(), flags | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0) << name;
    return fd;
  }
  // Whatever is in the folder besides `expected`: temporary files left behind.
  std::vector<std::string> others(std::vector<std::string> expected) const {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      if (std::find(expected.begin(), expected.end(), name) == expected.end())
        found.push_back(name);
    }
    return found;
  }

  fs::path dir_;
  std::string err;
};

bool failedWithOneLine(int status, const std::string& err) {
  return WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
         std::count(err.begin(), err.end(), '\n') == 1;
}

TEST_F(ToolStreams, AnOutputNeverReplacesTheFileOnStandardInputOrOutput) {
  const std::string recording = contents(path("rec.wav"));
  // `decode --trace rec.wav - < rec.wav`
  int in = openFile("rec.wav", O_RDONLY);
  int status = run(runDecode, {"--trace", path("rec.wav"), "-"}, in, -1);
  ::close(in);
  EXPECT_TRUE(failedWithOneLine(status, err)) << status << err;
  EXPECT_NE(err.find("recording being decoded"), std::string::npos) << err;
  EXPECT_EQ(contents(path("rec.wav")), recording);

  // `decode --trace out.txt rec.wav > out.txt`, and the same for the picture.
  for (const char* option : {"--trace", "--waterfall"}) {
    SCOPED_TRACE(option);
    const int out = openFile("out.txt", O_WRONLY | O_CREAT | O_TRUNC);
    status = run(runDecode, {option, path("out.txt"), path("rec.wav")}, -1, out);
    ::close(out);
    EXPECT_TRUE(failedWithOneLine(status, err)) << status << err;
    EXPECT_NE(err.find("standard output"), std::string::npos) << err;
    EXPECT_EQ(contents(path("out.txt")), "");
  }
  EXPECT_TRUE(others({"rec.wav", "out.txt"}).empty());
}

TEST_F(ToolStreams, AClosedStandardOutputIsNeverTakenByAnOutputFile) {
  const test::CommandRun expected =
      test::command(runDecode, {"--trace", path("expected.txt"), path("rec.wav")});
  ASSERT_EQ(expected.status, 0) << expected.err;
  ASSERT_FALSE(expected.out.empty());
  const int status = run(runDecode, {"--trace", path("t.txt"), path("rec.wav")}, -1, -1);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << err;
  EXPECT_EQ(contents(path("t.txt")), contents(path("expected.txt")));
}

TEST_F(ToolStreams, AReaderThatGoesAwayIsAFailureThatLeavesNothingBehind) {
  struct Case {
    int (*entry)(int, char**);
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {runEncode, {"CQ CQ CQ DE Q7KVL", "-"}},
      {runDecode, {"--trace", path("t.txt"), "--waterfall", path("w.png"), path("rec.wav")}},
      {runScan, {path("rec.wav")}},
      {runScan, {"--json", path("rec.wav")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    // `| true`: the reader has gone before the first write.
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    ::close(ends[0]);
    const int status = run(c.entry, c.args, -1, ends[1]);
    ::close(ends[1]);
    EXPECT_TRUE(failedWithOneLine(status, err)) << status << err;
    EXPECT_NE(err.find("Broken pipe"), std::string::npos) << err;
    EXPECT_TRUE(others({"rec.wav"}).empty());
  }
}

TEST_F(ToolStreams, AFullDiskUnderStandardOutputKeepsTheEarlierFiles) {
  { std::ofstream(path("t.txt")) << "earlier trace"; }
  { std::ofstream(path("w.png")) << "earlier picture"; }
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const int status =
      run(runDecode, {"--trace", path("t.txt"), "--waterfall", path("w.png"), path("rec.wav")}, -1,
          full);
  ::close(full);
  EXPECT_TRUE(failedWithOneLine(status, err)) << status << err;
  EXPECT_NE(err.find("No space left on device"), std::string::npos) << err;
  EXPECT_EQ(contents(path("t.txt")), "earlier trace");
  EXPECT_EQ(contents(path("w.png")), "earlier picture");
  EXPECT_TRUE(others({"rec.wav", "t.txt", "w.png"}).empty());
}

// A recording given through a pipe is read only in the formats that stream safely;
// any other is refused with one line asking for the file name, and read by name.
TEST_F(ToolStreams, OnlyFormatsThatStreamSafelyAreReadFromAPipe) {
  std::signal(SIGPIPE, SIG_IGN);  // the test's writer meets a refusing reader
  std::vector<std::int16_t> samples;
  std::string error;
  ASSERT_TRUE(readWavFile(path("rec.wav"), samples, error)) << error;
  const test::CommandRun byName = test::command(runDecode, {path("rec.wav")});
  ASSERT_EQ(byName.status, 0);
  ASSERT_NE(byName.out.find("Q7KVL"), std::string::npos);
  struct Case {
    const char* name;
    int format;
    bool streams;
  };
  const Case cases[] = {
      {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
      {"pcm24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true},
      {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true},
      {"ulaw.au", SF_FORMAT_AU | SF_FORMAT_ULAW, true},
      {"pcm16.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, true},
      {"ima.wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, false},
      {"ms.wav", SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM, false},
      {"gsm.wav", SF_FORMAT_WAV | SF_FORMAT_GSM610, false},
      {"g721.wav", SF_FORMAT_WAV | SF_FORMAT_G721_32, false},
      {"16sv.iff", SF_FORMAT_SVX | SF_FORMAT_PCM_16, false},
      {"sds.sds", SF_FORMAT_SDS | SF_FORMAT_PCM_16, false},
      {"flac.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
      {"aiff.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
      {"mp3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = c.format;
    SNDFILE* f = sf_open(path(c.name).c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    const std::string bytes = contents(path(c.name));

    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // The writer starts once the child is running: a child forked beside a running
    // thread can inherit a lock that thread holds.
    std::thread writer;
    const int outFd = openFile("out.txt", O_WRONLY | O_CREAT | O_TRUNC);
    const int status = run(runDecode, {"-"}, ends[0], outFd, [&] {
      writer = std::thread([&] {
        for (std::size_t at = 0; at < bytes.size();) {
          const ssize_t n = ::write(ends[1], bytes.data() + at, bytes.size() - at);
          if (n <= 0) break;
          at += static_cast<std::size_t>(n);
        }
        ::close(ends[1]);
      });
    });
    ::close(outFd);
    ::close(ends[0]);
    writer.join();
    const std::string out = contents(path("out.txt"));
    if (c.streams) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << err;
      EXPECT_NE(out.find("Q7KVL"), std::string::npos) << out;
    } else {
      EXPECT_TRUE(failedWithOneLine(status, err)) << status << err;
      EXPECT_NE(err.find("give the file name"), std::string::npos) << err;
      EXPECT_EQ(out, "");
      // By name, where the library can see the whole file, it is read.
      const test::CommandRun named = test::command(runDecode, {path(c.name)});
      EXPECT_EQ(named.status, 0) << named.err;
    }
  }
}

// A malformed file read by name: the library's own diagnostics (here an SDS
// reader's, hundreds of lines of "Error 1 : ...") reach neither the decoded text
// nor the report, both when the tool runs alone and in this process, where the
// text it decodes after each read must still come out where it went before.
TEST_F(ToolStreams, TheLibrarysOwnMessagesStayOutOfTheOutput) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_SDS | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path("whole.sds").c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const std::vector<std::int16_t> level(20000, 1000);
  sf_write_short(f, level.data(), static_cast<sf_count_t>(level.size()));
  sf_close(f);
  std::string bytes = contents(path("whole.sds")).substr(0, 300);
  bytes[276] = static_cast<char>(0xb1);  // one damaged byte in a data packet
  std::ofstream(path("bad.sds"), std::ios::binary) << bytes;

  const int outFd = openFile("out.txt", O_WRONLY | O_CREAT | O_TRUNC);
  const int status = run(runDecode, {path("bad.sds")}, -1, outFd);
  ::close(outFd);
  const std::string out = contents(path("out.txt"));
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(out.find("Error"), std::string::npos) << out;
  EXPECT_LE(std::count(err.begin(), err.end(), '\n'), 1) << err;

  const test::CommandRun inProcess = test::command(runDecode, {path("bad.sds")});
  EXPECT_EQ(inProcess.out, out);
  EXPECT_EQ(inProcess.err, err);
}

}  // namespace
}  // namespace qx
