// Symbol timing: the dips of the energy profile, AutoSync's acceptance window, the
// first-minimum rule, the scope's picture and the scope click.
#include "rx/symbol_timing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "rx/rx_support.h"

namespace qx {
namespace {

using test::RxStation;

class TimingAtSpeed : public ::testing::TestWithParam<int> {
 protected:
  TimingAtSpeed() : rx(GetParam()) {}

  std::uint32_t segment() const { return rx.n() / 128; }

  // Every segment carries a steady level whose averaged display value is well below
  // 10000, except dips: the dip's segment and up to three before it, within its own
  // half, are silent, so the four-segment average is lowest at the dip's segment
  // (0 with three silent segments before it). The ring is primed as if the previous
  // hop's last segments had been loud.
  void profileWithDips(std::initializer_list<std::uint32_t> dips, float level = 1.0f) {
    std::fill(rx.m().timeHistory.begin(), rx.m().timeHistory.begin() + rx.n(), level);
    for (std::uint32_t d : dips) {
      const std::uint32_t halfStart = d < 64 ? 0 : 64;
      for (std::uint32_t k = std::max(halfStart + 3, d) - 3; k <= d; ++k)
        std::fill_n(rx.m().timeHistory.begin() + k * segment(), segment(), 0.0f);
    }
    rx.m().energyRing.fill(level * level * segment());
  }

  RxStation rx;
};

INSTANTIATE_TEST_SUITE_P(BothSpeeds, TimingAtSpeed, ::testing::Values(1, 2),
                         [](const auto& info) { return "speed" + std::to_string(info.param); });

TEST_P(TimingAtSpeed, AutoSyncTakesTheFirstDipWhenTheDipsAreAboutOnePeriodApart) {
  struct Case {
    std::uint32_t first, second;
    bool moves;
  };
  const Case cases[] = {
      {3, 67, true},    // one symbol period
      {3, 64, true},    // spacing 61
      {3, 70, true},    // spacing 67
      {4, 64, false},   // spacing 60
      {3, 71, false},   // spacing 68
      {0, 64, false},   // a dip in segment 0 is never used
      {63, 127, true},  // the last segment of the older half
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << "," << c.second);
    rx.m().syncPosition = 5 * segment();
    profileWithDips({c.first, c.second});
    updateSymbolTiming(rx.s());
    EXPECT_EQ(rx.m().syncPosition, c.moves ? c.first * segment() : 5 * segment());
  }
  // The documented example: dips in segments 3 and 67 give 192 / 96.
  profileWithDips({3, 67});
  updateSymbolTiming(rx.s());
  EXPECT_EQ(rx.m().syncPosition, GetParam() == 1 ? 192u : 96u);
}

TEST_P(TimingAtSpeed, EqualMinimaKeepTheFirst) {
  // Equal dips in segments 10 and 20; with the second-half dip at 74 only the
  // first of them is 64 segments away.
  profileWithDips({10, 20, 74});
  updateSymbolTiming(rx.s());
  EXPECT_EQ(rx.m().syncPosition, 10 * segment());
}

TEST_P(TimingAtSpeed, AHalfWithoutAnyValueBelowTheThresholdMovesNothing) {
  // Loud enough everywhere that no averaged value falls below 10000.
  rx.m().syncPosition = 7 * segment();
  std::fill(rx.m().timeHistory.begin(), rx.m().timeHistory.begin() + rx.n(), 1000.0f);
  rx.m().energyRing.fill(1e12f);
  updateSymbolTiming(rx.s());
  EXPECT_EQ(rx.m().syncPosition, 7 * segment());

  // Only the newer half has no dip below the threshold.
  profileWithDips({3});
  std::fill(rx.m().timeHistory.begin() + rx.n() / 2, rx.m().timeHistory.begin() + rx.n(), 1000.0f);
  updateSymbolTiming(rx.s());
  EXPECT_EQ(rx.m().syncPosition, 7 * segment());
}

TEST_P(TimingAtSpeed, ScopeShowsBarsMarkerAndAGreenFrameFromTheSecondHop) {
  Canvas& scope = rx.ui.Image2;
  // A level whose display value is just over 10 in every segment: trunc 10, so each
  // bar runs from row 64 (outside) up to, not including, row 54.
  const float gain = rx.m().syncScopeGain;
  const float level = std::sqrt(10.5f / gain / static_cast<float>(segment()));
  std::fill(rx.m().timeHistory.begin(), rx.m().timeHistory.begin() + rx.n(), level);
  rx.m().energyRing.fill(level * level * segment());
  rx.m().autoSyncOn = false;  // profile and marker are drawn all the same
  rx.m().syncPosition = 40 * segment();
  updateSymbolTiming(rx.s());
  EXPECT_EQ(rx.m().syncPosition, 40 * segment());
  EXPECT_EQ(scope.pixel(20, 55), clWhite);
  EXPECT_EQ(scope.pixel(20, 54), clBlack);
  EXPECT_EQ(scope.pixel(20, 30), clBlack);
  // The marker: red from the top down to row 62; LineTo stops short of row 63.
  EXPECT_EQ(scope.pixel(40, 0), clRed);
  EXPECT_EQ(scope.pixel(40, 62), clRed);
  EXPECT_EQ(scope.pixel(40, 63), clWhite);
  EXPECT_EQ(scope.penColor(), clGreen);
  // The first clear used the default black pen; the next one outlines in green.
  EXPECT_EQ(scope.pixel(127, 0), clBlack);
  updateSymbolTiming(rx.s());
  EXPECT_EQ(scope.pixel(127, 0), clGreen);
  EXPECT_EQ(scope.pixel(0, 30), clGreen);
}

TEST_P(TimingAtSpeed, ClickOnTheLeftHalfSetsTheWindowStart) {
  struct Case {
    MouseButton button;
    int x;
    bool sets;
  };
  const Case cases[] = {{MouseButton::Left, 63, true},    {MouseButton::Left, 0, true},
                        {MouseButton::Left, 64, false},   {MouseButton::Right, 10, false},
                        {MouseButton::Middle, 10, false}, {MouseButton::Left, -1, false},
                        {MouseButton::Left, -500, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    rx.m().syncPosition = 12345;
    Image2MouseUp(rx.s(), c.button, c.x, 30);
    EXPECT_EQ(rx.m().syncPosition, c.sets ? static_cast<std::uint32_t>(c.x) * segment() : 12345u);
  }
}

}  // namespace
}  // namespace qx
