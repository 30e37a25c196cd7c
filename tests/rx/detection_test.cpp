// Symbol detection: the tone spectrum across the band, the pair search's order,
// decoding, printing and the frequency-correction votes.
#include "rx/detection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "core/fft.h"
#include "rx/rx_support.h"

namespace qx {
namespace {

using test::RxStation;

class DetectionAtSpeed : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(BothSpeeds, DetectionAtSpeed, ::testing::Values(1, 2),
                         [](const auto& info) { return "speed" + std::to_string(info.param); });

TEST_P(DetectionAtSpeed, ToneSpectrumCoversTheBandOfTheZeroPaddedSymbol) {
  RxStation rx(GetParam());
  ModemState& m = rx.m();
  // Centre 1000 Hz: elements 1957..2138 of the 4096-point spectrum, bins 978..1068.
  const bool slow = GetParam() == 1;
  EXPECT_EQ(slow ? m.symbolBandLowIndex : m.bandLowIndex, 1957u);
  EXPECT_EQ(slow ? m.symbolBandHighIndex : m.bandHighIndex, 2138u);

  // The whole history holds data, so anything read past the symbol window (instead
  // of the zero padding at two symbols per second) would show.
  std::mt19937 rng(11);
  std::normal_distribution<float> g(0.0f, 4.0f);
  for (float& v : m.timeHistory) v = g(rng);
  const std::uint32_t segment = rx.n() / 128;
  m.syncPosition = 17 * segment;
  detectSymbol(rx.s());

  std::vector<float> z(2 * kSymbolFftSize, 0.0f);
  for (std::uint32_t j = 0; j < rx.n() / 2; ++j)
    z[2 * j] = m.timeHistory[m.syncPosition + j] * m.SymbolWindow[j];
  fft(z.data(), kSymbolFftSize, +1);
  const Canvas& display = rx.ui.Image3;
  for (std::uint32_t entry = 0; entry < 91; ++entry) {
    const std::uint32_t bin = 978 + entry;
    const double re = z[2 * bin], im = z[2 * bin + 1];
    ASSERT_EQ(m.toneSpectrum[entry], static_cast<float>(std::sqrt(re * re + im * im))) << entry;
    // A green line hangs from the top edge down to, not including, its length.
    const int length = static_cast<int>(m.toneSpectrum[entry] * m.toneSpectrumGain);
    if (length >= 2 && length <= 63) {
      EXPECT_EQ(display.pixel(static_cast<int>(entry), length - 1), clGreen) << entry;
    }
    if (length >= 1 && length <= 62) {
      EXPECT_EQ(display.pixel(static_cast<int>(entry), length), clBlack) << entry;
    }
  }
  // 91 entries: columns 91 and beyond stay black inside the frame.
  for (int x = 91; x < 96; ++x)
    for (int y = 1; y < 63; ++y) ASSERT_EQ(display.pixel(x, y), clBlack) << x << "," << y;
}

TEST(PairSearch, FirstMaximumInLoopOrderWins) {
  float ts[kToneSpectrumCapacity] = {};
  EXPECT_FALSE(findTonePair(ts).found);  // no positive sum: no pair

  // Equal largest sums for (2, 5, 3) and (4, 7, 1).
  ts[8 * 2 + 3] = ts[8 * 5 + 3] = 1.0f;
  ts[8 * 4 + 1] = ts[8 * 7 + 1] = 1.0f;
  TonePair p = findTonePair(ts);
  EXPECT_TRUE(p.found);
  EXPECT_EQ(p.lower, 2);
  EXPECT_EQ(p.upper, 5);
  EXPECT_EQ(p.offset, 3);

  // Both tones at the same offset: a stronger pair at different offsets loses to
  // the best same-offset pair. Entries past 87 are never searched.
  float other[kToneSpectrumCapacity] = {};
  other[8 * 0 + 2] = 3.0f;
  other[8 * 5 + 2] = 1.0f;
  other[8 * 6 + 4] = 3.5f;
  other[88] = other[94] = 100.0f;
  p = findTonePair(other);
  EXPECT_EQ(p.lower, 0);
  EXPECT_EQ(p.upper, 5);
  EXPECT_EQ(p.offset, 2);
}

TEST(ActOnPair, DecodesPrintsAndRepeatsTheLastCharacter) {
  RxStation rx(2);
  ModemState& m = rx.m();
  const TonePair none{};
  // Before any match nothing is printed, even with Print on.
  actOnTonePair(rx.s(), none);
  EXPECT_EQ(rx.ui.Memo1.text(), "");

  struct Step {
    TonePair pair;
    const char* text;  // the received text afterwards
  };
  const Step steps[] = {
      {{true, 1, 5, 5}, "A"},       // tones 2 and 6
      {{true, 0, 10, 5}, "AA"},     // tones 1 and 11: no character, the last again
      {none, "AAA"},                // no pair at all: the last again
      {{true, 0, 5, 5}, "AAA "},    // slots 5 and 0: the space of entry (1, 6)
      {{true, 5, 10, 5}, "AAA  "},  // the other idle pair, also a space
      {{true, 9, 10, 5}, "AAA  ="},
  };
  for (const Step& st : steps) {
    actOnTonePair(rx.s(), st.pair);
    EXPECT_EQ(rx.ui.Memo1.text(), st.text);
  }
  EXPECT_EQ(m.afcVotes, 0);  // offset 5 is on frequency: no votes

  // Print off: nothing inserted, but the character and the votes still change.
  m.printOn = false;
  actOnTonePair(rx.s(), {true, 1, 6, 2});  // tones 2 and 7: C, two entries low
  EXPECT_EQ(rx.ui.Memo1.text(), "AAA  =");
  EXPECT_EQ(m.lastCharacter[0], 'C');
  EXPECT_EQ(m.afcVotes, 1);

  // The received text goes to the end whatever the operator has selected, and the
  // selection stays on its characters.
  m.printOn = true;
  rx.ui.Memo1.setSelStart(0);
  rx.ui.Memo1.setSelLength(3);
  actOnTonePair(rx.s(), none);
  EXPECT_EQ(rx.ui.Memo1.text(), "AAA  =C");
  EXPECT_EQ(rx.ui.Memo1.selStart(), 0u);
  EXPECT_EQ(rx.ui.Memo1.selText(), "AAA");
}

TEST(ActOnPair, SixNetVotesStepTheCentreWhenAfcIsOn) {
  struct Case {
    int offset;  // strongest entry within the lower slot; 5 is on frequency
    bool afcOn;
    std::int32_t votesAfterSix;
    std::uint32_t centreAfterSix;
  };
  const Case cases[] = {{3, true, 0, 999},  {7, true, 0, 1001},  {0, true, 0, 999},
                        {5, true, 0, 1000}, {3, false, 6, 1000}, {6, false, -6, 1000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.offset << " afc " << c.afcOn);
    RxStation rx(2);
    rx.m().afcOn = c.afcOn;
    const TonePair pair{true, 3, 8, c.offset};  // lower slot 3: expected entry 29
    for (int hop = 0; hop < 5; ++hop) actOnTonePair(rx.s(), pair);
    EXPECT_EQ(rx.m().centreFrequency, 1000u);  // five votes never step
    actOnTonePair(rx.s(), pair);
    EXPECT_EQ(rx.m().afcVotes, c.votesAfterSix);
    EXPECT_EQ(rx.m().centreFrequency, c.centreAfterSix);
    if (!c.afcOn) {
      actOnTonePair(rx.s(), pair);  // counting goes on
      EXPECT_EQ(std::abs(rx.m().afcVotes), 7);
    }
  }

  // A hop with no pair casts no vote.
  RxStation rx(1);
  rx.m().afcVotes = 5;
  actOnTonePair(rx.s(), TonePair{});
  EXPECT_EQ(rx.m().afcVotes, 5);
  EXPECT_EQ(rx.m().centreFrequency, 1000u);
}

TEST_P(DetectionAtSpeed, SilenceOfExactZerosGivesNoPairAndNoVote) {
  RxStation rx(GetParam());
  std::fill(rx.m().timeHistory.begin(), rx.m().timeHistory.end(), 0.0f);
  rx.m().afcVotes = 3;
  detectSymbol(rx.s());
  EXPECT_EQ(rx.ui.Memo1.text(), "");
  EXPECT_EQ(rx.m().afcVotes, 3);
  rx.m().lastCharacter[0] = 'Z';
  detectSymbol(rx.s());
  EXPECT_EQ(rx.ui.Memo1.text(), "Z");
  EXPECT_EQ(rx.m().afcVotes, 3);
}

}  // namespace
}  // namespace qx
