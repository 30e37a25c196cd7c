// The deep receiver's measures of one symbol, as pure functions over plain
// buffers: the matched filters of the eleven tones against the transmitted pulse,
// the pair-coherent character decision, the comb power spectrum that acquisition
// averages, and the decision-directed timing estimate.
//
// Units: baseband samples at 250 per second (baseband.h); frequencies in hertz
// relative to the baseband's centre; tone slots 0..10 (tone numbers 1..11).
#pragma once

#include <array>
#include <cstdint>

#include "rx/deep/baseband.h"

namespace qx::deep {

constexpr int kTones = 11;
constexpr int kMaxParts = 4;
constexpr int kValidPairs = 54;  // pair entries 0..53: every character, both spaces
constexpr double kToneSpacingHz = 7.8125;
// The tones' spacing is 1/32 of the baseband rate, so tone k turns by (k - 5) pi/16
// per sample: a 32-entry table serves every tone.
constexpr std::uint32_t kSpacingPeriod = 32;
constexpr std::uint32_t kMaxSymbol = kMaxFrame / kDecimation;  // 256 baseband samples at 1/s

// z[k][q]: the correlation of part q of the symbol (parts of equal length, q = 0
// .. parts-1) with the pulse at tone slot k, each referred to the phase the tone
// has at the symbol's true start. Both tones of a character start in phase, so for
// the pair sent z[a][q] and z[b][q] add up in phase.
struct ToneOutputs {
  Cf z[kTones][kMaxParts];
  int parts = 1;
  // How far the parts add up in phase in the pair metric: 0 noncoherently (a path
  // that changes within the pulse), 1 coherently (the whole pulse's matched
  // filter); the caller sets it.
  float coherence = 0;
  // How far the pair's two tones add up in phase: 1 for one path (both tones
  // start in phase and keep it), less where paths of different delay turn the two
  // tones' phases apart in a fade.
  float pairCoherence = 1;
};

// y: the `length` baseband samples from the symbol's whole-sample start; pulse: the
// transmitted envelope at those samples; offsetHz: where tone slot 5 (tone 6) lies
// relative to the baseband's centre; fraction: the true start less the whole-sample
// start, in samples (0..1); parts: 1..kMaxParts, dividing length.
void matchedFilters(const Cf* y, const float* pulse, std::uint32_t length, int parts,
                    double offsetHz, double fraction, ToneOutputs& out);

// The pair metric: with Z_q = z_a,q + z_b,q, the sum over parts of |Z_q|^2 plus
// 2 coherence Re(Z_q conj Z_p) over pairs of parts (|sum of Z_q|^2 at coherence 1).
float pairMetric(const ToneOutputs& z, int lower, int upper);
// The pair metric's term of part q alone: |z_a,q|^2 + |z_b,q|^2 + 2 pairCoherence
// Re(z_a,q conj z_b,q).
float partMetric(const ToneOutputs& z, int lower, int upper, int part);

struct PairDecision {
  int entry = 0;             // pair entry 0..53
  int lower = 0, upper = 0;  // its tone slots
  float metric = 0;          // its pair metric
  std::array<float, kValidPairs> metrics{};  // every pair's metric, by entry
  // The squelch measure, dB (0..60): the chosen pair's metric over the median of
  // the pairs that share no tone with it (noise alone: the best of 54 draws over
  // their middle one; a call: its two tones over the noise, however strong).
  float measureDb = 0;
};
// The sum over parts of each part's own best partMetric among the valid pairs.
// Noncoherently (coherence 0) it is the chosen pair's metric when every part holds
// that pair, and up to twice it in two parts holding two characters (a call at twice
// the speed).
float partsBest(const ToneOutputs& z);

// Of the 54 valid pairs, the one with the largest metric (the first in entry
// order among equals).
PairDecision decidePair(const ToneOutputs& z);

// The comb spectrum: |sum of y(n) pulse(n) exp(-j 2 pi b n / 1024)|^2 for b =
// 0..1023 (250/1024 Hz a bin, so the tones lie 32 bins apart). fftScratch: 2048
// floats of working space.
constexpr std::uint32_t kCombPoints = 1024;
constexpr std::uint32_t kBinsPerTone = 32;
constexpr double kCombBinHz = kBasebandRate / kCombPoints;
void combSpectrum(const Cf* y, const float* pulse, std::uint32_t length, float* fftScratch,
                  float* power);
// The comb's energy with tone 6 at bin d (negative: below the centre): the sum over
// the eleven tone places d + 32 (k - 5).
float combAt(const float* power, int d);

// One decided character's timing evidence: z_b conj(z_a) of its pair, the pair's
// span b - a in tone spacings and the start it was measured at (in samples, less a
// whole number of symbol periods).
struct TimingNote {
  Cf product;
  int span = 0;
  double phase = 0;
};
// The correction (samples, within centre +-range) that best turns the notes'
// products into phase: a start error e turns a product by -span pi/16 e. now: the
// phase of the start the correction applies to. A pair of span s repeats its
// phase every 32/s samples: pairs of many spans together have one best start,
// pairs of one span several, and a pull of a tenth of the evidence at the range's
// ends towards the centre (a start known otherwise) picks the nearest of those.
double estimateTiming(const TimingNote* notes, int count, double now, double centre, double range);

// The vertex of the parabola through (-1, a), (0, b), (1, c), within +-0.5.
double parabolicPeak(double a, double b, double c);

}  // namespace qx::deep
