// Starting the Morse identification from "CW I/D" and playing it through the
// transmit scheduler: the number of frames, their content, the buttons and the
// refusal without a callsign.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "tx/cw_id.h"
#include "tx/scheduler.h"
#include "tx_station.h"

namespace qx {
namespace {

using testing::Frame;
using testing::TxStation;

// Expected identification frame k: samples k*N .. k*N + N - 1 of the rendering,
// silence beyond the buffer.
Frame identificationFrame(const Station& s, std::uint32_t k) {
  const std::uint32_t n = s.modem.frameLength;
  Frame f(n, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    const std::uint64_t p = std::uint64_t{k} * n + i;
    if (p < kCwAudioLength) f[i] = s.cw.samples[p];
  }
  return f;
}

// Callsign T: "DE T" renders 15488 samples, 8 blocks of 2048 (rounded up, plus
// one); the scheduler plays B * speedCode / 4 + 1 frames.
TEST(CwIdStart, EightBlockIdentificationTakesThreeFramesAtOneSymbolAndFiveAtTwo) {
  const struct {
    int speedItem;
    int frames;
  } cases[] = {{0, 3}, {1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speedItem);
    TxStation t(c.speedItem, "T");
    ASSERT_EQ(t.s().cw.cwBlockCount, 8u);
    t.ui.Memo4.type("E");
    Button1Click(t.s());
    t.ui.focus.focused = nullptr;
    Button3Click(t.s());
    EXPECT_TRUE(t.s().modem.cwSending);
    EXPECT_EQ(t.s().modem.cwSendBlocks, 8u);
    EXPECT_FALSE(t.ui.Button3.enabled());
    EXPECT_FALSE(t.ui.Button9.enabled());
    EXPECT_TRUE(t.ui.Memo4.focused());

    // The two buffers queued when the button was pressed play out first.
    EXPECT_EQ(t.codeOf(t.playFrame()), 1);
    EXPECT_EQ(t.codeOf(t.playFrame()), 2);
    for (int k = 0; k < c.frames; ++k) {
      const Frame f = t.playFrame();
      EXPECT_EQ(f, identificationFrame(t.s(), static_cast<std::uint32_t>(k))) << "frame " << k;
    }
    // E was pulled by the first identification refill and waits at the head; the
    // refill after the last frame sends it.
    EXPECT_FALSE(t.s().modem.cwSending);
    EXPECT_TRUE(t.ui.Button1.enabled());
    EXPECT_TRUE(t.ui.Button3.enabled());
    EXPECT_TRUE(t.ui.Button9.enabled());
    EXPECT_EQ(t.codeOf(t.playFrame()), 7);
    EXPECT_EQ(t.codeOf(t.playFrame()), 1);  // then idle
  }
}

TEST(CwIdStart, IdentificationStartsWithDotOrDashEdgeAndEndsInSilence) {
  TxStation t(1, "T");
  Button1Click(t.s());
  Button3Click(t.s());
  t.playFrame();
  t.playFrame();
  const Frame first = t.playFrame();
  // D's first dash at 1000 Hz: the shaped edge begins 5, 29, 47, 0.
  EXPECT_EQ(std::vector<std::int16_t>(first.begin(), first.begin() + 4),
            (std::vector<std::int16_t>{5, 29, 47, 0}));
  Frame last;
  for (int k = 1; k < 5; ++k) last = t.playFrame();
  // 15488 samples rendered: frame 4 (samples 16384..) is silence.
  EXPECT_TRUE(std::all_of(last.begin(), last.end(), [](std::int16_t v) { return v == 0; }));
}

TEST(CwIdStart, NocallIsRefusedWithItsMessageAndNothingChanges) {
  TxStation t(1, "NOCALL");
  Button1Click(t.s());
  const ModemState& m = t.s().modem;
  const std::uint32_t frameIndexBefore = m.cwFrameIndex;
  Button3Click(t.s());
  ASSERT_EQ(t.ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(t.ui.dialogs.messages[0].kind, RecordedMessage::Kind::Warning);
  EXPECT_EQ(t.ui.dialogs.messages[0].text, "No Callsign !\nRun Set Up if you want to Transmit");
  EXPECT_EQ(t.ui.dialogs.messages[0].caption, "Q7KVL Lentoscan Program");
  EXPECT_FALSE(m.cwSending);
  EXPECT_EQ(m.cwFrameIndex, frameIndexBefore);
  EXPECT_EQ(m.cwSendBlocks, 0u);
  EXPECT_TRUE(t.ui.Button3.enabled());
  EXPECT_TRUE(t.ui.Button9.enabled());
  for (int k = 0; k < 4; ++k) EXPECT_GT(t.codeOf(t.playFrame()), 0);  // idle, not Morse
}

// The Morse of "nocall" is that of "NOCALL", so the word is refused in any case;
// every other callsign, an empty one included, identifies.
TEST(CwIdStart, NocallIsRefusedInAnyCase) {
  const struct {
    const char* callsign;
    bool refused;
  } cases[] = {{"NOCALL", true}, {"nocall", true}, {"NoCaLl", true}, {"NOCALL1", false},
               {"NOCAL", false}, {"", false},      {"W1AW", false},  {"N0CALL", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.callsign);
    TxStation t(1, c.callsign);
    Button1Click(t.s());
    Button3Click(t.s());
    EXPECT_EQ(t.ui.dialogs.messages.size(), c.refused ? 1u : 0u);
    EXPECT_EQ(t.s().modem.cwSending, !c.refused);
  }
}

TEST(CwIdStart, IdentificationResumesAtTheNextTransmission) {
  TxStation t(1, "T");
  Button1Click(t.s());
  Button3Click(t.s());
  t.playFrame();
  t.playFrame();        // identification frames 0 and 1 are now queued
  t.playFrame();        // frame 0 played; frame 2 queued
  Button1Click(t.s());  // "Tx OFF": frames 1 and 2 are lost with the buffers
  EXPECT_TRUE(t.s().modem.cwSending);
  EXPECT_EQ(t.s().modem.cwFrameIndex, 3u);
  Button1Click(t.s());  // "Tx ON"
  t.playFrame();
  t.playFrame();
  EXPECT_EQ(t.playFrame(), identificationFrame(t.s(), 3));
  EXPECT_EQ(t.playFrame(), identificationFrame(t.s(), 4));
  EXPECT_FALSE(t.s().modem.cwSending);
}

// A long callsign fills the whole 128000-sample buffer; at one symbol per second
// the last frames reach past it and must read as silence, never past the buffer.
TEST(CwIdStart, FramesPastTheBufferReadAsSilence) {
  TxStation t(0, "000000000000");
  const std::uint32_t blocks = t.s().cw.cwBlockCount;
  const std::uint32_t frames = blocks * 1 / 4 + 1;
  ASSERT_GT(std::uint64_t{frames} * t.n(), kCwAudioLength);
  Button1Click(t.s());
  Button3Click(t.s());
  t.playFrame();
  t.playFrame();
  Frame f;
  for (std::uint32_t k = 0; k < frames; ++k) {
    f = t.playFrame();
    ASSERT_EQ(f, identificationFrame(t.s(), k)) << k;
  }
  const std::size_t inside = kCwAudioLength - std::size_t{frames - 1} * t.n();
  EXPECT_TRUE(std::all_of(f.begin() + inside, f.end(), [](std::int16_t v) { return v == 0; }));
  EXPECT_FALSE(t.s().modem.cwSending);
}

}  // namespace
}  // namespace qx
