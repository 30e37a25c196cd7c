// The receiver's Fourier transform: in place, unscaled, radix-2 decimation in
// time on interleaved single-precision complex values, twiddles from a
// trigonometric recurrence (two sines per pass).
// In/out: the caller's array of n complex values. Called by the receive hop
// (frame spectrum, both signs) and symbol detection (4096 points, sign +1).
//
// Every butterfly performs the same single-precision operations on the same
// values whichever loop runs it, and every twiddle is the recurrence's own value,
// so the fast paths (the recurrence's twiddles stepped once per sign and kept,
// butterflies four at a time with AVX, or eight with AVX-512 where the processor
// has it) give the same bits as the plain loop, which serves small sizes, sizes
// past 8192 and processors without AVX.
//
// The fast paths also skip what the caller's FftUse says nobody needs. Output
// pruning: the sweep of passes s and 2s computes the butterflies at twiddle q only
// where some output read has k mod s = q (give or take the vector's width), since
// output k depends on that sweep only at the positions with k's remainder mod s.
// Input pruning: a block of the permuted array whose inputs are all zero is not
// computed and holds zeros: in data the input's own zeros outside the nonzero
// span, zeros written inside it, and in scratch zeros written where the first
// sweep reads them.
// Computed, its butterflies would give zeros too, only perhaps of the other sign;
// and a zero's sign never reaches a nonzero value here, since the transform only
// adds, subtracts and multiplies by finite twiddles: x + (+-0) == x - (+-0) == x
// for any x that is not zero (infinities and NaN included), and w * (+-0) is a zero.
#include "core/fft.h"

#include <algorithm>
#include <cmath>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QX_FFT_AVX 1
#endif

namespace qx {

namespace {

constexpr double kTwoPi = 6.2831852;  // the modem's value of 2 pi, shared with windows and symbols
constexpr std::uint32_t kLargestFast = 8192;  // the longest frame; larger sizes take the plain loop

// The recurrence of one pass: w advances by w * (a + bi), a + bi = exp(i theta) - 1.
struct Rotation {
  float a, b;
};

Rotation rotationOf(std::uint32_t s, int sign) {
  const auto theta = static_cast<float>(sign * kTwoPi / (2.0 * s));
  // The half-angle sine is rounded before squaring; -2 h h is exact in double,
  // so a is that product rounded once.
  const auto half = static_cast<float>(std::sin(0.5 * static_cast<double>(theta)));
  const auto a = static_cast<float>(-2.0 * static_cast<double>(half) * half);
  const auto b = static_cast<float>(std::sin(static_cast<double>(theta)));
  return {a, b};
}

// w := w + w (a + bi), both parts from the old w, in single precision.
inline void advance(float& wr, float& wi, Rotation r) {
  const float oldR = wr;
  wr = oldR + (oldR * r.a - wi * r.b);
  wi = wi + (wi * r.a + oldR * r.b);
}

// Exchanges complex values b and r = reverse(b) for b < r. r steps from one b to
// the next by the reversed increment.
void bitReverse(float* data, std::uint32_t n) {
  std::uint32_t r = 0;
  for (std::uint32_t b = 0; b < n; ++b) {
    if (b < r) {
      std::swap(data[2 * b], data[2 * r]);
      std::swap(data[2 * b + 1], data[2 * r + 1]);
    }
    std::uint32_t m = n / 2;
    while (m >= 1 && r >= m) {
      r -= m;
      m /= 2;
    }
    r += m;
  }
}

// The butterflies as written: for each twiddle q, every block of the pass.
void plainPasses(float* data, std::uint32_t n, int sign) {
  for (std::uint32_t s = 1; s < n; s *= 2) {
    const Rotation rot = rotationOf(s, sign);
    float wr = 1.0f, wi = 0.0f;
    for (std::uint32_t q = 0; q < s; ++q) {
      for (std::uint32_t block = 0; block < n; block += 2 * s) {
        float* u = data + 2 * (block + q);
        float* v = data + 2 * (block + q + s);
        const float tr = wr * v[0] - wi * v[1];
        const float ti = wr * v[1] + wi * v[0];
        v[0] = u[0] - tr;
        v[1] = u[1] - ti;
        u[0] = u[0] + tr;
        u[1] = u[1] + ti;
      }
      advance(wr, wi, rot);
    }
  }
}

#if QX_FFT_AVX

// The twiddles of every pass up to 8192 points for one sign, as the recurrence
// gives them: twiddle q of pass s in complex slot s + q. A pass's twiddles depend
// only on s and the sign, never on n or the data, so they are stepped once, with
// the same single-precision operations as in the plain loop, and then only read.
struct Twiddles {
  alignas(64) float forward[2 * kLargestFast];   // sign +1
  alignas(64) float backward[2 * kLargestFast];  // sign -1
  Twiddles() {
    fill(forward, +1);
    fill(backward, -1);
  }
  static void fill(float* tw, int sign) {
    for (std::uint32_t s = 1; s < kLargestFast; s *= 2) {
      const Rotation rot = rotationOf(s, sign);
      float wr = 1.0f, wi = 0.0f;
      for (std::uint32_t q = 0; q < s; ++q) {
        tw[2 * (s + q)] = wr;
        tw[2 * (s + q) + 1] = wi;
        advance(wr, wi, rot);
      }
    }
  }
};

const float* twiddlesOf(int sign) {
  static const Twiddles kTwiddles;  // built on the first transform, read-only after
  return sign == 1 ? kTwiddles.forward : kTwiddles.backward;
}

// Reversal of the 8 bits of a byte, for the permutation.
constexpr std::uint8_t reverseByte(std::uint32_t b) {
  std::uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = static_cast<std::uint8_t>(r | (((b >> i) & 1u) << (7 - i)));
  return r;
}
struct ByteReversal {
  std::uint8_t v[256];
  constexpr ByteReversal() : v() {
    for (std::uint32_t b = 0; b < 256; ++b) v[b] = reverseByte(b);
  }
};
constexpr ByteReversal kByteReversal;

// m with its low `bits` bits reversed (bits 0..16).
inline std::uint32_t reverseBits(std::uint32_t m, int bits) {
  const std::uint32_t r16 = (static_cast<std::uint32_t>(kByteReversal.v[m & 0xFF]) << 8) |
                            kByteReversal.v[(m >> 8) & 0xFF];
  return r16 >> (16 - bits);
}

// The values of a span have their remainders mod m (a power of two) in one cyclic
// run from its start. chunksOf: the chunks of w remainders (w dividing m) that the
// run reaches, those starting at first, first + w, ... (mod m), count of them.
struct Chunks {
  std::uint32_t first = 0, count = 0;
};
Chunks chunksOf(FftSpan span, std::uint32_t w, std::uint32_t m) {
  const std::uint32_t length = span.to - span.from;
  if (length >= m) return {0, m / w};
  if (length == 0) return {0, 0};
  const std::uint32_t count = (span.to - 1) / w - span.from / w + 1;
  return {span.from & (m - 1) & ~(w - 1), std::min(count, m / w)};
}

// What one transform must compute: the caller's spans held inside the n values.
struct Needs {
  std::uint32_t n;
  int bits;
  FftSpan read[2];
  FftSpan nonzero;

  static FftSpan held(FftSpan span, std::uint32_t n) {
    const std::uint32_t to = std::min(span.to, n);
    return {std::min(span.from, to), to};
  }
  Needs(const FftUse& use, std::uint32_t size, int log2Size)
      : n(size),
        bits(log2Size),
        read{held(use.read[0], size), held(use.read[1], size)},
        nonzero(held(use.nonzero, size)) {}

  // The twiddles q (0 .. s-1) at which the sweep of passes s and 2s computes its
  // butterflies: those where a value read has k mod s, rounded out to the sweep's
  // steps of w, as runs sorted and apart.
  struct TwiddleRuns {
    std::uint32_t count = 0;
    FftSpan run[4];
  };
  TwiddleRuns twiddleRuns(std::uint32_t s, std::uint32_t w) const {
    TwiddleRuns t;
    for (const FftSpan& span : read) {
      const std::uint32_t length = span.to - span.from;
      if (length >= s) return {1, {{0, s}}};
      if (length == 0) continue;
      const std::uint32_t from = span.from & (s - 1);
      const std::uint32_t to = (from + length + w - 1) & ~(w - 1);
      t.run[t.count++] = {from & ~(w - 1), std::min(to, s)};
      if (to > s) t.run[t.count++] = {0, to - s};
    }
    for (std::uint32_t i = 1; i < t.count; ++i) {  // sorted by start
      for (std::uint32_t j = i; j > 0 && t.run[j].from < t.run[j - 1].from; --j) {
        std::swap(t.run[j], t.run[j - 1]);
      }
    }
    std::uint32_t joined = 0;
    for (std::uint32_t i = 0; i < t.count; ++i) {
      if (joined > 0 && t.run[i].from <= t.run[joined - 1].to) {
        t.run[joined - 1].to = std::max(t.run[joined - 1].to, t.run[i].to);
      } else {
        t.run[joined++] = t.run[i];
      }
    }
    t.count = joined;
    return t;
  }
  // Whether some input x[i] with i mod m = r may be nonzero.
  bool holds(std::uint32_t r, std::uint32_t m) const {
    const std::uint32_t length = nonzero.to - nonzero.from;
    return length >= m || ((r - nonzero.from) & (m - 1)) < length;
  }

  // The block of `size` permuted values at position `at` (a multiple of size) comes
  // from the inputs x[r + j n/size], r the bit reversal of at: its values are all
  // zero unless some input with remainder r mod n/size is nonzero. The blocks
  // a sweep computes, by position, in order when every block is live.
  struct Blocks {
    Chunks live;
    std::uint32_t size;
    int bits;  // of n/size
    std::uint32_t count() const { return live.count; }
    std::uint32_t at(std::uint32_t i) const {
      const std::uint32_t every = 1u << bits;
      return live.count == every ? i * size
                                 : reverseBits((live.first + i) & (every - 1), bits) * size;
    }
  };
  Blocks blocks(std::uint32_t size) const {
    int blockBits = 0;
    while ((size << blockBits) < n) ++blockBits;
    return {chunksOf(nonzero, 1, n / size), size, blockBits};
  }

  // A sweep skips the blocks that are not live; they hold zeros afterwards. Moving
  // from scratch into data, data still holds the input there, zero outside the
  // nonzero span, so zeros are written only over that span. (In place, such a
  // block already holds zeros, and writing them again changes nothing.)
  void clearSkipped(float* data, std::uint32_t size) const {
    if (nonzero.to - nonzero.from >= n / size) return;  // every block is live
    for (std::uint32_t at = nonzero.from & ~(size - 1); at < nonzero.to; at += size) {
      if (!holds(reverseBits(at, bits), n / size)) {
        std::fill(data + 2 * at, data + 2 * (at + size), 0.0f);
      }
    }
  }
};

// t = w v for four interleaved complex values: (wr vr - wi vi, wr vi + wi vr), each
// product rounded, then the difference or sum rounded, as in the plain loop.
__attribute__((target("avx"))) inline __m256 twiddle(__m256 w, __m256 v) {
  const __m256 wr = _mm256_moveldup_ps(w);
  const __m256 wi = _mm256_movehdup_ps(w);
  const __m256 swapped = _mm256_permute_ps(v, 0xB1);  // (vi, vr)
  return _mm256_addsub_ps(_mm256_mul_ps(wr, v), _mm256_mul_ps(wi, swapped));
}

// Four butterflies on registers: v := u - w v, u := u + w v.
__attribute__((target("avx"))) inline void butterflies(__m256& u, __m256& v, __m256 w) {
  const __m256 t = twiddle(w, v);
  v = _mm256_sub_ps(u, t);
  u = _mm256_add_ps(u, t);
}

// The passes s = 1 and 2 on eight values (x0 = values 0..3, x1 = values 4..7),
// where u and v share vectors: shuffles gather four u and four v, and put the
// results back in order.
__attribute__((target("avx"))) inline void firstPasses(__m256& x0, __m256& x1, __m256 w2) {
  const __m256 one = _mm256_setr_ps(1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f, 1.0f, 0.0f);
  __m256 u = _mm256_shuffle_ps(x0, x1, 0x44);  // values 0, 4 | 2, 6
  __m256 v = _mm256_shuffle_ps(x0, x1, 0xEE);  // values 1, 5 | 3, 7
  butterflies(u, v, one);
  x0 = _mm256_shuffle_ps(u, v, 0x44);
  x1 = _mm256_shuffle_ps(u, v, 0xEE);
  u = _mm256_permute2f128_ps(x0, x1, 0x20);  // values 0, 1 | 4, 5
  v = _mm256_permute2f128_ps(x0, x1, 0x31);  // values 2, 3 | 6, 7
  butterflies(u, v, w2);
  x0 = _mm256_permute2f128_ps(u, v, 0x20);
  x1 = _mm256_permute2f128_ps(u, v, 0x31);
}

// Two consecutive complex values of run lo (lower half) and of run hi (upper half),
// run j starting at value j e of p.
__attribute__((target("avx"))) inline __m256d runsAt(const float* p, std::uint32_t e,
                                                     std::uint32_t lo, std::uint32_t hi) {
  return _mm256_castps_pd(_mm256_loadu2_m128(p + 2 * hi * e, p + 2 * lo * e));
}

// The bit-reversal permutation fused with the passes s = 1 and 2, from data into
// out: value k + j of the permuted array (k a multiple of 8) is value
// reverse(k) + reverse3(j) n/8 of data. The loop walks b = reverse(k) upwards
// (from the first pair with a nonzero input, wrapping past the end), so it reads
// eight runs of data in order, two values of each per step (the groups of b and
// b + 1, whose k differ by n/2), transforms each group twice and stores it as one
// whole run of eight. Only the pairs of groups with a nonzero input are
// transformed; then every group without one that the first sweep reads (in a live
// block of sixteen) is written as zeros, whether its pair was transformed or not.
__attribute__((target("avx"))) void permuteAndFirstPasses(float* out, const float* data,
                                                          const float* tw, const Needs& needs) {
  const std::uint32_t n = needs.n;
  // Pass 2's twiddles 1 and w1 (slots 2 and 3), twice.
  const __m256 w2 = _mm256_setr_ps(tw[4], tw[5], tw[6], tw[7], tw[4], tw[5], tw[6], tw[7]);
  const std::uint32_t e = n / 8;
  const Chunks live = chunksOf(needs.nonzero, 2, e);
  // Inputs zero from n/2 on (a zero-padded frame): runs 4..7 are zero, so pass 1
  // leaves each of its u values on both of its outputs (u +- w 0 is u), and pass 2
  // starts from runs 0..3 alone.
  const bool upperHalfZero = needs.nonzero.to <= n / 2;
  for (std::uint32_t i = 0; i < live.count; ++i) {
    const std::uint32_t b = (live.first + 2 * i) & (e - 1);
    const std::uint32_t k = 8 * reverseBits(b, needs.bits - 3);
    if (upperHalfZero) {
      const __m256d r01 = runsAt(data + 2 * b, e, 0, 1);  // (b, b + 1) of runs 0 | 1
      const __m256d r23 = runsAt(data + 2 * b, e, 2, 3);
      // Pass 2's u (values 0, 1 | 4, 5) and v (values 2, 3 | 6, 7) of group b, then
      // of group b + 1.
      __m256 u = _mm256_castpd_ps(_mm256_movedup_pd(r01));
      __m256 v = _mm256_castpd_ps(_mm256_movedup_pd(r23));
      __m256 uNext = _mm256_castpd_ps(_mm256_permute_pd(r01, 0xF));
      __m256 vNext = _mm256_castpd_ps(_mm256_permute_pd(r23, 0xF));
      butterflies(u, v, w2);
      butterflies(uNext, vNext, w2);
      _mm256_store_ps(out + 2 * k, _mm256_permute2f128_ps(u, v, 0x20));
      _mm256_store_ps(out + 2 * k + 8, _mm256_permute2f128_ps(u, v, 0x31));
      _mm256_store_ps(out + 2 * k + n, _mm256_permute2f128_ps(uNext, vNext, 0x20));
      _mm256_store_ps(out + 2 * k + n + 8, _mm256_permute2f128_ps(uNext, vNext, 0x31));
      continue;
    }
    const __m256d r02 = runsAt(data + 2 * b, e, 0, 2);  // (b, b + 1) of runs 0, 2 | 4, 6
    const __m256d r46 = runsAt(data + 2 * b, e, 4, 6);
    const __m256d r13 = runsAt(data + 2 * b, e, 1, 3);
    const __m256d r57 = runsAt(data + 2 * b, e, 5, 7);
    // Group b: values 0, 4 | 2, 6 and 1, 5 | 3, 7 of its eight; then group b + 1.
    __m256 x0 = _mm256_castpd_ps(_mm256_unpacklo_pd(r02, r46));
    __m256 x1 = _mm256_castpd_ps(_mm256_unpacklo_pd(r13, r57));
    __m256 y0 = _mm256_castpd_ps(_mm256_unpackhi_pd(r02, r46));
    __m256 y1 = _mm256_castpd_ps(_mm256_unpackhi_pd(r13, r57));
    firstPasses(x0, x1, w2);
    firstPasses(y0, y1, w2);
    _mm256_store_ps(out + 2 * k, x0);
    _mm256_store_ps(out + 2 * k + 8, x1);
    _mm256_store_ps(out + 2 * k + n, y0);
    _mm256_store_ps(out + 2 * k + n + 8, y1);
  }
  if (live.count == e / 2) return;
  const Needs::Blocks read = needs.blocks(16);
  for (std::uint32_t i = 0; i < read.count(); ++i) {
    const std::uint32_t at = read.at(i);
    for (std::uint32_t k : {at, at + 8}) {
      if (!needs.holds(reverseBits(k, needs.bits), e))
        std::fill(out + 2 * k, out + 2 * k + 16, 0.0f);
    }
  }
}

// Pass 4 alone, eight butterflies (two blocks of eight values) per step, from src
// into dst (which may be src).
__attribute__((target("avx"))) void passFour(const float* src, float* dst, const float* tw,
                                             const Needs& needs) {
  const __m256 w = _mm256_loadu_ps(tw + 8);
  needs.clearSkipped(dst, 16);
  const Needs::Blocks blocks = needs.blocks(16);
  for (std::uint32_t i = 0; i < blocks.count(); ++i) {
    const std::uint32_t block = blocks.at(i);
    const float* p = src + 2 * block;
    float* o = dst + 2 * block;
    __m256 u0 = _mm256_loadu_ps(p), v0 = _mm256_loadu_ps(p + 8);
    __m256 u1 = _mm256_loadu_ps(p + 16), v1 = _mm256_loadu_ps(p + 24);
    butterflies(u0, v0, w);
    butterflies(u1, v1, w);
    _mm256_storeu_ps(o, u0);
    _mm256_storeu_ps(o + 8, v0);
    _mm256_storeu_ps(o + 16, u1);
    _mm256_storeu_ps(o + 24, v1);
  }
}

// The passes s and 2s (s >= 4) in one sweep over the array, from src into dst
// (which may be src): for each four values at q, q + s, q + 2s, q + 3s of a block
// of 4s, first pass s on (q, q + s) and (q + 2s, q + 3s), then pass 2s on
// (q, q + 2s) and (q + s, q + 3s). Every butterfly sees the same values as in two
// separate passes. Only the blocks and twiddles the transform needs are computed.
__attribute__((target("avx"))) void twoPasses(const float* src, float* dst, const float* tw,
                                              const Needs& needs, std::uint32_t s) {
  const float* wa = tw + 2 * s;  // pass s
  const float* wb = tw + 4 * s;  // pass 2s
  needs.clearSkipped(dst, 4 * s);
  const Needs::Blocks blocks = needs.blocks(4 * s);
  const Needs::TwiddleRuns runs = needs.twiddleRuns(s, 4);
  for (std::uint32_t r = 0; r < runs.count; ++r) {
    const std::uint32_t qFrom = 2 * runs.run[r].from, qTo = 2 * runs.run[r].to;
    for (std::uint32_t i = 0; i < blocks.count(); ++i) {
      const std::uint32_t at = 2 * blocks.at(i);
      for (std::uint32_t q = qFrom; q < qTo; q += 8) {
        const float* p = src + at + q;
        float* o = dst + at + q;
        __m256 x0 = _mm256_loadu_ps(p), x1 = _mm256_loadu_ps(p + 2 * s);
        __m256 x2 = _mm256_loadu_ps(p + 4 * s), x3 = _mm256_loadu_ps(p + 6 * s);
        const __m256 w = _mm256_loadu_ps(wa + q);
        butterflies(x0, x1, w);
        butterflies(x2, x3, w);
        butterflies(x0, x2, _mm256_loadu_ps(wb + q));
        butterflies(x1, x3, _mm256_loadu_ps(wb + 2 * s + q));
        _mm256_storeu_ps(o, x0);
        _mm256_storeu_ps(o + 2 * s, x1);
        _mm256_storeu_ps(o + 4 * s, x2);
        _mm256_storeu_ps(o + 6 * s, x3);
      }
    }
  }
}

// The same two passes eight butterflies at a time in 512-bit registers (s >= 8).
// AVX-512 has no alternating subtract and add, so the even lanes take a masked
// subtraction of the same two rounded products: the same operations, the same bits.
__attribute__((target("avx512f"))) inline void butterflies512(__m512& u, __m512& v, __m512 w) {
  const __m512 wr = _mm512_shuffle_ps(w, w, 0xA0);       // (wr, wr)
  const __m512 wi = _mm512_shuffle_ps(w, w, 0xF5);       // (wi, wi)
  const __m512 swapped = _mm512_shuffle_ps(v, v, 0xB1);  // (vi, vr)
  const __m512 p = _mm512_mul_ps(wr, v);
  const __m512 r = _mm512_mul_ps(wi, swapped);
  const __m512 t = _mm512_mask_sub_ps(_mm512_add_ps(p, r), 0x5555, p, r);
  v = _mm512_sub_ps(u, t);
  u = _mm512_add_ps(u, t);
}

__attribute__((target("avx512f"))) void twoPasses512(const float* src, float* dst, const float* tw,
                                                     const Needs& needs, std::uint32_t s) {
  const float* wa = tw + 2 * s;
  const float* wb = tw + 4 * s;
  needs.clearSkipped(dst, 4 * s);
  const Needs::Blocks blocks = needs.blocks(4 * s);
  const Needs::TwiddleRuns runs = needs.twiddleRuns(s, 8);
  for (std::uint32_t r = 0; r < runs.count; ++r) {
    const std::uint32_t qFrom = 2 * runs.run[r].from, qTo = 2 * runs.run[r].to;
    for (std::uint32_t i = 0; i < blocks.count(); ++i) {
      const std::uint32_t at = 2 * blocks.at(i);
      for (std::uint32_t q = qFrom; q < qTo; q += 16) {
        const float* p = src + at + q;
        float* o = dst + at + q;
        __m512 x0 = _mm512_loadu_ps(p), x1 = _mm512_loadu_ps(p + 2 * s);
        __m512 x2 = _mm512_loadu_ps(p + 4 * s), x3 = _mm512_loadu_ps(p + 6 * s);
        const __m512 w = _mm512_load_ps(wa + q);
        butterflies512(x0, x1, w);
        butterflies512(x2, x3, w);
        butterflies512(x0, x2, _mm512_load_ps(wb + q));
        butterflies512(x1, x3, _mm512_load_ps(wb + 2 * s + q));
        _mm512_storeu_ps(o, x0);
        _mm512_storeu_ps(o + 2 * s, x1);
        _mm512_storeu_ps(o + 4 * s, x2);
        _mm512_storeu_ps(o + 6 * s, x3);
      }
    }
  }
}

// 128-bit lanes: two of a, then two of b, chosen by the immediate as in
// _mm512_shuffle_f32x4 (written with a full mask, which leaves nothing undefined).
template <int kImm>
__attribute__((target("avx512f"))) inline __m512 lanes(__m512 a, __m512 b) {
  return _mm512_maskz_shuffle_f32x4(0xFFFF, a, b, kImm);
}

// The passes 4 and 8 eight butterflies at a time in 512-bit registers: a block of
// sixteen values is two vectors, (x0 | x1) and (x2 | x3) in quarters of four, and
// 128-bit lane moves pair them as each pass needs.
__attribute__((target("avx512f"))) void passesFourAndEight512(const float* src, float* dst,
                                                              const float* tw, const Needs& needs) {
  const __m512 w48 = _mm512_loadu_ps(tw + 8);  // pass 4's twiddles, then pass 8's first half
  const __m512 wa = lanes<0x44>(w48, w48);     // pass 4, twice
  const __m512 wb = _mm512_load_ps(tw + 16);   // pass 8
  needs.clearSkipped(dst, 16);
  const Needs::Blocks blocks = needs.blocks(16);
  for (std::uint32_t i = 0; i < blocks.count(); ++i) {
    const std::uint32_t at = 2 * blocks.at(i);
    const __m512 x01 = _mm512_loadu_ps(src + at), x23 = _mm512_loadu_ps(src + at + 16);
    __m512 u = lanes<0x44>(x01, x23);  // (x0 | x2)
    __m512 v = lanes<0xEE>(x01, x23);  // (x1 | x3)
    butterflies512(u, v, wa);
    __m512 p = lanes<0x44>(u, v);  // (x0 | x1)
    __m512 q = lanes<0xEE>(u, v);  // (x2 | x3)
    butterflies512(p, q, wb);
    _mm512_storeu_ps(dst + at, p);
    _mm512_storeu_ps(dst + at + 16, q);
  }
}

// n from 16 to 8192: the permutation fused with passes 1 and 2 into scratch, pass
// 4 alone when the number of passes is odd, then the rest two at a time; the first
// pass after the permutation carries the values back into data.
__attribute__((target("avx"))) void avxFft(float* data, std::uint32_t n, int sign, bool wide,
                                           const FftUse& use) {
  alignas(64) float scratch[2 * kLargestFast];
  const float* tw = twiddlesOf(sign);
  int bits = 0;
  while ((1u << bits) < n) ++bits;
  const Needs needs(use, n, bits);
  permuteAndFirstPasses(scratch, data, tw, needs);
  const float* src = scratch;
  std::uint32_t s = 4;
  if (bits % 2 == 1) {
    passFour(src, data, tw, needs);
    src = data;
    s = 8;
  }
  for (; s < n; s *= 4) {
    if (wide && s == 4) {
      passesFourAndEight512(src, data, tw, needs);
    } else if (wide) {
      twoPasses512(src, data, tw, needs, s);
    } else {
      twoPasses(src, data, tw, needs, s);
    }
    src = data;
  }
}

#endif  // QX_FFT_AVX

}  // namespace

bool fftLoopsSupported(FftLoops loops) {
  switch (loops) {
    case FftLoops::plain:
      return true;
#if QX_FFT_AVX
    case FftLoops::avx:
      return __builtin_cpu_supports("avx");
    case FftLoops::avx512:
      return __builtin_cpu_supports("avx") && __builtin_cpu_supports("avx512f");
#endif
    default:
      return false;
  }
}

// The plain loop computes every value, which is all any use needs.
void fft(float* data, std::uint32_t n, int sign, [[maybe_unused]] const FftUse& use,
         FftLoops loops) {
#if QX_FFT_AVX
  if (loops != FftLoops::plain && n >= 16 && n <= kLargestFast) {
    avxFft(data, n, sign, loops == FftLoops::avx512, use);
    return;
  }
#endif
  bitReverse(data, n);
  plainPasses(data, n, sign);
}

void fft(float* data, std::uint32_t n, int sign, FftLoops loops) {
  fft(data, n, sign, FftUse{}, loops);
}

void fft(float* data, std::uint32_t n, int sign, const FftUse& use) {
  static const FftLoops kWidest = fftLoopsSupported(FftLoops::avx512) ? FftLoops::avx512
                                  : fftLoopsSupported(FftLoops::avx)  ? FftLoops::avx
                                                                      : FftLoops::plain;
  fft(data, n, sign, use, kWidest);
}

void fft(float* data, std::uint32_t n, int sign) {
  fft(data, n, sign, FftUse{});
}

}  // namespace qx
