// Benchmarks of the modem core: the FFT against FFTW's single-precision transform
// of the same size and direction, timed alternately in the same loop on the same
// input, in thread processor time, and reported as a ratio (counters quavel_us,
// fftw_us, ratio = quavel / fftw; the time column is ours alone), and
// the per-call cost of symbol synthesis, the test bank, the Morse identification
// and a retune.
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <time.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/fft.h"
#include "core/modem.h"
#include "core/station.h"
#include "platform/virtual/virtual_form.h"
#include "tx/cw_id.h"
#include "tx/symbol_bank.h"

#include "bench_support.h"

namespace {

using qx::bench::threadSeconds;

// This thread's processor time in seconds: the machine is shared, and wall time
// would charge either transform for the other processes' turns.
// Our sign +1 is exp(+2 pi i mk/n): FFTW's backward direction.
void BM_FftVersusFftw(benchmark::State& state) {
  const auto n = static_cast<std::uint32_t>(state.range(0));
  const int sign = static_cast<int>(state.range(1));
  std::vector<float> source(2 * n);
  std::mt19937 gen(n);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  for (float& v : source) v = dist(gen);

  auto* ours = static_cast<float*>(fftwf_malloc(sizeof(float) * 2 * n));
  auto* theirs = static_cast<fftwf_complex*>(fftwf_malloc(sizeof(fftwf_complex) * n));
  // The plan is made once, outside the timing; FFTW_MEASURE overwrites the array.
  fftwf_plan plan = fftwf_plan_dft_1d(static_cast<int>(n), theirs, theirs,
                                      sign == 1 ? FFTW_BACKWARD : FFTW_FORWARD, FFTW_MEASURE);
  double oursSeconds = 0, fftwSeconds = 0;
  for (auto _ : state) {
    std::memcpy(ours, source.data(), sizeof(float) * 2 * n);
    std::memcpy(theirs, source.data(), sizeof(float) * 2 * n);
    const double t0 = threadSeconds();
    qx::fft(ours, n, sign);
    benchmark::ClobberMemory();
    const double t1 = threadSeconds();
    fftwf_execute(plan);
    benchmark::ClobberMemory();
    const double t2 = threadSeconds();
    oursSeconds += t1 - t0;
    fftwSeconds += t2 - t1;
    state.SetIterationTime(t1 - t0);
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["quavel_us"] = 1e6 * oursSeconds / iterations;
  state.counters["fftw_us"] = 1e6 * fftwSeconds / iterations;
  state.counters["ratio"] = oursSeconds / fftwSeconds;
  fftwf_destroy_plan(plan);
  fftwf_free(theirs);
  fftwf_free(ours);
}
BENCHMARK(BM_FftVersusFftw)
    ->ArgNames({"n", "sign"})
    ->Args({4096, 1})
    ->Args({4096, -1})
    ->Args({8192, 1})
    ->Args({8192, -1})
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

// A station reset for the given speed item (0: N = 8192, 1: N = 4096), at 1000 Hz.
struct BenchStation {
  qx::VirtualForm ui;
  std::unique_ptr<qx::Station> s;
  explicit BenchStation(int speedItem, const char* callsign = "T") {
    s = std::make_unique<qx::Station>(ui.form(nullptr, nullptr, nullptr));
    s->config.callsign = callsign;
    ui.RadioGroup3.setItemIndex(speedItem);
    s->modem.firstRun = true;
    qx::resetModem(*s);
  }
};

void BM_SynthesiseSymbol(benchmark::State& state) {
  BenchStation b(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qx::synthesiseSymbol(*b.s, 2);
    benchmark::DoNotOptimize(b.s->bank.transmitRows[2][100]);
  }
  state.counters["N"] = b.s->modem.frameLength;
}
BENCHMARK(BM_SynthesiseSymbol)->ArgName("speedItem")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_BuildTestBank(benchmark::State& state) {
  BenchStation b(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    qx::buildTestBank(*b.s);
    benchmark::DoNotOptimize(b.s->bank.testRows[44][100]);
  }
  state.counters["N"] = b.s->modem.frameLength;
}
BENCHMARK(BM_BuildTestBank)->ArgName("speedItem")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_BuildCwId(benchmark::State& state) {
  // "DE T" (15488 samples) and a fourteen-character callsign that fills the buffer.
  BenchStation b(1, state.range(0) == 0 ? "T" : "0000000000000Q");
  for (auto _ : state) {
    qx::buildCwId(*b.s, 1000.0f);
    benchmark::DoNotOptimize(b.s->cw.samples[100]);
  }
  state.counters["samples"] = b.s->cw.renderedLength;
}
BENCHMARK(BM_BuildCwId)->ArgName("longCall")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_SetCentreFrequency(benchmark::State& state) {
  BenchStation b(static_cast<int>(state.range(0)));
  std::uint32_t hz = 1000;
  for (auto _ : state) {
    hz = (hz == 1000) ? 1001 : 1000;  // the frequency correction's 1 Hz steps
    qx::setCentreFrequency(*b.s, hz);
    benchmark::DoNotOptimize(b.s->modem.bandLowIndex);
  }
  state.counters["N"] = b.s->modem.frameLength;
}
BENCHMARK(BM_SetCentreFrequency)
    ->ArgName("speedItem")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
