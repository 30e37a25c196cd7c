// Symbol synthesis: rows checked sample for sample against the pulse built from
// the on-air tone steps (w1 0.75471854 and w2 0.78539813 rad/sample for the idle
// symbol at 1000 Hz), truncation toward zero, rows rendered only over the first N
// samples, lazy rendering flags, and the test rows at 900 Hz.
#include "tx/symbol_bank.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "core/alphabet.h"
#include "core/modem.h"
#include "core/station.h"
#include "platform/virtual/virtual_form.h"

namespace qx {
namespace {

struct Bench {
  VirtualForm ui;
  std::unique_ptr<Station> s = std::make_unique<Station>(ui.form(nullptr, nullptr, nullptr));
  explicit Bench(int speedItem) {
    ui.RadioGroup3.setItemIndex(speedItem);
    s->modem.firstRun = true;
    resetModem(*s);
  }
};

// The pulse from given tone steps: each tone at amplitude one half, the sum
// rounded to float, shaped by the pulse window, scaled to 30000 and truncated.
struct Expected {
  std::int16_t sample;
  double scaled;  // before truncation
};
Expected pulseSample(const ModemState& m, std::uint32_t i, float w1, float w2) {
  const float h = static_cast<float>(0.5 * std::sin(i * static_cast<double>(w1)));
  float s = static_cast<float>(0.5 * std::sin(i * static_cast<double>(w2)) + h);
  s = s * m.PulseWindow[i];
  const double scaled = static_cast<double>(s) * 30000.0;
  return {static_cast<std::int16_t>(std::trunc(scaled)), scaled};
}

TEST(SymbolSynthesis, IdleRowAtThousandHertzSampleForSample) {
  for (int item : {0, 1}) {
    Bench b(item);
    const ModemState& m = b.s->modem;
    const std::int16_t* row = b.s->bank.transmitRows[0];  // tones 1 and 6
    int truncatedUp = 0;  // negative samples that floor would have pushed down
    for (std::uint32_t i = 0; i < m.frameLength; ++i) {
      const Expected e = pulseSample(m, i, 0.75471854f, 0.78539813f);
      ASSERT_EQ(row[i], e.sample) << "N " << m.frameLength << " i " << i;
      if (e.scaled < 0 && e.scaled != std::floor(e.scaled)) ++truncatedUp;
    }
    EXPECT_GT(truncatedUp, 1000);
    // The tones' amplitudes of one half each reach, but never pass, full scale.
    int peak = 0;
    for (std::uint32_t i = 0; i < m.frameLength; ++i) peak = std::max(peak, std::abs(int{row[i]}));
    EXPECT_LE(peak, 30000);
    EXPECT_GT(peak, 29900);
  }
}

TEST(SymbolSynthesis, SampleZeroOfEveryRowIsSilent) {
  Bench b(1);
  for (int r = 0; r < 54; ++r) synthesiseSymbol(*b.s, r);
  for (int r = 0; r < 54; ++r) EXPECT_EQ(b.s->bank.transmitRows[r][0], 0) << r;
  for (int r = 0; r < 45; ++r) EXPECT_EQ(b.s->bank.testRows[r][0], 0) << r;
}

TEST(SymbolSynthesis, RendersOnlyTheFirstNSamplesAndFlagsTheRow) {
  Bench b(1);
  Station& s = *b.s;
  std::fill(std::begin(s.bank.transmitRows[2]), std::end(s.bank.transmitRows[2]), std::int16_t{7});
  s.bank.rowGenerated[2] = false;
  synthesiseSymbol(s, 2);  // 'A', tones 2 and 6
  EXPECT_TRUE(s.bank.rowGenerated[2]);
  for (std::uint32_t i = 4096; i < kMaxFrame; ++i) ASSERT_EQ(s.bank.transmitRows[2][i], 7) << i;
  EXPECT_NE(s.bank.transmitRows[2][4095], 7);
  // The terminator entry has no tones and is never rendered.
  s.bank.transmitRows[54][1] = 123;
  synthesiseSymbol(s, 54);
  EXPECT_FALSE(s.bank.rowGenerated[54]);
  EXPECT_EQ(s.bank.transmitRows[54][1], 123);
}

TEST(SymbolSynthesis, EveryRowCarriesItsPairsTones) {
  // Each row is the pair's two tones at the centre, whatever the centre.
  Bench b(0);
  Station& s = *b.s;
  setCentreFrequency(s, 1234);
  for (int r : {2, 6, 28, 53}) {
    synthesiseSymbol(s, r);
    const float w1 =
        static_cast<float>((1234.0 + kToneOffsets[kSymbolPairs[r][0]]) * 6.2831852 * 0.000125);
    const float w2 =
        static_cast<float>((1234.0 + kToneOffsets[kSymbolPairs[r][1]]) * 6.2831852 * 0.000125);
    for (std::uint32_t i = 0; i < 8192; ++i) {
      ASSERT_EQ(s.bank.transmitRows[r][i], pulseSample(s.modem, i, w1, w2).sample) << r << " " << i;
    }
  }
}

TEST(SymbolSynthesis, TestRowsAreTheTransmitRowsAtNineHundredHertz) {
  for (int item : {0, 1}) {
    Bench b(item);
    Station& s = *b.s;
    setCentreFrequency(s, 900);
    const std::uint32_t n = s.modem.frameLength;
    for (int r = 0; r < 45; ++r) {
      synthesiseSymbol(s, r);
      ASSERT_TRUE(std::equal(s.bank.testRows[r], s.bank.testRows[r] + n, s.bank.transmitRows[r]))
          << "N " << n << " row " << r;
    }
  }
}

}  // namespace
}  // namespace qx
