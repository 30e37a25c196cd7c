// The receive hop: once a symbol period of captured audio (blocksPerHop blocks of
// 2048 samples) waits in the capture ring, one hop decimates it to 4000 samples per
// second, keeps an N-sample decimated frame advancing by N/2, takes the frame's
// spectrum (which the waterfall shows), keeps only the band of about +-44 Hz around
// the centre, transforms back, normalises the middle half and appends it to the
// two-half time history; symbol timing and detection then work on that history.
//
// In: CaptureRing and the block counters (or, in Test mode, the test rows of the
// symbol bank), FrameWindow, band limits. Out: decimatedFrame, boxcarState,
// frameSpectrum (working space: afterwards only the middle half's real parts are
// meaningful), normalisedHalf, timeHistory, blocksConsumed, testPosition, and
// through the later stages the displays, the received text and the tuning.
// Called by: Timer1 (every 2 ms) on the main thread; nothing is allocated here.
#include "rx/hop.h"

#include <algorithm>
#include <array>
#include <tuple>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_HOP_AVX2 1
#endif

#include "core/alphabet.h"
#include "core/fft.h"
#include "rx/detection.h"
#include "rx/symbol_timing.h"
#include "rx/waterfall.h"

namespace qx {

namespace {

constexpr std::int32_t kOverloadLimit = 32500;  // a decimated sample beyond this is clipping
// Peak floor of the normalisation: silence still gives a positive scale (and an
// all-zero half stays zero instead of dividing by zero).
constexpr float kPeakFloor = 0.01f;
constexpr double kNormalisedPeak = 0.025;  // 1/40: the largest positive value becomes 40
constexpr std::int32_t kTestSequenceLength = 115;

// Five-sample boxcar average and decimation by two of one hop of input into the
// newest half of the decimated frame. x(i) is input sample i (i = 0..N-1); the three
// samples before x(0) come from boxcarState and are left there for the next hop.
template <class Input>
void decimate(ModemState& m, const Input& x) {
  const std::uint32_t half = m.hopLength;
  std::int32_t* out = m.decimatedFrame.data() + half;
  std::int32_t older = m.boxcarState[0];  // x(2k-3)
  std::int32_t old = m.boxcarState[1];    // x(2k-2)
  std::int32_t last = m.boxcarState[2];   // x(2k-1)
  for (std::uint32_t k = 0; k < half; ++k) {
    const std::int32_t even = x(2 * k);
    const std::int32_t odd = x(2 * k + 1);
    // Summed in 32 bits, divided with truncation toward zero (-4 / 5 = 0, -5 / 5 = -1).
    out[k] = (older + old + last + even + odd) / 5;
    older = last;
    old = even;
    last = odd;
  }
  m.boxcarState = {older, old, last};
}

// Windowing and overload test: spectrum value j becomes (x(j) w(j), 0); true when
// any x(j) lies beyond the overload limit. FrameWindow carries the 2^-15 input scale.
bool windowFrame(const std::int32_t* x, const float* w, float* spectrum, std::uint32_t n,
                 std::uint32_t from = 0) {
  bool overload = false;
  for (std::uint32_t j = from; j < n; ++j) {
    const std::int32_t v = x[j];
    overload |= v > kOverloadLimit || v < -kOverloadLimit;
    spectrum[2 * j] = static_cast<float>(v) * w[j];
    spectrum[2 * j + 1] = 0.0f;
  }
  return overload;
}

// The middle half of the band-limited signal (real parts of complex values
// N/4-1 .. 3N/4-2) into out, returning its signed peak (at least the floor).
float middleHalf(const float* spectrum, float* out, std::uint32_t n, std::uint32_t from = 0) {
  float peak = kPeakFloor;
  const std::uint32_t quarter = n / 4;
  for (std::uint32_t i = quarter + from; i < 3 * quarter; ++i) {
    const float v = spectrum[2 * i - 2];  // element 2i - 1
    out[i - quarter] = v;
    if (v > peak) peak = v;
  }
  return peak;
}

#if QX_HOP_AVX2

// The same, eight values at a time: the same conversion and product per value, and
// the largest value is the same whatever order the values are compared in.
__attribute__((target("avx2"))) bool windowFrameAvx2(const std::int32_t* x, const float* w,
                                                     float* spectrum, std::uint32_t n) {
  const __m256i high = _mm256_set1_epi32(kOverloadLimit);
  const __m256i low = _mm256_set1_epi32(-kOverloadLimit);
  const __m256 zero = _mm256_setzero_ps();
  __m256i beyond = _mm256_setzero_si256();
  std::uint32_t j = 0;
  for (; j + 8 <= n; j += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x + j));
    beyond = _mm256_or_si256(
        beyond, _mm256_or_si256(_mm256_cmpgt_epi32(v, high), _mm256_cmpgt_epi32(low, v)));
    const __m256 p = _mm256_mul_ps(_mm256_cvtepi32_ps(v), _mm256_loadu_ps(w + j));
    const __m256 lo = _mm256_unpacklo_ps(p, zero);  // values 0, 1 | 4, 5
    const __m256 hi = _mm256_unpackhi_ps(p, zero);  // values 2, 3 | 6, 7
    _mm256_storeu_ps(spectrum + 2 * j, _mm256_permute2f128_ps(lo, hi, 0x20));
    _mm256_storeu_ps(spectrum + 2 * j + 8, _mm256_permute2f128_ps(lo, hi, 0x31));
  }
  const bool tail = windowFrame(x, w, spectrum, n, j);
  return tail || !_mm256_testz_si256(beyond, beyond);
}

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
  float best = middleHalf(spectrum, out, n, i);
  for (float v : lanes) best = std::max(best, v);
  return best;
}

// out[j] = (run[2j+1] + ... + run[2j+5]) / 5 for j < count, eight at a time: per
// output the odd sample of one pair plus the sums of the next two pairs (integer
// sums, so the order does not matter), and the quotient of an exact single-precision
// division truncated toward zero: a sum of at most 5 * 32768 in magnitude is exact,
// and a quotient that is not a whole number lies at least 0.2 from one, far beyond
// the division's rounding, so it truncates to the integer quotient.
__attribute__((target("avx2"))) void boxcarAvx2(const std::int16_t* run, std::int32_t* out,
                                                std::uint32_t count) {
  const __m256i ones = _mm256_set1_epi16(1);
  const __m256 five = _mm256_set1_ps(5.0f);
  std::uint32_t j = 0;
  for (; j + 8 <= count; j += 8) {
    const std::int16_t* p = run + 2 * j;
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 2));
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 4));
    const __m256i sum =
        _mm256_add_epi32(_mm256_srai_epi32(a, 16),
                         _mm256_add_epi32(_mm256_madd_epi16(b, ones), _mm256_madd_epi16(c, ones)));
    const __m256 quotient = _mm256_div_ps(_mm256_cvtepi32_ps(sum), five);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + j), _mm256_cvttps_epi32(quotient));
  }
  for (; j < count; ++j) {
    const std::int16_t* p = run + 2 * j;
    out[j] = (std::int32_t{p[1]} + p[2] + p[3] + p[4] + p[5]) / 5;
  }
}

#endif  // QX_HOP_AVX2

bool hasAvx2() {
#if QX_HOP_AVX2
  static const bool kAvx2 = __builtin_cpu_supports("avx2");
  return kAvx2;
#else
  return false;
#endif
}

// Decimation of a hop whose input lies in memory as two runs: x(0 .. split-1) from
// first, x(split .. ) from second. The two outputs at the start of each run also
// reach back before it and are summed one by one.
template <class Input>
void decimateHop(ModemState& m, const Input& x, [[maybe_unused]] const std::int16_t* first,
                 [[maybe_unused]] std::uint32_t split,
                 [[maybe_unused]] const std::int16_t* second) {
#if QX_HOP_AVX2
  if (hasAvx2()) {
    const std::uint32_t length = 2 * m.hopLength;
    std::int32_t* out = m.decimatedFrame.data() + m.hopLength;
    const std::array<std::int32_t, 3> before = m.boxcarState;
    const auto sample = [&](std::uint32_t i) { return i < 3 ? before[i] : x(i - 3); };  // x(i - 3)
    for (const auto& [from, to, run] :
         {std::tuple{0u, split, first}, std::tuple{split, length, second}}) {
      const std::uint32_t k0 = from / 2, k1 = to / 2;
      for (std::uint32_t k = k0; k < std::min(k0 + 2, k1); ++k) {
        out[k] = (sample(2 * k) + sample(2 * k + 1) + sample(2 * k + 2) + sample(2 * k + 3) +
                  sample(2 * k + 4)) /
                 5;
      }
      if (k0 + 2 < k1) boxcarAvx2(run, out + k0 + 2, k1 - k0 - 2);
    }
    m.boxcarState = {x(length - 3), x(length - 2), x(length - 1)};
    return;
  }
#endif
  decimate(m, x);
}

bool windowAndTest(const std::int32_t* x, const float* w, float* spectrum, std::uint32_t n) {
#if QX_HOP_AVX2
  if (hasAvx2()) return windowFrameAvx2(x, w, spectrum, n);
#endif
  return windowFrame(x, w, spectrum, n);
}

float middleAndPeak(const float* spectrum, float* out, std::uint32_t n) {
#if QX_HOP_AVX2
  if (hasAvx2()) return middleHalfAvx2(spectrum, out, n);
#endif
  return middleHalf(spectrum, out, n);
}

}  // namespace

bool hopDue(const Station& s) {
  const ModemState& m = s.modem;
  // The difference is taken in unsigned 32-bit arithmetic, so wrapped counters still work.
  return m.captureStarted.load() && m.blocksPerHop != 0 &&
         m.blocksWritten - m.blocksConsumed >= m.blocksPerHop;
}

void processHop(Station& s) {
  ModemState& m = s.modem;
  if (!hopDue(s)) return;
  // No hop starts inside this one.
  s.form.Timer1->setEnabled(false);
  m.overload = false;

  const std::uint32_t n = m.frameLength;
  const std::uint32_t half = m.hopLength;

  // Input selection, scroll, frame shift and decimation.
  const std::int16_t* testRow = nullptr;
  if (m.testMode) {
    const std::int32_t k = kTestSequence[m.testPosition];
    testRow = s.bank.testRows[k - 1];
    m.testPosition += 1;
    if (m.testPosition == kTestSequenceLength) m.testPosition = 0;
  }
  scrollWaterfall(s);
  std::copy(m.decimatedFrame.begin() + half, m.decimatedFrame.begin() + n,
            m.decimatedFrame.begin());
  if (testRow) {
    decimateHop(
        m, [testRow](std::uint32_t i) { return std::int32_t{testRow[i]}; }, testRow, 2 * half,
        nullptr);
  } else {
    // The hop's blocks lie in consecutive ring slots starting at blocksConsumed mod 8;
    // indexing the ring as one circular run keeps every read inside it regardless.
    const std::int16_t* ring = &s.captureRing.slots[0][0];
    constexpr std::uint32_t kRingMask = kRingSlots * kCaptureBlock - 1;
    const std::uint32_t start = (m.blocksConsumed % kRingSlots) * kCaptureBlock;
    const std::uint32_t split = std::min(2 * half, kRingMask + 1 - start);  // where it wraps
    decimateHop(
        m, [ring, start](std::uint32_t i) { return std::int32_t{ring[(start + i) & kRingMask]}; },
        ring + start, split, ring);
  }

  // Windowing and overload test.
  float* spectrum = m.frameSpectrum.data();
  const std::int32_t* frame = m.decimatedFrame.data();
  const float* window = m.FrameWindow.data();
  m.overload = windowAndTest(frame, window, spectrum, n);
  // The band kept. Elements are numbered from 1; bandLowIndex .. bandHighIndex stay,
  // everything else of the 2N elements becomes 0. The limits are held inside the
  // spectrum here whatever the tuning.
  const std::uint32_t elements = 2 * n;
  const std::uint32_t keepFrom = std::clamp<std::uint32_t>(m.bandLowIndex, 1, elements + 1);
  const std::uint32_t keepTo = std::min(m.bandHighIndex, elements);
  const FftSpan band{(keepFrom - 1) / 2, (keepTo + 1) / 2};  // the complex values they lie in
  // The frame spectrum, shown on the waterfall before it is band-limited; only the
  // waterfall's bins and the band are read.
  fft(spectrum, n, +1, FftUse{.read = {waterfallBins(s), band}});
  drawWaterfallRow(s);

  // Band limiting.
  std::fill(spectrum, spectrum + (keepFrom - 1), 0.0f);  // elements 1 .. lo-1
  if (keepTo < elements) std::fill(spectrum + keepTo, spectrum + elements, 0.0f);  // hi+1 .. 2N

  // Back to the band-limited complex signal, of which only the middle half's real
  // parts (complex values N/4-1 .. 3N/4-2) are read.
  fft(spectrum, n, -1, FftUse{.read = {{n / 4 - 1, 3 * n / 4 - 1}}, .nonzero = band});

  // Middle half and its signed peak.
  float* middle = m.normalisedHalf.data();
  const float peak = middleAndPeak(spectrum, middle, n);
  // Time history: the newest half moves to the older half, and the normalised
  // half follows it.
  std::copy(m.timeHistory.begin() + half, m.timeHistory.begin() + n, m.timeHistory.begin());
  const float scale = static_cast<float>(peak * kNormalisedPeak);
  float* newest = m.timeHistory.data() + half;
  for (std::uint32_t i = 0; i < half; ++i) newest[i] = middle[i] = middle[i] / scale;

  // Timing, then detection on the updated history.
  updateSymbolTiming(s);
  detectSymbol(s);

  // The hop's blocks are used up.
  m.blocksConsumed += m.blocksPerHop;
  s.form.Timer1->setEnabled(true);
}

void Timer1Timer(Station& s) {
  processHop(s);
}

}  // namespace qx
