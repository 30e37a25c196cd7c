// Benchmarks of the deep receiver: one receiver acquiring (the whole search) at
// each speed, and a band's worth of receivers that only track, as the receiver
// bank starts them where its shared spectrum found a comb: twenty calls 90 Hz apart
// from 150 to 1860 Hz at two symbols per second, each followed by a receiver at
// each speed (forty receivers), over the band's mix in noise. Counter realtime_x:
// audio seconds per wall-clock second, for the whole set.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "rx/deep/deep_receiver.h"
#include "wav/wav_encode.h"

namespace {

using namespace qx;

// The calls mixed at 1/20 of full level each, with white noise 10 dB below the mix.
std::vector<std::int16_t> band(int speed, std::size_t seconds) {
  std::vector<double> mix(seconds * 8000, 0.0);
  for (int f = 150; f <= 1860; f += 90) {
    std::string text = "  CQ CQ DE Q7" + std::to_string(f / 90) + "X";
    while (text.size() < seconds * 2) text += " CQ DE Q7" + std::to_string(f / 90) + "X PSE K";
    EncodeOptions o;
    o.speed = speed;
    o.centre = static_cast<std::uint32_t>(f);
    const EncodeResult call = encodeText(text, o);
    for (std::size_t i = 0; i < mix.size() && i < call.samples.size(); ++i)
      mix[i] += call.samples[i] / 20.0;
  }
  double power = 0;
  for (double v : mix) power += v * v;
  std::mt19937 rng(1);
  std::normal_distribution<double> noise(0, std::sqrt(power / mix.size() / 10));
  std::vector<std::int16_t> out(mix.size());
  for (std::size_t i = 0; i < mix.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::clamp(mix[i] + noise(rng), -32768.0, 32767.0));
  return out;
}

void BM_DeepAcquiring(benchmark::State& state) {
  const int speed = static_cast<int>(state.range(0));
  const std::uint32_t n = speed == 1 ? 8192 : 4096;
  const std::vector<std::int16_t> x = band(2, 60);
  auto r = std::make_unique<deep::DeepReceiver>();
  deep::startDeep(*r, n, 960);
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + n > x.size()) at = 0;
    benchmark::DoNotOptimize(deep::deepHop(*r, x.data() + at, n, 0));
    at += n;
  }
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * n / 8000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeepAcquiring)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void BM_DeepTrackingBand(benchmark::State& state) {
  // Each iteration: one period of one symbol per second (8192 samples), that is
  // one hop of each slow receiver and two of each fast one.
  const std::vector<std::int16_t> x = band(2, 120);
  std::vector<std::unique_ptr<deep::DeepReceiver>> fast, slow;
  for (int f = 150; f <= 1860; f += 90) {
    fast.push_back(std::make_unique<deep::DeepReceiver>());
    deep::startDeepTracking(*fast.back(), 4096, f, 8);
    slow.push_back(std::make_unique<deep::DeepReceiver>());
    deep::startDeepTracking(*slow.back(), 8192, f, 8);
  }
  std::size_t at = 0;
  for (auto _ : state) {
    if (at + 8192 > x.size()) at = 0;
    for (auto& r : slow) benchmark::DoNotOptimize(deep::deepHop(*r, x.data() + at, 8192, 0));
    for (auto& r : fast) {
      benchmark::DoNotOptimize(deep::deepHop(*r, x.data() + at, 4096, 0));
      benchmark::DoNotOptimize(deep::deepHop(*r, x.data() + at + 4096, 4096, 0));
    }
    at += 8192;
  }
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 8192 / 8000.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DeepTrackingBand)->Unit(benchmark::kMillisecond);

}  // namespace
