// The deep receiver's baseband (see baseband.h). The mixer is folded into the
// taps: y(m) = exp(-j w I) sum_i h(i) exp(+j w i) x(I - i) with I = 32m + 31, so each
// output costs one pass of complex taps over real inputs and one rotation, and
// only the outputs kept are computed.
#include "rx/deep/baseband.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace qx::deep {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kCutoffHz = 97.0;   // midway between the flat +-55 Hz and the stop band at 140 Hz
constexpr double kKaiserBeta = 6.0;  // about 60 dB of stop-band attenuation
constexpr double kInputScale = 2.0 / 32768.0;  // the mixer halves a real tone

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 40; ++k) {
    term *= (x / (2 * k)) * (x / (2 * k));
    sum += term;
  }
  return sum;
}

std::array<float, kFilterTaps> designLowPass() {
  std::array<double, kFilterTaps> h{};
  const double centre = (kFilterTaps - 1) / 2.0;
  double sum = 0;
  for (std::uint32_t i = 0; i < kFilterTaps; ++i) {
    const double t = i - centre;
    const double x = 2 * kPi * kCutoffHz / 8000.0 * t;
    const double sinc = t == 0 ? 1.0 : std::sin(x) / x;
    const double r = t / centre;
    const double window =
        besselI0(kKaiserBeta * std::sqrt(std::max(0.0, 1 - r * r))) / besselI0(kKaiserBeta);
    h[i] = sinc * window;
    sum += h[i];
  }
  std::array<float, kFilterTaps> taps{};
  for (std::uint32_t i = 0; i < kFilterTaps; ++i) taps[i] = static_cast<float>(h[i] / sum);
  return taps;
}

}  // namespace

const std::array<float, kFilterTaps>& lowPassTaps() {
  static const std::array<float, kFilterTaps> kTaps = designLowPass();
  return kTaps;
}

void moveBaseband(Baseband& b, double hz) {
  b.mixerHz = hz;
  const auto& h = lowPassTaps();
  for (std::uint32_t i = 0; i < kFilterTaps; ++i) {
    const double a = 2 * kPi * hz * i / 8000.0;
    const std::uint32_t at = (i & ~3u) + 3 - (i & 3u);
    b.tapsRe[at] = static_cast<float>(h[i] * std::cos(a) * kInputScale);
    b.tapsIm[at] = static_cast<float>(h[i] * std::sin(a) * kInputScale);
  }
}

void tuneBaseband(Baseband& b, double hz) {
  moveBaseband(b, hz);
  b.input.fill(0.0f);
  b.outputs = 0;
}

void basebandHop(Baseband& b, std::uint32_t n, const std::int16_t* run, std::uint32_t runLength,
                 std::uint32_t start, Cf* out) {
  constexpr std::uint32_t kKept = kFilterTaps - 1;
  float* in = b.input.data();
  // The previous hop's last inputs lie at kKept - 1 .. n + kKept - 1 of the last
  // hop; they move to the front.
  std::copy(in + n, in + n + kKept, in);
  const std::uint32_t mask = runLength - 1;
  for (std::uint32_t i = 0; i < n; ++i) in[kKept + i] = run[(start + i) & mask];

  // The mixer's turn: its phase at the hop's first output from the output count,
  // whole cycles dropped in double precision (a long run keeps its phase exact),
  // then a rotation in double precision from output to output.
  const double cyclesPerOutput = b.mixerHz * kDecimation / 8000.0;
  const std::uint32_t count = n / kDecimation;
  const double cycles =
      cyclesPerOutput * static_cast<double>(b.outputs) + b.mixerHz * (kDecimation - 1) / 8000.0;
  std::complex<double> turn = std::polar(1.0, -2 * kPi * (cycles - std::floor(cycles)));
  const std::complex<double> step = std::polar(1.0, -2 * kPi * cyclesPerOutput);
  for (std::uint32_t m = 0; m < count; ++m) {
    // Newest input of this output: hop sample 32m + 31, at in[kKept + 32m + 31].
    const float* x = in + kKept + kDecimation * m + kDecimation - 1;
    // Four partial sums side by side: the additions are independent chains, chain
    // q taking taps 4b + 3 - q (with the inputs in ascending order, one vector).
    float re[4] = {}, im[4] = {};
    for (std::uint32_t i = 0; i < kFilterTaps; i += 4) {
      const float* v = x - static_cast<std::int32_t>(i + 3);
      for (std::uint32_t q = 0; q < 4; ++q) {
        re[q] += b.tapsRe[i + q] * v[q];
        im[q] += b.tapsIm[i + q] * v[q];
      }
    }
    const float sumRe = (re[3] + re[2]) + (re[1] + re[0]);
    const float sumIm = (im[3] + im[2]) + (im[1] + im[0]);
    // exp(-j w I), I = 32 (outputs) + 31 counted from the retune.
    const float c = static_cast<float>(turn.real()), s = static_cast<float>(turn.imag());
    out[m] = {sumRe * c - sumIm * s, sumRe * s + sumIm * c};
    turn *= step;
    ++b.outputs;
  }
}

}  // namespace qx::deep
