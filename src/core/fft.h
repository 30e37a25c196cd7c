// The one Fourier transform of the receiver: in place, unscaled, radix-2, on n
// interleaved single-precision complex values (n a power of two, at least 2).
// Value k becomes sum over m of x[m] * exp(sign * 2 pi i * m * k / n).
#pragma once

#include <cstdint>

namespace qx {

void fft(float* data, std::uint32_t n, int sign);

// The loops the transform can run, all giving the same bits; fft() above takes the
// widest this processor supports. The plain loop runs everywhere.
enum class FftLoops { plain, avx, avx512 };
bool fftLoopsSupported(FftLoops loops);
void fft(float* data, std::uint32_t n, int sign, FftLoops loops);

// Complex values from .. to-1 of a transform of n points; `to` is held at n, and
// from >= to names none.
struct FftSpan {
  std::uint32_t from = 0, to = 0;
};
inline constexpr FftSpan kFftAllValues{0, 0xFFFFFFFFu};

// What a caller uses of one transform, so that work whose results nobody reads is
// skipped: `read`, the outputs it reads afterwards, and `nonzero`, where its input
// may be nonzero (every input value outside it must be a zero of either sign).
// On return the values in `read` are bit for bit those of the full transform,
// except that a zero may have the other sign; every other value may hold anything.
struct FftUse {
  FftSpan read[2] = {kFftAllValues, {}};
  FftSpan nonzero = kFftAllValues;
};
void fft(float* data, std::uint32_t n, int sign, const FftUse& use);
void fft(float* data, std::uint32_t n, int sign, const FftUse& use, FftLoops loops);

}  // namespace qx
