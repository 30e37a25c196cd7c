// Recording I/O of the file tool (see wav_file.h): libsndfile for every container
// and sample format it knows, the shared rate converter for any rate other than
// 8000 per second.
#include "wav/wav_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <exception>

#include "convert/rate_converter.h"
#include "platform/output_file.h"

namespace qx {
namespace {

// Input frames read from the file per pass (at 8000 per second; scaled with the
// rate so the converted output of a pass stays the same size), and the most
// samples of all channels one pass may hold.
constexpr std::size_t kChunkFrames = 8192;
constexpr std::size_t kMostInterleaved = 65536;
// Rates the converter takes: 1/256 to 256 times the station's rate.
constexpr int kLowestRate = 32;
constexpr int kHighestRate = 2048000;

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

void putLittleEndian(unsigned char* at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

struct RecordingReader::State {
  ~State() {
    if (handle) sf_close(handle);
  }
  SNDFILE* handle = nullptr;
  SF_INFO info{};
  bool direct = false;  // the station's format: samples go straight through
  std::size_t chunkFrames = kChunkFrames;
  std::unique_ptr<RateConverter> converter;  // none at 8000 per second
  std::vector<float> interleaved, mono, converted;
  std::vector<std::int16_t> ready;  // samples read (and converted) not yet handed out
  std::size_t readyNext = 0, readyCount = 0;
  bool ended = false;  // the file's data is used up (and the converter flushed)
};

RecordingReader::RecordingReader() = default;
RecordingReader::~RecordingReader() = default;

bool RecordingReader::open(const std::string& path, std::string& error) {
  state_ = std::make_unique<State>();
  path_ = path;
  error_.clear();
  delivered_ = 0;
  State& st = *state_;
  st.handle = sf_open(path.c_str(), SFM_READ, &st.info);
  if (!st.handle) {
    error = "cannot read '" + path + "': " + sf_strerror(nullptr);
    return false;
  }
  const SF_INFO& info = st.info;
  if (info.channels < 1 || info.samplerate < 1) {
    error = "cannot read '" + path + "': no channels or no sample rate in its header";
    return false;
  }
  if (info.samplerate < kLowestRate || info.samplerate > kHighestRate) {
    error = "cannot convert '" + path + "': sample rate " + std::to_string(info.samplerate) +
            " is out of range (" + std::to_string(kLowestRate) + " to " +
            std::to_string(kHighestRate) + ")";
    return false;
  }
  st.direct = isStationFormat(info);
  if (st.direct) {
    // Taken as they are, a chunk at a time (not a read of the file per request).
    st.ready.resize(kChunkFrames);
    return true;
  }

  const auto channels = static_cast<std::size_t>(info.channels);
  const auto rate = static_cast<std::size_t>(info.samplerate);
  st.chunkFrames = std::max<std::size_t>(
      1, std::min({kChunkFrames * rate / kWavSampleRate, kMostInterleaved / channels}));
  st.interleaved.resize(st.chunkFrames * channels);
  st.mono.resize(st.chunkFrames);
  if (info.samplerate != kWavSampleRate) {
    try {
      st.converter =
          std::make_unique<RateConverter>(info.samplerate, kWavSampleRate, st.chunkFrames);
    } catch (const std::exception& e) {
      error = "cannot convert '" + path + "': " + e.what();
      return false;
    }
    st.converted.resize(st.converter->outputCapacity());
  }
  st.ready.resize(std::max(st.converted.size(), st.chunkFrames));
  return true;
}

std::size_t RecordingReader::read(std::int16_t* out, std::size_t max) {
  if (!state_ || !state_->handle || failed() || max == 0) return 0;
  State& st = *state_;
  while (st.readyNext == st.readyCount) {
    if (st.ended || !refill()) return 0;
  }
  const std::size_t n = std::min(max, st.readyCount - st.readyNext);
  std::copy(st.ready.begin() + static_cast<std::ptrdiff_t>(st.readyNext),
            st.ready.begin() + static_cast<std::ptrdiff_t>(st.readyNext + n), out);
  st.readyNext += n;
  delivered_ += n;
  return n;
}

// Reads one chunk, mixes it down and converts it into `ready`; at the end of the
// data, drains the converter. False once nothing more will come (or on an error).
bool RecordingReader::refill() {
  State& st = *state_;
  st.readyNext = st.readyCount = 0;
  if (st.direct) {
    const sf_count_t got =
        sf_read_short(st.handle, st.ready.data(), static_cast<sf_count_t>(st.ready.size()));
    if (got <= 0) {
      if (sf_error(st.handle) != SF_ERR_NO_ERROR)
        error_ = "error reading '" + path_ + "': " + sf_strerror(st.handle);
      st.ended = true;
      return false;
    }
    st.readyCount = static_cast<std::size_t>(got);
    return true;
  }
  const sf_count_t got =
      sf_readf_float(st.handle, st.interleaved.data(), static_cast<sf_count_t>(st.chunkFrames));
  if (got <= 0) {
    if (sf_error(st.handle) != SF_ERR_NO_ERROR) {
      error_ = "error reading '" + path_ + "': " + sf_strerror(st.handle);
      st.ended = true;
      return false;
    }
    if (!st.converter) {
      st.ended = true;
      return false;
    }
    // The converter still holds the filter's tail.
    const std::size_t n = st.converter->flush(st.converted.data(), st.converted.size());
    if (n == 0) {
      st.ended = true;
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) st.ready[i] = toPcm16(st.converted[i]);
    st.readyCount = n;
    return true;
  }
  const auto frames = static_cast<std::size_t>(got);
  const auto channels = static_cast<std::size_t>(st.info.channels);
  float* mono = st.mono.data();
  if (channels == 1) {
    std::copy(st.interleaved.begin(), st.interleaved.begin() + static_cast<std::ptrdiff_t>(frames),
              mono);
  } else {
    // Channels averaged into one.
    for (std::size_t f = 0; f < frames; ++f) {
      double sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += st.interleaved[f * channels + c];
      mono[f] = static_cast<float>(sum / static_cast<double>(channels));
    }
  }
  if (!st.converter) {
    for (std::size_t f = 0; f < frames; ++f) st.ready[f] = toPcm16(mono[f]);
    st.readyCount = frames;
    return true;
  }
  const std::size_t n =
      st.converter->process(mono, frames, st.converted.data(), st.converted.size());
  for (std::size_t i = 0; i < n; ++i) st.ready[i] = toPcm16(st.converted[i]);
  st.readyCount = n;
  return true;
}

bool readWavFile(const std::string& path, std::vector<std::int16_t>& samples, std::string& error) {
  samples.clear();
  RecordingReader reader;
  if (!reader.open(path, error)) return false;
  std::int16_t chunk[kChunkFrames];
  for (std::size_t n; (n = reader.read(chunk, kChunkFrames)) > 0;)
    samples.insert(samples.end(), chunk, chunk + n);
  if (reader.failed() || samples.empty()) {
    samples.clear();
    error = reader.failed() ? reader.error() : "'" + path + "' holds no audio samples";
    return false;
  }
  return true;
}

namespace {

constexpr std::size_t kHeaderBytes = 44;
// The RIFF length field counts everything after itself in 32 bits.
constexpr std::uint64_t kMostSamples = (0xFFFFFFFFu - (kHeaderBytes - 8)) / 2;

void wavHeader(unsigned char* header, std::uint64_t count) {
  const auto dataBytes = static_cast<std::uint32_t>(count * 2);
  const unsigned char start[] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                                 'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   1,   0};
  std::memcpy(header, start, sizeof start);
  putLittleEndian(header + 4, dataBytes + kHeaderBytes - 8, 4);
  putLittleEndian(header + 24, kWavSampleRate, 4);
  putLittleEndian(header + 28, kWavSampleRate * 2, 4);  // bytes per second
  putLittleEndian(header + 32, 2, 2);                   // bytes per frame
  putLittleEndian(header + 34, 16, 2);                  // bits per sample
  std::memcpy(header + 36, "data", 4);
  putLittleEndian(header + 40, dataBytes, 4);
}

}  // namespace

WavOutput::WavOutput() = default;

WavOutput::~WavOutput() {
  if (spool_) std::fclose(spool_);
}

bool WavOutput::open(const std::string& path, std::string& error) {
  path_ = path;
  out_ = std::make_unique<OutputFile>();
  if (!out_->open(path, true, error)) return false;
  file_ = out_->stream();
  if (out_->toStdout()) {
    spool_ = std::tmpfile();
    if (!spool_) {
      error = std::string("cannot write to standard output: no temporary file: ") +
              std::strerror(errno);
      return false;
    }
    file_ = spool_;
  }
  unsigned char header[kHeaderBytes];
  wavHeader(header, 0);
  if (std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes) writeError_ = errno;
  return true;
}

bool WavOutput::add(const std::int16_t* samples, std::size_t count) {
  if (writeError_ != 0 || tooLong_) return false;
  if (count > kMostSamples - count_) {
    tooLong_ = true;
    return false;
  }
  // Little-endian 16-bit samples, a block at a time.
  unsigned char block[8192];
  for (std::size_t at = 0; at < count;) {
    const std::size_t n = std::min(count - at, sizeof(block) / 2);
    for (std::size_t i = 0; i < n; ++i)
      putLittleEndian(block + 2 * i, static_cast<std::uint16_t>(samples[at + i]), 2);
    if (std::fwrite(block, 2, n, file_) != n) {
      writeError_ = errno;
      return false;
    }
    at += n;
  }
  count_ += count;
  return true;
}

bool WavOutput::commit(std::string& error) {
  const std::string where = spool_ ? "cannot write to standard output: "
                                   : "cannot write '" + path_ + "': ";
  if (tooLong_) {
    error = where + "too long for a WAV file";
    return false;
  }
  unsigned char header[kHeaderBytes];
  wavHeader(header, count_);
  if (writeError_ == 0 && (std::fseek(file_, 0, SEEK_SET) != 0 ||
                           std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes ||
                           std::fflush(file_) != 0))
    writeError_ = errno;
  if (writeError_ == 0 && spool_) {
    // Standard output gets the finished file, a block at a time.
    std::rewind(spool_);
    char block[65536];
    for (std::size_t n; writeError_ == 0 && (n = std::fread(block, 1, sizeof block, spool_)) > 0;)
      if (std::fwrite(block, 1, n, stdout) != n) writeError_ = errno;
    if (writeError_ == 0 && std::ferror(spool_)) writeError_ = EIO;
  }
  if (writeError_ != 0) {
    error = where + std::strerror(writeError_);
    return false;
  }
  return out_->commit(error);
}

bool writeWavFile(const std::string& path, const std::int16_t* samples, std::size_t count,
                  std::string& error) {
  WavOutput out;
  if (!out.open(path, error)) return false;
  out.add(samples, count);  // a failure is told by commit()
  return out.commit(error);
}

}  // namespace qx
