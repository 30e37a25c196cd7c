// Benchmarks of the transmitter: one refill of the output buffer from each source
// (idle, a queued symbol already rendered, a queued symbol rendered on first use,
// the tuning carrier, the identification, and typing flowing from the typing area
// through the clipboard), and `quavel-wav encode` of a long text. Each is reported
// against real time as well: `realtime_x` is how many seconds of audio one second
// of processor time produces (the refill must finish well inside one frame, 0.512 s
// or 1.024 s, while the other buffer plays).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "core/alphabet.h"
#include "core/modem.h"
#include "core/station.h"
#include "platform/virtual/virtual_form.h"
#include "tx/scheduler.h"
#include "tx/symbol_bank.h"
#include "wav/wav_encode.h"

namespace {

using namespace qx;

// An output device that takes buffers and does nothing else, so that only the
// station's own work is timed.
class NullPlayback : public PlaybackDevice {
 public:
  int open(std::uint32_t, WaveCallback, void*) override { return 0; }
  void prepareHeader(WaveHeader&) override {}
  void write(WaveHeader&) override {}
  void reset() override {}
  void unprepareHeader(WaveHeader&) override {}
  void close() override {}
};

enum Source { kIdle, kDataRendered, kDataFirstUse, kCarrier, kIdentification, kTyping };

struct BenchStation {
  explicit BenchStation(int speedItem) {
    s = std::make_unique<Station>(ui.form(nullptr, &playback, nullptr));
    s->config.callsign = "Q7KVL";
    ui.RadioGroup3.setItemIndex(speedItem);
    s->modem.firstRun = true;
    resetModem(*s);
    for (int b = 0; b < 2; ++b) {
      s->playbackBuffers.headers[b].data = s->playbackBuffers.data[b];
      s->playbackBuffers.headers[b].length = s->modem.frameLength;
      s->playbackBuffers.headers[b].user = static_cast<std::uint32_t>(b);
    }
  }
  VirtualForm ui;
  NullPlayback playback;
  std::unique_ptr<Station> s;
};

const std::string kTypingText(20000, 'E');

void BM_RefillOutput(benchmark::State& state) {
  const int speedItem = static_cast<int>(state.range(0));
  const auto source = static_cast<Source>(state.range(1));
  BenchStation b(speedItem);
  Station& s = *b.s;
  const std::uint32_t code = symbolCodeOf('Q');
  if (source == kDataRendered) synthesiseSymbol(s, static_cast<int>(code - 1));
  if (source == kCarrier) s.modem.tuneOn = true;
  if (source == kIdentification) {
    s.modem.cwSending = true;
    s.modem.cwSendBlocks = 1u << 30;  // never ends inside the loop
  }
  if (source == kTyping) b.ui.Memo4.type(kTypingText);

  for (auto _ : state) {
    switch (source) {
      case kDataRendered:
        pushTxQueue(s.txQueue, code);
        break;
      case kDataFirstUse:
        pushTxQueue(s.txQueue, code);
        s.bank.rowGenerated[code - 1] = false;
        break;
      case kIdentification:
        // Frames of the rendered identification, over and over.
        if (s.modem.cwFrameIndex * s.modem.frameLength >= kCwAudioLength) s.modem.cwFrameIndex = 0;
        break;
      case kTyping:
        if (b.ui.Memo4.getTextLen() == 0) {
          state.PauseTiming();
          b.ui.Memo4.type(kTypingText);
          b.ui.Memo5.clear();
          state.ResumeTiming();
        }
        break;
      default:
        break;
    }
    refillOutput(s);
    benchmark::DoNotOptimize(s.playbackBuffers.data[0][100]);
  }
  const double frameSeconds = s.modem.frameLength / 8000.0;
  state.counters["realtime_x"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * frameSeconds, benchmark::Counter::kIsRate);
}

void refillArgs(benchmark::internal::Benchmark* b) {
  b->ArgNames({"speed_item", "source"});
  for (int speed : {0, 1})
    for (int source : {kIdle, kDataRendered, kDataFirstUse, kCarrier, kIdentification, kTyping})
      b->Args({speed, source});
}
BENCHMARK(BM_RefillOutput)->Apply(refillArgs);

// The file tool's whole transmission: start-up, typing, every refill, the virtual
// clock, and the samples collected (the file itself is not written).
void BM_EncodeLongText(benchmark::State& state) {
  std::string text;
  while (text.size() < 1000) text += "CQ CQ DE Q7KVL Q7KVL PSE K 1234567890 ";
  EncodeOptions options;
  options.speed = static_cast<int>(state.range(0));
  double audioSeconds = 0;
  for (auto _ : state) {
    const EncodeResult r = encodeText(text, options);
    if (!r.ok) state.SkipWithError(r.error.c_str());
    audioSeconds += static_cast<double>(r.samples.size()) / 8000.0;
    benchmark::DoNotOptimize(r.samples.data());
  }
  state.counters["characters"] = static_cast<double>(text.size());
  state.counters["realtime_x"] = benchmark::Counter(audioSeconds, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeLongText)->ArgName("speed")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
