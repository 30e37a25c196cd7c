// The deep receiver's symbol measures (see tone_filters.h). Nothing is allocated
// here; every function works on its arguments alone.
#include "rx/deep/tone_filters.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "core/alphabet.h"
#include "core/fft.h"

namespace qx::deep {

namespace {

constexpr double kPi = 3.14159265358979323846;

struct SpacingTable {
  std::array<Cf, kSpacingPeriod> turn{};  // exp(-j 2 pi i / 32)
  SpacingTable() {
    for (std::uint32_t i = 0; i < kSpacingPeriod; ++i) {
      const double a = -2 * kPi * i / kSpacingPeriod;
      turn[i] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
    }
  }
};
const SpacingTable kSpacing;

}  // namespace

void matchedFilters(const Cf* y, const float* pulse, std::uint32_t length, int parts,
                    double offsetHz, double fraction, ToneOutputs& out) {
  out.parts = parts;
  const std::uint32_t partLength = length / static_cast<std::uint32_t>(parts);
  // The offset is taken out first, sample by sample, so the tones sit on the
  // table's frequencies; each product is weighted by the pulse.
  std::array<Cf, kMaxSymbol> v;
  // The offset's turn by a rotation kept in double precision (a few hundred
  // steps lose nothing a float would keep).
  const std::complex<double> step = std::polar(1.0, -2 * kPi * offsetHz / kBasebandRate);
  std::complex<double> turn = 1;
  for (std::uint32_t n = 0; n < length; ++n) {
    const float c = static_cast<float>(turn.real()), s = static_cast<float>(turn.imag());
    const float p = pulse[n];
    v[n] = {(y[n].re * c - y[n].im * s) * p, (y[n].re * s + y[n].im * c) * p};
    turn *= step;
  }
  for (int k = 0; k < kTones; ++k) {
    // Tone slot k turns by (k - 5) / 32 of a cycle per sample.
    const std::uint32_t turnStep = static_cast<std::uint32_t>(k - 5 + kSpacingPeriod);
    // The phase the tone had at the true start, fraction samples after the first:
    // the sum is referred back to it.
    const double back = 2 * kPi * ((k - 5) * kToneSpacingHz + offsetHz) * fraction / kBasebandRate;
    const float bc = static_cast<float>(std::cos(back)), bs = static_cast<float>(std::sin(back));
    for (int q = 0; q < parts; ++q) {
      float re = 0, im = 0;
      const std::uint32_t from = static_cast<std::uint32_t>(q) * partLength;
      for (std::uint32_t n = from; n < from + partLength; ++n) {
        const Cf t = kSpacing.turn[(turnStep * n) % kSpacingPeriod];
        re += v[n].re * t.re - v[n].im * t.im;
        im += v[n].re * t.im + v[n].im * t.re;
      }
      out.z[k][q] = {re * bc - im * bs, re * bs + im * bc};
    }
  }
}

float partMetric(const ToneOutputs& z, int lower, int upper, int part) {
  const Cf a = z.z[lower][part], b = z.z[upper][part];
  return a.re * a.re + a.im * a.im + b.re * b.re + b.im * b.im +
         2 * z.pairCoherence * (a.re * b.re + a.im * b.im);
}

float pairMetric(const ToneOutputs& z, int lower, int upper) {
  Cf sums[kMaxParts];
  float sum = 0;
  for (int q = 0; q < z.parts; ++q) {
    const Cf a = z.z[lower][q], b = z.z[upper][q];
    sums[q] = {a.re + b.re, a.im + b.im};
    sum += partMetric(z, lower, upper, q);
  }
  if (z.coherence != 0) {
    float cross = 0;
    for (int q = 0; q < z.parts; ++q)
      for (int p = q + 1; p < z.parts; ++p)
        cross += sums[q].re * sums[p].re + sums[q].im * sums[p].im;
    sum += 2 * z.coherence * cross;
  }
  return sum;
}

float partsBest(const ToneOutputs& z) {
  float sum = 0;
  for (int q = 0; q < z.parts; ++q) {
    float best = 0;
    for (int e = 0; e < kValidPairs; ++e)
      best = std::max(best, partMetric(z, kSymbolPairs[e][0] - 1, kSymbolPairs[e][1] - 1, q));
    sum += best;
  }
  return sum;
}

PairDecision decidePair(const ToneOutputs& z) {
  PairDecision d;
  std::array<float, kValidPairs>& metric = d.metrics;
  d.metric = -1;
  for (int e = 0; e < kValidPairs; ++e) {
    metric[e] = pairMetric(z, kSymbolPairs[e][0] - 1, kSymbolPairs[e][1] - 1);
    if (metric[e] > d.metric) {
      d.metric = metric[e];
      d.entry = e;
    }
  }
  d.lower = kSymbolPairs[d.entry][0] - 1;
  d.upper = kSymbolPairs[d.entry][1] - 1;
  // The median of the pairs sharing no tone with the chosen one: what noise alone
  // gives a pair, however strong the signal.
  std::array<float, kValidPairs> rest;
  int count = 0;
  for (int e = 0; e < kValidPairs; ++e) {
    const int a = kSymbolPairs[e][0] - 1, b = kSymbolPairs[e][1] - 1;
    if (a != d.lower && a != d.upper && b != d.lower && b != d.upper) rest[count++] = metric[e];
  }
  auto middle = rest.begin() + count / 2;
  std::nth_element(rest.begin(), middle, rest.begin() + count);
  constexpr float kCeiling = 60.0f;
  if (!(*middle > 0.0f)) {
    d.measureDb = d.metric > 0.0f ? kCeiling : 0.0f;
  } else {
    d.measureDb = std::clamp(10.0f * std::log10(d.metric / *middle), 0.0f, kCeiling);
  }
  return d;
}

void combSpectrum(const Cf* y, const float* pulse, std::uint32_t length, float* scratch,
                  float* power) {
  for (std::uint32_t n = 0; n < length; ++n) {
    scratch[2 * n] = y[n].re * pulse[n];
    scratch[2 * n + 1] = y[n].im * pulse[n];
  }
  std::fill(scratch + 2 * length, scratch + 2 * kCombPoints, 0.0f);
  fft(scratch, kCombPoints, -1, FftUse{.read = {kFftAllValues, {}}, .nonzero = {0, length}});
  for (std::uint32_t b = 0; b < kCombPoints; ++b)
    power[b] = scratch[2 * b] * scratch[2 * b] + scratch[2 * b + 1] * scratch[2 * b + 1];
}

float combAt(const float* power, int d) {
  float sum = 0;
  for (int k = -5; k <= 5; ++k)
    sum += power[static_cast<std::uint32_t>(d + static_cast<int>(kBinsPerTone) * k) &
                 (kCombPoints - 1)];
  return sum;
}

double parabolicPeak(double a, double b, double c) {
  const double denominator = a - 2 * b + c;
  if (!(denominator < 0)) return 0;
  return std::clamp(0.5 * (a - c) / denominator, -0.5, 0.5);
}

double estimateTiming(const TimingNote* notes, int count, double now, double centre, double range) {
  if (count == 0) return centre;
  // Coarse steps first, then fine ones around the best coarse step.
  constexpr double kCoarse = 0.25, kStep = 0.05;
  // A gentle pull towards the centre: pairs of one span alone (the idle symbols)
  // repeat their phase within the range, and of equal peaks the nearest wins.
  constexpr double kPull = 0.1;
  constexpr double kTurn = kPi / 16;  // radians per sample per tone spacing
  constexpr int kTimingNotesMax = 64, kTimingPointsMax = 257;
  count = std::min(count, kTimingNotesMax);
  double total = 0;
  for (int i = 0; i < count; ++i) total += std::hypot(notes[i].product.re, notes[i].product.im);
  // score(e) = Re sum of product x exp(j turn span (e + now - phase)), less the pull;
  // over an even grid of e each note's factor turns by a fixed step, so a grid
  // costs one complex product a note a point.
  std::array<std::complex<double>, kTimingNotesMax> at;
  auto grid = [&](double from, double step, int points, double* out) {
    std::array<std::complex<double>, 10> stepOf;  // by span 1..9
    for (int span = 1; span < 10; ++span) stepOf[span] = std::polar(1.0, kTurn * span * step);
    for (int i = 0; i < count; ++i)
      at[i] = std::complex<double>(notes[i].product.re, notes[i].product.im) *
              std::polar(1.0, kTurn * notes[i].span * (from + now - notes[i].phase));
    for (int k = 0; k < points; ++k) {
      double sum = 0;
      for (int i = 0; i < count; ++i) {
        sum += at[i].real();
        at[i] *= stepOf[std::clamp(notes[i].span, 1, 9)];
      }
      const double away = (from + k * step - centre) / range;
      out[k] = sum - kPull * total * away * away;
    }
  };
  const int coarse = static_cast<int>(range / kCoarse);
  std::array<double, kTimingPointsMax> scores;
  const int coarsePoints = std::min(2 * coarse + 1, static_cast<int>(scores.size()));
  grid(centre - coarse * kCoarse, kCoarse, coarsePoints, scores.data());
  const int bestCoarse = static_cast<int>(
      std::max_element(scores.begin(), scores.begin() + coarsePoints) - scores.begin());
  const double around = centre + (bestCoarse - coarse) * kCoarse;
  // Fine: +-kCoarse around it, in kStep.
  constexpr int kFine = static_cast<int>(kCoarse / kStep + 0.5);
  std::array<double, 2 * kFine + 1> fine;
  grid(around - kFine * kStep, kStep, 2 * kFine + 1, fine.data());
  const int best = static_cast<int>(std::max_element(fine.begin(), fine.end()) - fine.begin());
  double e = around + (best - kFine) * kStep;
  if (best > 0 && best < 2 * kFine)
    e += parabolicPeak(fine[best - 1], fine[best], fine[best + 1]) * kStep;
  return std::clamp(e, centre - range, centre + range);
}

}  // namespace qx::deep
