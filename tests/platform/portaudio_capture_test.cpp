// The desktop input device: its recorder (the audio thread's side, driven here
// directly) fills buffers in the order added and completes each as it fills,
// whatever block sizes the sound system delivers; stop, reset and the refusal of
// a buffer already held behave as the station's wave-in calls expect. And a
// device that failed to open takes every later call without harm.
#include "platform/desktop/portaudio_capture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace qx {
namespace {

struct Completion {
  std::uint32_t user;
  std::uint32_t recorded;
  WaveMessage message;
};

void recordCompletion(void* instance, WaveMessage message, WaveHeader* header) {
  auto& log = *static_cast<std::vector<Completion>*>(instance);
  log.push_back({header ? header->user : 99u, header ? header->recorded : 0u, message});
}

class RecorderTest : public testing::Test {
 protected:
  static constexpr std::uint32_t kLength = 2048;
  RecorderTest() {
    for (std::uint32_t i = 0; i < headers.size(); ++i) {
      headers[i].data = data[i].data();
      headers[i].length = kLength;
      headers[i].user = i;
    }
    recorder.setCallback(recordCompletion, &log);
  }
  // Records samples first .. first + count - 1 of a counting stream, `chunk` at a time.
  void recordStream(std::int32_t first, std::size_t count, std::size_t chunk) {
    std::vector<std::int16_t> in(count);
    for (std::size_t i = 0; i < count; ++i) in[i] = static_cast<std::int16_t>(first + i);
    for (std::size_t at = 0; at < count; at += chunk)
      recorder.record(in.data() + at, std::min(chunk, count - at));
  }

  std::array<std::array<std::int16_t, kLength>, 4> data{};
  std::array<WaveHeader, 4> headers;
  BufferRecorder recorder;
  std::vector<Completion> log;
};

// Whatever the sound system's block size, the buffers hold the stream in order, one
// completion per full buffer; audio arriving with no buffer to go into is dropped.
TEST_F(RecorderTest, FillsBuffersInOrderForAnyBlockSize) {
  for (std::size_t chunk : {std::size_t{2048}, std::size_t{160}, std::size_t{5000}, std::size_t{1},
                            std::size_t{8192}}) {
    SCOPED_TRACE(chunk);
    log.clear();
    for (std::uint32_t i : {2u, 0u, 3u}) ASSERT_TRUE(recorder.add(&headers[i]));
    recordStream(100, 3 * kLength + 777, chunk);  // the last 777 samples find no buffer
    ASSERT_EQ(log.size(), 3u);
    const std::uint32_t order[] = {2, 0, 3};
    for (std::uint32_t k = 0; k < 3; ++k) {
      EXPECT_EQ(log[k].user, order[k]);
      EXPECT_EQ(log[k].recorded, kLength);
      EXPECT_EQ(log[k].message, WaveMessage::Done);
      EXPECT_EQ(data[order[k]][0], static_cast<std::int16_t>(100 + k * kLength));
      EXPECT_EQ(data[order[k]][kLength - 1],
                static_cast<std::int16_t>(100 + (k + 1) * kLength - 1));
    }
    EXPECT_EQ(recorder.held(), 0u);
  }
}

TEST_F(RecorderTest, SilenceWhenTheSystemDeliversNoSamples) {
  data[1].fill(5);
  ASSERT_TRUE(recorder.add(&headers[1]));
  recorder.record(nullptr, kLength);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(data[1][0], 0);
  EXPECT_EQ(data[1][kLength - 1], 0);
}

// A buffer already held, waiting or being filled, is not taken a second time: it
// would otherwise complete twice and its audio be overwritten.
TEST_F(RecorderTest, RefusesABufferItAlreadyHolds) {
  ASSERT_TRUE(recorder.add(&headers[0]));
  ASSERT_TRUE(recorder.add(&headers[1]));
  EXPECT_FALSE(recorder.add(&headers[1]));
  recordStream(0, 10, 10);  // buffer 0 is now being filled
  EXPECT_FALSE(recorder.add(&headers[0]));
  EXPECT_EQ(recorder.held(), 2u);
  recordStream(10, 2 * kLength - 10, 512);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].user, 0u);
  EXPECT_EQ(log[1].user, 1u);
}

// Stopping hands back the partly filled buffer with what it holds and keeps the
// waiting ones; a reset then hands those back too, oldest first, empty.
TEST_F(RecorderTest, StopReturnsThePartialBufferAndDrainReturnsTheRest) {
  for (std::uint32_t i = 0; i < 4; ++i) ASSERT_TRUE(recorder.add(&headers[i]));
  recordStream(0, kLength + 300, 300);
  recorder.finishCurrent();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1].user, 1u);
  EXPECT_EQ(log[1].recorded, 300u);
  EXPECT_EQ(recorder.held(), 2u);
  recorder.finishCurrent();  // nothing partly filled now
  EXPECT_EQ(log.size(), 2u);
  recorder.drain();
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[2].user, 2u);
  EXPECT_EQ(log[3].user, 3u);
  EXPECT_EQ(log[3].recorded, 0u);
  EXPECT_EQ(recorder.held(), 0u);
  // Offered again after the reset, the buffers circulate as before.
  ASSERT_TRUE(recorder.add(&headers[1]));
  recordStream(0, kLength, 2048);
  EXPECT_EQ(log.back().user, 1u);
  EXPECT_EQ(log.back().recorded, kLength);
}

TEST_F(RecorderTest, RefusesBuffersBeyondItsCapacity) {
  std::vector<WaveHeader> many(BufferRecorder::kCapacity + 1);
  for (std::size_t i = 0; i < BufferRecorder::kCapacity; ++i) EXPECT_TRUE(recorder.add(&many[i]));
  EXPECT_FALSE(recorder.add(&many.back()));
  EXPECT_EQ(recorder.held(), BufferRecorder::kCapacity);
}

// With no sound server to reach there is no input device: the open fails, and
// every call the station may still make on the device does nothing.
TEST(PortAudioCaptureDevice, EveryCallOnADeviceThatFailedToOpenIsHarmless) {
  setenv("PULSE_SERVER", "unix:/nonexistent/quavelx-test-socket", 1);
  PortAudioCaptureDevice device;
  std::vector<Completion> log;
  std::array<std::int16_t, 2048> data{};
  WaveHeader header;
  header.data = data.data();
  header.length = 2048;
  if (device.open(8000, recordCompletion, &log) == 0) {
    // A sound card of the machine's own answered: then a second open must fail.
    EXPECT_NE(device.open(8000, recordCompletion, &log), 0);
    device.close();
    GTEST_SKIP() << "this machine has an input device outside any sound server";
  }
  EXPECT_FALSE(device.isOpen());
  device.prepareHeader(header);
  device.addBuffer(header);
  device.start();
  device.stop();
  device.reset();
  device.unprepareHeader(header);
  device.close();
  device.close();
  EXPECT_TRUE(log.empty());
  EXPECT_NE(device.open(8000, recordCompletion, &log), 0);  // tried again, fails again
}

}  // namespace
}  // namespace qx
