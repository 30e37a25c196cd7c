// The radio path of `quavel-wav channel` (see channel.h). The steps, in the order
// a signal meets them:
//  1. Sample-clock error: the recording is resampled by a Kaiser-windowed sinc
//     interpolator (64 taps, kernel tabulated at 1/512 sample and interpolated
//     between table points): on tones from 100 to 3600 Hz its error is more than
//     90 dB down, at the floor of 16-bit rounding.
//  2. Fading and offset work on the analytic signal: a 513-tap Kaiser-windowed
//     Hilbert transformer gives the quadrature part (an offset tone from 60 to
//     3850 Hz comes out with its error more than 90 dB down). Fading is two paths
//     of equal mean power, the second delayed; each path's gain is complex
//     Gaussian noise filtered to a Gaussian Doppler spectrum. The offset
//     multiplies by a complex exponential. The real part is kept.
//  3. Noise: white Gaussian noise whose power in 2500 Hz is the busy-block power
//     of the input (before fading, so the ratio is the mean over the fades) divided
//     by the signal-to-noise ratio.
//  4. The sum is scaled down as a whole when its peak would clip 16 bits, and
//     rounded.
// Random numbers come from splitmix64 and the Box-Muller transform, so what a
// seed gives does not depend on a standard library's random distributions.
#include "wav/channel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "wav/tool_options.h"
#include "wav/wav_file.h"

namespace qx {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRate = kWavSampleRate;

// Noise in 2500 Hz is this share of white noise's power at 8000 samples per second.
constexpr double kNoiseBandShare = 2500.0 / (kRate / 2);

// splitmix64: a small generator with a fixed, documented output for every seed.
class Random {
 public:
  // `stream` separates the draws of independent processes made from one seed.
  Random(std::uint64_t seed, std::uint64_t stream)
      : state_(seed ^ (stream * 0xD1B54A32D192ED03ull)) {}

  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in (0, 1].
  double uniform() { return (static_cast<double>(next() >> 11) + 1.0) * 0x1.0p-53; }

  // Standard normal deviates, two per Box-Muller draw.
  double gauss() {
    if (haveSpare_) {
      haveSpare_ = false;
      return spare_;
    }
    const double r = std::sqrt(-2.0 * std::log(uniform()));
    const double a = 2.0 * kPi * uniform();
    spare_ = r * std::sin(a);
    haveSpare_ = true;
    return r * std::cos(a);
  }

 private:
  std::uint64_t state_;
  double spare_ = 0;
  bool haveSpare_ = false;
};

enum Stream : std::uint64_t { kStreamNoise = 1, kStreamPath1 = 2, kStreamPath2 = 3 };

double besselI0(double x) {
  double sum = 1, term = 1;
  for (int k = 1; k < 60; ++k) {
    term *= (x / (2.0 * k)) * (x / (2.0 * k));
    sum += term;
    if (term < sum * 1e-17) break;
  }
  return sum;
}

// Kaiser window at t in [-1, 1].
double kaiser(double t, double beta) {
  const double u = 1.0 - t * t;
  return besselI0(beta * std::sqrt(u > 0 ? u : 0)) / besselI0(beta);
}

// ---- 1. Sample-clock error --------------------------------------------------------

constexpr int kInterpHalf = 32;      // taps each side of the interpolated point
constexpr int kInterpPhases = 512;   // table points per sample
constexpr double kInterpBeta = 9.0;  // about -90 dB side lobes

std::vector<float> resample(const std::vector<float>& x, double ppm) {
  // The kernel: sinc(t) * kaiser(t / 32), tabulated at t = -32 .. 32 in 1/512 steps.
  constexpr int kTableSize = 2 * kInterpHalf * kInterpPhases + 1;
  std::vector<double> table(kTableSize + 1, 0.0);
  for (int i = 0; i < kTableSize; ++i) {
    const double t = static_cast<double>(i) / kInterpPhases - kInterpHalf;
    const double sinc = t == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
    table[i] = sinc * kaiser(t / kInterpHalf, kInterpBeta);
  }
  const double ratio = 1.0 + ppm * 1e-6;  // output samples per input sample
  const auto length = static_cast<std::ptrdiff_t>(x.size());
  const auto outLength =
      static_cast<std::size_t>(std::floor(static_cast<double>(length - 1) * ratio)) + 1;
  std::vector<float> y(outLength);
  for (std::size_t k = 0; k < outLength; ++k) {
    const double t = static_cast<double>(k) / ratio;  // the input time of output k
    const auto i = static_cast<std::ptrdiff_t>(std::floor(t));
    const double mu = t - static_cast<double>(i);
    // y = sum over m of x[i + m] * kernel(m - mu), m = -31 .. 32.
    double sum = 0;
    for (int m = 1 - kInterpHalf; m <= kInterpHalf; ++m) {
      const std::ptrdiff_t at = i + m;
      if (at < 0 || at >= length) continue;
      const double p = (m - mu + kInterpHalf) * kInterpPhases;
      const auto j = static_cast<std::size_t>(p);
      const double f = p - static_cast<double>(j);
      sum += x[static_cast<std::size_t>(at)] * (table[j] + f * (table[j + 1] - table[j]));
    }
    y[k] = static_cast<float>(sum);
  }
  return y;
}

// ---- 2. Analytic signal, fading, offset ---------------------------------------------

constexpr int kHilbertHalf = 256;     // 513 taps
constexpr double kHilbertBeta = 9.0;  // about -90 dB side lobes

// Odd-indexed taps of the Hilbert transformer: h[2k+1] = 2 / (pi (2k+1)) * window;
// h[-n] = -h[n], the even taps are zero.
std::vector<double> hilbertTaps() {
  std::vector<double> taps(kHilbertHalf / 2);
  for (int k = 0; k < kHilbertHalf / 2; ++k) {
    const int n = 2 * k + 1;
    taps[k] = 2.0 / (kPi * n) * kaiser(static_cast<double>(n) / (kHilbertHalf + 1), kHilbertBeta);
  }
  return taps;
}

// One path's gain at the audio rate: complex white Gaussian noise at a slow rate
// (fifty times the spread, far above the spectrum's extent), filtered by a Gaussian
// whose power response is the Doppler spectrum, then linearly interpolated. Its
// mean power is 1.
class PathGain {
 public:
  PathGain(double spreadHz, std::size_t samples, Random random) {
    // Samples of audio per gain sample: 1600, 320 and 160 for the three spreads.
    step_ = static_cast<std::size_t>(std::lround(kRate / (50.0 * spreadHz)));
    // Doppler spectrum exp(-f^2 / (2 sigma^2)) with sigma = spread / 2 is the power
    // response of the impulse response exp(-t^2 / (2 tau^2)), tau = 1 / (2 sqrt(2) pi
    // sigma): 11.25 gain samples at fifty samples per hertz of spread.
    const double rate = kRate / static_cast<double>(step_);
    const double tau = rate / (std::sqrt(2.0) * kPi * spreadHz);
    const int half = static_cast<int>(std::ceil(4.5 * tau));
    std::vector<double> h(2 * half + 1);
    double energy = 0;
    for (int i = -half; i <= half; ++i) {
      h[i + half] = std::exp(-0.5 * (i / tau) * (i / tau));
      energy += h[i + half] * h[i + half];
    }
    for (double& v : h) v /= std::sqrt(energy);
    // Enough gain samples to cover every audio sample, with the filter's span of
    // white noise before the first so the process is already steady at the start.
    const std::size_t count = samples / step_ + 2;
    std::vector<std::complex<double>> white(count + 2 * half);
    const double scale = std::sqrt(0.5);  // each of the two parts carries half the power
    for (auto& w : white) {
      const double re = random.gauss();
      w = {scale * re, scale * random.gauss()};
    }
    gains_.resize(count);
    for (std::size_t j = 0; j < count; ++j) {
      std::complex<double> sum = 0;
      for (std::size_t i = 0; i < h.size(); ++i) sum += h[i] * white[j + i];
      gains_[j] = sum;
    }
  }

  std::complex<double> at(std::size_t n) const {
    const std::size_t j = n / step_;
    const double f = static_cast<double>(n % step_) / static_cast<double>(step_);
    return gains_[j] + f * (gains_[j + 1] - gains_[j]);
  }

 private:
  std::size_t step_ = 1;
  std::vector<std::complex<double>> gains_;
};

// Fading and offset over the analytic signal of `x`; returns the real part.
std::vector<float> fadeAndShift(const std::vector<float>& x, const ChannelOptions& options) {
  const std::vector<double> taps = hilbertTaps();
  const auto length = static_cast<std::ptrdiff_t>(x.size());
  // The recording with kHilbertHalf zeros on each side, so the filter needs no
  // bounds checks.
  std::vector<double> padded(x.size() + 2 * kHilbertHalf, 0.0);
  std::copy(x.begin(), x.end(), padded.begin() + kHilbertHalf);
  auto analytic = [&](std::ptrdiff_t n) -> std::complex<double> {
    const double* centre = padded.data() + kHilbertHalf + n;
    double q = 0;
    for (int k = 0; k < kHilbertHalf / 2; ++k)
      q += taps[static_cast<std::size_t>(k)] * (centre[-(2 * k + 1)] - centre[2 * k + 1]);
    return {*centre, q};
  };

  const FadingProfile profile = fadingProfile(options.fading);
  const bool fading = options.fading != Fading::kNone;
  const auto delay = static_cast<std::ptrdiff_t>(std::lround(profile.delaySeconds * kRate));
  std::optional<PathGain> path1, path2;
  if (fading) {
    path1.emplace(profile.spreadHz, x.size(), Random(options.seed, kStreamPath1));
    path2.emplace(profile.spreadHz, x.size(), Random(options.seed, kStreamPath2));
  }
  // The analytic signal of the last `delay` + 1 samples, for the delayed path.
  std::vector<std::complex<double>> recent(static_cast<std::size_t>(delay) + 1);
  const double step = 2.0 * kPi * options.offsetHz / kRate;
  std::vector<float> y(x.size());
  for (std::ptrdiff_t n = 0; n < length; ++n) {
    const std::complex<double> z = analytic(n);
    std::complex<double> v = z;
    if (fading) {
      recent[static_cast<std::size_t>(n % (delay + 1))] = z;
      const std::complex<double> late =
          n >= delay ? recent[static_cast<std::size_t>((n - delay) % (delay + 1))] : 0.0;
      const auto u = static_cast<std::size_t>(n);
      // Equal mean power on both paths, one in total.
      v = std::sqrt(0.5) * (path1->at(u) * z + path2->at(u) * late);
    }
    if (options.offsetHz != 0) {
      // The phase from n directly, so it never drifts over a long recording.
      const double phase = std::fmod(step * static_cast<double>(n), 2.0 * kPi);
      v *= std::complex<double>(std::cos(phase), std::sin(phase));
    }
    y[static_cast<std::size_t>(n)] = static_cast<float>(v.real());
  }
  return y;
}

// ---- 3. Busy-block power -------------------------------------------------------------

void measureBusyPower(const std::vector<float>& x, ChannelResult& result) {
  std::vector<double> power;
  for (std::size_t start = 0; start < x.size(); start += kBusyBlock) {
    const std::size_t end = std::min(x.size(), start + kBusyBlock);
    double sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += static_cast<double>(x[i]) * x[i];
    power.push_back(sum / static_cast<double>(end - start));
  }
  const double loudest = power.empty() ? 0 : *std::max_element(power.begin(), power.end());
  if (!(loudest > 0)) return;
  const double floor = loudest * std::pow(10.0, -kBusyRangeDb / 10);
  double sum = 0;
  std::size_t busy = 0;
  for (std::size_t b = 0; b < power.size(); ++b) {
    if (power[b] < floor) continue;
    const std::size_t n = std::min(kBusyBlock, x.size() - b * kBusyBlock);
    sum += power[b] * static_cast<double>(n);
    busy += n;
  }
  result.signalPower = sum / static_cast<double>(busy);
  result.busyFraction = static_cast<double>(busy) / static_cast<double>(x.size());
}

}  // namespace

FadingProfile fadingProfile(Fading fading) {
  switch (fading) {
    case Fading::kGood:
      return {0.5e-3, 0.1};
    case Fading::kModerate:
      return {1e-3, 0.5};
    case Fading::kPoor:
      return {2e-3, 1.0};
    case Fading::kNone:
      break;
  }
  return {0, 0};
}

ChannelResult applyChannel(const std::vector<std::int16_t>& input, const ChannelOptions& options) {
  ChannelResult result;
  std::vector<float> x(input.begin(), input.end());
  if (x.empty()) {
    result.ok = true;
    return result;
  }
  if (options.ppm != 0) x = resample(x, options.ppm);
  measureBusyPower(x, result);
  if (options.snrDb && !(result.signalPower > 0)) {
    result.error = "the recording is silent: there is no signal to set the noise against";
    return result;
  }
  if (options.fading != Fading::kNone || options.offsetHz != 0) x = fadeAndShift(x, options);

  double sigma = 0;
  if (options.snrDb)
    sigma = std::sqrt(result.signalPower / std::pow(10.0, *options.snrDb / 10) / kNoiseBandShare);
  double peak = 0;
  for (float v : x) peak = std::max(peak, static_cast<double>(std::fabs(v)));
  // Six standard deviations of noise above the signal's peak: the sum clips about
  // once in five hundred million samples.
  const double reach = peak + 6 * sigma;
  result.gain = reach > 32767.0 ? 32767.0 / reach : 1.0;

  Random noise(options.seed, kStreamNoise);
  result.samples.resize(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) {
    double v = x[i];
    if (sigma > 0) v += sigma * noise.gauss();
    v = std::nearbyint(v * result.gain);
    result.samples[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
  }
  result.ok = true;
  return result;
}

namespace {

constexpr const char* kName = "quavel-wav channel";

int fail(const std::string& message) {
  return failLine(kName, message);
}
int badOption(const std::string& message) {
  return badOptionLine(kName, message);
}

// A plain decimal number with an optional sign ("-12", "2.5", "+0.25"): no
// exponent, no hexadecimal, no infinity.
bool parseDecimal(const char* text, double low, double high, double& out) {
  if (text == nullptr) return false;
  const char* p = text;
  if (*p == '+' || *p == '-') ++p;
  int digits = 0, points = 0;
  for (; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      ++digits;
    } else if (*p == '.' && points == 0) {
      ++points;
    } else {
      return false;
    }
  }
  if (digits == 0) return false;
  const double v = std::strtod(text, nullptr);
  if (!(v >= low && v <= high)) return false;
  out = v;
  return true;
}

constexpr double kLowestSnr = -50, kHighestSnr = 100;
constexpr double kLargestOffset = 3000;
constexpr double kLargestPpm = 10000;
constexpr std::uint64_t kLargestSeed = 4294967295u;

}  // namespace

int runChannel(int argc, char** argv) {
  prepareCommand();
  ChannelOptions options;
  std::vector<std::string> positional;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // The word after an option that takes one, or nullptr when the line ends.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--snr") {
      double snr = 0;
      if (!parseDecimal(value(), kLowestSnr, kHighestSnr, snr))
        return badOption("--snr takes a number of decibels from -50 to 100");
      options.snrDb = snr;
    } else if (arg == "--offset") {
      if (!parseDecimal(value(), -kLargestOffset, kLargestOffset, options.offsetHz))
        return badOption("--offset takes a number of hertz from -3000 to 3000");
    } else if (arg == "--ppm") {
      if (!parseDecimal(value(), -kLargestPpm, kLargestPpm, options.ppm))
        return badOption("--ppm takes a number of parts per million from -10000 to 10000");
    } else if (arg == "--fading") {
      const char* v = value();
      const std::string word = v ? v : "";
      if (word == "good") {
        options.fading = Fading::kGood;
      } else if (word == "moderate") {
        options.fading = Fading::kModerate;
      } else if (word == "poor") {
        options.fading = Fading::kPoor;
      } else {
        return badOption("--fading takes good, moderate or poor");
      }
    } else if (arg == "--seed") {
      if (!parseWhole(value(), kLargestSeed, options.seed))
        return badOption("--seed takes a whole number from 0 to 4294967295");
    } else if (arg.size() > 1 && arg[0] == '-') {
      return badOption("unknown option '" + arg + "'");
    } else {
      positional.push_back(arg);
    }
  }
  if (positional.size() != 2) return badOption("give the input and the output recording");
  const std::string& input = positional[0];
  const std::string& output = positional[1];

  std::vector<std::int16_t> samples;
  std::string error;
  if (!readWavFile(input, samples, error)) return fail(error);
  const ChannelResult result = applyChannel(samples, options);
  if (!result.ok) return fail("'" + input + "': " + result.error);
  if (!writeWavFile(output, result.samples.data(), result.samples.size(), error))
    return fail(error);
  return 0;
}

}  // namespace qx
