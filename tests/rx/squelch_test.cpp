// The squelch: its per-hop measure on tone spectra built by hand, the average that
// opens and closes it, and what a closed squelch keeps from the received text and
// the frequency correction.
#include "rx/squelch.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>

#include "rx/rx_support.h"

namespace qx {
namespace {

using test::RxStation;
using Spectrum = std::array<float, kToneSpectrumCapacity>;

Spectrum flat(float v) {
  Spectrum s;
  s.fill(v);
  return s;
}

TEST(SquelchMeasure, WeakerPairToneOverTheMedianOfTheRestInDecibels) {
  const TonePair pair{true, 2, 7, 4};  // entries 20 and 60
  struct Case {
    const char* what;
    Spectrum spectrum;
    TonePair pair;
    float db;
  };
  Case cases[] = {
      {"both tones ten times the floor", flat(1.0f), pair, 20.0f},
      {"the weaker tone counts", flat(1.0f), pair, 20.0f},
      {"a lone carrier", flat(1.0f), pair, 0.0f},
      {"the tones' own spread and a neighbouring symbol are not the floor", flat(1.0f), pair,
       20.0f},
      {"entries past 87 are not searched", flat(1.0f), pair, 20.0f},
      {"a silent rest", flat(0.0f), pair, 60.0f},
      {"no pair", flat(1.0f), TonePair{}, 0.0f},
  };
  cases[0].spectrum[20] = cases[0].spectrum[60] = 10.0f;
  cases[1].spectrum[20] = 1000.0f;
  cases[1].spectrum[60] = 10.0f;
  cases[2].spectrum[20] = 1000.0f;
  {
    // Two entries either side of each tone hold its spread; a third of the rest
    // (a neighbouring symbol's tones, a carrier) is strong, still under half.
    Spectrum& s = cases[3].spectrum;
    for (int e = 0; e < 38; ++e) s[e] = 50.0f;
    for (int d : {-2, -1, 1, 2}) s[20 + d] = s[60 + d] = 9.0f;
    s[20] = s[60] = 10.0f;
  }
  cases[4].spectrum[20] = cases[4].spectrum[60] = 10.0f;
  for (std::size_t e = 88; e < kToneSpectrumCapacity; ++e) cases[4].spectrum[e] = 1e6f;
  cases[5].spectrum[20] = cases[5].spectrum[60] = 10.0f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_NEAR(squelchMeasure(c.spectrum.data(), c.pair), c.db, 1e-4f);
  }
}

// Puts a tone spectrum whose pair stands `db` above a floor of 1 into the station
// and lets the squelch note it, as a hop does.
bool hopAt(RxStation& rx, float db) {
  Spectrum s = flat(1.0f);
  s[20] = s[60] = std::pow(10.0f, db / 20.0f);
  rx.m().toneSpectrum = s;
  return updateSquelch(rx.s(), TonePair{true, 2, 7, 4});
}

TEST(SquelchAverage, OpensAtTheLevelAndClosesThreeDecibelsBelowIt) {
  RxStation rx(2);
  setSquelch(rx.s(), true, 12.0f);
  struct Step {
    float db;
    float average;  // over the last four hops, the first ones counting 0
    bool open;
  };
  const Step steps[] = {
      {20, 5, false}, {20, 10, false},  {20, 15, true},   {20, 20, true},
      {0, 15, true},  {0, 10, true},  // within 3 dB of the level: held open
      {0, 5, false},  {12, 3, false},   {12, 6, false},   {12, 9, false},
      {12, 12, true}, {6, 10.5f, true}, {0, 7.5f, false}, {40, 14.5f, true},
  };

  for (const Step& st : steps) {
    SCOPED_TRACE(::testing::Message() << st.db << " dB");
    EXPECT_EQ(hopAt(rx, st.db), st.open);
    EXPECT_NEAR(rx.m().squelchAverage, st.average, 1e-4f);
  }
  // Off, every hop acts on its pair, while the measure keeps being noted so that
  // turning the squelch on acts at once.
  setSquelch(rx.s(), false, 12.0f);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(hopAt(rx, 0));
  EXPECT_FALSE(rx.m().squelchOpen);
  setSquelch(rx.s(), true, 12.0f);
  EXPECT_FALSE(hopAt(rx, 0));
}

TEST(SquelchInDetection, ClosedItPrintsNothingAndHoldsTheCorrection) {
  struct Case {
    bool on;
    float level;
    bool acts;  // prints and counts votes
  };
  // Noise measures a few dB: level 0 keeps the squelch open, 30 closed.
  const Case cases[] = {{false, 30, true}, {true, 0, true}, {true, 30, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "on " << c.on << " level " << c.level);
    RxStation rx(2);
    setSquelch(rx.s(), c.on, c.level);
    rx.m().lastCharacter[0] = 'Q';
    std::mt19937 rng(5);
    std::normal_distribution<float> g(0.0f, 10.0f);
    int votesMoved = 0;
    for (int hop = 0; hop < 60; ++hop) {
      for (float& v : rx.m().timeHistory) v = g(rng);
      const std::int32_t before = rx.m().afcVotes;
      detectSymbol(rx.s());
      votesMoved += rx.m().afcVotes != before;
    }
    if (c.acts) {
      EXPECT_EQ(rx.ui.Memo1.text().size(), 60u);
      EXPECT_GT(votesMoved, 20);
      EXPECT_NE(rx.m().centreFrequency, 1000u);  // noise pulls it down a few hertz
    } else {
      EXPECT_EQ(rx.ui.Memo1.text(), "");
      EXPECT_EQ(votesMoved, 0);
      EXPECT_EQ(rx.m().centreFrequency, 1000u);
      EXPECT_EQ(rx.m().lastCharacter[0], 'Q');
    }
  }
}

}  // namespace
}  // namespace qx
