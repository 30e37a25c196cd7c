// Whatever the tuning (a click anywhere, a centre given by hand, AFC walking past
// 0 Hz), band limiting, the tone spectrum and the waterfall stay inside their
// arrays and the hop completes. (The sanitizer build checks the memory side.)
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>

#include "rx/detection.h"
#include "rx/rx_support.h"
#include "rx/waterfall.h"

namespace qx {
namespace {

using test::RxStation;

void hopWithNoise(RxStation& rx, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-20000, 20000);
  std::vector<std::int16_t> x(rx.n());
  for (auto& v : x) v = static_cast<std::int16_t>(d(rng));
  const std::uint32_t before = rx.m().blocksConsumed;
  rx.hopWith(x);
  ASSERT_EQ(rx.m().blocksConsumed, before + rx.m().blocksPerHop);
  for (std::uint32_t i = 0; i < rx.n(); ++i) ASSERT_TRUE(std::isfinite(rx.m().timeHistory[i])) << i;
  ASSERT_LE(rx.m().syncPosition, 63 * (rx.n() / 128));
}

class TuningAtSpeed : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(BothSpeeds, TuningAtSpeed, ::testing::Values(1, 2),
                         [](const auto& info) { return "speed" + std::to_string(info.param); });

TEST_P(TuningAtSpeed, AnyCentreKeepsTheHopInsideItsArrays) {
  const std::uint32_t centres[] = {0,    1,    43,   44,   45,    799,      1956,
                                   1957, 2000, 2044, 4000, 65535, 1u << 31, 0xFFFFFFFFu};
  RxStation rx(GetParam());
  unsigned seed = 1;
  for (std::uint32_t c : centres) {
    SCOPED_TRACE(c);
    rx.m().afcOn = false;  // hold the centre where it was put
    setCentreFrequency(rx.s(), c);
    hopWithNoise(rx, seed++);
    hopWithNoise(rx, seed++);
  }
}

TEST_P(TuningAtSpeed, ClicksAnywhereAndAfcPastZeroStaySafe) {
  RxStation rx(GetParam());
  const int xs[] = {INT_MIN, -1000000, -2600, -10, 0, 319, 320, 5000, 1000000, INT_MAX};
  unsigned seed = 100;
  for (int x : xs) {
    SCOPED_TRACE(x);
    Image1MouseUp(rx.s(), MouseButton::Left, x, 0);
    hopWithNoise(rx, seed++);
  }
  // A centre put outside the band the receiver hears: frequency correction never
  // steps further out (no wrap past 0 Hz), only back towards the band.
  setCentreFrequency(rx.s(), 0);
  rx.m().afcOn = true;
  rx.m().afcVotes = 6;
  actOnTonePair(rx.s(), TonePair{});
  EXPECT_EQ(rx.m().centreFrequency, 0u);
  hopWithNoise(rx, seed++);
  rx.m().afcVotes = -6;
  rx.m().afcOn = true;
  actOnTonePair(rx.s(), TonePair{});
  EXPECT_EQ(rx.m().centreFrequency, 1u);
  hopWithNoise(rx, seed++);
}

TEST(AfcBounds, NeverStepsTheCentreOutOfTheBandTheReceiverHears) {
  struct Case {
    std::uint32_t centre;
    std::int32_t votes;  // six net votes low step down, six high step up
    std::uint32_t after;
  };
  const Case cases[] = {
      // Pushed outward at the edges: held.
      {44, 6, 44},
      {45, 6, 44},
      {1956, -6, 1956},
      {1955, -6, 1956},
      // Inward from the edges: stepped as anywhere.
      {44, -6, 45},
      {1956, 6, 1955},
      // From a centre outside the band (a click beside the waterfall): only inward.
      {2500, -6, 2500},
      {2500, 6, 2499},
      {0xFFFFFFFFu, -6, 0xFFFFFFFFu}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.centre << " votes " << c.votes);
    RxStation rx(2);
    setCentreFrequency(rx.s(), c.centre);
    rx.m().afcVotes = c.votes;
    actOnTonePair(rx.s(), TonePair{});  // no pair: no vote of its own
    EXPECT_EQ(rx.m().centreFrequency, c.after);
    EXPECT_EQ(rx.m().afcVotes, 0);  // the count starts again, stepped or not
  }
}

TEST(AfcBounds, BandNoiseAtTheLowestCentreHoldsThere) {
  // Noise pulls the votes low (five of the eight offsets lie below the expected
  // one), so from 44 Hz the correction keeps asking for a step down.
  RxStation rx(2);
  setCentreFrequency(rx.s(), kLowestCentre);
  std::uint32_t lowest = kLowestCentre, steps = 0;
  for (unsigned seed = 300; seed < 400; ++seed) {
    const std::int32_t votesBefore = rx.m().afcVotes;
    hopWithNoise(rx, seed);
    lowest = std::min(lowest, rx.m().centreFrequency);
    steps += votesBefore == 5 && rx.m().afcVotes == 0;
  }
  EXPECT_EQ(lowest, kLowestCentre);
  EXPECT_GT(steps, 0u);  // the correction did ask to go lower
}

}  // namespace
}  // namespace qx
