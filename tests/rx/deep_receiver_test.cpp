// The deep receiver's pieces against direct computation (the baseband's gain, the
// matched filter against a plain correlation, the pair metric against a brute-force
// likelihood, the timing estimate against a known start error), and acquisition on
// a table of tuning errors and symbol starts.
#include "rx/deep/deep_receiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "core/alphabet.h"
#include "core/modem.h"
#include "rx/deep/baseband.h"
#include "rx/deep/tone_filters.h"

namespace qx::deep {
namespace {

constexpr double kPi = 3.14159265358979323846;
using Complex = std::complex<double>;

Complex toComplex(Cf c) {
  return {c.re, c.im};
}

// The on-air signal as the transmitter renders it: per character two tones of
// amplitude 15000 under the pulse envelope, both starting at phase 0, tone 6 at
// toneSixHz; `lead` samples of silence first; white noise of standard deviation
// noiseSd (none when 0).
std::vector<std::int16_t> signalOf(const std::string& text, std::uint32_t n, double toneSixHz,
                                   std::uint32_t lead, double noiseSd = 0, unsigned seed = 1) {
  std::vector<float> pulse(n);
  buildPulseWindow(n, pulse.data());
  std::vector<double> x(lead + (text.size() + 2) * n, 0.0);
  for (std::size_t c = 0; c < text.size(); ++c) {
    const std::uint32_t code = symbolCodeOf(text[c]);
    const double fa = toneSixHz + (kSymbolPairs[code - 1][0] - 6) * kToneSpacingHz;
    const double fb = toneSixHz + (kSymbolPairs[code - 1][1] - 6) * kToneSpacingHz;
    for (std::uint32_t i = 0; i < n; ++i)
      x[lead + c * n + i] = 15000.0 * pulse[i] *
                            (std::sin(2 * kPi * fa * i / 8000) + std::sin(2 * kPi * fb * i / 8000));
  }
  std::mt19937 rng(seed);
  std::normal_distribution<double> noise(0, 1);
  std::vector<std::int16_t> out(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double v = x[i] + (noiseSd > 0 ? noiseSd * noise(rng) : 0);
    out[i] = static_cast<std::int16_t>(std::clamp(v, -32767.0, 32767.0));
  }
  return out;
}

// The baseband's magnitude for a steady tone at hz, the receiver at centreHz, once
// the filter has filled.
double basebandMagnitude(double centreHz, double hz) {
  Baseband b;
  tuneBaseband(b, centreHz);
  std::vector<std::int16_t> x(4 * 4096);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<std::int16_t>(std::lround(10000 * std::cos(2 * kPi * hz * i / 8000)));
  Cf out[128];
  for (std::uint32_t hop = 0; hop < 3; ++hop)
    basebandHop(b, 4096, x.data(), 4 * 4096, 4096 * hop, out);
  double sum = 0;
  for (const Cf& v : out) sum += std::abs(toComplex(v));
  return sum / 128;
}

TEST(DeepBaseband, SameGainAtEveryCentreAndNothingFromOutside) {
  // Tones of amplitude 10000 at the eleven tones' outer places and a tuning error
  // of up to 12 Hz, at centres across the band (1550 and 1600 Hz included, where
  // the classic receiver's five-sample average has its null). Below a centre of
  // about 100 Hz a tone's mirror through 0 Hz falls inside the filter as well.
  for (double centre : {100.0, 700.0, 1000.0, 1550.0, 1600.0, 1900.0, 1956.0}) {
    SCOPED_TRACE(centre);
    for (double off : {-51.0, -39.0625, 0.0, 23.4375, 51.0}) {
      if (centre + off <= 0) continue;
      EXPECT_NEAR(basebandMagnitude(centre, centre + off), 10000.0 / 32768, 0.01 * 10000 / 32768)
          << off;
    }
    // 150 Hz or more from the centre: more than 50 dB down.
    for (double off : {-300.0, -150.0, 150.0, 260.0}) {
      if (centre + off <= 20 || centre + off >= 3980) continue;
      EXPECT_LT(basebandMagnitude(centre, centre + off), 10000.0 / 32768 * 3.2e-3) << off;
    }
  }
}

TEST(DeepMatchedFilter, EqualsAPlainCorrelation) {
  std::mt19937 rng(7);
  std::normal_distribution<float> g(0, 1);
  struct Case {
    std::uint32_t length;
    int parts;
    double offsetHz, fraction;
  };
  for (const Case c : {Case{128, 1, 0, 0}, Case{128, 2, -3.7, 0.25}, Case{256, 2, 9.1, 0.9},
                       Case{256, 4, -12.3, 0.5}}) {
    SCOPED_TRACE(c.length);
    std::vector<Cf> y(c.length);
    std::vector<float> pulse(c.length);
    for (std::uint32_t i = 0; i < c.length; ++i) {
      y[i] = {g(rng), g(rng)};
      pulse[i] = static_cast<float>(0.5 - 0.5 * std::cos(kPi * (i + 0.5) / c.length));
    }
    ToneOutputs z;
    matchedFilters(y.data(), pulse.data(), c.length, c.parts, c.offsetHz, c.fraction, z);
    const std::uint32_t part = c.length / c.parts;
    for (int k = 0; k < kTones; ++k) {
      const double nu = (k - 5) * kToneSpacingHz + c.offsetHz;
      for (int q = 0; q < c.parts; ++q) {
        Complex direct = 0;
        for (std::uint32_t i = q * part; i < (q + 1) * part; ++i)
          direct += toComplex(y[i]) * static_cast<double>(pulse[i]) *
                    std::polar(1.0, -2 * kPi * nu * i / kBasebandRate);
        direct *= std::polar(1.0, 2 * kPi * nu * c.fraction / kBasebandRate);
        EXPECT_NEAR(z.z[k][q].re, direct.real(), 1e-3 * (1 + std::abs(direct)));
        EXPECT_NEAR(z.z[k][q].im, direct.imag(), 1e-3 * (1 + std::abs(direct)));
      }
    }
  }
}

TEST(DeepPairDecision, MatchesABruteForceLikelihood) {
  // One part: the likelihood of pair (a, b) with an unknown common phase is the
  // average over the phase of exp(2 A Re(e^-jphi (z_a + z_b)) / sigma^2); taken by
  // brute force over 720 phases, its best pair is the pair with the largest
  // |z_a + z_b|. Symbols of a known pair in noise, many draws.
  std::mt19937 rng(11);
  std::normal_distribution<double> g(0, 1);
  const double amplitude = 2.0, sigma = 1.0;
  int agreed = 0, rightByMetric = 0;
  constexpr int kDraws = 300;
  for (int draw = 0; draw < kDraws; ++draw) {
    const int entry = draw % kValidPairs;
    const int a = kSymbolPairs[entry][0] - 1, b = kSymbolPairs[entry][1] - 1;
    const double phase = 2 * kPi * (draw * 0.37 - std::floor(draw * 0.37));
    ToneOutputs z;
    z.parts = 1;
    for (int k = 0; k < kTones; ++k) {
      Complex v(g(rng) * sigma / std::sqrt(2.0), g(rng) * sigma / std::sqrt(2.0));
      if (k == a || k == b) v += std::polar(amplitude, phase);
      z.z[k][0] = {static_cast<float>(v.real()), static_cast<float>(v.imag())};
    }
    int bestEntry = -1;
    double bestLikelihood = -1;
    for (int e = 0; e < kValidPairs; ++e) {
      const Complex s =
          toComplex(z.z[kSymbolPairs[e][0] - 1][0]) + toComplex(z.z[kSymbolPairs[e][1] - 1][0]);
      double likelihood = 0;
      for (int p = 0; p < 720; ++p)
        likelihood += std::exp(2 * amplitude * (std::polar(1.0, -2 * kPi * p / 720) * s).real() /
                               (sigma * sigma));
      if (likelihood > bestLikelihood) {
        bestLikelihood = likelihood;
        bestEntry = e;
      }
    }
    const PairDecision d = decidePair(z);
    agreed += d.entry == bestEntry;
    rightByMetric += d.entry == entry;
    EXPECT_EQ(d.lower, kSymbolPairs[d.entry][0] - 1);
    EXPECT_EQ(d.upper, kSymbolPairs[d.entry][1] - 1);
  }
  EXPECT_EQ(agreed, kDraws);
  EXPECT_GT(rightByMetric, kDraws / 2);  // the draws are hard enough to matter, not hopeless
}

TEST(DeepPairMetric, PartsAddAsTheirWeightsSay) {
  std::mt19937 rng(5);
  std::normal_distribution<float> g(0, 1);
  ToneOutputs z;
  z.parts = 2;
  for (int k = 0; k < kTones; ++k)
    for (int q = 0; q < 2; ++q) z.z[k][q] = {g(rng), g(rng)};
  const Complex z1 = toComplex(z.z[2][0]) + toComplex(z.z[7][0]);
  const Complex z2 = toComplex(z.z[2][1]) + toComplex(z.z[7][1]);
  z.coherence = 0;
  EXPECT_NEAR(pairMetric(z, 2, 7), std::norm(z1) + std::norm(z2), 1e-4);
  z.coherence = 1;
  EXPECT_NEAR(pairMetric(z, 2, 7), std::norm(z1 + z2), 1e-4);
  z.coherence = 0.5;
  EXPECT_NEAR(pairMetric(z, 2, 7), std::norm(z1) + std::norm(z2) + (z1 * std::conj(z2)).real(),
              1e-4);
  // Pair coherence 0: the tones' energies alone.
  z.coherence = 0;
  z.pairCoherence = 0;
  double tones = 0;
  for (int q = 0; q < 2; ++q)
    tones += std::norm(toComplex(z.z[2][q])) + std::norm(toComplex(z.z[7][q]));
  EXPECT_NEAR(pairMetric(z, 2, 7), tones, 1e-4);
}

TEST(DeepTiming, FindsAKnownStartError) {
  // Products of pairs of many spans, turned as a start error of e turns them.
  for (double e : {-2.6, -0.4, 0.0, 1.3, 3.1}) {
    TimingNote notes[24];
    for (int i = 0; i < 24; ++i) {
      notes[i].span = 1 + i % 9;
      notes[i].phase = 10.0;
      notes[i].product = {static_cast<float>(std::cos(-kPi / 16 * notes[i].span * e)),
                          static_cast<float>(std::sin(-kPi / 16 * notes[i].span * e))};
    }
    EXPECT_NEAR(estimateTiming(notes, 24, 10.0, 0.0, 4.0), e, 0.05) << e;
    // Measured at other starts: the correction is to where the start now is.
    for (TimingNote& note : notes) note.phase = 9.0;
    EXPECT_NEAR(estimateTiming(notes, 24, 10.0, 0.0, 4.0), e - 1.0, 0.05) << e;
  }
}

// The deep receiver over a signal: the characters it printed, and its last tuning
// error and symbol start.
struct Heard {
  std::string text;
  double offsetHz = 0;
  double startInHop = 0;
  bool settled = false;
};
Heard hear(std::uint32_t n, const std::vector<std::int16_t>& x) {
  DeepReceiver r;
  startDeep(r, n, 1000);
  Heard heard;
  for (std::size_t h = 0; h + n <= x.size(); h += n) {
    const DeepHopResult res = deepHop(r, x.data() + h, n, 0);
    for (int i = 0; i < res.symbols; ++i) heard.text += res.symbol[i].character;
    if (res.symbols > 0) heard.startInHop = res.startInHop;
    heard.offsetHz = res.offsetHz;
    heard.settled = res.settled;
  }
  return heard;
}

TEST(DeepAcquisition, LocksOnATableOfTuningErrorsAndStarts) {
  // A call a few idle symbols before its text, as the transmitter sends it, tuned
  // up to 11 Hz off and starting anywhere in a period, in noise of about -10 dB
  // in 2500 Hz.
  const std::string text = "  CQ CQ DE Q7KVL Q7KVL PSE K. TNX FER CALL, UR RST 559.";
  struct Case {
    std::uint32_t n;
    double errorHz;
    std::uint32_t lead;
  };
  for (const Case c :
       {Case{4096, 0, 0}, Case{4096, -9, 1000}, Case{4096, 7, 2048}, Case{4096, 3.9, 4000},
        Case{4096, -4.2, 3100}, Case{4096, 11, 700}, Case{8192, 0, 5000}, Case{8192, 5, 123},
        Case{8192, -9, 8000}, Case{8192, 7.8, 2600}}) {
    SCOPED_TRACE(::testing::Message() << c.n << " " << c.errorHz << " Hz, lead " << c.lead);
    // Idle symbols (spaces of either pair) lead the text.
    std::string sent;
    for (int i = 0; i < 6; ++i) sent += ' ';
    sent += text;
    const std::vector<std::int16_t> x = signalOf(sent, c.n, 1000 + c.errorHz, c.lead, 1500);
    const Heard heard = hear(c.n, x);
    EXPECT_TRUE(heard.settled);
    EXPECT_NEAR(heard.offsetHz, c.errorHz, 0.3);
    const double start = std::fmod(c.lead, c.n);
    double apart = std::fabs(heard.startInHop - start);
    apart = std::min(apart, c.n - apart);
    EXPECT_LT(apart, 48.0) << heard.startInHop;
    EXPECT_NE(heard.text.find(text.substr(2)), std::string::npos) << "[" << heard.text << "]";
  }
}

TEST(DeepAcquisition, HoldsItsTextUntilItSettlesThenPrintsItAll) {
  // At the start the receiver holds the symbols while its lock settles, then
  // prints all of them at once: nothing is lost, and once settled each symbol
  // prints in the hop that completes it.
  const std::uint32_t n = 4096;
  const std::string sent = "      ABCDEFGHIJKLMNOPQRSTUVWXYZ 1234567890";
  const std::vector<std::int16_t> x = signalOf(sent, n, 1003.3, 1500, 800);
  DeepReceiver r;
  startDeep(r, n, 1000);
  std::string text;
  int firstPrint = -1, hop = 0, latePrints = 0;
  for (std::size_t h = 0; h + n <= x.size(); h += n, ++hop) {
    const DeepHopResult res = deepHop(r, x.data() + h, n, 0);
    if (res.symbols > 0 && firstPrint < 0) {
      firstPrint = hop;
      EXPECT_GT(res.symbols, 1);  // the held symbols together
    } else if (firstPrint >= 0) {
      latePrints += res.symbols != 1;
    }
    for (int i = 0; i < res.symbols; ++i) text += res.symbol[i].character;
  }
  EXPECT_GT(firstPrint, 2);
  EXPECT_EQ(latePrints, 0);
  EXPECT_NE(text.find(sent.substr(6)), std::string::npos) << "[" << text << "]";
}

TEST(DeepAcquisition, AReceiverStartedOnACallOnlyTracksIt) {
  // Started where a finder put the call (0.8 Hz out), searching +-2 Hz: it copies
  // the call, at both speeds, and a neighbour 40 Hz up is no concern of its own.
  for (std::uint32_t n : {4096u, 8192u}) {
    SCOPED_TRACE(n);
    const std::string sent = "      CQ CQ DE Q7KVL Q7KVL PSE K. TNX FER CALL, UR RST 559.";
    const std::vector<std::int16_t> call = signalOf(sent, n, 1000.8, 900, 1500, 2);
    const std::vector<std::int16_t> other =
        signalOf("  RRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRRR", n, 1078, 300, 0, 3);
    std::vector<std::int16_t> x(call.size());
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<std::int16_t>(call[i] / 2 + (i < other.size() ? other[i] / 2 : 0));
    DeepReceiver r;
    startDeepTracking(r, n, 1000, 8);
    std::string text;
    double offset = 0;
    for (std::size_t h = 0; h + n <= x.size(); h += n) {
      const DeepHopResult res = deepHop(r, x.data() + h, n, 0);
      for (int i = 0; i < res.symbols; ++i) text += res.symbol[i].character;
      offset = res.offsetHz;
    }
    EXPECT_NEAR(offset, 0.8, 0.2);
    EXPECT_NE(text.find(sent.substr(6)), std::string::npos) << "[" << text << "]";
  }
}

}  // namespace
}  // namespace qx::deep
