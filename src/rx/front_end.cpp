// The shared front end of the receive hop (see front_end.h): five-sample boxcar
// decimation by two, the frame window and the overload test. The vector loops give
// the same bits as the plain ones and are taken where the processor has AVX2.
//
// In: one symbol period of 16-bit input, the frame window. Out: decimatedFrame,
// boxcarState, the windowed frame in frameSpectrum, overload. Called by the
// station's receive hop and by the receiver bank; nothing is allocated here.
#include "rx/front_end.h"

#include <algorithm>
#include <tuple>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_HOP_AVX2 1
#endif

namespace qx {

bool processorHasAvx2() {
#if QX_HOP_AVX2
  static const bool kAvx2 = __builtin_cpu_supports("avx2");
  return kAvx2;
#else
  return false;
#endif
}

namespace {

constexpr std::int32_t kOverloadLimit = 32500;  // a decimated sample beyond this is clipping

// Five-sample boxcar average and decimation by two of one hop of input into the
// newest half of the decimated frame. x(i) is input sample i (i = 0..N-1); the three
// samples before x(0) come from boxcarState and are left there for the next hop.
template <class Input>
void decimate(FrontEnd& m, std::uint32_t half, const Input& x) {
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
bool windowPlain(const std::int32_t* x, const float* w, float* spectrum, std::uint32_t n,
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
  const bool tail = windowPlain(x, w, spectrum, n, j);
  return tail || !_mm256_testz_si256(beyond, beyond);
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

// Decimation of a hop whose input lies in memory as two runs: x(0 .. split-1) from
// first, x(split .. ) from second. The two outputs at the start of each run also
// reach back before it and are summed one by one.
template <class Input>
void decimateRuns(FrontEnd& m, std::uint32_t half, const Input& x,
                  [[maybe_unused]] const std::int16_t* first, [[maybe_unused]] std::uint32_t split,
                  [[maybe_unused]] const std::int16_t* second) {
#if QX_HOP_AVX2
  if (processorHasAvx2()) {
    const std::uint32_t length = 2 * half;
    std::int32_t* out = m.decimatedFrame.data() + half;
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
  decimate(m, half, x);
}

}  // namespace

void decimateHop(FrontEnd& f, std::uint32_t n, const std::int16_t* run, std::uint32_t runLength,
                 std::uint32_t start) {
  const std::uint32_t half = n / 2;
  std::copy(f.decimatedFrame.begin() + half, f.decimatedFrame.begin() + n,
            f.decimatedFrame.begin());
  // Indexing the run as a circle keeps every read inside it whatever the start.
  const std::uint32_t mask = runLength - 1;
  const std::uint32_t split = std::min(n, runLength - start);  // where it wraps
  decimateRuns(
      f, half,
      [run, start, mask](std::uint32_t i) { return std::int32_t{run[(start + i) & mask]}; },
      run + start, split, run);
}

void windowFrame(FrontEnd& f, std::uint32_t n, const float* frameWindow) {
  const std::int32_t* x = f.decimatedFrame.data();
  float* spectrum = f.frameSpectrum.data();
#if QX_HOP_AVX2
  if (processorHasAvx2()) {
    f.overload = windowFrameAvx2(x, frameWindow, spectrum, n);
    return;
  }
#endif
  f.overload = windowPlain(x, frameWindow, spectrum, n);
}

}  // namespace qx
