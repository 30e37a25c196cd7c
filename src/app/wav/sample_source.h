// Where the virtual input device's audio comes from: 8000 samples per second,
// mono, 16-bit, in stream order, pulled a block at a time as the device needs it.
// Implemented by samples in memory (below) and by a recording read from a file
// (RecordingReader); read by the station runner.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace qx {

class SampleSource {
 public:
  virtual ~SampleSource() = default;
  // Writes up to `max` next samples to `out`; returns how many, 0 once the audio
  // has ended (or failed: the source keeps its own account of why).
  virtual std::size_t read(std::int16_t* out, std::size_t max) = 0;
};

// Where produced samples go, a block at a time: false when they could not be
// taken (the producer then stops).
using SampleSink = std::function<bool(const std::int16_t* samples, std::size_t count)>;

// Samples held in memory by the caller, who keeps them alive while they are read.
class MemorySource : public SampleSource {
 public:
  MemorySource(const std::int16_t* samples, std::size_t count) : samples_(samples), count_(count) {}
  std::size_t read(std::int16_t* out, std::size_t max) override {
    const std::size_t n = std::min(max, count_ - next_);
    std::copy(samples_ + next_, samples_ + next_ + n, out);
    next_ += n;
    return n;
  }

 private:
  const std::int16_t* samples_;
  std::size_t count_, next_ = 0;
};

// A source read no further once `stop` holds an error (an output that failed: the
// rest of the recording would be decoded for nothing).
class StoppableSource : public SampleSource {
 public:
  StoppableSource(SampleSource& inner, const int& stop) : inner_(inner), stop_(stop) {}
  std::size_t read(std::int16_t* out, std::size_t max) override {
    return stop_ != 0 ? 0 : inner_.read(out, max);
  }

 private:
  SampleSource& inner_;
  const int& stop_;
};

}  // namespace qx
