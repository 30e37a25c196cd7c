// The transmit scheduler: what the device plays frame by frame, what moves from the
// typing area to the queue and the sent-text area, and how the carrier and the
// identification hold the output.
#include "tx/scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/alphabet.h"
#include "tx/cw_id.h"
#include "tx/playback.h"
#include "tx/symbol_bank.h"
#include "tx_station.h"

namespace qx {
namespace {

using testing::Frame;
using testing::TxStation;

TEST(TxQueue, PushFillsFromTheHeadAndPopShiftsDownKeepingTheLastSlot) {
  TxQueue q;
  pushTxQueue(q, 10);
  EXPECT_EQ(q.slots[0], 10u);
  EXPECT_EQ(q.count, 1u);
  pushTxQueue(q, 11);
  q.slots[15] = 42;  // never written by the scheduler; shows what a pop does with it
  popTxQueue(q);
  EXPECT_EQ(q.slots[0], 11u);
  EXPECT_EQ(q.slots[1], 0u);
  EXPECT_EQ(q.slots[14], 42u);
  EXPECT_EQ(q.slots[15], 42u);
  EXPECT_EQ(q.count, 1u);
  popTxQueue(q);
  popTxQueue(q);  // popping an empty queue leaves the count at 0
  EXPECT_EQ(q.count, 0u);
  for (int i = 0; i < 20; ++i) pushTxQueue(q, 3);  // a full array refuses further codes
  EXPECT_EQ(q.count, 16u);
}

// "HI" typed before "Tx ON", delay off: the primed idle pair, the idle refill that
// pulls H, H (pulling I), I, then idle again alternating.
TEST(Scheduler, HiIsSentFrameByFrameBehindThePrimedIdleSymbols) {
  for (int speed : {0, 1}) {
    SCOPED_TRACE(speed);
    TxStation t(speed);
    t.ui.Memo4.type("HI");
    Button1Click(t.s());  // "Tx ON"
    EXPECT_EQ(t.playback.writtenUsers, (std::vector<std::uint32_t>{0, 1}));

    const std::vector<int> expectedCodes = {1, 2, 1, 10, 11, 2, 1, 2};
    const std::vector<std::string> sentAfter = {"H", "HI", "HI", "HI", "HI", "HI", "HI", "HI"};
    for (std::size_t k = 0; k < expectedCodes.size(); ++k) {
      const Frame f = t.playFrame();
      EXPECT_EQ(t.codeOf(f), expectedCodes[k]) << "frame " << k;
      EXPECT_EQ(t.ui.Memo5.text(), sentAfter[k]) << "after refill " << k;
    }
    EXPECT_EQ(t.ui.Memo4.text(), "");
    EXPECT_EQ(t.s().txQueue.count, 0u);
    // Buffers alternate strictly, starting with buffer 0.
    const auto& users = t.playback.writtenUsers;
    for (std::size_t k = 0; k < users.size(); ++k) EXPECT_EQ(users[k], k % 2) << k;
  }
}

TEST(Scheduler, DelayOnPlaysOneFrameOfSilenceThenIdleThenRefillsBufferZero) {
  const struct {
    const char* delay;
    std::vector<int> codes;
  } cases[] = {
      {"ON", {0, 1, 2, 1}}, {"OFF", {1, 2, 1, 2}}, {"NONE", {1, 2, 1, 2}},
      {"", {1, 2, 1, 2}},   {"on", {1, 2, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.delay);
    TxStation t;
    t.s().config.pttDelay = c.delay;
    Button1Click(t.s());
    for (std::size_t k = 0; k < c.codes.size(); ++k) EXPECT_EQ(t.codeOf(t.playFrame()), c.codes[k]);
    EXPECT_EQ(t.playback.writtenUsers[2], 0u);  // the first refill fills buffer 0 again
  }
}

TEST(Scheduler, SpaceIsSentAsCodeOneTheSameWaveformAsIdleRowZero) {
  TxStation t;
  t.s().modem.idleToggle = 1;  // the primed pair is then 2, 1 and the first refill idle 2
  t.ui.Memo4.type(" ");
  Button1Click(t.s());
  EXPECT_EQ(t.codeOf(t.playFrame()), 2);
  EXPECT_EQ(t.s().txQueue.slots[0], 1u);
  EXPECT_EQ(t.codeOf(t.playFrame()), 1);
  EXPECT_EQ(t.codeOf(t.playFrame()), 2);  // the first refill's idle symbol
  EXPECT_EQ(t.codeOf(t.playFrame()), 1);  // the space
  EXPECT_EQ(t.ui.Memo5.text(), " ");
}

TEST(Scheduler, CharactersOutsideTheAlphabetAreEchoedButNeverSent) {
  TxStation t;
  // Pasted text bypasses the key filter, so lower case and line breaks can arrive.
  t.ui.Memo4.setSelText("a\r\n$E");
  Button1Click(t.s());
  std::vector<int> codes;
  for (int k = 0; k < 9; ++k) codes.push_back(t.codeOf(t.playFrame()));
  EXPECT_EQ(t.ui.Memo5.text(), "a\r\n$E");
  // Only E (code 7) goes on the air, sent by the refill after the one that pulled it.
  EXPECT_EQ(codes, (std::vector<int>{1, 2, 1, 2, 1, 2, 1, 7, 2}));
}

TEST(Scheduler, EmptyTypingAreaTakesNothingAndLeavesTheClipboardAlone) {
  TxStation t;
  t.ui.clipboard.setText("KEEP");
  Button1Click(t.s());
  t.playFrame();
  EXPECT_EQ(t.ui.clipboard.text(), "KEEP");
  EXPECT_EQ(t.ui.Memo5.text(), "");
  EXPECT_EQ(t.s().txQueue.count, 0u);
}

TEST(Scheduler, PulledCharacterGoesThroughTheProgramsClipboardToTheEndOfTheSentText) {
  TxStation t;
  t.ui.clipboard.setText("KEEP");  // the operator's own copy on the desktop
  t.ui.Memo5.setSelText("AB");
  t.ui.Memo5.setSelStart(0);
  t.ui.Memo5.setSelLength(1);  // the operator is selecting A
  t.ui.Memo4.type("XY");
  t.ui.Memo4.setSelStart(1);
  Button1Click(t.s());
  t.playFrame();
  EXPECT_EQ(t.ui.transferClipboard.text(), "X");
  EXPECT_EQ(t.ui.clipboard.text(), "KEEP");
  EXPECT_EQ(t.ui.Memo5.text(), "ABX");
  EXPECT_EQ(t.ui.Memo5.selStart(), 0u);  // the selection stays on A
  EXPECT_EQ(t.ui.Memo5.selText(), "A");
  EXPECT_EQ(t.ui.Memo4.text(), "Y");
  EXPECT_EQ(t.ui.Memo4.selStart(), 1u);  // caret back at the end of the typing area
}

// While the carrier or the identification occupies the output, one character is
// pulled per refill until five codes wait; then pulling stops until a data refill
// has sent one.
TEST(Scheduler, PullingStopsAtFiveQueuedCodesWhileCarrierOrIdentificationHolds) {
  for (const bool useTune : {true, false}) {
    SCOPED_TRACE(useTune ? "carrier" : "identification");
    TxStation t(1, "ABCDEFGHIJKL");  // a long identification: it outlasts the pulls
    t.ui.Memo4.type("ABCDEFGH");
    Button1Click(t.s());
    if (useTune)
      Button9Click(t.s());
    else
      Button3Click(t.s());
    const std::uint32_t counts[] = {1, 2, 3, 4, 5, 5, 5};
    for (std::uint32_t expected : counts) {
      t.playFrame();
      EXPECT_EQ(t.s().txQueue.count, expected);
    }
    EXPECT_EQ(t.ui.Memo4.text(), "FGH");
    for (std::uint32_t i = 0; i < 5; ++i)
      EXPECT_EQ(t.s().txQueue.slots[i], symbolCodeOf(static_cast<char>('A' + i)));

    // Release the output: the carrier at once by its button; the identification
    // after its last frame, which the next refill plays.
    int holdingRefills = 0;
    if (useTune) {
      Button9Click(t.s());
    } else {
      t.s().modem.cwFrameIndex = t.s().modem.cwSendBlocks * 2 / 4;  // its last frame is next
      holdingRefills = 1;
    }
    for (int k = 0; k < holdingRefills; ++k) {
      t.playFrame();
      EXPECT_EQ(t.s().txQueue.count, 5u);
      EXPECT_EQ(t.s().txQueue.slots[0], symbolCodeOf('A'));
    }
    t.playFrame();  // sends A, and with four left pulls F: five again
    EXPECT_EQ(t.s().txQueue.count, 5u);
    EXPECT_EQ(t.s().txQueue.slots[0], symbolCodeOf('B'));
    EXPECT_EQ(t.s().txQueue.slots[4], symbolCodeOf('F'));
    EXPECT_EQ(t.ui.Memo4.text(), "GH");
  }
}

TEST(Scheduler, CarrierPhaseRunsOnAcrossBuffersAndStartsAtTheNextRefill) {
  TxStation t;
  Button1Click(t.s());
  Button9Click(t.s());  // "Tune Up"
  EXPECT_EQ(t.ui.Button9.caption(), "Tune Up Cancel");
  EXPECT_FALSE(t.ui.Button3.enabled());
  // The two buffers already queued play out first.
  EXPECT_EQ(t.codeOf(t.playFrame()), 1);
  EXPECT_EQ(t.codeOf(t.playFrame()), 2);
  Frame carrier = t.playFrame();
  const Frame second = t.playFrame();
  carrier.insert(carrier.end(), second.begin(), second.end());
  ASSERT_EQ(carrier.size(), 2 * t.n());
  const double step = t.s().modem.tuneStep;
  EXPECT_FLOAT_EQ(t.s().modem.tuneStep, 0.78539813f);  // 1000 Hz at 8000 samples/s
  int peak = 0;
  for (std::size_t k = 0; k < carrier.size(); ++k) {
    ASSERT_EQ(carrier[k], static_cast<std::int16_t>(30000.0 * std::sin(k * step))) << k;
    peak = std::max(peak, std::abs(int{carrier[k]}));
  }
  EXPECT_GE(peak, 29990);
  EXPECT_LE(peak, 30000);

  Button9Click(t.s());  // "Tune Up Cancel": idle again from the next refill
  EXPECT_EQ(t.ui.Button9.caption(), "Tune Up");
  EXPECT_TRUE(t.ui.Button3.enabled());
  EXPECT_EQ(t.codeOf(t.playFrame()), -1);  // carrier filled before the click
  EXPECT_EQ(t.codeOf(t.playFrame()), -1);
  EXPECT_GT(t.codeOf(t.playFrame()), 0);
}

TEST(Scheduler, TuneButtonWithAStaleCaptionOnlyRestoresTuneUp) {
  TxStation t;
  t.ui.Button9.setCaption("Tune Up Cancel");  // left over from before a speed change
  t.s().modem.tuneOn = false;
  t.ui.Button3.setEnabled(false);
  Button9Click(t.s());
  EXPECT_EQ(t.ui.Button9.caption(), "Tune Up");
  EXPECT_FALSE(t.s().modem.tuneOn);
  EXPECT_TRUE(t.ui.Button3.enabled());
}

// The carrier's sample count runs on exactly past 2^24 samples (35 minutes of
// tuning, where a single-precision count stops): a frame across 2^24 and one
// after years of tuning are still the tone, sample for sample within the rounding
// of the phase, never a constant level.
TEST(Scheduler, CarrierStaysAToneForAnyDuration) {
  const std::uint64_t starts[] = {(std::uint64_t{1} << 24) - 100, std::uint64_t{1} << 40};
  for (const std::uint64_t start : starts) {
    SCOPED_TRACE(start);
    TxStation t;
    Button1Click(t.s());
    Button9Click(t.s());
    t.s().modem.tuneSampleCount = start;
    t.playFrame();  // the two primed idle symbols; their refills render the carrier
    t.playFrame();
    const Frame f = t.playFrame();
    ASSERT_EQ(f.size(), t.n());
    EXPECT_EQ(t.s().modem.tuneSampleCount, start + 3 * t.n());  // three carrier refills
    const long double step = t.s().modem.tuneStep;
    int low = 0, high = 0;
    for (std::size_t k = 0; k < f.size(); ++k) {
      const long double phase = static_cast<long double>(start + k) * step;
      const long double exact = 30000.0L * std::sin(phase);
      ASSERT_LE(std::fabs(static_cast<long double>(f[k]) - exact), 4.0L) << k;
      low = std::min(low, int{f[k]});
      high = std::max(high, int{f[k]});
    }
    EXPECT_LE(high, 30000);
    EXPECT_GE(low, -30000);
    EXPECT_GT(high, 29000);  // swings through the whole range, as a 1000 Hz tone does
    EXPECT_LT(low, -29000);
  }
}

// The first 2^24 samples are exactly those of the single-precision count.
TEST(Scheduler, CarrierMatchesTheSinglePrecisionCountBitForBit) {
  const std::uint64_t starts[] = {0, 1000003, (std::uint64_t{1} << 24) - 4096};
  for (const std::uint64_t start : starts) {
    SCOPED_TRACE(start);
    TxStation t;
    Button1Click(t.s());
    Button9Click(t.s());
    t.s().modem.tuneSampleCount = start;
    t.playFrame();
    t.playFrame();
    const Frame f = t.playFrame();
    const double step = t.s().modem.tuneStep;
    float n = static_cast<float>(start);
    for (std::size_t k = 0; k < f.size(); ++k) {
      ASSERT_EQ(f[k], static_cast<std::int16_t>(30000.0 * std::sin(static_cast<double>(n) * step)))
          << k;
      n = n + 1.0f;
    }
  }
}

TEST(Scheduler, SecondTransmissionStartsAgainWithBufferZero) {
  TxStation t;
  Button1Click(t.s());
  t.playFrame();  // one refill: buffer 1 is next
  EXPECT_EQ(t.s().modem.nextBuffer, 1);
  Button1Click(t.s());  // "Tx OFF"
  EXPECT_FALSE(t.s().modem.bufferDone[0]);
  EXPECT_FALSE(t.s().modem.bufferDone[1]);  // the buffers handed back were ignored

  t.playback.writtenUsers.clear();
  Button1Click(t.s());  // "Tx ON" again
  EXPECT_EQ(t.s().modem.nextBuffer, 0);
  EXPECT_EQ(t.playback.writtenUsers, (std::vector<std::uint32_t>{0, 1}));
  t.playFrame();  // buffer 0 finishes and is refilled within one tick
  EXPECT_EQ(t.playback.writtenUsers, (std::vector<std::uint32_t>{0, 1, 0}));
}

// "Tx OFF" abandons the codes taken but not yet sent: they never go on the air,
// and their characters (with any characters without a symbol taken after them)
// come back off the sent-text area, which keeps only what was sent.
TEST(Scheduler, TxOffDiscardsQueuedCodesAndTakesThemOffTheSentText) {
  const struct {
    const char* typed;
    bool tune;
    int refills;  // refills before "Tx OFF"
    const char* sentShown;
  } cases[] = {
      {"HELLO", true, 5, ""},   // all five queued behind the carrier
      {"Hx", true, 2, ""},      // "x" has no symbol: it goes with the H before it
      {"KxQ", false, 3, ""},    // K handed to the device, not yet played; Q queued
      {"KxQ", false, 4, "Kx"},  // K played; Q handed to the device, never played
      {"AB", false, 4, "A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    TxStation t;
    t.ui.Memo4.type(c.typed);
    Button1Click(t.s());
    if (c.tune) Button9Click(t.s());
    for (int k = 0; k < c.refills; ++k) t.playFrame();
    Button1Click(t.s());  // "Tx OFF"
    EXPECT_EQ(t.ui.Memo5.text(), c.sentShown);
    EXPECT_EQ(t.s().txQueue.count, 0u);
    for (std::uint32_t code : t.s().txQueue.slots) EXPECT_EQ(code, 0u);
    if (c.tune) Button9Click(t.s());  // "Tune Up Cancel"
    Button1Click(t.s());              // "Tx ON": nothing left to send but idle symbols
    for (int k = 0; k < 6; ++k) {
      const int code = t.codeOf(t.playFrame());
      EXPECT_TRUE(code == 1 || code == 2) << "frame " << k << " code " << code;
    }
    EXPECT_EQ(t.ui.Memo5.text(), c.sentShown);
  }
}

// The characters of the frames the device actually played, symbols only.
std::string playedText(const TxStation& t, const std::vector<Frame>& frames) {
  std::string text;
  for (const Frame& f : frames) {
    const int code = t.codeOf(f);
    if (code > 2) text.push_back(kSymbolChars[code - 1]);
  }
  return text;
}

// Whenever "Tx OFF" comes, the sent-text area holds exactly the characters whose
// frames the device played: the queued ones and those in the buffers the device
// throws away are taken back. Over two transmissions, so that the cut never
// reaches into what an earlier one sent.
TEST(Scheduler, TheSentTextAreaShowsWhatThePlayedFramesCarried) {
  for (int speed = 0; speed < 2; ++speed) {
    for (int stopAt = 0; stopAt <= 11; ++stopAt) {
      SCOPED_TRACE(::testing::Message() << "speed " << speed << ", Tx OFF after " << stopAt);
      TxStation t(speed);
      std::vector<Frame> played;
      for (const char* typed : {"ABCDEFG", "HIJ"}) {
        t.ui.Memo4.type(typed);
        Button1Click(t.s());  // "Tx ON"
        for (int k = 0; k < stopAt; ++k) played.push_back(t.playFrame());
        Button1Click(t.s());  // "Tx OFF"
        t.ui.Memo4.clear();
        EXPECT_EQ(t.ui.Memo5.text(), playedText(t, played));
      }
    }
  }
}

// A device that takes buffers ahead of what it plays (a sound server) still holds
// the newest ones at "Tx OFF" and throws them away: their characters come back off
// the sent-text area too, a buffer for every frame's worth of samples or part of one.
TEST(Scheduler, TheSentTextAreaLeavesOutWhatTheDeviceStillHeld) {
  const struct {
    std::uint32_t heldFrames, heldExtra;  // the device holds heldFrames * N + heldExtra
    std::size_t frames;                   // of those played, the ones not on the air
  } cases[] = {{0, 0, 0}, {0, 1, 1}, {1, 0, 1}, {1, 100, 2}, {2, 0, 2}, {3, 0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.heldFrames << " frames and " << c.heldExtra);
    TxStation t;
    t.ui.Memo4.type("ABCDEFGHIJ");
    Button1Click(t.s());  // "Tx ON"
    std::vector<Frame> played;
    for (int k = 0; k < 8; ++k) played.push_back(t.playFrame());
    t.playback.held = c.heldFrames * t.n() + c.heldExtra;
    Button1Click(t.s());  // "Tx OFF"
    played.resize(played.size() - c.frames);
    EXPECT_EQ(t.ui.Memo5.text(), playedText(t, played));
    EXPECT_FALSE(t.ui.Memo5.text().empty());
  }
}

// "HELLO" under Tune, "Tx OFF", then "AB" sent: only A and B go on the air, in
// order, and the sent-text area shows just what went out.
TEST(Scheduler, AbandonedTextNeverGoesOnTheAirAfterTheRestart) {
  TxStation t;
  t.ui.Memo4.type("HELLO");
  Button1Click(t.s());
  Button9Click(t.s());  // "Tune Up"
  for (int k = 0; k < 7; ++k) t.playFrame();
  ASSERT_EQ(t.ui.Memo5.text(), "HELLO");
  ASSERT_EQ(t.s().txQueue.count, 5u);
  Button1Click(t.s());  // "Tx OFF"
  Button9Click(t.s());  // "Tune Up Cancel"
  t.ui.Memo4.type("AB");
  Button1Click(t.s());  // "Tx ON"
  std::vector<int> onAir;
  for (int k = 0; k < 8; ++k) {
    const int code = t.codeOf(t.playFrame());
    ASSERT_GT(code, 0) << k;  // symbols only: no carrier left over
    if (code > 2) onAir.push_back(code);
  }
  EXPECT_EQ(onAir, (std::vector<int>{static_cast<int>(symbolCodeOf('A')),
                                     static_cast<int>(symbolCodeOf('B'))}));
  EXPECT_EQ(t.ui.Memo5.text(), "AB");
}

TEST(Scheduler, CompletionsAreRecordedOnlyWhileTransmitting) {
  TxStation t;
  Station& s = t.s();
  WaveHeader h1;
  h1.user = 1;
  onPlaybackDone(&s, WaveMessage::Done, &h1);  // not transmitting
  EXPECT_FALSE(s.modem.bufferDone[1]);
  s.modem.transmitting = true;
  onPlaybackDone(&s, WaveMessage::Open, &h1);
  onPlaybackDone(&s, WaveMessage::Close, &h1);
  EXPECT_FALSE(s.modem.bufferDone[1]);
  onPlaybackDone(&s, WaveMessage::Done, &h1);
  EXPECT_TRUE(s.modem.bufferDone[1]);
  EXPECT_FALSE(s.modem.bufferDone[0]);
  WaveHeader stray;
  stray.user = 7;  // not one of the two playback buffers: ignored, never written past
  onPlaybackDone(&s, WaveMessage::Done, &stray);
  onPlaybackDone(&s, WaveMessage::Done, nullptr);
}

TEST(Scheduler, TimerTickWithoutAFinishedBufferDoesNothing) {
  TxStation t;
  t.ui.Memo4.type("A");
  Button1Click(t.s());
  for (int k = 0; k < 5; ++k) Timer2Timer(t.s());
  EXPECT_EQ(t.playback.writtenUsers.size(), 2u);
  EXPECT_EQ(t.ui.Memo4.text(), "A");
  EXPECT_TRUE(t.ui.Timer2.enabled());
}

// A retune renders nothing; what it left stale goes out rendered at the new centre,
// sample for sample as a rendering at the retune would be, the identification with
// the callsign in force at the retune.
TEST(Scheduler, AfterARetuneIdleSymbolsAndIdentificationGoOutAtTheNewCentre) {
  TxStation t, eager;
  setCentreFrequency(eager.s(), 1100);
  synthesiseSymbol(eager.s(), 0);
  synthesiseSymbol(eager.s(), 1);
  buildCwId(eager.s(), 1100.0f);
  const std::uint32_t n = t.n();
  auto eagerFrame = [&](const std::int16_t* from) { return Frame(from, from + n); };

  Button1Click(t.s());
  setCentreFrequency(t.s(), 1100);  // a click on the waterfall while sending
  EXPECT_FALSE(t.s().bank.rowGenerated[0]);
  t.s().config.callsign = "W1AW";  // changed after the retune
  t.playFrame();
  t.playFrame();  // the two buffers primed before the retune
  Button3Click(t.s());
  for (int k = 0; k < 2; ++k) {  // refilled after the retune, before the identification
    const Frame idle = t.playFrame();
    EXPECT_TRUE(idle == eagerFrame(eager.s().bank.transmitRows[0]) ||
                idle == eagerFrame(eager.s().bank.transmitRows[1]))
        << k;
  }
  ASSERT_EQ(t.s().modem.cwSendBlocks, eager.s().cw.cwBlockCount);
  for (std::uint32_t k = 0; k < 5; ++k)
    EXPECT_EQ(t.playFrame(), eagerFrame(eager.s().cw.samples + k * n)) << k;
}

TEST(Scheduler, RowIsRenderedOnFirstUseAfterARetune) {
  TxStation t;
  Station& s = t.s();
  const int row = static_cast<int>(symbolCodeOf('A')) - 1;
  EXPECT_FALSE(s.bank.rowGenerated[row]);
  t.ui.Memo4.type("A");
  Button1Click(t.s());
  t.playFrame();  // the refill pulls A
  EXPECT_FALSE(s.bank.rowGenerated[row]);
  t.playFrame();  // the refill sends A: rendered just before it was copied
  EXPECT_TRUE(s.bank.rowGenerated[row]);
  t.playFrame();
  EXPECT_EQ(t.codeOf(t.playFrame()), row + 1);
}

}  // namespace
}  // namespace qx
