// Benchmarks of the receiver: one receive hop (processHop: decimation, the frame's
// two transforms, the waterfall row, band limiting, timing and detection with its
// 4096-point transform, on a live signal with AFC on) at each speed, against FFTW
// doing just the hop's three transforms in the same loop (counters hop_us, fftw_us,
// ratio = hop / fftw; realtime_x = symbol period / hop time), and the same with a
// saturated display (a strong DC input received at a centre of 44 Hz, where the
// scope's and the tone spectrum's values lie far off their images); and `quavel-wav
// decode` of a ten-minute recording at each speed (the WAV file read and the
// whole station run over it on the virtual clock), reported as audio seconds per
// wall-clock second and per processor second.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <time.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/alphabet.h"
#include "core/modem.h"
#include "core/station.h"
#include "platform/virtual/virtual_form.h"
#include "rx/hop.h"
#include "tx/symbol_bank.h"
#include "wav/wav_decode.h"
#include "wav/wav_file.h"

#include "bench_support.h"

namespace {

using qx::bench::DiscardingTextBox;
using qx::bench::threadSeconds;

using namespace qx;

// Every character of the alphabet with an idle symbol after each, repeated until
// `seconds` of audio, rendered by the symbol bank at 1000 Hz.
std::vector<std::int16_t> renderRecording(int speed, double seconds) {
  static const std::string kText =
      "CQ CQ DE Q7KVL ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890,.'/)(#\"+-;:?!@= ";
  VirtualForm ui;
  ui.RadioGroup3.setItemIndex(speed == 1 ? 0 : 1);
  auto s = std::make_unique<Station>(ui.form(nullptr, nullptr, nullptr));
  s->modem.firstRun = true;
  resetModem(*s);
  const std::uint32_t n = s->modem.frameLength;
  const auto total = static_cast<std::size_t>(seconds * 8000);
  std::vector<std::int16_t> audio;
  audio.reserve(total + n);
  int idle = 0;
  for (std::size_t i = 0; audio.size() < total; ++i) {
    const char ch = kText[(i / 2) % kText.size()];
    int row = (i % 2 == 1) ? idle : static_cast<int>(symbolCodeOf(ch)) - 1;
    if (i % 2 == 1) idle ^= 1;
    synthesiseSymbol(*s, row);
    audio.insert(audio.end(), s->bank.transmitRows[row], s->bank.transmitRows[row] + n);
  }
  audio.resize(total);
  return audio;
}

void BM_ProcessHop(benchmark::State& state) {
  const int speed = static_cast<int>(state.range(0));
  const bool saturated = state.range(1) != 0;
  const std::vector<std::int16_t> audio =
      saturated ? std::vector<std::int16_t>(8000 * 20, 20000) : renderRecording(speed, 120);

  VirtualForm ui;
  ui.RadioGroup3.setItemIndex(speed == 1 ? 0 : 1);
  auto station = std::make_unique<Station>(ui.form(nullptr, nullptr, nullptr));
  Station& s = *station;
  DiscardingTextBox memo(ui.focus, ui.clipboard);
  s.form.Memo1 = &memo;
  s.modem.firstRun = true;
  resetModem(s);
  if (saturated) setCentreFrequency(s, 44);
  s.modem.captureStarted = true;
  const std::uint32_t n = s.modem.frameLength;

  // FFTW's plans for the hop's transforms: the frame forward and back, the symbol.
  auto* frame = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
  auto* symbol = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * 4096));
  fftwf_plan forward =
      fftwf_plan_dft_1d(static_cast<int>(n), frame, frame, FFTW_BACKWARD, FFTW_MEASURE);
  fftwf_plan back =
      fftwf_plan_dft_1d(static_cast<int>(n), frame, frame, FFTW_FORWARD, FFTW_MEASURE);
  fftwf_plan sym = fftwf_plan_dft_1d(4096, symbol, symbol, FFTW_BACKWARD, FFTW_MEASURE);

  std::size_t at = 0;
  double hopSeconds = 0, fftwSeconds = 0;
  for (auto _ : state) {
    // The next symbol period of the recording into the ring, as the capture
    // transfer leaves it (a copy of N samples: a few microseconds).
    if (at + n > audio.size()) at = 0;
    for (std::uint32_t b = 0; b < s.modem.blocksPerHop; ++b) {
      std::memcpy(s.captureRing.slots[s.modem.blocksWritten % kRingSlots],
                  &audio[at + b * kCaptureBlock], sizeof(std::int16_t) * kCaptureBlock);
      ++s.modem.blocksWritten;
    }
    at += n;
    double t0 = threadSeconds();
    processHop(s);
    double t1 = threadSeconds();
    hopSeconds += t1 - t0;

    std::memcpy(frame, s.modem.frameSpectrum.data(), sizeof(float) * 2 * n);
    std::memcpy(symbol, s.modem.symbolSpectrum.data(), sizeof(float) * 2 * 4096);
    t0 = threadSeconds();
    fftwf_execute(forward);
    fftwf_execute(back);
    fftwf_execute(sym);
    t1 = threadSeconds();
    fftwSeconds += t1 - t0;
    benchmark::DoNotOptimize(frame);
    benchmark::DoNotOptimize(symbol);
  }
  const double hops = static_cast<double>(state.iterations());
  state.counters["hop_us"] = 1e6 * hopSeconds / hops;
  state.counters["fftw_us"] = 1e6 * fftwSeconds / hops;
  state.counters["ratio"] = hopSeconds / fftwSeconds;
  state.counters["realtime_x"] = (n / 8000.0) / (hopSeconds / hops);
  fftwf_destroy_plan(forward);
  fftwf_destroy_plan(back);
  fftwf_destroy_plan(sym);
  fftwf_free(frame);
  fftwf_free(symbol);
}
BENCHMARK(BM_ProcessHop)
    ->ArgNames({"speed", "saturated"})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({1, 1})
    ->Args({2, 1})
    ->Unit(benchmark::kMicrosecond);

// The decode command's work on a ten-minute recording written once per speed:
// reading the file, then the station run over it, the received text collected.
void BM_DecodeTenMinutes(benchmark::State& state) {
  const int speed = static_cast<int>(state.range(0));
  constexpr double kSeconds = 600;
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("quavel_rx_bench_" + std::to_string(speed) + ".wav"))
                               .string();
  {
    const std::vector<std::int16_t> audio = renderRecording(speed, kSeconds);
    std::string error;
    if (!writeWavFile(path, audio.data(), audio.size(), error)) {
      state.SkipWithError(error.c_str());
      return;
    }
  }
  double cpu = 0, wall = 0;
  std::size_t characters = 0;
  for (auto _ : state) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = threadSeconds();
    std::vector<std::int16_t> samples;
    std::string error;
    if (!readWavFile(path, samples, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    DecodeOptions options;
    options.speed = speed;
    const DecodeResult result = decodeRecording(samples, options);
    characters = result.text.size();
    cpu += threadSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  std::filesystem::remove(path);
  const double runs = static_cast<double>(state.iterations());
  state.counters["audio_s_per_wall_s"] = kSeconds * runs / wall;
  state.counters["audio_s_per_cpu_s"] = kSeconds * runs / cpu;
  state.counters["characters"] = static_cast<double>(characters);
}
BENCHMARK(BM_DecodeTenMinutes)
    ->Arg(1)
    ->Arg(2)
    ->ArgName("speed")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
