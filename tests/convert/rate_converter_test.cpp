// The rate converter: what comes out (a tone at the right place, the right number
// of samples, nothing of what lies above the lower rate's band), how late it comes
// out, and that converting never touches the heap once the converter is built.
#include "convert/rate_converter.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

// Counts the C library's allocations made while `gCounting` is set; the converter's
// library allocates through these, not through operator new. Sanitizer builds keep
// their own allocator, and the counting test is skipped there.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define QX_COUNT_MALLOC 1
namespace {
thread_local bool gCounting = false;
long gAllocations = 0;
}  // namespace
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void* malloc(std::size_t n) {
  if (gCounting) ++gAllocations;
  return __libc_malloc(n);
}
void* calloc(std::size_t n, std::size_t size) {
  if (gCounting) ++gAllocations;
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t n) {
  if (gCounting) ++gAllocations;
  return __libc_realloc(p, n);
}
void* memalign(std::size_t alignment, std::size_t n) {
  if (gCounting) ++gAllocations;
  return __libc_memalign(alignment, n);
}
void* aligned_alloc(std::size_t alignment, std::size_t n) {
  if (gCounting) ++gAllocations;
  return __libc_memalign(alignment, n);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t n) {
  if (gCounting) ++gAllocations;
  *p = __libc_memalign(alignment, n);
  return *p != nullptr ? 0 : ENOMEM;
}
}
#endif

namespace qx {
namespace {

std::vector<float> tone(double hz, double rate, std::size_t n, double amplitude = 0.5) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i)
    v[i] = static_cast<float>(amplitude * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return v;
}

// The whole of `in` through a converter in blocks of random length (1..maxBlock),
// then the flush; `latencyOk` is cleared if the output ever falls behind the
// input by more than the converter's stated latency.
std::vector<float> convertAll(const std::vector<float>& in, double from, double to,
                              std::size_t maxBlock, unsigned seed, bool* latencyOk = nullptr) {
  RateConverter c(from, to, maxBlock);
  std::vector<float> out, buf(c.outputCapacity());
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> len(1, maxBlock);
  std::size_t pos = 0;
  while (pos < in.size()) {
    const std::size_t n = std::min(len(rng), in.size() - pos);
    const std::size_t made = c.process(in.data() + pos, n, buf.data(), buf.size());
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(made));
    pos += n;
    const double due = static_cast<double>(pos) * to / from;
    if (latencyOk != nullptr &&
        static_cast<double>(out.size()) + static_cast<double>(c.latency()) < due)
      *latencyOk = false;
  }
  while (const std::size_t made = c.flush(buf.data(), buf.size()))
    out.insert(out.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(made));
  EXPECT_EQ(c.dropped(), 0u);
  return out;
}

// Largest difference between `v` and the ideal tone, away from both ends where
// the filter sees the stream start and stop.
double worstError(const std::vector<float>& v, double hz, double rate, double amplitude = 0.5) {
  const auto ideal = tone(hz, rate, v.size(), amplitude);
  const auto edge = static_cast<std::size_t>(rate / 20);
  double worst = 0;
  for (std::size_t i = edge; i + edge < v.size(); ++i)
    worst = std::max(worst, static_cast<double>(std::fabs(v[i] - ideal[i])));
  return worst;
}

struct RatePair {
  double device;  // a sound card's or a recording's rate
  std::size_t maxBlock;
};

class RateConverterRates : public ::testing::TestWithParam<RatePair> {};

// A 1000 Hz tone taken down to 8000 is the ideal tone at 8000, sample for sample
// (no delay, no phase error), with the exact length; brought back up, it is the
// original again.
TEST_P(RateConverterRates, ToneDownAndBackUpStaysInPlace) {
  const RatePair p = GetParam();
  const std::size_t n = static_cast<std::size_t>(p.device) * 3 + 7;  // 3 s and a bit
  const auto original = tone(1000, p.device, n);
  bool downInTime = true, upInTime = true;
  const auto down = convertAll(original, p.device, 8000, p.maxBlock, 1, &downInTime);
  const double expectedDown = static_cast<double>(n) * 8000 / p.device;
  EXPECT_NEAR(static_cast<double>(down.size()), expectedDown, 1.0);
  EXPECT_LT(worstError(down, 1000, 8000), 1e-3);

  const auto up = convertAll(down, 8000, p.device, p.maxBlock, 2, &upInTime);
  EXPECT_NEAR(static_cast<double>(up.size()), static_cast<double>(down.size()) * p.device / 8000,
              1.0);
  EXPECT_LT(worstError(up, 1000, p.device), 2e-3);
  EXPECT_TRUE(downInTime);
  EXPECT_TRUE(upInTime);
}

// What lies above 4000 Hz cannot be carried at 8000: it must vanish, not fold
// back into the receiver's band.
TEST_P(RateConverterRates, AboveTheBandNothingFoldsBack) {
  const RatePair p = GetParam();
  const auto high = tone(5000, p.device, static_cast<std::size_t>(p.device) * 2);
  const auto down = convertAll(high, p.device, 8000, p.maxBlock, 3);
  double power = 0;
  for (std::size_t i = 800; i + 800 < down.size(); ++i) power += down[i] * down[i];
  const double rms = std::sqrt(power / static_cast<double>(down.size() - 1600));
  EXPECT_LT(rms, 1e-4);  // the tone went in at 0.35 rms: more than 70 dB down
}

INSTANTIATE_TEST_SUITE_P(Rates, RateConverterRates,
                         ::testing::Values(RatePair{48000, 2048}, RatePair{44100, 441},
                                           RatePair{22050, 4096}, RatePair{11025, 100},
                                           RatePair{96000, 65536}),
                         [](const ::testing::TestParamInfo<RatePair>& info) {
                           return std::to_string(static_cast<long>(info.param.device)) + "_" +
                                  std::to_string(info.param.maxBlock);
                         });

// Once built, a converter runs on what its constructor allocated: blocks of any
// length up to the maximum, down and up, never reach the allocator, and the output
// always fits in outputCapacity().
TEST(RateConverter, ConvertsWithoutAllocating) {
#ifndef QX_COUNT_MALLOC
  GTEST_SKIP() << "the sanitizer's allocator cannot be counted";
#else
  struct Case {
    double from, to;
    std::size_t maxBlock;
  };
  for (const Case k : {Case{48000, 8000, 2048}, Case{8000, 48000, 512}, Case{44100, 8000, 1024},
                       Case{8000, 44100, 256}}) {
    SCOPED_TRACE(testing::Message() << k.from << " -> " << k.to);
    RateConverter c(k.from, k.to, k.maxBlock);
    std::vector<float> buf(c.outputCapacity());
    const auto in = tone(700, k.from, k.maxBlock);
    std::mt19937 rng(4);
    std::uniform_int_distribution<std::size_t> len(1, k.maxBlock);
    gAllocations = 0;
    std::size_t largest = 0;
    for (int i = 0; i < 3000; ++i) {
      const std::size_t n = len(rng);
      gCounting = true;
      const std::size_t made = c.process(in.data(), n, buf.data(), buf.size());
      gCounting = false;
      largest = std::max(largest, made);
    }
    EXPECT_EQ(gAllocations, 0);
    EXPECT_EQ(c.dropped(), 0u);
    EXPECT_LE(largest, c.outputCapacity());
  }
#endif
}

// Output space that is too small loses input, and says so, rather than writing
// past it.
TEST(RateConverter, TooLittleRoomDropsAndCounts) {
  RateConverter c(8000, 48000, 1024);
  const auto in = tone(500, 8000, 1024);
  std::vector<float> buf(64 + 1, 12345.0f);
  std::size_t made = 0;
  for (int i = 0; i < 20; ++i)
    made = std::max(made, c.process(in.data(), in.size(), buf.data(), 64));
  EXPECT_LE(made, 64u);
  EXPECT_EQ(buf[64], 12345.0f);
  EXPECT_GT(c.dropped(), 0u);
}

TEST(RateConverter, RefusesRatesThatAreNotWholeNumbers) {
  EXPECT_THROW(RateConverter(0, 8000, 16), std::invalid_argument);
  EXPECT_THROW(RateConverter(44100.5, 8000, 16), std::invalid_argument);
  EXPECT_THROW(RateConverter(48000, 8000, 0), std::invalid_argument);
}

}  // namespace
}  // namespace qx
