// Benchmarks of the receiver bank on a busy band: twenty calls 90 Hz apart (150 to
// 1860 Hz) mixed with noise. BM_BankHop times the bank's hop (front end, signal
// search and every running receiver) against the station's own hop (processHop,
// one receiver with its displays) on the same audio in the same run: counters
// bank_us, station_us, receivers (running, on average), per_receiver (bank hop /
// receivers / station hop) and core_percent (the bank's share of one core in real
// time). BM_ScanTenMinutes runs `quavel-wav scan`'s stream over ten minutes of
// that band: audio seconds per processor second. The second argument of each: 0
// for a bank of classic receivers, 1 for deep ones.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/alphabet.h"
#include "core/modem.h"
#include "core/station.h"
#include "platform/virtual/virtual_form.h"
#include "rx/bank.h"
#include "rx/hop.h"
#include "tx/symbol_bank.h"
#include "wav/wav_scan.h"

#include "bench_support.h"

namespace {

using qx::bench::DiscardingTextBox;
using qx::bench::threadSeconds;

using namespace qx;

// Twenty calls of the alphabet at speed `speed`, 90 Hz apart, each starting a
// little later than the one before, at 1/20 of full level each, with white noise
// 10 dB below the mix.
std::vector<std::int16_t> busyBand(int speed, double seconds) {
  const auto total = static_cast<std::size_t>(seconds * 8000);
  std::vector<double> sum(total, 0.0);
  const std::string text = "CQ CQ DE Q7KVL ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890 ";
  for (int k = 0; k < 20; ++k) {
    VirtualForm ui;
    ui.RadioGroup3.setItemIndex(speed == 1 ? 0 : 1);
    auto s = std::make_unique<Station>(ui.form(nullptr, nullptr, nullptr));
    s->modem.firstRun = true;
    resetModem(*s);
    setCentreFrequency(*s, 150 + 90 * k);
    const std::uint32_t n = s->modem.frameLength;
    std::size_t at = static_cast<std::size_t>(k) * 733;
    int idle = 0;
    for (std::size_t i = 0; at < total; ++i) {
      int row = idle;
      if (i % 2 == 0) {
        row = static_cast<int>(symbolCodeOf(text[(i / 2 + k) % text.size()])) - 1;
      } else {
        idle ^= 1;
      }
      synthesiseSymbol(*s, row);
      for (std::uint32_t j = 0; j < n && at < total; ++j, ++at)
        sum[at] += s->bank.transmitRows[row][j] / 20.0;
    }
  }
  double power = 0;
  for (double v : sum) power += v * v;
  std::mt19937 rng(1);
  std::normal_distribution<double> gauss(0.0, std::sqrt(power / total / 10.0));
  std::vector<std::int16_t> out(total);
  for (std::size_t i = 0; i < total; ++i)
    out[i] =
        static_cast<std::int16_t>(std::clamp(std::lround(sum[i] + gauss(rng)), -32768L, 32767L));
  return out;
}

void BM_BankHop(benchmark::State& state) {
  const int speed = static_cast<int>(state.range(0));
  const BankReceiver kind = state.range(1) != 0 ? BankReceiver::deep : BankReceiver::classic;
  const std::vector<std::int16_t> audio = busyBand(speed, 120);
  ReceiverBank bank(speed, bankSquelchLevel(kind, speed), kind);

  VirtualForm ui;
  ui.RadioGroup3.setItemIndex(speed == 1 ? 0 : 1);
  auto station = std::make_unique<Station>(ui.form(nullptr, nullptr, nullptr));
  Station& s = *station;
  DiscardingTextBox memo(ui.focus, ui.clipboard);
  s.form.Memo1 = &memo;
  s.modem.firstRun = true;
  resetModem(s);
  setCentreFrequency(s, 150 + 90 * 9);
  s.modem.captureStarted = true;
  const std::uint32_t n = s.modem.frameLength;

  std::size_t at = 0;
  double bankSeconds = 0, stationSeconds = 0, receivers = 0;
  std::uint64_t hops = 0;
  for (auto _ : state) {
    if (at + n > audio.size()) at = 0;
    double t0 = threadSeconds();
    for (std::uint32_t b = 0; b < s.modem.blocksPerHop; ++b)
      bank.addBlock(&audio[at + b * kCaptureBlock]);
    double t1 = threadSeconds();
    bankSeconds += t1 - t0;
    receivers += bank.runningReceivers();

    for (std::uint32_t b = 0; b < s.modem.blocksPerHop; ++b) {
      std::memcpy(s.captureRing.slots[s.modem.blocksWritten % kRingSlots],
                  &audio[at + b * kCaptureBlock], sizeof(std::int16_t) * kCaptureBlock);
      ++s.modem.blocksWritten;
    }
    t0 = threadSeconds();
    processHop(s);
    t1 = threadSeconds();
    stationSeconds += t1 - t0;
    at += n;
    ++hops;
  }
  const double h = static_cast<double>(hops);
  state.counters["bank_us"] = 1e6 * bankSeconds / h;
  state.counters["station_us"] = 1e6 * stationSeconds / h;
  state.counters["receivers"] = receivers / h;
  state.counters["per_receiver"] = (bankSeconds / receivers) / (stationSeconds / h);
  state.counters["core_percent"] = 100.0 * (bankSeconds / h) / (n / 8000.0);
}
BENCHMARK(BM_BankHop)
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Iterations(600)
    ->Unit(benchmark::kMicrosecond);

void BM_ScanTenMinutes(benchmark::State& state) {
  const bool both = state.range(0) != 0;
  constexpr double kSeconds = 600;
  const std::vector<std::int16_t> audio = busyBand(2, kSeconds);
  ScanOptions options;
  options.speed1 = both;
  options.receiver = state.range(1) != 0 ? BankReceiver::deep : BankReceiver::classic;
  double cpu = 0;
  std::size_t signals = 0;
  for (auto _ : state) {
    MemorySource source(audio.data(), audio.size());
    const double t0 = threadSeconds();
    signals = scanStream(source, options, [](const ScannedSignal&, const std::string&) {}).size();
    cpu += threadSeconds() - t0;
  }
  state.counters["audio_s_per_cpu_s"] = kSeconds * static_cast<double>(state.iterations()) / cpu;
  state.counters["signals"] = static_cast<double>(signals);
}
BENCHMARK(BM_ScanTenMinutes)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
