// Recordings in and out of the file tool. Reading brings any recording libsndfile
// understands to the station's own format, 8000 samples per second, mono, signed
// 16-bit: a recording already in that format is taken sample for sample; any other
// is mixed down (channels averaged) and converted to 8000 per second by the shared
// rate converter. The samples are read in fixed-size chunks until the data ends,
// whatever the file's header says about its length, so a recording of any length
// (or one arriving through a pipe) is read in the same small amount of memory.
// Writing stores 16-bit mono at 8000 per second in a WAV file.
// Used by `quavel-wav decode` and `quavel-wav encode`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "wav/sample_source.h"

namespace qx {

constexpr int kWavSampleRate = 8000;  // the station's audio rate, samples per second

// A recording read as a stream of station-format samples.
class RecordingReader : public SampleSource {
 public:
  RecordingReader();
  ~RecordingReader() override;

  // Opens the recording at `path` and checks its header. False with one line of
  // explanation (no trailing newline) in `error` for a file that is missing,
  // unreadable or not audio, or whose rate or channel count cannot be converted.
  bool open(const std::string& path, std::string& error);

  // The next samples (see SampleSource). After it returns 0, failed() tells a
  // read error from the end of the data.
  std::size_t read(std::int16_t* out, std::size_t max) override;

  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }  // one line, when failed()
  std::uint64_t samplesRead() const { return delivered_; }

 private:
  bool refill();

  struct State;
  std::unique_ptr<State> state_;
  std::string path_, error_;
  std::uint64_t delivered_ = 0;
};

// Reads the whole recording at `path` into `samples` (replaced): RecordingReader's
// samples, for callers that want them all at once. Returns true on success. On
// failure returns false, leaves `samples` empty and puts one line into `error`: a
// recording that holds no samples is a failure too.
bool readWavFile(const std::string& path, std::vector<std::int16_t>& samples, std::string& error);

// Writes `count` samples as a 16-bit mono 8000-per-second WAV file to `out`, whole,
// header first (so it may be a pipe). False with the reason in `error` when the
// file would be too long for the format or a write fails.
bool writeWav(std::FILE* out, const std::int16_t* samples, std::size_t count, std::string& error);

// Writes the samples as a WAV file at `path` ("-": standard output) through an
// OutputFile: a failed write never leaves a partial file under `path`, and only a
// regular file is ever replaced. Returns true on success; on failure false with
// one line in `error`.
bool writeWavFile(const std::string& path, const std::int16_t* samples, std::size_t count,
                  std::string& error);

}  // namespace qx
