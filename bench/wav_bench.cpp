// Benchmarks of the file tool's decode as `quavel-wav decode` runs it: a recording
// read from disk in chunks, converted when it is not at 8000 per second, and
// streamed through the station on the virtual clock, the text passed on as each
// hop prints it. Ten minutes of a transmission at each speed, at 8000 per second
// mono and at 44100 per second stereo; reported as audio seconds per wall-clock
// second and per processor second.
#include <benchmark/benchmark.h>
#include <sndfile.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "convert/rate_converter.h"
#include "wav/wav_decode.h"
#include "wav/wav_encode.h"
#include "wav/wav_file.h"

namespace {

using namespace qx;

constexpr double kSeconds = 600;

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Ten minutes of text sent at `speed`, written at `rate` (8000: mono 16-bit, the
// station's own format; otherwise stereo 16-bit, both channels the same).
std::string writeRecording(int speed, int rate) {
  const std::string path =
      (std::filesystem::temp_directory_path() /
       ("quavel_wav_bench_" + std::to_string(speed) + "_" + std::to_string(rate) + ".wav"))
          .string();
  const std::string alphabet = "CQ DE Q7KVL 0123456789 THE QUICK BROWN FOX ";
  std::string text;
  while (text.size() < static_cast<std::size_t>(kSeconds * speed)) text += alphabet;
  EncodeOptions o;
  o.speed = speed;
  std::vector<std::int16_t> audio = encodeText(text, o).samples;
  audio.resize(static_cast<std::size_t>(kSeconds * 8000));
  std::string error;
  if (rate == 8000) return writeWavFile(path, audio.data(), audio.size(), error) ? path : "";
  RateConverter up(8000, rate, 4096);
  std::vector<float> in(4096), out(up.outputCapacity());
  std::vector<std::int16_t> stereo;
  auto keep = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      const auto v = static_cast<std::int16_t>(
          std::lround(std::fmax(-32768.0f, std::fmin(32767.0f, out[i] * 32768.0f))));
      stereo.push_back(v);
      stereo.push_back(v);
    }
  };
  for (std::size_t at = 0; at < audio.size(); at += in.size()) {
    for (std::size_t i = 0; i < in.size(); ++i) in[i] = audio[at + i] / 32768.0f;
    keep(up.process(in.data(), in.size(), out.data(), out.size()));
  }
  for (std::size_t n; (n = up.flush(out.data(), out.size())) > 0;) keep(n);
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (!f) return "";
  sf_writef_short(f, stereo.data(), static_cast<sf_count_t>(stereo.size() / 2));
  sf_close(f);
  return path;
}

void BM_DecodeCommand(benchmark::State& state) {
  const int speed = static_cast<int>(state.range(0));
  const int rate = static_cast<int>(state.range(1));
  const std::string path = writeRecording(speed, rate);
  if (path.empty()) {
    state.SkipWithError("cannot write the recording");
    return;
  }
  double cpu = 0, wall = 0;
  std::size_t characters = 0;
  for (auto _ : state) {
    const auto w0 = std::chrono::steady_clock::now();
    const double c0 = processSeconds();
    RecordingReader reader;
    std::string error;
    if (!reader.open(path, error)) {
      state.SkipWithError(error.c_str());
      break;
    }
    DecodeOptions options;
    options.speed = speed;
    characters = 0;
    decodeStream(reader, options,
                 [&](const HopRecord& hop, const Colour*) { characters += hop.printed.size(); });
    cpu += processSeconds() - c0;
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
  }
  std::filesystem::remove(path);
  const double runs = static_cast<double>(state.iterations());
  state.counters["audio_s_per_wall_s"] = kSeconds * runs / wall;
  state.counters["audio_s_per_cpu_s"] = kSeconds * runs / cpu;
  state.counters["characters"] = static_cast<double>(characters);
}
BENCHMARK(BM_DecodeCommand)
    ->Args({1, 8000})
    ->Args({2, 8000})
    ->Args({1, 44100})
    ->Args({2, 44100})
    ->ArgNames({"speed", "rate"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
