// One receiver's hop from the shared frame spectrum (see receiver.h): the band of
// +-44 Hz around its centre kept, transformed back, the middle half normalised so
// that its largest positive value is 40 and appended to the two-half time history;
// then symbol timing, detection, squelch and the pair's action.
//
// In: the front end's forward spectrum (N points), the receiver's tuning and state.
// Out: the receiver's time history, timing, detection and squelch state; what the
// hop printed and where frequency correction moved it. Called by the station's
// receive hop (band to history) and the receiver bank (the whole hop); nothing is
// allocated here.
#include "rx/receiver.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_RX_AVX2 1
#endif

#include "rx/detection.h"
#include "rx/front_end.h"
#include "rx/squelch.h"
#include "rx/symbol_timing.h"

namespace qx {

namespace {

constexpr std::uint32_t kBandHalfWidth = 44;  // hertz each side of the centre kept by the receiver
// Peak floor of the normalisation: silence still gives a positive scale (and an
// all-zero half stays zero instead of dividing by zero).
constexpr float kPeakFloor = 0.01f;
constexpr double kNormalisedPeak = 0.025;  // 1/40: the largest positive value becomes 40

// Band edge -> element of an interleaved spectrum numbered from 1 (real part of bin
// b at 2b + 1). `points` complex values; `halve` gives the half-scale (symbol) index.
// The edge's product with N is the 32-bit product for every edge below 524 kHz;
// edges are taken from 0 Hz upwards, and an index past the spectrum is held at its
// last bin, so band limiting and the tone spectrum always stay inside their arrays.
std::uint32_t lowIndexOf(std::uint64_t edgeHz, std::uint32_t n, bool halve, std::uint32_t divisor,
                         std::uint32_t points) {
  std::uint64_t p = edgeHz * n;
  if (halve) p /= 2;
  std::uint64_t index = p / divisor;
  if (index % 2 == 0) index = (index == 0) ? 1 : index - 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(index, 2ull * points - 1));
}

std::uint32_t highIndexOf(std::uint64_t edgeHz, std::uint32_t n, bool halve, std::uint32_t divisor,
                          std::uint32_t points) {
  std::uint64_t p = edgeHz * n;
  if (halve) p /= 2;
  std::uint64_t index = p / divisor;
  if (index % 2 == 1) index += 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(index, 2ull * points));
}

// The middle half of the band-limited signal (real parts of complex values
// N/4-1 .. 3N/4-2) into out, returning its signed peak (at least the floor).
float middleHalfPlain(const float* spectrum, float* out, std::uint32_t n, std::uint32_t from = 0) {
  float peak = kPeakFloor;
  const std::uint32_t quarter = n / 4;
  for (std::uint32_t i = quarter + from; i < 3 * quarter; ++i) {
    const float v = spectrum[2 * i - 2];  // element 2i - 1
    out[i - quarter] = v;
    if (v > peak) peak = v;
  }
  return peak;
}

#if QX_RX_AVX2

__attribute__((target("avx2"))) float middleHalfAvx2(const float* spectrum, float* out,
                                                     std::uint32_t n) {
  const std::uint32_t quarter = n / 4;
  const std::uint32_t count = 2 * quarter;
  __m256 peak = _mm256_set1_ps(kPeakFloor);
  const float* in = spectrum + 2 * quarter - 2;
  std::uint32_t i = 0;
  for (; i + 8 <= count; i += 8) {
    const __m256 a = _mm256_loadu_ps(in + 2 * i), b = _mm256_loadu_ps(in + 2 * i + 8);
    // Real parts a0 a2 b0 b2 | a4 a6 b4 b6, then in order.
    const __m256 mixed = _mm256_shuffle_ps(a, b, 0x88);
    const __m256 v = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(mixed), 0xD8));
    _mm256_storeu_ps(out + i, v);
    peak = _mm256_max_ps(v, peak);  // a NaN value keeps the peak, as v > peak would
  }
  alignas(32) float lanes[8];
  _mm256_store_ps(lanes, peak);
  float best = middleHalfPlain(spectrum, out, n, i);
  for (float v : lanes) best = std::max(best, v);
  return best;
}

#endif  // QX_RX_AVX2

float middleAndPeak(const float* spectrum, float* out, std::uint32_t n) {
#if QX_RX_AVX2
  if (processorHasAvx2()) return middleHalfAvx2(spectrum, out, n);
#endif
  return middleHalfPlain(spectrum, out, n);
}

}  // namespace

void tuneReceiver(Receiver& r, std::uint32_t hz, std::uint32_t n, std::uint32_t divisor) {
  r.centreFrequency = hz;
  // The stored edges wrap like every unsigned value here; the indices are taken
  // from the edges as real frequencies, the lower clipped at 0 Hz and the upper
  // unbounded, so they stay ordered and inside the spectrum for any centre.
  r.bandLowHz = hz - kBandHalfWidth;
  const std::uint64_t lowEdge = (hz >= kBandHalfWidth) ? hz - kBandHalfWidth : 0;
  r.bandLowIndex = lowIndexOf(lowEdge, n, false, divisor, n);
  r.symbolBandLowIndex = lowIndexOf(lowEdge, n, true, divisor, n / 2);
  r.bandHighHz = hz + kBandHalfWidth;
  const std::uint64_t highEdge = static_cast<std::uint64_t>(hz) + kBandHalfWidth;
  r.bandHighIndex = highIndexOf(highEdge, n, false, divisor, n);
  r.symbolBandHighIndex = highIndexOf(highEdge, n, true, divisor, n / 2);
}

FftSpan receiverBand(const Receiver& r, std::uint32_t n) {
  // Elements are numbered from 1; bandLowIndex .. bandHighIndex stay. The limits are
  // held inside the spectrum here whatever the tuning.
  const std::uint32_t elements = 2 * n;
  const std::uint32_t keepFrom = std::clamp<std::uint32_t>(r.bandLowIndex, 1, elements + 1);
  const std::uint32_t keepTo = std::min(r.bandHighIndex, elements);
  return {(keepFrom - 1) / 2, (keepTo + 1) / 2};  // the complex values they lie in
}

void bandToHistory(Receiver& r, std::uint32_t n, const float* frameSpectrum,
                   const ReceiverScratch& scratch) {
  const std::uint32_t half = n / 2;
  const std::uint32_t elements = 2 * n;
  const std::uint32_t keepFrom = std::clamp<std::uint32_t>(r.bandLowIndex, 1, elements + 1);
  const std::uint32_t keepTo = std::min(r.bandHighIndex, elements);
  const FftSpan band = receiverBand(r, n);
  float* signal = scratch.bandSignal;

  // Band limiting: elements 1 .. lo-1 and hi+1 .. 2N become 0.
  std::fill(signal, signal + (keepFrom - 1), 0.0f);
  if (signal != frameSpectrum && keepTo >= keepFrom)
    std::memcpy(signal + (keepFrom - 1), frameSpectrum + (keepFrom - 1),
                sizeof(float) * (keepTo - keepFrom + 1));
  if (keepTo < elements) std::fill(signal + keepTo, signal + elements, 0.0f);

  // Back to the band-limited complex signal, of which only the middle half's real
  // parts (complex values N/4-1 .. 3N/4-2) are read.
  fft(signal, n, -1, FftUse{.read = {{n / 4 - 1, 3 * n / 4 - 1}}, .nonzero = band});

  // Middle half and its signed peak.
  float* middle = scratch.normalisedHalf;
  const float peak = middleAndPeak(signal, middle, n);
  // Time history: the newest half moves to the older half, and the normalised
  // half follows it.
  std::copy(r.timeHistory.begin() + half, r.timeHistory.begin() + n, r.timeHistory.begin());
  const float scale = static_cast<float>(peak * kNormalisedPeak);
  float* newest = r.timeHistory.data() + half;
  for (std::uint32_t i = 0; i < half; ++i) newest[i] = middle[i] = middle[i] / scale;
}

ReceiverHopResult receiverHop(Receiver& r, const ReceiverSpeed& speed, const float* frameSpectrum,
                              const ReceiverScratch& scratch) {
  const std::uint32_t n = speed.frameLength;
  bandToHistory(r, n, frameSpectrum, scratch);
  measureSymbolTiming(r, n, speed.syncScopeGain, nullptr);
  const TonePair pair = detectTonePair(r, speed, scratch.symbolSpectrum, nullptr, nullptr);
  ReceiverHopResult result;
  result.found = pair.found;
  result.lower = pair.lower;
  result.offset = pair.offset;
  const bool acts = updateSquelch(r, pair);
  result.measure = r.squelchRecent[(r.squelchNext + kSquelchHops - 1) % kSquelchHops];
  if (!acts) return result;
  result.action = actOnPair(r, pair);
  if (result.action.retune) tuneReceiver(r, result.action.centre, n, speed.indexDivisor);
  return result;
}

void startReceiver(Receiver& r, const ReceiverSpeed& speed, std::uint32_t hz, bool squelchOn,
                   float squelchLevel) {
  r = Receiver{};
  r.syncPosition = speed.frameLength / 4;
  r.afcOn = true;
  r.autoSyncOn = true;
  r.printOn = true;
  r.squelchOn = squelchOn;
  r.squelchLevel = squelchLevel;
  tuneReceiver(r, hz, speed.frameLength, speed.indexDivisor);
}

}  // namespace qx
