// The receiver's FFT: the transform identities at the sizes in use and small
// ones, forward then inverse at 8192, and bit-for-bit agreement with a plain
// transcription of the radix-2 algorithm (bit reversal, recurrence twiddles,
// q outer and blocks inner), so any faster loop structure keeps the same bits;
// and that a transform told which outputs are read and where its input is nonzero
// gives those outputs with the same bits.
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

// The receiver's uses (the frame's forward and inverse transforms, the symbol
// spectrum) and awkward ones: spans at the ends, spans whose remainders wrap at
// every sweep, single values, spans past n, an input that is all zero.
struct PrunedCase {
  std::uint32_t n;
  int sign;
  FftUse use;
};
const PrunedCase kPrunedCases[] = {
    {4096, 1, {.read = {{820, 1140}, {979, 1071}}}},    // waterfall and band, 2 symbols/s
    {8192, 1, {.read = {{1640, 2280}, {2003, 2095}}}},  // waterfall and band, 1 symbol/s
    {4096, -1, {.read = {{1023, 3071}}, .nonzero = {979, 1071}}},   // band back to time
    {8192, -1, {.read = {{2047, 6143}}, .nonzero = {2003, 2095}}},  // band back to time
    {4096, 1, {.read = {{979, 1074}}, .nonzero = {0, 2048}}},       // tone spectrum, padded
    {4096, 1, {.read = {{4091, 4096}, {0, 3}}}},                    // around the end
    {4096, 1, {.read = {{100, 200}, {1124, 1300}}}},                // the same remainders twice
    {8192, -1, {.read = {{0, 1}, {8191, 8192}}, .nonzero = {8150, 8192}}},
    {8192, 1, {.read = {{1234, 1235}}, .nonzero = {5, 6}}},
    {4096, -1, {.read = {{4000, 4096}}, .nonzero = {0, 40}}},
    {8192, 1, {.read = {{8000, 0xFFFFFFFFu}, {100, 50}}, .nonzero = {3000, 0xFFFFFFFFu}}},
    {4096, 1, {.read = {{0, 4096}}, .nonzero = {7, 7}}},
    {16, -1, {.read = {{5, 6}}, .nonzero = {9, 11}}},
    {32, 1, {.read = {{30, 32}, {2, 3}}, .nonzero = {3, 4}}},
    {64, -1, {.read = {{10, 20}}, .nonzero = {60, 64}}},
};

// Equal bits, or zeros of either sign.
bool sameValue(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0 || (a == 0.0f && b == 0.0f);
}

TEST(Fft, PrunedTransformGivesTheReadValuesOfTheFullOne) {
  for (FftLoops loops : {FftLoops::plain, FftLoops::avx, FftLoops::avx512}) {
    if (!fftLoopsSupported(loops)) continue;
    for (const PrunedCase& c : kPrunedCases) {
      std::vector<float> input = randomSignal(c.n, 5000 + c.n);
      // Outside the nonzero span, zeros of both signs.
      const std::uint32_t from = std::min(c.use.nonzero.from, c.n);
      const std::uint32_t to = std::min(c.use.nonzero.to, c.n);
      for (std::uint32_t k = 0; k < c.n; ++k) {
        if (k >= from && k < to) continue;
        input[2 * k] = (k % 2 == 0) ? 0.0f : -0.0f;
        input[2 * k + 1] = -input[2 * k];
      }
      std::vector<float> full = input;
      plainFft(full.data(), c.n, c.sign);
      std::vector<float> pruned = input;
      fft(pruned.data(), c.n, c.sign, c.use, loops);
      std::uint32_t compared = 0;
      for (const FftSpan& span : c.use.read) {
        for (std::uint32_t k = span.from; k < std::min(span.to, c.n); ++k, ++compared) {
          ASSERT_TRUE(sameValue(pruned[2 * k], full[2 * k]) &&
                      sameValue(pruned[2 * k + 1], full[2 * k + 1]))
              << "loops " << static_cast<int>(loops) << " n " << c.n << " sign " << c.sign
              << " value " << k << ": " << pruned[2 * k] << " " << pruned[2 * k + 1] << " vs "
              << full[2 * k] << " " << full[2 * k + 1];
        }
      }
      EXPECT_GT(compared, 0u) << "n " << c.n;
    }
  }
}

}  // namespace
}  // namespace qx
