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
class OutputFile;
}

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

  // True when the recording is a file that can be read again from its name (not
  // standard input, a pipe or a FIFO).
  bool rereadable() const { return rereadable_; }
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }  // one line, when failed()
  std::uint64_t samplesRead() const { return delivered_; }

 private:
  bool refill();

  struct State;
  std::unique_ptr<State> state_;
  std::string path_, error_;
  std::uint64_t delivered_ = 0;
  bool rereadable_ = false;
};

// Reads the whole recording at `path` into `samples` (replaced): RecordingReader's
// samples, for callers that want them all at once. Returns true on success. On
// failure returns false, leaves `samples` empty and puts one line into `error`: a
// recording that holds no samples is a failure too.
bool readWavFile(const std::string& path, std::vector<std::int16_t>& samples, std::string& error);

// A 16-bit mono 8000-per-second WAV file written as its samples come, through an
// OutputFile: nothing but the finished file ever appears under `path`, and only a
// regular file is ever replaced. The header goes first with the lengths filled in
// at the end; standard output ("-"), where nothing can be filled in later, gets
// the finished file from an unnamed temporary one. Memory does not grow with the
// length.
class WavOutput {
 public:
  WavOutput();
  ~WavOutput();
  WavOutput(const WavOutput&) = delete;
  WavOutput& operator=(const WavOutput&) = delete;

  // Checks `path` and starts the file. False with one line in `error` otherwise.
  bool open(const std::string& path, std::string& error);
  // Appends samples. False once a write failed or the file would be too long for
  // the format (commit() then says why).
  bool add(const std::int16_t* samples, std::size_t count);
  // Fills in the lengths and puts the file in place. False with one line in
  // `error` when anything failed; the target is then left as it was.
  bool commit(std::string& error);

 private:
  std::unique_ptr<OutputFile> out_;
  std::FILE* file_ = nullptr;  // the output's stream, or the spool for standard output
  std::FILE* spool_ = nullptr;
  std::string path_;
  std::uint64_t count_ = 0;
  bool tooLong_ = false;
  int writeError_ = 0;
};

// Writes the samples as a WAV file at `path` ("-": standard output) through a
// WavOutput. Returns true on success; on failure false with one line in `error`.
bool writeWavFile(const std::string& path, const std::int16_t* samples, std::size_t count,
                  std::string& error);

}  // namespace qx
