// Whatever the tuning (a click anywhere, a centre given by hand, AFC walking past
// 0 Hz), band limiting, the tone spectrum and the waterfall stay inside their
// arrays and the hop completes. (The sanitizer build checks the memory side.)
#include <gtest/gtest.h>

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
  // AFC stepping down from 0 Hz wraps the centre to the top of the 32-bit range,
  // and up from there back to 0.
  setCentreFrequency(rx.s(), 0);
  rx.m().afcOn = true;
  actOnTonePair(rx.s(), TonePair{});
  rx.m().afcVotes = 6;
  actOnTonePair(rx.s(), TonePair{});
  EXPECT_EQ(rx.m().centreFrequency, 0xFFFFFFFFu);
  hopWithNoise(rx, seed++);
  rx.m().afcVotes = -6;
  rx.m().afcOn = true;
  actOnTonePair(rx.s(), TonePair{});
  EXPECT_EQ(rx.m().centreFrequency, 0u);
  hopWithNoise(rx, seed++);
}

}  // namespace
}  // namespace qx
