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
#include <cerrno>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>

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

// A stream of samples pulled in blocks: each step of the path reads the one
// before it, so a recording of any length goes through in the same memory.
class FloatStream {
 public:
  virtual ~FloatStream() = default;
  // Up to `max` next samples; 0 once the stream has ended.
  virtual std::size_t read(float* out, std::size_t max) = 0;
};

// The recording's samples as floats.
class SourceFloats : public FloatStream {
 public:
  explicit SourceFloats(SampleSource& source) : source_(source) {}
  std::size_t read(float* out, std::size_t max) override {
    const std::size_t n = source_.read(block_, std::min(max, std::size(block_)));
    for (std::size_t i = 0; i < n; ++i) out[i] = block_[i];
    return n;
  }

 private:
  SampleSource& source_;
  std::int16_t block_[4096];
};

// The samples of a stream around a point that only moves forward, for a filter
// that reaches ahead of and behind it: zero before the start and after the end.
class StreamWindow {
 public:
  explicit StreamWindow(FloatStream& in) : in_(in) {}
  // Reads until sample `last` is held or the stream has ended.
  void reach(std::int64_t last) {
    while (!ended_ && end() <= last) {
      float block[4096];
      const std::size_t n = in_.read(block, std::size(block));
      if (n == 0) ended_ = true;
      held_.insert(held_.end(), block, block + n);
    }
  }
  // Nothing before sample `first` is needed again.
  void release(std::int64_t first) {
    constexpr std::int64_t kSlack = 65536;  // dropped in batches, not sample by sample
    if (first - base_ < kSlack) return;
    held_.erase(held_.begin(), held_.begin() + (first - base_));
    base_ = first;
  }
  bool ended() const { return ended_; }
  std::int64_t end() const { return base_ + static_cast<std::int64_t>(held_.size()); }
  float at(std::int64_t i) const {
    return i < 0 || i >= end() ? 0.0f : held_[static_cast<std::size_t>(i - base_)];
  }

 private:
  FloatStream& in_;
  std::vector<float> held_;
  std::int64_t base_ = 0;  // the sample held_[0] is
  bool ended_ = false;
};

// ---- 1. Sample-clock error --------------------------------------------------------

constexpr int kInterpHalf = 32;      // taps each side of the interpolated point
constexpr int kInterpPhases = 512;   // table points per sample
constexpr double kInterpBeta = 9.0;  // about -90 dB side lobes

// The kernel: sinc(t) * kaiser(t / 32), tabulated at t = -32 .. 32 in 1/512 steps.
std::vector<double> interpolationTable() {
  constexpr int kTableSize = 2 * kInterpHalf * kInterpPhases + 1;
  std::vector<double> table(kTableSize + 1, 0.0);
  for (int i = 0; i < kTableSize; ++i) {
    const double t = static_cast<double>(i) / kInterpPhases - kInterpHalf;
    const double sinc = t == 0 ? 1.0 : std::sin(kPi * t) / (kPi * t);
    table[i] = sinc * kaiser(t / kInterpHalf, kInterpBeta);
  }
  return table;
}

class ClockError : public FloatStream {
 public:
  ClockError(FloatStream& in, double ppm, const std::vector<double>& table)
      : window_(in), table_(table), ratio_(1.0 + ppm * 1e-6) {}

  std::size_t read(float* out, std::size_t max) override {
    std::size_t n = 0;
    while (n < max) {
      const double t = static_cast<double>(k_) / ratio_;  // the input time of output k
      const auto i = static_cast<std::int64_t>(std::floor(t));
      window_.reach(i + kInterpHalf);
      if (window_.ended()) {
        // Output k exists while k <= (length - 1) * ratio.
        const std::int64_t length = window_.end();
        if (length == 0 ||
            k_ > static_cast<std::uint64_t>(std::floor(static_cast<double>(length - 1) * ratio_)))
          break;
      }
      const double mu = t - static_cast<double>(i);
      // y = sum over m of x[i + m] * kernel(m - mu), m = -31 .. 32.
      double sum = 0;
      for (int m = 1 - kInterpHalf; m <= kInterpHalf; ++m) {
        const std::int64_t at = i + m;
        if (at < 0 || at >= window_.end()) continue;
        const double p = (m - mu + kInterpHalf) * kInterpPhases;
        const auto j = static_cast<std::size_t>(p);
        const double f = p - static_cast<double>(j);
        sum += window_.at(at) * (table_[j] + f * (table_[j + 1] - table_[j]));
      }
      out[n++] = static_cast<float>(sum);
      ++k_;
      window_.release(i + 1 - kInterpHalf);
    }
    return n;
  }

 private:
  StreamWindow window_;
  const std::vector<double>& table_;
  double ratio_;
  std::uint64_t k_ = 0;  // the next output sample
};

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
// mean power is 1. The noise is drawn as the gains are needed, and the filter's span
// of it before the first gain makes the process steady from the start.
class PathGain {
 public:
  PathGain(double spreadHz, Random random) : random_(random) {
    // Samples of audio per gain sample: 1600, 320 and 160 for the three spreads.
    step_ = static_cast<std::size_t>(std::lround(kRate / (50.0 * spreadHz)));
    // Doppler spectrum exp(-f^2 / (2 sigma^2)) with sigma = spread / 2 is the power
    // response of the impulse response exp(-t^2 / (2 tau^2)), tau = 1 / (2 sqrt(2) pi
    // sigma): 11.25 gain samples at fifty samples per hertz of spread.
    const double rate = kRate / static_cast<double>(step_);
    const double tau = rate / (std::sqrt(2.0) * kPi * spreadHz);
    const int half = static_cast<int>(std::ceil(4.5 * tau));
    h_.resize(2 * half + 1);
    double energy = 0;
    for (int i = -half; i <= half; ++i) {
      h_[i + half] = std::exp(-0.5 * (i / tau) * (i / tau));
      energy += h_[i + half] * h_[i + half];
    }
    for (double& v : h_) v /= std::sqrt(energy);
    now_ = gain(0);
    next_ = gain(1);
  }

  // The gain at audio sample n; n never goes back.
  std::complex<double> at(std::size_t n) {
    const std::size_t j = n / step_;
    while (j_ < j) {
      ++j_;
      now_ = next_;
      next_ = gain(j_ + 1);
    }
    const double f = static_cast<double>(n % step_) / static_cast<double>(step_);
    return now_ + f * (next_ - now_);
  }

 private:
  // Gain sample j: the filter over white noise samples j .. j + span - 1.
  std::complex<double> gain(std::size_t j) {
    const double scale = std::sqrt(0.5);  // each of the two parts carries half the power
    while (whiteBase_ + white_.size() < j + h_.size()) {
      const double re = random_.gauss();
      white_.push_back({scale * re, scale * random_.gauss()});
    }
    while (whiteBase_ < j) {
      white_.pop_front();
      ++whiteBase_;
    }
    std::complex<double> sum = 0;
    for (std::size_t i = 0; i < h_.size(); ++i) sum += h_[i] * white_[i];
    return sum;
  }

  Random random_;
  std::size_t step_ = 1;
  std::vector<double> h_;
  std::deque<std::complex<double>> white_;
  std::size_t whiteBase_ = 0;  // the noise sample white_[0] is
  std::size_t j_ = 0;
  std::complex<double> now_, next_;  // gain samples j_ and j_ + 1
};

// Fading and offset over the analytic signal of the stream; gives the real part.
class FadeAndShift : public FloatStream {
 public:
  FadeAndShift(FloatStream& in, const ChannelOptions& options, const std::vector<double>& taps)
      : window_(in), taps_(taps), options_(options) {
    const FadingProfile profile = fadingProfile(options.fading);
    fading_ = options.fading != Fading::kNone;
    delay_ = static_cast<std::int64_t>(std::lround(profile.delaySeconds * kRate));
    if (fading_) {
      path1_.emplace(profile.spreadHz, Random(options.seed, kStreamPath1));
      path2_.emplace(profile.spreadHz, Random(options.seed, kStreamPath2));
    }
    recent_.resize(static_cast<std::size_t>(delay_) + 1);
    step_ = 2.0 * kPi * options.offsetHz / kRate;
  }

  std::size_t read(float* out, std::size_t max) override {
    std::size_t count = 0;
    while (count < max) {
      window_.reach(n_ + kHilbertHalf);
      if (window_.ended() && n_ >= window_.end()) break;
      const std::complex<double> z = analytic(n_);
      std::complex<double> v = z;
      if (fading_) {
        recent_[static_cast<std::size_t>(n_ % (delay_ + 1))] = z;
        const std::complex<double> late =
            n_ >= delay_ ? recent_[static_cast<std::size_t>((n_ - delay_) % (delay_ + 1))] : 0.0;
        const auto u = static_cast<std::size_t>(n_);
        // Equal mean power on both paths, one in total.
        v = std::sqrt(0.5) * (path1_->at(u) * z + path2_->at(u) * late);
      }
      if (options_.offsetHz != 0) {
        // The phase from n directly, so it never drifts over a long recording.
        const double phase = std::fmod(step_ * static_cast<double>(n_), 2.0 * kPi);
        v *= std::complex<double>(std::cos(phase), std::sin(phase));
      }
      out[count++] = static_cast<float>(v.real());
      window_.release(n_ - kHilbertHalf);
      ++n_;
    }
    return count;
  }

 private:
  std::complex<double> analytic(std::int64_t n) const {
    double q = 0;
    for (int k = 0; k < kHilbertHalf / 2; ++k) {
      const double before = window_.at(n - (2 * k + 1)), after = window_.at(n + 2 * k + 1);
      q += taps_[static_cast<std::size_t>(k)] * (before - after);
    }
    return {static_cast<double>(window_.at(n)), q};
  }

  StreamWindow window_;
  const std::vector<double>& taps_;
  const ChannelOptions& options_;
  bool fading_ = false;
  std::int64_t delay_ = 0;
  std::optional<PathGain> path1_, path2_;
  // The analytic signal of the last `delay` + 1 samples, for the delayed path.
  std::vector<std::complex<double>> recent_;
  double step_ = 0;
  std::int64_t n_ = 0;  // the next sample
};

// ---- 3. Busy-block power -------------------------------------------------------------

// Block powers of a stream as it passes: the loudest block, and the power and
// samples of the blocks within kBusyRangeDb of a loudest block already known.
class BusyMeter {
 public:
  explicit BusyMeter(double loudest = 0)
      : floor_(loudest * std::pow(10.0, -kBusyRangeDb / 10)), measuring_(loudest > 0) {}
  void add(const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      sum_ += static_cast<double>(x[i]) * x[i];
      if (++inBlock_ == kBusyBlock) endBlock();
    }
  }
  void finish() {
    if (inBlock_ > 0) endBlock();
  }
  double loudest = 0;
  double busyPower = 0;  // power times samples, summed over the busy blocks
  std::uint64_t busy = 0, total = 0;

 private:
  void endBlock() {
    const double power = sum_ / static_cast<double>(inBlock_);
    loudest = std::max(loudest, power);
    if (measuring_ && !(power < floor_)) {
      busyPower += power * static_cast<double>(inBlock_);
      busy += inBlock_;
    }
    total += inBlock_;
    sum_ = 0;
    inBlock_ = 0;
  }
  double floor_;
  bool measuring_;
  double sum_ = 0;
  std::size_t inBlock_ = 0;
};

// Passes the stream on while measuring it.
class MeteredStream : public FloatStream {
 public:
  MeteredStream(FloatStream& in, BusyMeter& meter) : in_(in), meter_(meter) {}
  std::size_t read(float* out, std::size_t max) override {
    const std::size_t n = in_.read(out, max);
    meter_.add(out, n);
    return n;
  }

 private:
  FloatStream& in_;
  BusyMeter& meter_;
};

// One run of the path over the whole recording, from its start: the source, the
// clock error when asked for, the meter when given, then fading and offset when
// asked for.
class PathRun {
 public:
  PathRun(std::unique_ptr<SampleSource> source, const ChannelOptions& options,
          const std::vector<double>& table, const std::vector<double>& taps, BusyMeter& meter)
      : source_(std::move(source)), floats_(*source_) {
    clocked_ = &floats_;
    if (options.ppm != 0) clocked_ = &clock_.emplace(floats_, options.ppm, table);
    clocked_ = &metered_.emplace(*clocked_, meter);
    shaped_ = clocked_;
    if (options.fading != Fading::kNone || options.offsetHz != 0)
      shaped_ = &fade_.emplace(*clocked_, options, taps);
  }
  PathRun(const PathRun&) = delete;
  PathRun& operator=(const PathRun&) = delete;

  FloatStream& clocked() { return *clocked_; }  // after step 1 and the meter
  FloatStream& shaped() { return *shaped_; }    // after step 2

 private:
  std::unique_ptr<SampleSource> source_;
  SourceFloats floats_;
  std::optional<ClockError> clock_;
  std::optional<MeteredStream> metered_;
  std::optional<FadeAndShift> fade_;
  FloatStream* clocked_;
  FloatStream* shaped_;
};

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

ChannelResult streamChannel(const ChannelSource& open, const ChannelOptions& options,
                            const SampleSink& sink) {
  ChannelResult result;
  const std::vector<double> table = options.ppm != 0 ? interpolationTable() : std::vector<double>();
  const std::vector<double> taps = hilbertTaps();
  auto begin = [&](BusyMeter& meter) -> std::unique_ptr<PathRun> {
    std::unique_ptr<SampleSource> source = open();
    if (!source) return nullptr;
    return std::make_unique<PathRun>(std::move(source), options, table, taps, meter);
  };
  std::vector<float> block(4096);
  auto drain = [&](FloatStream& stream, auto&& use) {
    for (std::size_t n; (n = stream.read(block.data(), block.size())) > 0;) use(block.data(), n);
  };
  const auto unreadable = [&] {
    result.error = "the recording cannot be read again";
    return result;
  };

  // The signal's power is measured over the whole recording before any noise can
  // be set against it: first the loudest block, then the blocks near it; the
  // second run also finds the peak the output is scaled by.
  BusyMeter first;
  std::unique_ptr<PathRun> run = begin(first);
  if (!run) return unreadable();
  drain(run->clocked(), [](const float*, std::size_t) {});
  first.finish();
  if (first.total == 0) {
    result.ok = true;
    return result;
  }
  if (options.snrDb && !(first.loudest > 0)) {
    result.error = "the recording is silent: there is no signal to set the noise against";
    return result;
  }
  BusyMeter second(first.loudest);
  run = begin(second);
  if (!run) return unreadable();
  double peak = 0;
  drain(run->shaped(), [&](const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
  });
  second.finish();
  if (second.busy > 0) {
    result.signalPower = second.busyPower / static_cast<double>(second.busy);
    result.busyFraction = static_cast<double>(second.busy) / static_cast<double>(second.total);
  }

  double sigma = 0;
  if (options.snrDb)
    sigma = std::sqrt(result.signalPower / std::pow(10.0, *options.snrDb / 10) / kNoiseBandShare);
  // Six standard deviations of noise above the signal's peak: the sum clips about
  // once in five hundred million samples.
  const double reach = peak + 6 * sigma;
  result.gain = reach > 32767.0 ? 32767.0 / reach : 1.0;

  BusyMeter unused;
  run = begin(unused);
  if (!run) return unreadable();
  Random noise(options.seed, kStreamNoise);
  std::vector<std::int16_t> out(block.size());
  bool written = true;
  drain(run->shaped(), [&](const float* x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      double v = x[i];
      if (sigma > 0) v += sigma * noise.gauss();
      v = std::nearbyint(v * result.gain);
      out[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
    if (written) written = sink(out.data(), n);
  });
  result.ok = written;
  return result;
}

ChannelResult applyChannel(const std::vector<std::int16_t>& input, const ChannelOptions& options) {
  std::vector<std::int16_t> samples;
  ChannelResult result = streamChannel(
      [&] { return std::make_unique<MemorySource>(input.data(), input.size()); }, options,
      [&](const std::int16_t* x, std::size_t n) {
        samples.insert(samples.end(), x, x + n);
        return true;
      });
  result.samples = std::move(samples);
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

// The recording from its start again, its read error kept for the command.
class CheckedSource : public SampleSource {
 public:
  CheckedSource(std::unique_ptr<RecordingReader> reader, std::string& error)
      : reader_(std::move(reader)), error_(error) {}
  std::size_t read(std::int16_t* out, std::size_t max) override {
    const std::size_t n = reader_->read(out, max);
    if (n == 0 && reader_->failed() && error_.empty()) error_ = reader_->error();
    return n;
  }

 private:
  std::unique_ptr<RecordingReader> reader_;
  std::string& error_;
};

// The samples kept in an unnamed temporary file, read from its start.
class CopySource : public SampleSource {
 public:
  explicit CopySource(std::FILE* file) : file_(file) {}
  std::size_t read(std::int16_t* out, std::size_t max) override {
    return std::fread(out, sizeof *out, max, file_);
  }

 private:
  std::FILE* file_;
};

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
    if (asksForHelp(arg.c_str())) return printUsage("channel");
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

  std::string error;
  RecordingReader recording;
  if (!recording.open(input, error)) return fail(error);
  // The output is set up before the run, so a path that cannot be written fails at
  // once.
  WavOutput out;
  if (!out.open(output, error)) return fail(error);

  // The path reads the recording three times: a file again from its name, anything
  // else (a pipe) from an unnamed temporary copy of its samples made on the way in.
  std::string readError;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> copy(nullptr, std::fclose);
  if (!recording.rereadable()) {
    copy.reset(std::tmpfile());
    if (!copy)
      return fail(std::string("no temporary file for the recording: ") + std::strerror(errno));
    std::int16_t block[4096];
    for (std::size_t n; (n = recording.read(block, std::size(block))) > 0;)
      if (std::fwrite(block, sizeof block[0], n, copy.get()) != n)
        return fail(std::string("cannot keep the recording: ") + std::strerror(errno));
    if (recording.failed()) return fail(recording.error());
  }
  const ChannelSource open = [&]() -> std::unique_ptr<SampleSource> {
    if (copy) {
      std::rewind(copy.get());
      return std::make_unique<CopySource>(copy.get());
    }
    auto reader = std::make_unique<RecordingReader>();
    if (!reader->open(input, readError)) return nullptr;
    return std::make_unique<CheckedSource>(std::move(reader), readError);
  };
  std::uint64_t written = 0;
  const ChannelResult result =
      streamChannel(open, options, [&](const std::int16_t* samples, std::size_t n) {
        written += n;
        return out.add(samples, n);
      });
  if (!readError.empty()) return fail(readError);
  if (!result.ok && !result.error.empty()) return fail("'" + input + "': " + result.error);
  if (result.ok && written == 0) return fail("'" + input + "' holds no audio samples");
  // A write that failed ended the run; committing says why.
  if (!out.commit(error)) return fail(error);
  return 0;
}

}  // namespace qx
