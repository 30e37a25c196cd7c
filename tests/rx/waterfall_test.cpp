// The waterfall: grey levels, sensitivity, the columns each speed reads, markers,
// the overload row, scrolling, the pointer readout and click tuning.
#include "rx/waterfall.h"

#include <gtest/gtest.h>

#include "rx/rx_support.h"

namespace qx {
namespace {

using test::RxStation;

constexpr Colour grey(int i) {
  return static_cast<Colour>(i) * 0x010101u;
}

// Puts a magnitude `mag` into complex value `bin` of the frame spectrum (as 3-4-5
// parts, so the magnitude is exact) and clears the rest.
void spectrumWith(ModemState& m, std::initializer_list<std::pair<std::uint32_t, float>> bins) {
  m.frameSpectrum.fill(0.0f);
  for (auto [bin, mag] : bins) {
    m.frameSpectrum[2 * bin] = mag * 0.6f;
    m.frameSpectrum[2 * bin + 1] = mag * 0.8f;
  }
}

TEST(Waterfall, LevelsFollowMagnitudeTimesSensitivity) {
  RxStation rx(2);  // one bin per column: column x is bin 820 + x
  ModemState& m = rx.m();
  struct Case {
    int trackBar;
    double magnitude;
    Colour expected;
  };
  const Case cases[] = {
      {2, 100.7, grey(155)},  // level 100
      {2, 255.0, clBlack},   {2, 1000.0, clBlack},  {2, 0.9, clWhite},
      {2, 1.0, grey(254)},   {1, 100.7, grey(205)},  // gain 0.5: level 50
      {5, 6.375, clBlack},   {5, 6.37, grey(1)},     // gain 40: 254.8 -> 254
      {3, 2.55, grey(230)},  {4, 0.04, clWhite},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.trackBar << " " << c.magnitude);
    rx.ui.TrackBar1.setPosition(c.trackBar);
    TrackBar1Change(rx.s());
    m.frameSpectrum.fill(0.0f);
    m.frameSpectrum[2 * 900] = static_cast<float>(c.magnitude);  // column 80
    drawWaterfallRow(rx.s());
    EXPECT_EQ(rx.ui.Image1.pixel(80, 19), c.expected);
    EXPECT_EQ(rx.ui.Image1.pixel(81, 19), clWhite);
  }
}

TEST(Waterfall, SensitivityStepsAndFocus) {
  RxStation rx(2);
  const float gains[] = {0, 0.5f, 1, 10, 20, 40};
  for (int position = 1; position <= 5; ++position) {
    rx.ui.TrackBar1.setPosition(position);
    rx.ui.Memo1.setFocus();
    TrackBar1Change(rx.s());
    EXPECT_EQ(rx.m().waterfallGain, gains[position]);
    EXPECT_TRUE(rx.ui.Memo4.focused());
  }
  for (int other : {0, 6, -1}) {
    rx.ui.TrackBar1.setPosition(other);
    applyWaterfallSensitivity(rx.s());
    EXPECT_EQ(rx.m().waterfallGain, 40.0f);  // unchanged
  }
}

TEST(Waterfall, EachSpeedReadsItsOwnBins) {
  // One symbol per second: column x sums bins 1640 + 2x and 1641 + 2x.
  RxStation slow(1);
  spectrumWith(slow.m(), {{1641, 60.0f}, {2278, 40.0f}, {2279, 50.0f}, {1700, 20.0f}});
  drawWaterfallRow(slow.s());
  EXPECT_EQ(slow.ui.Image1.pixel(0, 19), grey(255 - 60));
  EXPECT_EQ(slow.ui.Image1.pixel(319, 19), grey(255 - 90));
  EXPECT_EQ(slow.ui.Image1.pixel(30, 19), grey(255 - 20));  // bin 1700 = 1640 + 2 * 30
  EXPECT_EQ(slow.ui.Image1.pixel(31, 19), clWhite);

  // Two symbols per second: column x is bin 820 + x.
  RxStation fast(2);
  spectrumWith(fast.m(), {{820, 60.0f}, {1139, 50.0f}, {821, 0.5f}});
  drawWaterfallRow(fast.s());
  EXPECT_EQ(fast.ui.Image1.pixel(0, 19), grey(255 - 60));
  EXPECT_EQ(fast.ui.Image1.pixel(319, 19), grey(255 - 50));
  EXPECT_EQ(fast.ui.Image1.pixel(1, 19), clWhite);
}

TEST(Waterfall, MarkersSitOneColumnLeftOfTheirValues) {
  struct Case {
    std::uint32_t centre;
    int low, high, mid;  // expected columns, -1 when not drawn
  };
  const Case cases[] = {{1000, 159, 250, 204},
                        {843, -1, 88, 43},
                        {844, -1, 89, 44},
                        {1100, 262, -1, 307},
                        {600, -1, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.centre);
    RxStation rx(2);
    setCentreFrequency(rx.s(), c.centre);
    rx.m().frameSpectrum.fill(0.0f);
    drawWaterfallRow(rx.s());
    int red = 0, aqua = 0;
    for (int x = 0; x < 320; ++x) {
      const Colour p = rx.ui.Image1.pixel(x, 19);
      if (p == clRed) {
        ++red;
        EXPECT_TRUE(x == c.low || x == c.high) << x;
      } else if (p == clAqua) {
        ++aqua;
        EXPECT_EQ(x, c.mid);
      } else {
        EXPECT_EQ(p, clWhite) << x;
      }
    }
    EXPECT_EQ(red, (c.low >= 0) + (c.high >= 0));
    EXPECT_EQ(aqua, c.mid >= 0 ? 1 : 0);
  }
}

TEST(Waterfall, OverloadRowIsRedAndScrollingMovesRowsUp) {
  RxStation rx(1);
  rx.m().frameSpectrum.fill(0.0f);
  rx.m().overload = true;
  drawWaterfallRow(rx.s());
  EXPECT_FALSE(rx.m().overload);
  for (int x = 0; x < 320; ++x) ASSERT_EQ(rx.ui.Image1.pixel(x, 19), clRed) << x;

  scrollWaterfall(rx.s());
  for (int x = 0; x < 320; ++x) ASSERT_EQ(rx.ui.Image1.pixel(x, 18), clRed) << x;
  drawWaterfallRow(rx.s());  // not overloaded: a normal row with its markers again
  EXPECT_EQ(rx.ui.Image1.pixel(204, 19), clAqua);
  EXPECT_EQ(rx.ui.Image1.pixel(100, 19), clWhite);
  EXPECT_EQ(rx.ui.Image1.pixel(100, 18), clRed);
}

TEST(Waterfall, PointerReadoutAndClickTuning) {
  RxStation rx(2);
  struct Case {
    int x;
    std::uint32_t hz;
  };
  const Case cases[] = {{0, 802}, {160, 957}, {204, 1000}, {319, 1112}, {-10, 793}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(frequencyAtPixel(rx.s(), c.x), c.hz);
    Image1MouseMove(rx.s(), c.x, 5);
    EXPECT_EQ(rx.ui.Label7.caption(), std::to_string(c.hz));
    EXPECT_TRUE(rx.ui.Panel2.visible());
    FormMouseMove(rx.s());
    EXPECT_FALSE(rx.ui.Panel2.visible());
  }
  // A release with any button retunes to the column's frequency; Y is not used.
  const MouseButton buttons[] = {MouseButton::Left, MouseButton::Right, MouseButton::Middle};
  for (MouseButton b : buttons) {
    setCentreFrequency(rx.s(), 1200);
    Image1MouseUp(rx.s(), b, 204, 500);
    EXPECT_EQ(rx.m().centreFrequency, 1000u);
  }
  Image1MouseUp(rx.s(), MouseButton::Left, -10, 3);
  EXPECT_EQ(rx.m().centreFrequency, 793u);
  EXPECT_EQ(rx.m().markerCentreX, (793u - 800u) * 320u / 311u);  // far off: not drawn
}

}  // namespace
}  // namespace qx
