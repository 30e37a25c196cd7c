// Recording I/O of the file tool (see wav_file.h): libsndfile for every container
// and sample format it knows, libsamplerate for any rate other than 8000 per second.
#include "wav/wav_file.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace qx {
namespace {

// Frames read from the file per pass while converting.
constexpr sf_count_t kChunkFrames = 8192;

// Closes a libsndfile handle on every way out.
struct SoundFile {
  SNDFILE* handle = nullptr;
  ~SoundFile() {
    if (handle) sf_close(handle);
  }
};

struct Resampler {
  SRC_STATE* state = nullptr;
  ~Resampler() {
    if (state) src_delete(state);
  }
};

// Full scale of a normalised float sample (libsndfile divides 16-bit input by
// 32768), rounded to the nearest step and held inside the 16-bit range.
std::int16_t toPcm16(float v) {
  const double scaled = std::nearbyint(static_cast<double>(v) * 32768.0);
  if (!(scaled > -32768.0)) return -32768;  // also catches NaN
  if (scaled > 32767.0) return 32767;
  return static_cast<std::int16_t>(scaled);
}

bool isStationFormat(const SF_INFO& info) {
  return info.samplerate == kWavSampleRate && info.channels == 1 &&
         (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
}

// Feeds mono float input to the resampler and appends what comes out, as 16-bit.
bool resampleChunk(Resampler& src, double ratio, const float* in, long frames, bool last,
                   std::vector<float>& outBuf, std::vector<std::int16_t>& samples,
                   std::string& why) {
  SRC_DATA data{};
  data.src_ratio = ratio;
  data.end_of_input = last ? 1 : 0;
  long offset = 0;
  for (;;) {
    data.data_in = in + offset;
    data.input_frames = frames - offset;
    data.data_out = outBuf.data();
    data.output_frames = static_cast<long>(outBuf.size());
    const int err = src_process(src.state, &data);
    if (err != 0) {
      why = src_strerror(err);
      return false;
    }
    for (long i = 0; i < data.output_frames_gen; ++i) samples.push_back(toPcm16(outBuf[i]));
    offset += data.input_frames_used;
    // Done with this chunk once it is consumed and, at the end, the filter's tail
    // has drained (no more output).
    if (offset >= frames && (!last || data.output_frames_gen == 0)) return true;
  }
}

}  // namespace

bool readWavFile(const std::string& path, std::vector<std::int16_t>& samples, std::string& error) {
  samples.clear();
  SF_INFO info{};
  SoundFile file;
  file.handle = sf_open(path.c_str(), SFM_READ, &info);
  if (!file.handle) {
    error = "cannot read '" + path + "': " + sf_strerror(nullptr);
    return false;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    error = "cannot read '" + path + "': no channels or no sample rate in its header";
    return false;
  }
  if (info.frames <= 0) {
    error = "'" + path + "' holds no audio samples";
    return false;
  }

  if (isStationFormat(info)) {
    // Already the station's format: the samples as they are.
    samples.resize(static_cast<std::size_t>(info.frames));
    const sf_count_t got = sf_read_short(file.handle, samples.data(), info.frames);
    if (got != info.frames) {
      samples.clear();
      error = "error reading '" + path + "': " + sf_strerror(file.handle);
      return false;
    }
    return true;
  }

  const double ratio = static_cast<double>(kWavSampleRate) / info.samplerate;
  const bool convertRate = info.samplerate != kWavSampleRate;
  if (convertRate && !src_is_valid_ratio(ratio)) {
    error = "cannot convert '" + path + "': sample rate " + std::to_string(info.samplerate) +
            " is out of range";
    return false;
  }
  Resampler src;
  if (convertRate) {
    int err = 0;
    src.state = src_new(SRC_SINC_BEST_QUALITY, 1, &err);
    if (!src.state) {
      error = std::string("cannot convert '") + path + "': " + src_strerror(err);
      return false;
    }
  }

  const int channels = info.channels;
  std::vector<float> interleaved(static_cast<std::size_t>(kChunkFrames) * channels);
  std::vector<float> mono(static_cast<std::size_t>(kChunkFrames));
  std::vector<float> outBuf(static_cast<std::size_t>(kChunkFrames * std::max(ratio, 1.0)) + 256);
  samples.reserve(static_cast<std::size_t>(info.frames * ratio) + 16);

  sf_count_t remaining = info.frames;
  while (remaining > 0) {
    const sf_count_t want = std::min(kChunkFrames, remaining);
    const sf_count_t got = sf_readf_float(file.handle, interleaved.data(), want);
    if (got != want) {
      samples.clear();
      error = "error reading '" + path + "': " + sf_strerror(file.handle);
      return false;
    }
    remaining -= got;
    // Channels averaged into one.
    for (sf_count_t f = 0; f < got; ++f) {
      double sum = 0;
      for (int c = 0; c < channels; ++c) sum += interleaved[f * channels + c];
      mono[f] = static_cast<float>(sum / channels);
    }
    if (!convertRate) {
      for (sf_count_t f = 0; f < got; ++f) samples.push_back(toPcm16(mono[f]));
      continue;
    }
    std::string why;
    if (!resampleChunk(src, ratio, mono.data(), static_cast<long>(got), remaining == 0, outBuf,
                       samples, why)) {
      samples.clear();
      error = "cannot convert '" + path + "': " + why;
      return false;
    }
  }
  if (samples.empty()) {
    error = "'" + path + "' holds too little audio to convert to 8000 samples per second";
    return false;
  }
  return true;
}

bool writeWavFile(const std::string& path, const std::int16_t* samples, std::size_t count,
                  std::string& error) {
  const std::string partial = path + ".part";
  SF_INFO info{};
  info.samplerate = kWavSampleRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SNDFILE* handle = sf_open(partial.c_str(), SFM_WRITE, &info);
  if (!handle) {
    error = "cannot write '" + path + "': " + sf_strerror(nullptr);
    return false;
  }
  const sf_count_t written =
      count ? sf_write_short(handle, samples, static_cast<sf_count_t>(count)) : 0;
  const bool wroteAll = written == static_cast<sf_count_t>(count);
  const std::string why = wroteAll ? "" : sf_strerror(handle);
  const int closed = sf_close(handle);
  if (!wroteAll || closed != 0) {
    std::remove(partial.c_str());
    error = "cannot write '" + path + "': " + (wroteAll ? sf_error_number(closed) : why);
    return false;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    std::remove(partial.c_str());
    return false;
  }
  return true;
}

}  // namespace qx
