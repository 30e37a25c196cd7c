// The sound server's streams with their real loop thread, on a PulseAudio server of
// the test's own (tests/realaudio/run.sh starts it: a null sink at 8000 as the
// default, one at 48000 named "wide"): playback and capture run, are refilled,
// reset, stopped and closed from this thread while the loop thread completes
// buffers, the server goes away under running streams and comes back, and it
// hangs and runs again. What
// matters here is that (under ThreadSanitizer) the two threads never race; the
// buffers' order and contents are the real-sound test's business.
// Skipped where PulseAudio is not installed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/desktop/pulse_session.h"
#include "platform/desktop/pulse_streams.h"

namespace qx {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kServerScript = std::string(QX_SOURCE_DIR) + "/tests/realaudio/run.sh";

// Completions as they arrive on the loop thread.
struct Log {
  static void record(void* instance, WaveMessage message, WaveHeader* header) {
    auto* log = static_cast<Log*>(instance);
    std::lock_guard<std::mutex> guard(log->lock);
    if (message == WaveMessage::Done && header != nullptr) log->done.push_back(header->user);
  }
  std::size_t count() {
    std::lock_guard<std::mutex> guard(lock);
    return done.size();
  }
  bool waitFor(std::size_t n, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (count() < n) {
      if (Clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::mutex lock;
  std::vector<std::uint32_t> done;
};

class PulseStreamsThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("command -v pulseaudio >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "PulseAudio is not installed";
    char folder[] = "/tmp/qx-pulse-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir_ = folder;
    for (const char* sub : {"/runtime", "/home"}) mkdir((dir_ + sub).c_str(), 0700);
    // The library reads these when it first connects, which is after this.
    setenv("XDG_RUNTIME_DIR", (dir_ + "/runtime").c_str(), 1);
    setenv("HOME", (dir_ + "/home").c_str(), 1);
    setenv("PULSE_SERVER", ("unix:" + dir_ + "/native").c_str(), 1);
    ASSERT_TRUE(server("start"));
  }
  void TearDown() override {
    if (dir_.empty()) return;
    server("stop");
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  bool server(const char* what) {
    const std::string command =
        "'" + kServerScript + "' --server '" + dir_ + "' " + what + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }

  std::string dir_;
};

TEST_F(PulseStreamsThreads, StreamsRunAndStopWhileTheLoopThreadCompletesBuffers) {
  constexpr std::uint32_t kBlock = 2048, kFrame = 4096;
  for (const char* sink : {"default", "wide"}) {
    SCOPED_TRACE(sink);
    const std::string source = std::string(sink) == "default" ? "default" : "wide.monitor";
    PulsePlaybackDevice out;
    PulseCaptureDevice in;
    out.selectDevice(sink);
    in.selectDevice(source);
    Log played, recorded;
    std::array<std::vector<std::int16_t>, 2> frames{std::vector<std::int16_t>(kFrame, 1000),
                                                    std::vector<std::int16_t>(kFrame, -1000)};
    std::array<std::vector<std::int16_t>, 4> blocks;
    std::array<WaveHeader, 2> oh;
    std::array<WaveHeader, 4> ih;
    for (std::uint32_t i = 0; i < 2; ++i) oh[i] = WaveHeader{frames[i].data(), kFrame, i, 0};
    for (std::uint32_t i = 0; i < 4; ++i) {
      blocks[i].assign(kBlock, 0);
      ih[i] = WaveHeader{blocks[i].data(), kBlock, i, 0};
    }
    ASSERT_EQ(out.open(8000, &Log::record, &played), 0);
    ASSERT_EQ(in.open(8000, &Log::record, &recorded), 0);
    for (auto& h : ih) in.addBuffer(h);
    in.start();
    out.write(oh[0]);
    out.write(oh[1]);
    // The station's refill: each finished frame is written again, from this thread,
    // while the loop thread plays the other.
    for (std::size_t n = 1; n <= 6; ++n) {
      ASSERT_TRUE(played.waitFor(n, 3.0)) << n;
      out.write(oh[(n - 1) % 2]);
      std::lock_guard<std::mutex> guard(recorded.lock);
      for (std::uint32_t user : recorded.done) in.addBuffer(ih[user]);
      recorded.done.clear();
      in.takeInputPeak();
    }
    EXPECT_FALSE(out.lost());
    EXPECT_FALSE(in.lost());
    in.stop();
    in.start();
    out.reset();
    out.write(oh[0]);
    EXPECT_TRUE(played.waitFor(played.count() + 1, 3.0));
    in.close();
    out.close();
  }
}

// The server goes away under running streams: the loop thread marks them failed
// while this thread asks; it comes back and the devices open again.
TEST_F(PulseStreamsThreads, ServerGoneUnderRunningStreamsAndBack) {
  PulsePlaybackDevice out;
  PulseCaptureDevice in;
  PulseLevelMeter meter;
  Log played, recorded;
  std::vector<std::int16_t> frame(4096, 500), block(2048, 0);
  WaveHeader oh{frame.data(), 4096, 0, 0}, ih{block.data(), 2048, 0, 0};
  ASSERT_EQ(out.open(8000, &Log::record, &played), 0);
  ASSERT_EQ(in.open(8000, &Log::record, &recorded), 0);
  ASSERT_TRUE(meter.open("default"));
  in.addBuffer(ih);
  in.start();
  out.write(oh);
  ASSERT_TRUE(played.waitFor(1, 3.0));
  ASSERT_TRUE(server("stop"));
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (!(out.lost() && in.lost()) && Clock::now() < end) {
    meter.takePeak();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_TRUE(out.lost());
  EXPECT_TRUE(in.lost());
  out.close();
  in.close();
  meter.close();
  EXPECT_NE(out.open(8000, &Log::record, &played), 0);
  ASSERT_TRUE(server("start"));
  EXPECT_EQ(PulseSession::instance().reach(), PulseSession::Reach::Ready);
  ASSERT_EQ(out.open(8000, &Log::record, &played), 0);
  out.write(oh);
  EXPECT_TRUE(played.waitFor(played.count() + 1, 3.0));
  out.close();
}

// A server that hangs: the open that finds it silent fails, the server stays
// Silent (not gone: the cards are not tried) while it hangs, and its answer to the
// question put meanwhile on the loop thread makes it Ready again.
TEST_F(PulseStreamsThreads, AHungServerIsSilentUntilItAnswers) {
  PulsePlaybackDevice out;
  Log played;
  std::vector<std::int16_t> frame(4096, 500);
  WaveHeader oh{frame.data(), 4096, 0, 0};
  ASSERT_EQ(PulseSession::instance().reach(), PulseSession::Reach::Ready);
  ASSERT_TRUE(server("pause"));
  EXPECT_NE(out.open(8000, &Log::record, &played), 0);
  EXPECT_EQ(PulseSession::instance().reach(), PulseSession::Reach::Silent);
  EXPECT_NE(out.open(8000, &Log::record, &played), 0);
  ASSERT_TRUE(server("resume"));
  const auto end = Clock::now() + std::chrono::seconds(3);
  while (PulseSession::instance().reach() != PulseSession::Reach::Ready && Clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(PulseSession::instance().reach(), PulseSession::Reach::Ready);
  ASSERT_EQ(out.open(8000, &Log::record, &played), 0);
  out.write(oh);
  EXPECT_TRUE(played.waitFor(1, 3.0));
  out.close();
}

}  // namespace
}  // namespace qx
