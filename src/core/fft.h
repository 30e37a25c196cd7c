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

}  // namespace qx
