// The receive hop's front end: the start condition, input selection (ring or test
// rows), decimation, the overload test, band limiting, normalisation and the time
// history, at both speeds.
#include "rx/hop.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "core/alphabet.h"
#include "core/fft.h"
#include "rx/rx_support.h"

namespace qx {
namespace {

using test::RxStation;

class HopAtSpeed : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(BothSpeeds, HopAtSpeed, ::testing::Values(1, 2),
                         [](const auto& info) { return "speed" + std::to_string(info.param); });

TEST_P(HopAtSpeed, StartConditionNeedsCaptureAndAWholeHopOfBlocks) {
  RxStation rx(GetParam());
  const std::uint32_t bph = rx.m().blocksPerHop;
  const std::vector<std::int16_t> block(kCaptureBlock, 100);

  // Blocks waiting but no capture completed yet: nothing is drawn, nothing changes.
  for (std::uint32_t b = 0; b < bph; ++b) rx.writeBlock(block.data(), block.size());
  rx.m().captureStarted = false;
  const auto revision = rx.ui.Image1.revision();
  Timer1Timer(rx.s());
  EXPECT_EQ(rx.m().blocksConsumed, 0u);
  EXPECT_EQ(rx.ui.Image1.revision(), revision);

  // One block short of a hop: nothing.
  RxStation short_(GetParam());
  for (std::uint32_t b = 0; b + 1 < bph; ++b) short_.writeBlock(block.data(), block.size());
  Timer1Timer(short_.s());
  EXPECT_EQ(short_.m().blocksConsumed, 0u);
  EXPECT_TRUE(short_.ui.Timer1.enabled());

  // Two hops' worth: one hop per tick, then nothing.
  RxStation two(GetParam());
  for (std::uint32_t b = 0; b < 2 * bph; ++b) two.writeBlock(block.data(), block.size());
  Timer1Timer(two.s());
  EXPECT_EQ(two.m().blocksConsumed, bph);
  Timer1Timer(two.s());
  EXPECT_EQ(two.m().blocksConsumed, 2 * bph);
  EXPECT_EQ(two.m().blocksWritten - two.m().blocksConsumed, 0u);
  Timer1Timer(two.s());
  EXPECT_EQ(two.m().blocksConsumed, 2 * bph);
  EXPECT_TRUE(two.ui.Timer1.enabled());
}

TEST_P(HopAtSpeed, CountersWrappedPast32BitsStillGiveTheDifference) {
  RxStation rx(GetParam());
  const std::uint32_t bph = rx.m().blocksPerHop;
  rx.m().blocksConsumed = 0u - bph;  // a multiple of blocksPerHop just below 2^32
  rx.m().blocksWritten = 0u - bph;
  const std::vector<std::int16_t> block(kCaptureBlock, 5);
  for (std::uint32_t b = 0; b + 1 < bph; ++b) rx.writeBlock(block.data(), block.size());
  Timer1Timer(rx.s());
  EXPECT_EQ(rx.m().blocksConsumed, 0u - bph);  // still one block short
  rx.writeBlock(block.data(), block.size());
  EXPECT_EQ(rx.m().blocksWritten, 0u);  // wrapped
  Timer1Timer(rx.s());
  EXPECT_EQ(rx.m().blocksConsumed, 0u);
  // The hop read the slots just written (the last ones of the ring): constant 5 in.
  EXPECT_EQ(rx.m().decimatedFrame[rx.n() / 2 + 2], 5);
}

// Records, for every insertion, whether Timer1 was enabled at that moment.
class TimerWatchingTextBox : public VirtualTextBox {
 public:
  TimerWatchingTextBox(VirtualFocus& f, Clipboard& c, const Timer& t)
      : VirtualTextBox(f, c), timer_(t) {}
  void setSelText(const std::string& text) override {
    timerEnabledAtInsert.push_back(timer_.enabled());
    VirtualTextBox::setSelText(text);
  }
  std::vector<bool> timerEnabledAtInsert;

 private:
  const Timer& timer_;
};

TEST_P(HopAtSpeed, Timer1IsOffWhileTheHopRunsAndOnAfterIt) {
  RxStation rx(GetParam());
  TimerWatchingTextBox memo(rx.ui.focus, rx.ui.clipboard, rx.ui.Timer1);
  rx.s().form.Memo1 = &memo;
  rx.m().lastCharacter[0] = 'K';  // something to print whatever is decoded
  rx.hopWithConstant(0);
  ASSERT_EQ(memo.timerEnabledAtInsert.size(), 1u);
  EXPECT_FALSE(memo.timerEnabledAtInsert[0]);
  EXPECT_TRUE(rx.ui.Timer1.enabled());
}

TEST_P(HopAtSpeed, DecimationAveragesFiveSamplesPerTwoInputs) {
  const std::uint32_t half = RxStation(GetParam()).n() / 2;
  // Constant input gives the constant once the boxcar is full; the first hop after
  // start still averages with the zero history: (0+0+0+x0+x1)/5, (0+x0+..+x3)/5.
  for (std::int16_t c :
       {std::int16_t{1234}, std::int16_t{-777}, std::int16_t{32767}, std::int16_t{-32768}}) {
    SCOPED_TRACE(c);
    RxStation rx(GetParam());
    rx.hopWithConstant(c);
    const auto& d = rx.m().decimatedFrame;
    EXPECT_EQ(d[half], 2 * c / 5);
    EXPECT_EQ(d[half + 1], 4 * c / 5);
    for (std::uint32_t k = 2; k < half; ++k) ASSERT_EQ(d[half + k], c) << k;
    EXPECT_EQ(rx.m().boxcarState[0], c);
    EXPECT_EQ(rx.m().boxcarState[2], c);
    const std::vector<std::int32_t> firstHalf(d.begin() + half, d.begin() + 2 * half);
    rx.hopWithConstant(c);
    for (std::uint32_t k = 0; k < half; ++k) ASSERT_EQ(d[half + k], c) << k;
    // The frame moved on by half: the older half is the previous hop's output.
    EXPECT_TRUE(std::equal(firstHalf.begin(), firstHalf.end(), d.begin()));
  }

  // Truncation toward zero: five inputs summing to -4 give 0, to -5 give -1. Output
  // 3 averages inputs 3..7.
  struct Case {
    std::vector<std::int16_t> head;
    std::int32_t out0, out3;
  };
  const Case cases[] = {{{7, 3, 0, -1, -1, -1, -1, 0}, 2, 0},
                        {{-3, -3, 0, -1, -1, -1, -1, -1}, -1, -1},
                        {{0, 0, 0, -1, -1, -1, -1, -2}, 0, -1}};
  for (const Case& c : cases) {
    RxStation rx(GetParam());
    std::vector<std::int16_t> x(rx.n(), 0);
    std::copy(c.head.begin(), c.head.end(), x.begin());
    rx.hopWith(x);
    EXPECT_EQ(rx.m().decimatedFrame[half], c.out0);
    EXPECT_EQ(rx.m().decimatedFrame[half + 3], c.out3);
  }
}

// A ramp over two hops: each hop's outputs are those of one continuous five-sample
// average over the whole ramp, so the second hop's first two outputs use the
// three samples the first hop left behind (zeros before the very first hop).
TEST_P(HopAtSpeed, DecimationCarriesTheLastThreeSamplesAcrossHops) {
  RxStation rx(GetParam());
  const std::uint32_t n = rx.n(), half = n / 2;
  std::vector<std::int16_t> x(2 * n);
  for (std::uint32_t i = 0; i < 2 * n; ++i)
    x[i] = static_cast<std::int16_t>(-30000 + (std::int64_t{60000} * i) / (2 * n - 1));
  auto at = [&](std::int64_t i) {
    return i < 0 ? 0 : std::int32_t{x[static_cast<std::size_t>(i)]};
  };
  for (std::uint32_t hop = 0; hop < 2; ++hop) {
    rx.hopWith(std::vector<std::int16_t>(x.begin() + hop * n, x.begin() + (hop + 1) * n));
    for (std::uint32_t k = 0; k < half; ++k) {
      const std::int64_t c = std::int64_t{hop} * n + 2 * k;
      const std::int32_t expected = (at(c - 3) + at(c - 2) + at(c - 1) + at(c) + at(c + 1)) / 5;
      ASSERT_EQ(rx.m().decimatedFrame[half + k], expected) << "hop " << hop << " output " << k;
    }
  }
}

// The hop's blocks starting at every ring slot, so some hops run past the ring's
// last slot into its first, on full-scale noise (the largest sums of five): each
// output is the five-sample average of the signal as it was captured.
TEST_P(HopAtSpeed, DecimationIsTheSameFromEveryRingSlot) {
  std::mt19937 gen(17);
  std::uniform_int_distribution<int> dist(-32768, 32767);
  for (std::uint32_t slot = 0; slot < kRingSlots; ++slot) {
    SCOPED_TRACE(slot);
    RxStation rx(GetParam());
    const std::uint32_t n = rx.n(), half = n / 2;
    rx.m().blocksWritten = rx.m().blocksConsumed = slot;
    std::vector<std::int16_t> x(n);
    for (auto& v : x)
      v = static_cast<std::int16_t>(slot % 2 ? dist(gen) : (dist(gen) < 0 ? -32768 : 32767));
    rx.hopWith(x);
    auto at = [&](std::int64_t i) {
      return i < 0 ? 0 : std::int32_t{x[static_cast<std::size_t>(i)]};
    };
    for (std::uint32_t k = 0; k < half; ++k) {
      const std::int64_t c = 2 * k;
      const std::int32_t expected = (at(c - 3) + at(c - 2) + at(c - 1) + at(c) + at(c + 1)) / 5;
      ASSERT_EQ(rx.m().decimatedFrame[half + k], expected) << "output " << k;
    }
    EXPECT_EQ(rx.m().boxcarState, (std::array<std::int32_t, 3>{x[n - 3], x[n - 2], x[n - 1]}));
  }
}

TEST_P(HopAtSpeed, OverloadBeyond32500PaintsARedRowWithoutMarkers) {
  struct Case {
    std::int16_t level;
    bool overload;
  };
  for (const Case& c :
       {Case{32500, false}, Case{-32500, false}, Case{32501, true}, Case{-32501, true}}) {
    SCOPED_TRACE(c.level);
    RxStation rx(GetParam());
    rx.hopWithConstant(c.level);
    EXPECT_FALSE(rx.m().overload);  // cleared once drawn (or never set)
    EXPECT_EQ(rx.ui.Image1.pixel(204, 19), c.overload ? clRed : clAqua);
    EXPECT_EQ(rx.ui.Image1.pixel(100, 19) == clRed, c.overload);
    EXPECT_EQ(rx.m().blocksConsumed, rx.m().blocksPerHop);  // the hop carried on
  }

  // The overloaded half stays in the frame for one more hop; the hop after that is
  // normal again.
  RxStation rx(GetParam());
  rx.hopWithConstant(-32501);
  rx.hopWithConstant(0);
  EXPECT_EQ(rx.ui.Image1.pixel(204, 19), clRed);
  EXPECT_EQ(rx.ui.Image1.pixel(204, 18), clRed);  // the previous red row scrolled up
  rx.hopWithConstant(0);
  EXPECT_EQ(rx.ui.Image1.pixel(204, 19), clAqua);
  EXPECT_EQ(rx.ui.Image1.pixel(100, 19), clWhite);
}

// The band-limited, normalised newest half worked out independently from the
// decimated frame: window, spectrum, only complex bins firstBin..lastBin kept,
// back-transform, real parts of complex values N/4-1 .. 3N/4-2, divided by
// 0.025 times their largest positive value (at least 0.01).
std::vector<float> expectedNewestHalf(const ModemState& m, std::uint32_t firstBin,
                                      std::uint32_t lastBin) {
  const std::uint32_t n = m.frameLength;
  std::vector<float> z(2 * n, 0.0f);
  for (std::uint32_t j = 0; j < n; ++j)
    z[2 * j] = static_cast<float>(m.decimatedFrame[j]) * m.FrameWindow[j];
  fft(z.data(), n, +1);
  for (std::uint32_t b = 0; b < n; ++b) {
    if (b >= firstBin && b <= lastBin) continue;
    z[2 * b] = z[2 * b + 1] = 0.0f;
  }
  fft(z.data(), n, -1);
  std::vector<float> out;
  float peak = 0.01f;
  for (std::uint32_t v = n / 4 - 1; v <= 3 * n / 4 - 2; ++v) {
    out.push_back(z[2 * v]);
    peak = std::max(peak, z[2 * v]);
  }
  const auto scale = static_cast<float>(peak * 0.025);
  for (float& v : out) v = v / scale;
  return out;
}

TEST_P(HopAtSpeed, BandLimitingKeepsTheBinsAroundTheCentre) {
  RxStation rx(GetParam());
  const bool slow = GetParam() == 1;
  // At 1000 Hz: elements 3915..4276 (bins 1957..2137) at N = 8192, 1957..2138 (bins
  // 978..1068) at N = 4096.
  EXPECT_EQ(rx.m().bandLowIndex, slow ? 3915u : 1957u);
  EXPECT_EQ(rx.m().bandHighIndex, slow ? 4276u : 2138u);
  const std::uint32_t firstBin = slow ? 1957 : 978, lastBin = slow ? 2137 : 1068;

  std::mt19937 rng(7);
  std::uniform_int_distribution<int> noise(-9000, 9000);
  std::vector<std::int16_t> x(rx.n());
  std::vector<float> previousNewest;
  for (int hop = 0; hop < 3; ++hop) {
    for (auto& v : x) v = static_cast<std::int16_t>(noise(rng));
    rx.hopWith(x);
    const std::uint32_t half = rx.n() / 2;
    const std::vector<float> expected = expectedNewestHalf(rx.m(), firstBin, lastBin);
    const float* newest = rx.m().timeHistory.data() + half;
    for (std::uint32_t i = 0; i < half; ++i) ASSERT_EQ(newest[i], expected[i]) << hop << " " << i;
    if (!previousNewest.empty()) {
      for (std::uint32_t i = 0; i < half; ++i)
        ASSERT_EQ(rx.m().timeHistory[i], previousNewest[i]) << i;
    }
    previousNewest = expected;
  }
}

TEST_P(HopAtSpeed, PeakFloorKeepsSilenceAtZeroAndAllNegativeHalvesUnscaled) {
  RxStation silent(GetParam());
  silent.hopWithConstant(0);
  silent.hopWithConstant(0);
  const std::uint32_t half = silent.n() / 2;
  for (std::uint32_t i = 0; i < silent.n(); ++i) ASSERT_EQ(silent.m().timeHistory[i], 0.0f) << i;

  // With the band moved down to include 0 Hz, a steady negative input leaves a
  // band-limited middle half that is negative throughout: the peak stays at its
  // floor of 0.01, so the values are divided by 0.00025 and lie far below -40
  // (a peak taken over magnitudes would have put them at -40 or above).
  RxStation dc(GetParam());
  setCentreFrequency(dc.s(), 44);
  dc.hopWithConstant(-3000);
  dc.hopWithConstant(-3000);
  const float* newest = dc.m().timeHistory.data() + half;
  for (std::uint32_t i = 0; i < half; ++i) ASSERT_LT(newest[i], -1000.0f) << i;
  EXPECT_EQ(newest[half / 2],
            expectedNewestHalf(dc.m(), 0, (dc.m().bandHighIndex / 2) - 1)[half / 2]);
}

TEST_P(HopAtSpeed, TestModeReadsTheTestRowsAndWrapsAfterTheLastPosition) {
  RxStation test(GetParam());
  RxStation reference(GetParam());
  test.m().testMode = true;
  test.m().testPosition = 114;
  // kTestSequence[114] names test row kTestSequence[114] - 1; the ring holds noise,
  // which Test mode ignores.
  const std::int16_t* row = test.s().bank.testRows[kTestSequence[114] - 1];
  test.hopWith(std::vector<std::int16_t>(test.n(), 9999));
  EXPECT_EQ(test.m().testPosition, 0);
  reference.hopWith(std::vector<std::int16_t>(row, row + reference.n()));
  EXPECT_EQ(test.m().decimatedFrame, reference.m().decimatedFrame);

  // The next hop takes position 0, and blocks are consumed as without Test.
  const std::int16_t* row0 = test.s().bank.testRows[kTestSequence[0] - 1];
  test.hopWith(std::vector<std::int16_t>(test.n(), -5));
  reference.hopWith(std::vector<std::int16_t>(row0, row0 + reference.n()));
  EXPECT_EQ(test.m().testPosition, 1);
  EXPECT_EQ(test.m().decimatedFrame, reference.m().decimatedFrame);
  EXPECT_EQ(test.m().blocksConsumed, 2 * test.m().blocksPerHop);

  // Test mode runs at the pace of the capture: without a completed capture, nothing.
  RxStation idle(GetParam());
  idle.m().testMode = true;
  Timer1Timer(idle.s());
  EXPECT_EQ(idle.m().testPosition, 0);
}

}  // namespace
}  // namespace qx
