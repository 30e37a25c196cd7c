// End to end in seeded white noise: the alphabet twice over at a few signal-to-
// noise ratios (in a 2500 Hz bandwidth), with a lower bound on the characters that
// must decode (lost sensitivity) and, where decoding is hopeless, an upper bound
// (a decoder "reading" noise, or a harness leaking the clean signal).
#include <gtest/gtest.h>

#include "e2e/decode_support.h"
#include "wav/wav_decode.h"

namespace qx {
namespace {

struct NoiseCase {
  int speed;
  double snrDb;
  double atLeast;  // fraction of symbols decoded correctly
  double atMost;
};

class DecodeInNoise : public ::testing::TestWithParam<NoiseCase> {};

// Measured here with seeds 1 and 2: one symbol per second decodes everything at
// -12 dB and about 85 % at -18 dB; two per second is about 3 dB less sensitive.
// Below -25 dB only chance agreement remains (a few per cent, mostly spaces).
INSTANTIATE_TEST_SUITE_P(
    Ratios, DecodeInNoise,
    ::testing::Values(NoiseCase{1, -10, 0.99, 1.0}, NoiseCase{1, -18, 0.70, 1.0},
                      NoiseCase{1, -30, 0.0, 0.15}, NoiseCase{2, -10, 0.97, 1.0},
                      NoiseCase{2, -16, 0.70, 1.0}, NoiseCase{2, -30, 0.0, 0.15}),
    [](const auto& info) {
      const double snr = info.param.snrDb;
      return "speed" + std::to_string(info.param.speed) + (snr < 0 ? "_minus" : "_plus") +
             std::to_string(static_cast<int>(snr < 0 ? -snr : snr)) + "dB";
    });

TEST_P(DecodeInNoise, DecodesWithinBounds) {
  const NoiseCase c = GetParam();
  const test::Transmission t =
      test::renderTransmission(c.speed, 1000, test::kAlphabet + test::kAlphabet, 8, 2);
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    DecodeOptions o;
    o.speed = c.speed;
    const DecodeResult r = decodeRecording(test::addNoise(t.audio, c.snrDb, seed), o);
    // One character per hop at most, whatever the noise.
    EXPECT_EQ(r.hopCount, t.symbols.size());
    ASSERT_LE(r.text.size(), r.hopCount);
    // Printing is one hop late: the last character received belongs to the
    // second-last symbol sent. Compared from the end over the text after the lead-in.
    std::size_t right = 0, compared = 0;
    for (std::size_t k = 0; k + 9 < t.symbols.size() && k < r.text.size(); ++k) {
      ++compared;
      right += r.text[r.text.size() - 1 - k] == t.symbols[t.symbols.size() - 2 - k];
    }
    const double fraction = static_cast<double>(right) / static_cast<double>(compared);
    EXPECT_GE(fraction, c.atLeast) << "received [" << r.text << "]";
    EXPECT_LE(fraction, c.atMost) << "received [" << r.text << "]";
  }
}

}  // namespace
}  // namespace qx
