// A radio path between two stations, applied to a recording: a sample-clock error,
// two-path fading, a frequency offset and white noise. Operators use it through
// `quavel-wav channel` to try a setup against a poor band; the sensitivity
// benchmark runs transmissions through it. The same options and seed always give
// the same samples.
//
// In: 16-bit mono samples at 8000 per second. Out: 16-bit mono samples at 8000 per
// second, scaled down as a whole only when they would otherwise clip.
// Called by: `quavel-wav channel` (runChannel), its tests and bench/cer_table.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "wav/sample_source.h"

namespace qx {

// Two equal paths with independent Gaussian-Doppler fading, the second delayed.
enum class Fading { kNone, kGood, kModerate, kPoor };

struct FadingProfile {
  double delaySeconds;  // the second path's delay behind the first
  double spreadHz;      // Doppler spread: twice the standard deviation of each path's
                        // Gaussian Doppler spectrum
};

// good: 0.5 ms, 0.1 Hz; moderate: 1 ms, 0.5 Hz; poor: 2 ms, 1 Hz. kNone: {0, 0}.
FadingProfile fadingProfile(Fading fading);

struct ChannelOptions {
  std::optional<double> snrDb;  // noise at this ratio in 2500 Hz; none when empty
  double offsetHz = 0;          // every frequency moved up by this much (down when < 0)
  double ppm = 0;               // the receiving clock runs this many parts per million fast: the
                                // output holds (1 + ppm/1e6) times as many samples and every
                                // frequency is lower by that factor
  Fading fading = Fading::kNone;
  std::uint64_t seed = 1;  // fading and noise are drawn from this seed only
};

struct ChannelResult {
  bool ok = false;
  std::string error;                  // one line when !ok
  std::vector<std::int16_t> samples;  // 8000 per second, mono
  double signalPower = 0;   // mean square of the input over its busy blocks (0 when silent)
  double busyFraction = 0;  // share of the input's samples in busy blocks
  double gain = 1;          // the factor the whole output was scaled by to stay unclipped
};

// Signal power is measured over busy blocks: the input is cut into blocks of
// kBusyBlock samples (128 ms, shorter than any gap between transmissions and longer
// than the energy dip between two pulses), and a block is busy when its mean square
// is within kBusyRangeDb of the loudest block's. Silence before, between and after
// transmissions then does not dilute the signal's power, while the pulses' own
// rise and fall still count.
constexpr std::size_t kBusyBlock = 1024;
constexpr double kBusyRangeDb = 30;

// Where the path reads the recording: a fresh source from its start each time it
// is called, or nullptr when it cannot be read again.
using ChannelSource = std::function<std::unique_ptr<SampleSource>()>;
// Runs the recording `open` gives through the path `options` describes, handing
// the output to `sink` as it is made and keeping none of it (`samples` stays
// empty): memory does not grow with the recording. The path needs the whole
// recording's power and peak before its first output sample, so it reads the
// recording three times. Fails as applyChannel does, or when `sink` returns false
// (ok false, error empty: the sink knows why).
ChannelResult streamChannel(const ChannelSource& open, const ChannelOptions& options,
                            const SampleSink& sink);

// Runs `input` through the path `options` describes. Fails (ok false) only when
// noise is asked for and the input has no busy block (nothing but digital silence).
ChannelResult applyChannel(const std::vector<std::int16_t>& input, const ChannelOptions& options);

// `quavel-wav channel [options] IN.wav OUT.wav`, given the arguments after its name.
// Prints one line on standard error and returns non-zero on any failure.
int runChannel(int argc, char** argv);

}  // namespace qx
