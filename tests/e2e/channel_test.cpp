// The radio path of `quavel-wav channel`, checked on steady tones whose power and
// frequency are known: the noise's ratio, the frequency offset, the clock error's
// length and pitch, the fading's depth, pace and mean power, the seed, and the
// command's files and refusals.
#include "wav/channel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "e2e/command_run.h"
#include "wav/wav_file.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

constexpr double kPi = 3.14159265358979323846;

std::vector<std::int16_t> tone(double hz, double amplitude, double seconds,
                               double silenceSeconds = 0) {
  const auto quiet = static_cast<std::size_t>(silenceSeconds * 8000);
  const auto n = static_cast<std::size_t>(seconds * 8000);
  std::vector<std::int16_t> out(quiet, 0);
  for (std::size_t i = 0; i < n; ++i)
    out.push_back(static_cast<std::int16_t>(
        std::lround(amplitude * std::cos(2 * kPi * hz * static_cast<double>(i) / 8000))));
  out.insert(out.end(), quiet, 0);
  return out;
}

struct ToneFit {
  double power;     // mean power of the best-fitting sinusoid at the frequency
  double residual;  // mean power of what is left
};

// Least-squares fit of a sinusoid at `hz` to samples [begin, end).
ToneFit fitTone(const std::vector<std::int16_t>& y, double hz, std::size_t begin, std::size_t end) {
  double cc = 0, ss = 0, cs = 0, yc = 0, ys = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double a = 2 * kPi * hz * static_cast<double>(i) / 8000;
    const double c = std::cos(a), s = std::sin(a);
    cc += c * c, ss += s * s, cs += c * s, yc += y[i] * c, ys += y[i] * s;
  }
  const double det = cc * ss - cs * cs;
  const double p = (yc * ss - ys * cs) / det, q = (ys * cc - yc * cs) / det;
  double residual = 0;
  for (std::size_t i = begin; i < end; ++i) {
    const double a = 2 * kPi * hz * static_cast<double>(i) / 8000;
    const double e = y[i] - p * std::cos(a) - q * std::sin(a);
    residual += e * e;
  }
  return {(p * p + q * q) / 2, residual / static_cast<double>(end - begin)};
}

double meanSquare(const std::vector<std::int16_t>& y, std::size_t begin, std::size_t end) {
  double sum = 0;
  for (std::size_t i = begin; i < end; ++i) sum += static_cast<double>(y[i]) * y[i];
  return sum / static_cast<double>(end - begin);
}

TEST(Channel, TheSameSeedGivesTheSameSamplesAndAnotherSeedOthers) {
  const std::vector<std::int16_t> in = tone(1000, 8000, 20);
  ChannelOptions o;
  o.snrDb = -5;
  o.offsetHz = 12.5;
  o.ppm = 100;
  o.fading = Fading::kModerate;
  o.seed = 7;
  const ChannelResult a = applyChannel(in, o);
  const ChannelResult b = applyChannel(in, o);
  ASSERT_TRUE(a.ok) << a.error;
  EXPECT_EQ(a.samples, b.samples);
  o.seed = 8;
  EXPECT_NE(applyChannel(in, o).samples, a.samples);
}

// A tone between two seconds of silence on each side: the noise alone is measured
// in the silences, the tone by a fit over its span. The silences must not count
// in the signal's power.
TEST(Channel, NoiseIsAtTheRequestedRatioIn2500HzOfTheBusyPart) {
  const double amplitude = 10000;
  const std::vector<std::int16_t> in = tone(1000, amplitude, 16, 2);
  for (double snr : {20.0, 0.0, -10.0, -20.0}) {
    SCOPED_TRACE(snr);
    ChannelOptions o;
    o.snrDb = snr;
    o.seed = 3;
    const ChannelResult r = applyChannel(in, o);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.samples.size(), in.size());
    // Within the two blocks that straddle the tone's ends.
    EXPECT_NEAR(r.signalPower, amplitude * amplitude / 2, amplitude * amplitude / 2 * 0.02);
    EXPECT_NEAR(r.busyFraction, 16.0 / 20.0, 1024.0 / in.size());
    const std::size_t quiet = 2 * 8000;
    const double noise =
        (meanSquare(r.samples, 0, quiet) + meanSquare(r.samples, in.size() - quiet, in.size())) / 2;
    const ToneFit fit = fitTone(r.samples, 1000, quiet, in.size() - quiet);
    const double measured = 10 * std::log10(fit.power / (noise * 2500.0 / 4000.0));
    EXPECT_NEAR(measured, snr, 0.25);
    // The same noise over the tone as in the silences.
    EXPECT_NEAR(fit.residual / noise, 1.0, 0.05);
  }
}

TEST(Channel, OffsetMovesEveryFrequencyByTheGivenHertz) {
  const double amplitude = 10000, power = amplitude * amplitude / 2;
  const std::vector<std::int16_t> in = tone(1000, amplitude, 10);
  for (double offset : {37.5, -120.25, 0.5, 1500.0}) {
    SCOPED_TRACE(offset);
    ChannelOptions o;
    o.offsetHz = offset;
    const ChannelResult r = applyChannel(in, o);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.samples.size(), in.size());
    // Away from the recording's first and last samples, where the quadrature
    // filter runs off the ends.
    const std::size_t from = 512, to = in.size() - 512;
    const ToneFit moved = fitTone(r.samples, 1000 + offset, from, to);
    EXPECT_NEAR(moved.power / power, 1.0, 1e-3);
    // The quadrature filter's error, rounding included, more than 80 dB down.
    EXPECT_LT(moved.residual / power, 1e-8);
    EXPECT_LT(fitTone(r.samples, 1000, from, to).power / power, 1e-3);
  }
}

TEST(Channel, ClockErrorChangesTheLengthAndThePitchByThePartsPerMillion) {
  const double amplitude = 10000, power = amplitude * amplitude / 2;
  const std::vector<std::int16_t> in = tone(1000, amplitude, 10);
  for (double ppm : {500.0, -250.0, 10000.0, -10000.0}) {
    SCOPED_TRACE(ppm);
    ChannelOptions o;
    o.ppm = ppm;
    const ChannelResult r = applyChannel(in, o);
    ASSERT_TRUE(r.ok);
    const double ratio = 1 + ppm * 1e-6;
    EXPECT_NEAR(static_cast<double>(r.samples.size()), static_cast<double>(in.size()) * ratio, 1.0);
    const ToneFit fit = fitTone(r.samples, 1000 / ratio, 64, r.samples.size() - 64);
    EXPECT_NEAR(fit.power / power, 1.0, 1e-3);
    // The interpolator's error, rounding included, more than 80 dB down.
    EXPECT_LT(fit.residual / power, 1e-8);
  }
}

// Power in 50 ms windows of a faded steady tone.
std::vector<double> envelope(const std::vector<std::int16_t>& y) {
  std::vector<double> out;
  for (std::size_t i = 0; i + 400 <= y.size(); i += 400) out.push_back(meanSquare(y, i, i + 400));
  return out;
}

TEST(Channel, FadingDeepensAndPacesTheEnvelopeByItsSpreadAndKeepsTheMeanPower) {
  const double amplitude = 8000, power = amplitude * amplitude / 2;
  const std::vector<std::int16_t> in = tone(1000, amplitude, 300);
  struct Case {
    Fading fading;
    double spread;
    double meanTolerance;  // a slower fading averages fewer fades in five minutes
  };
  for (const Case c : {Case{Fading::kGood, 0.1, 0.4}, Case{Fading::kModerate, 0.5, 0.15},
                       Case{Fading::kPoor, 1.0, 0.1}}) {
    SCOPED_TRACE(c.spread);
    ChannelOptions o;
    o.fading = c.fading;
    o.seed = 11;
    const ChannelResult r = applyChannel(in, o);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.samples.size(), in.size());
    const std::vector<double> e = envelope(r.samples);
    double mean = 0, lowest = e[0], highest = e[0];
    for (double v : e) mean += v, lowest = std::min(lowest, v), highest = std::max(highest, v);
    mean /= static_cast<double>(e.size());
    // The mean over the fades is the input's power, scaled only if a peak would clip.
    EXPECT_NEAR(mean / (power * r.gain * r.gain), 1.0, c.meanTolerance);
    // Deep fades: more than 20 dB between the strongest and the weakest 50 ms.
    EXPECT_GT(highest / lowest, 100.0);
    // The pace: a Rayleigh envelope whose Doppler spectrum is Gaussian with a
    // standard deviation of half the spread rises through its mean power
    // sqrt(pi) / e = 0.65 times the spread per second. Counted with a little
    // hysteresis; a spread off by a factor of two falls outside.
    int crossings = 0;
    bool above = e[0] > mean;
    for (double v : e) {
      if (!above && v > 1.1 * mean) above = true, ++crossings;
      if (above && v < 0.9 * mean) above = false;
    }
    const double perSpread = crossings / 300.0 / c.spread;
    EXPECT_GT(perSpread, 0.4);
    EXPECT_LT(perSpread, 0.95);
  }
}

// The second path lags by the profile's delay: tones 1/delay apart meet the two
// paths in the same phase relation and fade together, tones 1/(2 delay) apart meet
// them in opposite ones and fade independently.
TEST(Channel, FadingSecondPathLagsByTheDelay) {
  for (Fading fading : {Fading::kGood, Fading::kModerate, Fading::kPoor}) {
    const double delay = fadingProfile(fading).delaySeconds;
    SCOPED_TRACE(delay);
    for (const double apart : {1 / delay, 1 / (2 * delay)}) {
      const std::vector<std::int16_t> a = tone(1000, 6000, 60), b = tone(1000 + apart, 6000, 60);
      std::vector<std::int16_t> in(a.size());
      for (std::size_t i = 0; i < a.size(); ++i) in[i] = static_cast<std::int16_t>(a[i] + b[i]);
      ChannelOptions o;
      o.fading = fading;
      o.seed = 5;
      const ChannelResult r = applyChannel(in, o);
      ASSERT_TRUE(r.ok);
      // Each tone's power in 50 ms windows (a whole number of cycles of their
      // difference, so the fits do not see each other).
      double difference = 0;
      int windows = 0;
      for (std::size_t i = 0; i + 400 <= r.samples.size(); i += 400, ++windows) {
        const double p = fitTone(r.samples, 1000, i, i + 400).power;
        const double q = fitTone(r.samples, 1000 + apart, i, i + 400).power;
        difference += std::fabs(p - q) / (p + q);
      }
      difference /= windows;
      if (apart * delay == 1) {
        EXPECT_LT(difference, 0.02);
      } else {
        EXPECT_GT(difference, 0.25);  // about 0.5 for independent fades
      }
    }
  }
}

using test::CommandRun;

CommandRun channelCommand(std::vector<std::string> args) {
  return test::command(runChannel, std::move(args));
}

class ChannelCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::testFolder("channel_test");
    in_ = (dir_ / "in.wav").string();
    out_ = (dir_ / "out.wav").string();
    silent_ = (dir_ / "silent.wav").string();
    fs::remove(out_);
    samples_ = tone(1000, 10000, 3);
    std::string error;
    ASSERT_TRUE(writeWavFile(in_, samples_.data(), samples_.size(), error)) << error;
    const std::vector<std::int16_t> quiet(8000, 0);
    ASSERT_TRUE(writeWavFile(silent_, quiet.data(), quiet.size(), error)) << error;
  }
  fs::path dir_;
  std::string in_, out_, silent_;
  std::vector<std::int16_t> samples_;
};

TEST_F(ChannelCommand, WritesWhatTheChannelGivesForTheOptions) {
  const CommandRun run = channelCommand({"--snr", "-3.5", "--offset", "-20", "--ppm", "250",
                                         "--fading", "poor", "--seed", "42", in_, out_});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  std::vector<std::int16_t> written;
  std::string error;
  ASSERT_TRUE(readWavFile(out_, written, error)) << error;
  ChannelOptions o;
  o.snrDb = -3.5;
  o.offsetHz = -20;
  o.ppm = 250;
  o.fading = Fading::kPoor;
  o.seed = 42;
  EXPECT_EQ(written, applyChannel(samples_, o).samples);
}

TEST_F(ChannelCommand, RefusesBadOptionsAndFilesWithOneLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const std::string in = in_, out = out_;
  const std::vector<Case> cases = {
      {{"--snr", "ten", in, out}, 2},
      {{"--snr", "1e3", in, out}, 2},
      {{"--snr", "-60", in, out}, 2},
      {{"--snr", in, out}, 2},  // the input taken as the value
      {{"--offset", "3000.5", in, out}, 2},
      {{"--offset", "0x10", in, out}, 2},
      {{"--ppm", "-10001", in, out}, 2},
      {{"--ppm", "nan", in, out}, 2},
      {{"--fading", "awful", in, out}, 2},
      {{"--fading"}, 2},
      {{"--seed", "-1", in, out}, 2},
      {{"--seed", "4294967296", in, out}, 2},
      {{"--noise", "3", in, out}, 2},
      {{in}, 2},
      {{in, out, out}, 2},
      {{(dir_ / "missing.wav").string(), out}, 1},
      {{"--snr", "0", silent_, out}, 1},
      {{in, (dir_ / "no-such-dir" / "out.wav").string()}, 1},
  };
  for (const Case& c : cases) {
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const CommandRun run = channelCommand(c.args);
    EXPECT_EQ(run.status, c.status);
    ASSERT_FALSE(run.err.empty());
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.rfind("quavel-wav channel: ", 0), 0u) << run.err;
    EXPECT_FALSE(fs::exists(out_));
  }
  // Silence passes through untouched when no noise is asked for.
  const CommandRun quiet = channelCommand({"--offset", "10", silent_, out_});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
}

}  // namespace
}  // namespace qx
