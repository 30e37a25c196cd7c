// Modem reset and retune: speed profiles, the order of the reset's device calls,
// flags and tables, band indices, markers and tuning step for the worked
// frequencies, indices held inside their spectra for any centre, the windows'
// exact shapes and the symbol bank's life across retunes and speed changes.
#include "core/modem.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/station.h"
#include "platform/virtual/virtual_form.h"
#include "tx/symbol_bank.h"

namespace qx {
namespace {

// Records every capture call in order, with the frame length in force at the call.
class RecordingCapture : public CaptureDevice {
 public:
  explicit RecordingCapture(const Station** station) : station_(station) {}
  int open(std::uint32_t, WaveCallback, void*) override { return 0; }
  void prepareHeader(WaveHeader&) override { note("prepare"); }
  void addBuffer(WaveHeader&) override { note("add"); }
  void start() override { note("start"); }
  void stop() override { note("stop"); }
  void reset() override { note("reset"); }
  void unprepareHeader(WaveHeader&) override { note("unprepare"); }
  void close() override { note("close"); }
  std::vector<std::string> calls;
  std::vector<std::uint32_t> frameLengths;

 private:
  void note(const char* what) {
    calls.emplace_back(what);
    frameLengths.push_back((*station_)->modem.frameLength);
  }
  const Station** station_;
};

struct Rig {
  VirtualForm ui;
  const Station* view = nullptr;
  RecordingCapture capture{&view};
  std::unique_ptr<Station> s = std::make_unique<Station>(ui.form(&capture, nullptr, nullptr));
  Rig() { view = s.get(); }
  // The start-up reset: first run, capture not yet open.
  void startUp(int speedItem) {
    ui.RadioGroup3.setItemIndex(speedItem);
    s->modem.firstRun = true;
    resetModem(*s);
  }
  void changeSpeed(int speedItem) {
    ui.RadioGroup3.setItemIndex(speedItem);
    resetModem(*s);
  }
};

std::uint32_t bitsOf(float f) {
  return std::bit_cast<std::uint32_t>(f);
}

struct ProfileCase {
  int item;
  std::uint32_t frameLength, hopLength, blocksPerHop;
  std::int32_t speedCode;
  std::uint32_t syncPosition;
  float syncScopeGain, toneSpectrumGain;
};

class SpeedProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(SpeedProfileTest, ResetAppliesTheSelectedRowAndKeepsTheTuning) {
  const ProfileCase& c = GetParam();
  Rig rig;
  rig.startUp(1 - c.item);  // start at the other speed, tune away, then switch
  const ModemState& m = rig.s->modem;
  EXPECT_EQ(m.centreFrequency, 1000u);
  setCentreFrequency(*rig.s, 900);
  rig.changeSpeed(c.item);
  EXPECT_EQ(m.frameLength, c.frameLength);
  EXPECT_EQ(m.hopLength, c.hopLength);
  EXPECT_EQ(m.blocksPerHop, c.blocksPerHop);
  EXPECT_EQ(m.speedCode, c.speedCode);
  EXPECT_EQ(m.syncPosition, c.syncPosition);
  EXPECT_EQ(bitsOf(m.syncScopeGain), bitsOf(c.syncScopeGain));
  EXPECT_EQ(bitsOf(m.toneSpectrumGain), bitsOf(c.toneSpectrumGain));
  EXPECT_EQ(m.sampleRate, 8000);
  EXPECT_EQ(m.indexDivisor, 2000);
  EXPECT_EQ(m.centreFrequency, 900u);  // a speed change keeps the tuning
  EXPECT_FALSE(m.firstRun);
  // One hop consumes exactly one symbol of input.
  EXPECT_EQ(m.blocksPerHop * kCaptureBlock, m.frameLength);
}

INSTANTIATE_TEST_SUITE_P(BothSpeeds, SpeedProfileTest,
                         ::testing::Values(ProfileCase{0, 8192, 4096, 4, 1, 2048, 0.001f, 0.0005f},
                                           ProfileCase{1, 4096, 2048, 2, 2, 1024, 0.002f, 0.001f}));

TEST(ResetModem, StartUpLeavesTheCaptureDeviceAloneAndSetsTheReceiveState) {
  Rig rig;
  ModemState& m = rig.s->modem;
  // State a reset must overwrite, and state it must leave alone.
  m.afcOn = m.autoSyncOn = m.printOn = false;
  m.tuneOn = true;
  m.transmitting = true;
  m.blocksWritten = 17;
  m.blocksConsumed = 12;
  m.captureStarted = true;
  m.bufferDone[0] = m.bufferDone[1] = true;
  m.nextBuffer = 1;
  m.testMode = true;
  m.testPosition = 33;
  m.afcVotes = 4;
  m.lastCharacter[0] = 'K';
  m.cwSending = true;
  rig.s->captureQueue.count = 3;
  rig.s->captureQueue.q[0] = 5;
  rig.ui.Button1.setEnabled(false);
  rig.ui.Memo1.setFocus();
  rig.ui.TrackBar1.setPosition(4);

  rig.startUp(1);

  EXPECT_TRUE(rig.capture.calls.empty());
  EXPECT_TRUE(m.afcOn);
  EXPECT_TRUE(m.autoSyncOn);
  EXPECT_TRUE(m.printOn);
  EXPECT_FALSE(m.tuneOn);
  EXPECT_FALSE(m.transmitting);
  EXPECT_EQ(m.blocksWritten, 0u);
  EXPECT_EQ(m.blocksConsumed, 0u);
  EXPECT_FALSE(m.captureStarted);
  EXPECT_FALSE(m.bufferDone[0]);
  EXPECT_FALSE(m.bufferDone[1]);
  EXPECT_EQ(m.nextBuffer, 0);
  EXPECT_EQ(rig.s->captureQueue.count, 0u);
  EXPECT_EQ(rig.s->captureQueue.q[0], 0u);
  EXPECT_EQ(m.waterfallGain, 20.0f);
  EXPECT_TRUE(rig.ui.Button1.enabled());
  EXPECT_FALSE(rig.ui.Button3.enabled());
  EXPECT_FALSE(rig.ui.Button9.enabled());
  EXPECT_TRUE(rig.ui.Memo4.focused());
  // Left alone.
  EXPECT_TRUE(m.testMode);
  EXPECT_EQ(m.testPosition, 33);
  EXPECT_EQ(m.afcVotes, 4);
  EXPECT_STREQ(m.lastCharacter, "K");
  EXPECT_TRUE(m.cwSending);
  // Captions are not touched when the flags are switched.
  EXPECT_EQ(rig.ui.Button4.caption(), "AFC Off");
  EXPECT_EQ(rig.ui.Button9.caption(), "Tune Up");
}

TEST(ResetModem, WhileCapturingPausesFirstAndRequeuesAllBuffersLast) {
  Rig rig;
  rig.startUp(1);
  rig.s->modem.captureRunning = true;
  rig.capture.calls.clear();
  rig.capture.frameLengths.clear();
  rig.changeSpeed(0);
  const auto& calls = rig.capture.calls;
  ASSERT_EQ(calls.size(), 1u + 2 * kCaptureBuffers + 1);
  EXPECT_EQ(calls.front(), "stop");
  EXPECT_EQ(rig.capture.frameLengths.front(), 4096u);  // before the new profile
  for (std::uint32_t i = 0; i < kCaptureBuffers; ++i) {
    EXPECT_EQ(calls[1 + 2 * i], "prepare");
    EXPECT_EQ(calls[2 + 2 * i], "add");
  }
  EXPECT_EQ(calls.back(), "start");
  EXPECT_EQ(rig.capture.frameLengths.back(), 8192u);
}

TEST(ResetModem, PaletteAndWaterfallScroll) {
  Rig rig;
  rig.startUp(1);
  const ModemState& m = rig.s->modem;
  EXPECT_EQ(m.greyPalette[0], 0x000000u);
  EXPECT_EQ(m.greyPalette[1], 0x010101u);
  EXPECT_EQ(m.greyPalette[128], 0x808080u);
  EXPECT_EQ(m.greyPalette[255], 0xFFFFFFu);
  EXPECT_EQ(m.waterfallScrollSource.left, 0);
  EXPECT_EQ(m.waterfallScrollSource.top, 1);
  EXPECT_EQ(m.waterfallScrollSource.right, 320);
  EXPECT_EQ(m.waterfallScrollSource.bottom, 20);
  EXPECT_EQ(m.waterfallScrollDest.left, 0);
  EXPECT_EQ(m.waterfallScrollDest.top, 0);
  EXPECT_EQ(m.waterfallScrollDest.right, 320);
  EXPECT_EQ(m.waterfallScrollDest.bottom, 19);
}

// ---- Tuning ----

struct BandCase {
  int item;
  std::uint32_t hz, low, high, symbolLow, symbolHigh;
};

TEST(SetCentreFrequency, BandIndicesAtTheWorkedCentres) {
  const BandCase cases[] = {
      {1, 1000, 1957, 2138, 977, 1070},
      {0, 1000, 3915, 4276, 1957, 2138},
  };
  for (const BandCase& c : cases) {
    Rig rig;
    rig.startUp(c.item);
    setCentreFrequency(*rig.s, c.hz);
    const ModemState& m = rig.s->modem;
    SCOPED_TRACE(m.frameLength);
    EXPECT_EQ(m.bandLowHz, c.hz - 44);
    EXPECT_EQ(m.bandHighHz, c.hz + 44);
    EXPECT_EQ(m.bandLowIndex, c.low);
    EXPECT_EQ(m.bandHighIndex, c.high);
    EXPECT_EQ(m.symbolBandLowIndex, c.symbolLow);
    EXPECT_EQ(m.symbolBandHighIndex, c.symbolHigh);
  }
}

TEST(SetCentreFrequency, MarkersAndTuneStep) {
  struct Case {
    std::uint32_t hz, low, high, centre;
  };
  const Case cases[] = {{1000, 160, 251, 205}, {843, 13810183, 89, 44}, {844, 0, 90, 45}};
  Rig rig;
  rig.startUp(1);
  for (const Case& c : cases) {
    setCentreFrequency(*rig.s, c.hz);
    const ModemState& m = rig.s->modem;
    EXPECT_EQ(m.markerLowX, c.low) << c.hz;
    EXPECT_EQ(m.markerHighX, c.high) << c.hz;
    EXPECT_EQ(m.markerCentreX, c.centre) << c.hz;
  }
  setCentreFrequency(*rig.s, 1000);
  EXPECT_EQ(bitsOf(rig.s->modem.tuneStep), bitsOf(0.78539813f));
}

// The stated rule with 32-bit products, for centres where it needs no help.
std::uint32_t statedLow(std::uint32_t f, std::uint32_t n, bool half) {
  std::uint32_t p = f * n;
  std::uint32_t i = (half ? p / 2 : p) / 2000;
  return (i % 2 == 0) ? i - 1 : i;
}
std::uint32_t statedHigh(std::uint32_t f, std::uint32_t n, bool half) {
  std::uint32_t p = f * n;
  std::uint32_t i = (half ? p / 2 : p) / 2000;
  return (i % 2 == 1) ? i + 1 : i;
}

TEST(SetCentreFrequency, IndicesFollowTheRuleAcrossTheAudioBand) {
  for (int item : {0, 1}) {
    Rig rig;
    rig.startUp(item);
    const ModemState& m = rig.s->modem;
    const std::uint32_t n = m.frameLength;
    for (std::uint32_t hz = 45; hz <= 3950; hz += 13) {
      setCentreFrequency(*rig.s, hz);
      ASSERT_EQ(m.bandLowIndex, statedLow(hz - 44, n, false)) << hz;
      ASSERT_EQ(m.bandHighIndex, statedHigh(hz + 44, n, false)) << hz;
      ASSERT_EQ(m.symbolBandLowIndex, statedLow(hz - 44, n, true)) << hz;
      ASSERT_EQ(m.symbolBandHighIndex, statedHigh(hz + 44, n, true)) << hz;
    }
  }
}

// A click far outside the waterfall or a wandering frequency correction may hand
// any value: every index must stay inside its spectrum, low odd below high even,
// and the tone spectrum (read at 4096 points) must fit its 95 entries.
TEST(SetCentreFrequency, AnyCentreKeepsEveryIndexInsideItsSpectrum) {
  const std::uint32_t awkward[] = {0,           1,           43,          44,          45,
                                   88,          799,         1999,        2000,        3956,
                                   3957,        4000,        4044,        4045,        100000,
                                   524243,      524244,      524288,      1048576,     0x7FFFFFFFu,
                                   0x80000000u, 0xFFFFFFD3u, 0xFFFFFFD4u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (int item : {0, 1}) {
    Rig rig;
    rig.startUp(item);
    const ModemState& m = rig.s->modem;
    const std::uint32_t n = m.frameLength;
    for (std::uint32_t hz : awkward) {
      setCentreFrequency(*rig.s, hz);
      SCOPED_TRACE(::testing::Message() << "N " << n << " hz " << hz);
      EXPECT_EQ(m.centreFrequency, hz);
      EXPECT_EQ(m.bandLowHz, hz - 44u);
      EXPECT_EQ(m.bandHighHz, hz + 44u);
      EXPECT_EQ(m.bandLowIndex % 2, 1u);
      EXPECT_EQ(m.bandHighIndex % 2, 0u);
      EXPECT_GE(m.bandLowIndex, 1u);
      EXPECT_LT(m.bandLowIndex, m.bandHighIndex);
      EXPECT_LE(m.bandHighIndex, 2 * n);
      EXPECT_EQ(m.symbolBandLowIndex % 2, 1u);
      EXPECT_EQ(m.symbolBandHighIndex % 2, 0u);
      EXPECT_GE(m.symbolBandLowIndex, 1u);
      EXPECT_LT(m.symbolBandLowIndex, m.symbolBandHighIndex);
      EXPECT_LE(m.symbolBandHighIndex, n);
      // The pair the detector uses at this speed, at the 4096-point scale.
      const std::uint32_t lo = (n == 8192) ? m.symbolBandLowIndex : m.bandLowIndex;
      const std::uint32_t hi = (n == 8192) ? m.symbolBandHighIndex : m.bandHighIndex;
      EXPECT_LE(hi, 2 * kSymbolFftSize);
      EXPECT_LE((hi - lo + 1) / 2, kToneSpectrumCapacity);
    }
  }
}

TEST(SetCentreFrequency, LowEdgeBelowZeroHertzStartsAtTheFirstBin) {
  Rig rig;
  rig.startUp(1);
  setCentreFrequency(*rig.s, 20);
  const ModemState& m = rig.s->modem;
  EXPECT_EQ(m.bandLowIndex, 1u);
  EXPECT_EQ(m.bandHighIndex, statedHigh(64, 4096, false));
  setCentreFrequency(*rig.s, 0xFFFFFFF0u);  // upper edge wraps: the band sits at the top
  EXPECT_EQ(m.bandLowIndex, 2 * 4096u - 1);
  EXPECT_EQ(m.bandHighIndex, 2 * 4096u);
}

// ---- Windows ----

TEST(Windows, CwRampRisesToOne) {
  Rig rig;
  rig.startUp(1);
  const auto& ramp = rig.s->modem.CwRamp;
  EXPECT_NEAR(ramp[0], 0.00024672f, 1e-8f);
  EXPECT_EQ(ramp[49], 0.5f);
  EXPECT_EQ(ramp[99], 1.0f);
  for (int i = 1; i < 100; ++i) EXPECT_GT(ramp[i], ramp[i - 1]) << i;
}

TEST(Windows, PulseAndSymbolWindowShapes) {
  for (int item : {0, 1}) {
    Rig rig;
    rig.startUp(item);
    const ModemState& m = rig.s->modem;
    const std::uint32_t n = m.frameLength, p = n / 8;
    SCOPED_TRACE(n);
    EXPECT_EQ(m.PulseWindow[0], 0.0f);
    for (std::uint32_t i = 1; i < p; ++i) ASSERT_GT(m.PulseWindow[i], m.PulseWindow[i - 1]) << i;
    for (std::uint32_t i = p; i <= n - p - 1; ++i) ASSERT_EQ(m.PulseWindow[i], 1.0f) << i;
    EXPECT_EQ(m.PulseWindow[n - p], 1.0f);
    for (std::uint32_t i = n - p + 1; i < n; ++i)
      ASSERT_LT(m.PulseWindow[i], m.PulseWindow[i - 1]) << i;
    // Rise r(1..) and fall r(2P-1..) are mirror images only up to rounding.
    EXPECT_NE(bitsOf(m.PulseWindow[1]), bitsOf(m.PulseWindow[n - 1]));
    EXPECT_NEAR(m.PulseWindow[1], m.PulseWindow[n - 1], 1e-9f);
    for (std::uint32_t j = 0; j < n / 2; ++j) {
      ASSERT_EQ(bitsOf(m.SymbolWindow[j]), bitsOf(3.0f * m.PulseWindow[2 * j])) << j;
    }
  }
  Rig rig;
  rig.startUp(0);
  EXPECT_NEAR(rig.s->modem.PulseWindow[8191], 2.35e-6f, 0.01e-6f);
}

TEST(Windows, FrameWindowRisesForAQuarterLessOneAndFallsForAQuarterPlusOne) {
  constexpr float kScale = 0.000030517578125f;
  ASSERT_EQ(bitsOf(kScale), 0x38000000u);
  for (int item : {0, 1}) {
    Rig rig;
    rig.startUp(item);
    const ModemState& m = rig.s->modem;
    const std::uint32_t n = m.frameLength, q = n / 4;
    SCOPED_TRACE(n);
    // Rising: indices 0 .. N/4 - 2 (2047 entries at N = 8192), strictly increasing, below 2^-15.
    EXPECT_GT(m.FrameWindow[0], 0.0f);
    for (std::uint32_t i = 1; i <= q - 2; ++i)
      ASSERT_GT(m.FrameWindow[i], m.FrameWindow[i - 1]) << i;
    EXPECT_LT(m.FrameWindow[q - 2], kScale);
    // Flat: N/4 - 1 .. 3N/4 - 2 (4096 entries at N = 8192), exactly 2^-15.
    for (std::uint32_t i = q - 1; i <= 3 * q - 2; ++i)
      ASSERT_EQ(bitsOf(m.FrameWindow[i]), 0x38000000u) << i;
    // Falling: 3N/4 - 1 .. N - 1 (2049 entries); its first entry also rounds to 2^-15.
    EXPECT_EQ(bitsOf(m.FrameWindow[3 * q - 1]), 0x38000000u);
    for (std::uint32_t i = 3 * q; i < n; ++i)
      ASSERT_LT(m.FrameWindow[i], m.FrameWindow[i - 1]) << i;
    // The fall is the rise's second half copied: entry H + k - 1 = entry k - 1 for k = Q+1..H.
    for (std::uint32_t k = q + 1; k <= n / 2; ++k) {
      ASSERT_EQ(bitsOf(m.FrameWindow[n / 2 + k - 1]),
                bitsOf(static_cast<float>((1.0 - std::cos(k * 6.2831852 / (n / 2))) * 0.5 / 32768)))
          << k;
    }
  }
  Rig rig;
  rig.startUp(0);
  EXPECT_NEAR(rig.s->modem.FrameWindow[0], 1.8e-11f, 0.05e-11f);
  EXPECT_NEAR(rig.s->modem.FrameWindow[8191], 8.8e-20f, 0.1e-20f);
}

// ---- Symbol bank across retunes and speed changes ----

// A reset renders the idle symbols; a retune (possibly at every hop) renders
// nothing and leaves every row to be rendered when next sent.
TEST(SymbolBankLife, RetuneInvalidatesEveryRowAndRendersNone) {
  Rig rig;
  rig.startUp(1);
  Station& s = *rig.s;
  for (std::uint32_t r = 0; r < kTransmitRows; ++r) EXPECT_EQ(s.bank.rowGenerated[r], r < 2) << r;
  synthesiseSymbol(s, 2);
  EXPECT_TRUE(s.bank.rowGenerated[2]);
  std::vector<std::int16_t> idle(s.bank.transmitRows[0], s.bank.transmitRows[0] + 4096);
  setCentreFrequency(s, 1100);
  for (std::uint32_t r = 0; r < kTransmitRows; ++r) EXPECT_FALSE(s.bank.rowGenerated[r]) << r;
  EXPECT_EQ(std::memcmp(idle.data(), s.bank.transmitRows[0], idle.size() * 2), 0);
  rig.changeSpeed(1);
  EXPECT_TRUE(s.bank.rowGenerated[0] && s.bank.rowGenerated[1]);
  EXPECT_NE(std::memcmp(idle.data(), s.bank.transmitRows[0], idle.size() * 2), 0);
}

TEST(SymbolBankLife, TestRowsFollowTheSpeedNotTheTuning) {
  Rig rig;
  rig.startUp(1);
  Station& s = *rig.s;
  auto testRows = std::make_unique<SymbolBank>();
  std::memcpy(testRows->testRows, s.bank.testRows, sizeof(s.bank.testRows));
  setCentreFrequency(s, 1234);
  EXPECT_EQ(std::memcmp(testRows->testRows, s.bank.testRows, sizeof(s.bank.testRows)), 0);
  rig.changeSpeed(1);  // same speed again: identical
  EXPECT_EQ(std::memcmp(testRows->testRows, s.bank.testRows, sizeof(s.bank.testRows)), 0);
  rig.changeSpeed(0);
  EXPECT_NE(std::memcmp(testRows->testRows, s.bank.testRows, sizeof(s.bank.testRows)), 0);
}

}  // namespace
}  // namespace qx
