// Symbol synthesis: the on-air pulse of each symbol, two equal sine tones of the
// symbol's pair shaped by PulseWindow, as 16-bit samples at 8000 per second.
// In: the centre frequency, the frame length N and PulseWindow of ModemState.
// Out: transmit rows (rendered lazily, flagged in rowGenerated) and the 45 test
// rows at 900 Hz. Called by the transmit refill (a row on its first use after a
// retune) and resetModem (idle and test rows).
#include "tx/symbol_bank.h"

#include <cmath>

#include "core/alphabet.h"

namespace qx {

namespace {

constexpr double kTwoPi = 6.2831852;        // the modem's 2 pi
constexpr double kSamplePeriod = 0.000125;  // one over 8000 samples per second
constexpr double kFullScale = 30000;        // peak of all transmitted audio
constexpr float kTestCentre = 900.0f;       // test rows sit on 900 Hz whatever the tuning

// Renders pair entry `entry` around `centre` hertz into the first N samples of `row`.
void renderPair(const ModemState& m, int entry, float centre, std::int16_t* row) {
  const float offsetA = kToneOffsets[kSymbolPairs[entry][0]];
  const float offsetB = kToneOffsets[kSymbolPairs[entry][1]];
  const auto w1 =
      static_cast<float>((static_cast<double>(centre) + offsetA) * kTwoPi * kSamplePeriod);
  const auto w2 =
      static_cast<float>((static_cast<double>(centre) + offsetB) * kTwoPi * kSamplePeriod);
  const std::uint32_t n = m.frameLength;
  for (std::uint32_t i = 0; i < n; ++i) {
    const auto h = static_cast<float>(0.5 * std::sin(i * static_cast<double>(w1)));
    auto s = static_cast<float>(0.5 * std::sin(i * static_cast<double>(w2)) + h);
    s = s * m.PulseWindow[i];
    // Truncation toward zero, also for negative samples.
    row[i] = static_cast<std::int16_t>(static_cast<double>(s) * kFullScale);
  }
}

}  // namespace

void synthesiseSymbol(Station& s, int row) {
  // Entry 54 is the table's terminator: no character maps to it.
  if (row < 0 || row >= static_cast<int>(kTransmitRows) - 1) return;
  renderPair(s.modem, row, static_cast<float>(s.modem.centreFrequency), s.bank.transmitRows[row]);
  s.bank.rowGenerated[row] = true;
}

void buildTestBank(Station& s) {
  for (int r = 0; r < static_cast<int>(kTestRows); ++r) {
    renderPair(s.modem, r, kTestCentre, s.bank.testRows[r]);
  }
}

}  // namespace qx
