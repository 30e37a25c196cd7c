// The receiver's FFT: the transform identities at the sizes in use and small
// ones, forward then inverse at 8192, and bit-for-bit agreement with a plain
// transcription of the radix-2 algorithm (bit reversal, recurrence twiddles,
// q outer and blocks inner), so any faster loop structure keeps the same bits.
#include "core/fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <random>
#include <utility>
#include <vector>

namespace qx {
namespace {

// The transform as written for the receiver, loop for loop.
void plainFft(float* data, std::uint32_t n, int sign) {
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
  for (std::uint32_t s = 1; s < n; s *= 2) {
    const float theta = static_cast<float>(sign * 6.2831852 / (2.0 * s));
    const float half = static_cast<float>(std::sin(0.5 * static_cast<double>(theta)));
    const float a = static_cast<float>(-2.0 * static_cast<double>(half) * half);
    const float b = static_cast<float>(std::sin(static_cast<double>(theta)));
    float wr = 1, wi = 0;
    for (std::uint32_t q = 0; q < s; ++q) {
      for (std::uint32_t k = q; k < n; k += 2 * s) {
        const std::uint32_t j = k + s;
        const float tr = wr * data[2 * j] - wi * data[2 * j + 1];
        const float ti = wr * data[2 * j + 1] + wi * data[2 * j];
        data[2 * j] = data[2 * k] - tr;
        data[2 * j + 1] = data[2 * k + 1] - ti;
        data[2 * k] = data[2 * k] + tr;
        data[2 * k + 1] = data[2 * k + 1] + ti;
      }
      const float r0 = wr, i0 = wi;
      wr = r0 + (r0 * a - i0 * b);
      wi = i0 + (i0 * a + r0 * b);
    }
  }
}

std::vector<float> randomSignal(std::uint32_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  std::vector<float> x(2 * n);
  for (float& v : x) v = dist(gen);
  return x;
}

double maxError(const std::vector<float>& x, std::uint32_t except1, std::uint32_t except2,
                double expected) {
  double worst = 0;
  const std::uint32_t n = static_cast<std::uint32_t>(x.size() / 2);
  for (std::uint32_t k = 0; k < n; ++k) {
    const bool peak = (k == except1 || k == except2);
    const double re = x[2 * k] - (peak ? expected : 0.0);
    worst = std::max(worst, std::hypot(re, static_cast<double>(x[2 * k + 1])));
  }
  return worst;
}

// Every size from 2 to 8192: odd and even numbers of passes take different sweeps.
const std::uint32_t kSizes[] = {2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096, 8192};

TEST(Fft, ImpulseGivesOnesForBothSigns) {
  for (std::uint32_t n : kSizes) {
    for (int sign : {1, -1}) {
      std::vector<float> x(2 * n, 0.0f);
      x[0] = 1.0f;
      fft(x.data(), n, sign);
      for (std::uint32_t k = 0; k < n; ++k) {
        ASSERT_EQ(x[2 * k], 1.0f) << n << " " << sign << " " << k;
        ASSERT_EQ(x[2 * k + 1], 0.0f) << n << " " << sign << " " << k;
      }
    }
  }
}

TEST(Fft, ConstantGivesNTimesItAtValueZero) {
  for (std::uint32_t n : kSizes) {
    for (int sign : {1, -1}) {
      std::vector<float> x(2 * n, 0.0f);
      for (std::uint32_t m = 0; m < n; ++m) x[2 * m] = 0.75f;
      fft(x.data(), n, sign);
      EXPECT_EQ(x[0], 0.75f * n);
      EXPECT_EQ(x[1], 0.0f);
      EXPECT_LT(maxError(x, 0, 0, 0.75 * n), 1e-3 * n) << n << " " << sign;
    }
  }
}

TEST(Fft, CosineAtBinFiveIsRealAndEven) {
  for (std::uint32_t n : {64u, 4096u, 8192u}) {
    for (int sign : {1, -1}) {
      std::vector<float> x(2 * n, 0.0f);
      for (std::uint32_t m = 0; m < n; ++m) {
        x[2 * m] = static_cast<float>(std::cos(2 * std::numbers::pi * 5 * m / n));
      }
      fft(x.data(), n, sign);
      EXPECT_NEAR(x[2 * 5], n / 2.0, 1e-3 * n) << n << " " << sign;
      EXPECT_NEAR(x[2 * (n - 5)], n / 2.0, 1e-3 * n) << n << " " << sign;
      EXPECT_LT(maxError(x, 5, n - 5, n / 2.0), 1e-3 * n) << n << " " << sign;
    }
  }
}

TEST(Fft, ComplexExponentialLandsOnBinSevenOrItsMirror) {
  for (std::uint32_t n : {64u, 4096u, 8192u}) {
    for (int sign : {1, -1}) {
      std::vector<float> x(2 * n);
      for (std::uint32_t m = 0; m < n; ++m) {
        x[2 * m] = static_cast<float>(std::cos(2 * std::numbers::pi * 7 * m / n));
        x[2 * m + 1] = static_cast<float>(-std::sin(2 * std::numbers::pi * 7 * m / n));
      }
      fft(x.data(), n, sign);
      const std::uint32_t bin = (sign == 1) ? 7 : n - 7;
      EXPECT_NEAR(x[2 * bin], n, 1e-3 * n) << n << " " << sign;
      EXPECT_LT(maxError(x, bin, bin, n), 1e-3 * n) << n << " " << sign;
    }
  }
}

TEST(Fft, ForwardThenInverseReturnsTheInputTimesN) {
  const std::uint32_t n = 8192;
  const std::vector<float> input = randomSignal(n, 7);
  std::vector<float> x = input;
  fft(x.data(), n, 1);
  fft(x.data(), n, -1);
  double worst = 0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    worst = std::max(worst, std::fabs(x[i] / double(n) - input[i]));
  }
  EXPECT_LT(worst, 2e-4);
  EXPECT_GT(worst, 0.0);  // single precision: not exact, but close
}

TEST(Fft, SameBitsAsThePlainAlgorithm) {
  for (std::uint32_t n : kSizes) {
    for (int sign : {1, -1}) {
      for (unsigned seed : {1u, 2u}) {
        std::vector<float> fast = randomSignal(n, seed * 1000 + n);
        std::vector<float> plain = fast;
        fft(fast.data(), n, sign);
        plainFft(plain.data(), n, sign);
        ASSERT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)), 0)
            << "n " << n << " sign " << sign;
      }
    }
  }
  // Signed zeros and large values take the same path too.
  std::vector<float> fast(2 * 4096, -0.0f), plain;
  for (std::size_t i = 0; i < fast.size(); i += 37) fast[i] = 1e30f;
  plain = fast;
  fft(fast.data(), 4096, 1);
  plainFft(plain.data(), 4096, 1);
  EXPECT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)), 0);
}

// Each loop this processor can run, not only the widest that fft() picks, so the
// narrower fallbacks other processors take are checked here too.
TEST(Fft, EverySupportedLoopGivesThePlainBits) {
  for (FftLoops loops : {FftLoops::plain, FftLoops::avx, FftLoops::avx512}) {
    if (!fftLoopsSupported(loops)) continue;
    for (std::uint32_t n : kSizes) {
      for (int sign : {1, -1}) {
        std::vector<float> fast = randomSignal(n, 3000 + n);
        std::vector<float> plain = fast;
        fft(fast.data(), n, sign, loops);
        plainFft(plain.data(), n, sign);
        ASSERT_EQ(std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)), 0)
            << "loops " << static_cast<int>(loops) << " n " << n << " sign " << sign;
      }
    }
  }
}

}  // namespace
}  // namespace qx
