// Audio capture: the completion queue between the input device's thread and the
// Timer3 transfer, the ring it fills, and the open and close of the input device.
// The virtual input device completes buffers in the order they were added, on the
// calling thread, as the device thread would.
#include "rx/capture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/virtual/virtual_form.h"
#include "platform/virtual/virtual_sound_card.h"

namespace qx {
namespace {

constexpr const char* kCaption = "Q7KVL Quavel2000 Program";

class CaptureTest : public testing::Test {
 protected:
  CaptureTest() : s(std::make_unique<Station>(ui.form(&device, nullptr, nullptr))) {}

  // A block whose every sample tells which delivery it was.
  static std::array<std::int16_t, kCaptureBlock> block(int k) {
    std::array<std::int16_t, kCaptureBlock> b{};
    for (std::uint32_t i = 0; i < kCaptureBlock; ++i)
      b[i] = static_cast<std::int16_t>(k * 100 + static_cast<int>(i % 7));
    return b;
  }
  bool deliver(int k) {
    const auto b = block(k);
    return device.deliver(b.data());
  }
  std::vector<std::uint32_t> pending() {
    std::lock_guard<std::mutex> guard(s->captureQueue.lock);
    std::vector<std::uint32_t> v;
    for (std::uint32_t i = 0; i < s->captureQueue.count; ++i) v.push_back(s->captureQueue.q[i]);
    return v;
  }
  // The ring slot written by the transfer that made blocksWritten equal to `n`.
  bool slotHolds(std::uint32_t n, int k) {
    const auto b = block(k);
    const std::int16_t* slot = s->captureRing.slots[(n - 1) % kRingSlots];
    return std::equal(b.begin(), b.end(), slot);
  }

  VirtualForm ui;
  VirtualCaptureDevice device;
  std::unique_ptr<Station> s;
};

TEST_F(CaptureTest, OpenSetsUpEightBuffersAndStarts) {
  openCapture(*s, 8000);
  EXPECT_EQ(device.openedRate, 8000u);
  EXPECT_TRUE(device.running());
  EXPECT_EQ(device.queued(), kCaptureBuffers);
  for (std::uint32_t i = 0; i < kCaptureBuffers; ++i) {
    const WaveHeader& h = s->captureBuffers.headers[i];
    EXPECT_EQ(h.data, s->captureBuffers.data[i]);
    EXPECT_EQ(h.length, kCaptureBlock);
    EXPECT_EQ(h.user, i);
  }
  EXPECT_TRUE(ui.dialogs.messages.empty());
  EXPECT_FALSE(s->modem.captureStarted.load());
}

// Each completion notes buffer number user + 1; each transfer copies the oldest
// noted buffer into the next ring slot and gives it back to the device.
TEST_F(CaptureTest, CompletionsTransferInOrderAndBuffersReturn) {
  openCapture(*s, 8000);
  ASSERT_TRUE(deliver(1));
  EXPECT_TRUE(s->modem.captureStarted.load());
  EXPECT_EQ(pending(), (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(device.queued(), 7u);
  Timer3Timer(*s);
  EXPECT_EQ(s->modem.blocksWritten, 1u);
  EXPECT_TRUE(slotHolds(1, 1));
  EXPECT_EQ(device.queued(), 8u);
  EXPECT_TRUE(pending().empty());
  EXPECT_TRUE(ui.Timer3.enabled());
}

// Buffers 3, 4 and 5 (headers 2, 3, 4) complete in that order: three ticks move
// them into the next three slots in that order and leave the queue empty.
TEST_F(CaptureTest, ThreeNotedBuffersMoveInCompletionOrder) {
  openCapture(*s, 8000);
  s->modem.blocksWritten = 5;
  for (std::uint32_t i : {2u, 3u, 4u}) {
    std::fill(std::begin(s->captureBuffers.data[i]), std::end(s->captureBuffers.data[i]),
              static_cast<std::int16_t>(1000 + i));
    onCaptureDone(s.get(), WaveMessage::Done, &s->captureBuffers.headers[i]);
  }
  EXPECT_EQ(pending(), (std::vector<std::uint32_t>{3, 4, 5}));
  for (int t = 0; t < 3; ++t) Timer3Timer(*s);
  EXPECT_EQ(s->modem.blocksWritten, 8u);
  for (std::uint32_t k = 0; k < 3; ++k) {
    const std::int16_t* slot = s->captureRing.slots[5 + k];
    EXPECT_EQ(slot[0], 1002 + static_cast<int>(k));
    EXPECT_EQ(slot[kCaptureBlock - 1], 1002 + static_cast<int>(k));
  }
  EXPECT_TRUE(pending().empty());
  EXPECT_EQ(s->captureQueue.count, 0u);
  EXPECT_EQ(s->captureQueue.q[0], 0u);
}

// A main thread that falls behind by all eight buffers, again and again: every
// buffer is transferred in order and goes back to the device, so capture never
// runs short of buffers and no block is skipped.
TEST_F(CaptureTest, StallsOfAllEightBuffersLoseNothing) {
  openCapture(*s, 8000);
  int delivered = 0;
  for (int round = 0; round < 6; ++round) {
    const int first = delivered + 1;
    while (deliver(delivered + 1)) ++delivered;  // until the device holds no buffer
    ASSERT_EQ(delivered - first + 1, 8) << "round " << round;
    EXPECT_EQ(pending().size(), 8u);
    for (int t = 0; t < 8; ++t) Timer3Timer(*s);
    EXPECT_TRUE(pending().empty());
    EXPECT_EQ(device.queued(), kCaptureBuffers);
    for (int k = first; k <= delivered; ++k)
      EXPECT_TRUE(slotHolds(static_cast<std::uint32_t>(k), k)) << "block " << k;
  }
  EXPECT_EQ(s->modem.blocksWritten, 48u);
  Timer3Timer(*s);  // nothing left: nothing moves
  EXPECT_EQ(s->modem.blocksWritten, 48u);
}

// Completions and transfers interleaved with a lag of five: numbers keep their
// order across the queue's wrap and the ring's wrap (blocksWritten passing 2^32).
TEST_F(CaptureTest, InterleavedCompletionsKeepOrderAcrossCounterWrap) {
  openCapture(*s, 8000);
  s->modem.blocksWritten = 0xFFFFFFFCu;
  for (int k = 1; k <= 5; ++k) ASSERT_TRUE(deliver(k));
  for (int k = 6; k <= 30; ++k) {
    Timer3Timer(*s);
    EXPECT_TRUE(slotHolds(s->modem.blocksWritten, k - 5)) << k;
    ASSERT_TRUE(deliver(k));
  }
  EXPECT_EQ(s->modem.blocksWritten, 0xFFFFFFFCu + 25u);
  EXPECT_EQ(pending().size(), 5u);
}

TEST_F(CaptureTest, OpenAndCloseMessagesAndEmptyTicksChangeNothing) {
  openCapture(*s, 8000);
  onCaptureDone(s.get(), WaveMessage::Open, nullptr);
  onCaptureDone(s.get(), WaveMessage::Close, nullptr);
  onCaptureDone(s.get(), WaveMessage::Close, &s->captureBuffers.headers[0]);
  EXPECT_TRUE(pending().empty());
  EXPECT_FALSE(s->modem.captureStarted.load());
  const int prepares = device.prepareCalls;
  for (int t = 0; t < 3; ++t) Timer3Timer(*s);
  EXPECT_TRUE(ui.Timer3.enabled());
  EXPECT_EQ(s->modem.blocksWritten, 0u);
  EXPECT_EQ(device.prepareCalls, prepares);
  EXPECT_EQ(device.queued(), kCaptureBuffers);
}

// Closing hands back every buffer the device still holds; together with those
// already noted, the queue then names all eight, each once.
TEST_F(CaptureTest, CloseReturnsEveryHeldBuffer) {
  openCapture(*s, 8000);
  ASSERT_TRUE(deliver(1));
  ASSERT_TRUE(deliver(2));
  closeCapture(*s);
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(device.queued(), 0u);
  EXPECT_EQ(pending(), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  // Reopened after the queue is cleared, all eight buffers circulate again.
  clearCaptureQueue(*s);
  openCapture(*s, 8000);
  EXPECT_EQ(device.queued(), kCaptureBuffers);
  ASSERT_TRUE(deliver(3));
  Timer3Timer(*s);
  EXPECT_TRUE(slotHolds(s->modem.blocksWritten, 3));
}

TEST_F(CaptureTest, FailedOpenWarnsOnceAndLeavesNothingToDo) {
  device.failOpen = true;
  openCapture(*s, 8000);
  ASSERT_EQ(ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui.dialogs.messages[0].kind, RecordedMessage::Kind::Warning);
  EXPECT_EQ(ui.dialogs.messages[0].text, "Cannot Open Audio Input Device");
  EXPECT_EQ(ui.dialogs.messages[0].caption, kCaption);
  EXPECT_EQ(device.queued(), 0u);
  EXPECT_FALSE(deliver(1));
  for (int t = 0; t < 4; ++t) Timer3Timer(*s);
  EXPECT_TRUE(ui.Timer3.enabled());
  EXPECT_EQ(s->modem.blocksWritten, 0u);
  // Closing a device that never opened, then a reset's pause and resume, change nothing.
  closeCapture(*s);
  device.stop();
  queueCaptureBuffers(*s);
  device.start();
  EXPECT_EQ(ui.dialogs.messages.size(), 1u);
  EXPECT_TRUE(pending().empty());
  // The next open tries the device again.
  device.failOpen = false;
  openCapture(*s, 8000);
  EXPECT_TRUE(device.running());
  EXPECT_EQ(ui.dialogs.messages.size(), 1u);
}

// The input goes away while receiving: the operator is told once for the whole
// absence (not at each attempt, nor when a half-returned card drops out again
// before any audio came), the station tries the device about once a second, and
// once it is back capture runs again without a click. A later absence is news.
TEST_F(CaptureTest, LostInputIsToldOnceAndReopensByItself) {
  s->modem.sampleRate = 8000;
  s->modem.captureRunning = true;  // as the start-up sequence leaves it
  openCapture(*s, 8000);
  ASSERT_TRUE(deliver(1));
  Timer3Timer(*s);
  ASSERT_TRUE(deliver(2));  // completed, not yet transferred when the card goes
  device.vanish();
  EXPECT_FALSE(deliver(3));
  Timer3Timer(*s);
  EXPECT_FALSE(device.isOpen());
  ASSERT_EQ(ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui.dialogs.messages[0].text, kInputLost);
  EXPECT_EQ(ui.dialogs.messages[0].caption, kCaption);
  EXPECT_TRUE(pending().empty());  // what the close handed back is not audio
  EXPECT_EQ(s->modem.blocksWritten, 1u);

  const int opens = device.openCalls;
  for (int t = 0; t < 1500; ++t) Timer3Timer(*s);  // three seconds of 2 ms ticks
  EXPECT_EQ(device.openCalls, opens + 3);
  EXPECT_FALSE(device.isOpen());

  // Back, and gone again before a single block came: still the same absence.
  device.comeBack();
  for (int t = 0; t < 500 && !device.isOpen(); ++t) Timer3Timer(*s);
  ASSERT_TRUE(device.running());
  device.vanish();
  for (int t = 0; t < 10; ++t) Timer3Timer(*s);
  EXPECT_FALSE(device.isOpen());
  EXPECT_EQ(ui.dialogs.messages.size(), 1u);

  device.comeBack();
  int ticks = 0;
  while (!device.isOpen() && ticks < 600) {
    Timer3Timer(*s);
    ++ticks;
  }
  EXPECT_LE(ticks, 500);
  EXPECT_TRUE(device.running());
  EXPECT_EQ(device.queued(), kCaptureBuffers);
  ASSERT_TRUE(deliver(4));
  Timer3Timer(*s);
  EXPECT_EQ(s->modem.blocksWritten, 2u);
  EXPECT_TRUE(slotHolds(2, 4));
  EXPECT_EQ(ui.dialogs.messages.size(), 1u);

  device.vanish();
  for (int t = 0; t < 10; ++t) Timer3Timer(*s);
  EXPECT_EQ(ui.dialogs.messages.size(), 2u);
}

// The message waits while the timers tick (the window's boxes do): the ticks that
// run meanwhile reopen the returning input and show no second message.
TEST_F(CaptureTest, InputReturnsWhileTheLossMessageWaits) {
  struct WaitingDialogs : RecordingDialogs {
    void warning(const std::string& text, const std::string& caption) override {
      RecordingDialogs::warning(text, caption);
      card->comeBack();
      for (int t = 0; t < 600; ++t) Timer3Timer(*station);
    }
    VirtualCaptureDevice* card = nullptr;
    Station* station = nullptr;
  } dialogs;
  Form f = ui.form(&device, nullptr, nullptr);
  f.dialogs = &dialogs;
  auto station = std::make_unique<Station>(f);
  Station& st = *station;
  dialogs.card = &device;
  dialogs.station = &st;
  st.modem.sampleRate = 8000;
  st.modem.captureRunning = true;
  openCapture(st, 8000);
  device.vanish();
  Timer3Timer(st);
  EXPECT_EQ(dialogs.messages.size(), 1u);
  EXPECT_TRUE(device.running());
  EXPECT_EQ(device.queued(), kCaptureBuffers);
}

}  // namespace
}  // namespace qx
