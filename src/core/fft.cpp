// The receiver's Fourier transform: in place, unscaled, radix-2 decimation in
// time on interleaved single-precision complex values, twiddles from a
// trigonometric recurrence (two sines per pass, no table).
// In/out: the caller's array of n complex values. Called by the receive hop
// (frame spectrum, both signs) and symbol detection (4096 points, sign +1).
#include "core/fft.h"

#include <cmath>
#include <utility>

namespace qx {

namespace {

constexpr double kTwoPi = 6.2831852;  // the modem's value of 2 pi, shared with windows and symbols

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

}  // namespace

void fft(float* data, std::uint32_t n, int sign) {
  bitReverse(data, n);
  for (std::uint32_t s = 1; s < n; s *= 2) {
    const float theta = static_cast<float>(sign * kTwoPi / (2.0 * s));
    const float halfSine = static_cast<float>(std::sin(0.5 * static_cast<double>(theta)));
    const float a = static_cast<float>(-2.0 * static_cast<double>(halfSine) * halfSine);
    const float b = static_cast<float>(std::sin(static_cast<double>(theta)));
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
      const double oldR = wr, oldI = wi;
      wr = static_cast<float>(oldR + (oldR * a - oldI * b));
      wi = static_cast<float>(oldI + (oldI * a + oldR * b));
    }
  }
}

}  // namespace qx
