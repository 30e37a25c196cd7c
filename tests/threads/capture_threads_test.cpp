// Capture across threads, as it runs with a real sound card: a producer thread
// plays the audio thread, filling the station's buffers through the desktop input
// device's recorder as fast as it can, while the main thread moves them into the
// ring on Timer3 ticks and now and then pauses and resumes capture as a modem
// reset does. Built into its own program so that the whole suite also runs under
// ThreadSanitizer (label `threads`).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

#include "platform/desktop/portaudio_capture.h"
#include "platform/virtual/virtual_form.h"
#include "rx/capture.h"

namespace qx {
namespace {

// The desktop input device with its audio thread replaced by a producer thread
// that records 2048-sample blocks back to back without pausing. Block k carries k
// in its first two samples and k's low half in every other one, so a torn or
// out-of-order block shows in the ring.
class RacingCaptureDevice : public CaptureDevice {
 public:
  ~RacingCaptureDevice() override { stop(); }

  int open(std::uint32_t, WaveCallback callback, void* instance) override {
    recorder_.setCallback(callback, instance);
    return 0;
  }
  void prepareHeader(WaveHeader&) override {}
  void addBuffer(WaveHeader& header) override { recorder_.add(&header); }
  void start() override {
    if (producer_.joinable()) return;
    running_ = true;
    producer_ = std::thread([this] {
      std::int16_t block[kCaptureBlock];
      while (running_.load(std::memory_order_relaxed)) {
        const auto low = static_cast<std::int16_t>(sequence_ & 0xFFFF);
        for (auto& v : block) v = low;
        block[1] = static_cast<std::int16_t>(sequence_ >> 16);
        recorder_.record(block, kCaptureBlock);
        ++sequence_;
      }
    });
  }
  void stop() override {
    running_ = false;
    if (producer_.joinable()) producer_.join();
    recorder_.finishCurrent();
  }
  void reset() override {
    stop();
    recorder_.drain();
  }
  void unprepareHeader(WaveHeader&) override {}
  void close() override { recorder_.setCallback(nullptr, nullptr); }

  std::size_t held() const { return recorder_.held(); }

 private:
  BufferRecorder recorder_;
  std::thread producer_;
  std::atomic<bool> running_{false};
  std::uint32_t sequence_ = 0;  // producer thread only
};

TEST(CaptureThreads, ProducerAtFullSpeedAgainstTransfersLosesNoBuffer) {
  VirtualForm ui;
  RacingCaptureDevice device;
  auto s = std::make_unique<Station>(ui.form(&device, nullptr, nullptr));
  openCapture(*s, 8000);

  constexpr std::uint32_t kTransfers = 2000;
  std::int64_t lastSequence = -1;
  std::uint32_t pauses = 0;
  while (s->modem.blocksWritten < kTransfers) {
    const std::uint32_t before = s->modem.blocksWritten;
    Timer3Timer(*s);
    if (s->modem.blocksWritten == before) continue;
    // The block just moved is whole and newer than the one before it.
    const std::int16_t* slot = s->captureRing.slots[before % kRingSlots];
    for (std::uint32_t i = 2; i < kCaptureBlock; ++i)
      ASSERT_EQ(slot[i], slot[0]) << "torn block " << before;
    const std::int64_t sequence = static_cast<std::uint16_t>(slot[0]) |
                                  (std::int64_t{static_cast<std::uint16_t>(slot[1])} << 16);
    ASSERT_GT(sequence, lastSequence) << "block " << before << " not newer than the one before";
    lastSequence = sequence;
    // Every 250 transfers, pause and resume as a modem reset does: stop, empty the
    // queue, offer all eight buffers again, start.
    if (s->modem.blocksWritten % 250 == 0) {
      device.stop();
      clearCaptureQueue(*s);
      queueCaptureBuffers(*s);
      EXPECT_EQ(device.held(), kCaptureBuffers) << "after pause " << ++pauses;
      device.start();
    }
  }

  // Stopped, every buffer is either held by the device or waiting in the queue.
  device.stop();
  std::uint32_t pending = 0;
  {
    std::lock_guard<std::mutex> guard(s->captureQueue.lock);
    pending = s->captureQueue.count;
  }
  EXPECT_EQ(device.held() + pending, kCaptureBuffers);
  EXPECT_TRUE(s->modem.captureStarted.load());

  // And closing hands back all of them.
  closeCapture(*s);
  EXPECT_EQ(device.held(), 0u);
  std::lock_guard<std::mutex> guard(s->captureQueue.lock);
  EXPECT_EQ(s->captureQueue.count, kCaptureBuffers);
}

}  // namespace
}  // namespace qx
