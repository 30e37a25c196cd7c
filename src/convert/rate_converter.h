// A streaming sample-rate converter for mono float audio: a sound card that runs
// at 44100 or 48000 samples per second feeds the receiver at 8000, the
// transmitter's 8000 plays on it, and recordings at other rates are decoded.
//
// In:  blocks of at most `maxBlock` samples at the input rate, in stream order.
// Out: the same signal at the output rate, in order; sample k of the output lies at
//      time k / outputRate of the input (the filter's delay is taken out), so a
//      stream of n samples converts to n * outputRate / inputRate samples.
// Everything is allocated by the constructor; process() allocates nothing, so it
// may run in an audio callback. Used by the desktop sound devices and the file tool.
#pragma once

#include <cstddef>

namespace qx {

class RateConverter {
 public:
  // Rates in samples per second (positive whole numbers); maxBlock >= 1.
  RateConverter(double inputRate, double outputRate, std::size_t maxBlock);
  ~RateConverter();
  RateConverter(const RateConverter&) = delete;
  RateConverter& operator=(const RateConverter&) = delete;

  // Output samples one process() or flush() call can give at most: size `out` to this.
  std::size_t outputCapacity() const { return outputCapacity_; }
  std::size_t maxBlock() const { return maxBlock_; }

  // Converts the next `n` (<= maxBlock) input samples and writes the output that is
  // ready, at most `capacity` samples, to `out`; returns how many. Output is given
  // out as the filter completes it, so a call may return none or more than
  // n * ratio; the delay between a sample going in and coming out stays below
  // latency(). With capacity >= outputCapacity() every input sample is taken; with
  // less, the input that did not fit is dropped (counted by dropped()).
  std::size_t process(const float* in, std::size_t n, float* out, std::size_t capacity);

  // Ends the stream: writes up to `capacity` more samples of what the filter still
  // holds; call until it returns 0. process() must not be called afterwards.
  std::size_t flush(float* out, std::size_t capacity);

  // The longest a sample spends inside the converter, in output samples: bounded,
  // fixed at construction.
  std::size_t latency() const { return latency_; }

  // Input samples dropped because a caller's output space was too small.
  std::size_t dropped() const { return dropped_; }

 private:
  std::size_t convert(const float* in, std::size_t n, float* out, std::size_t capacity);

  void* soxr_ = nullptr;  // soxr_t
  double ratio_ = 1;      // output samples per input sample
  std::size_t maxBlock_ = 0;
  std::size_t outputCapacity_ = 0;
  std::size_t latency_ = 0;
  std::size_t discard_ = 0;  // silence of the warm-up still to come out, not passed on
  std::size_t dropped_ = 0;
  float* scratch_ = nullptr;  // receives the warm-up's silence
};

}  // namespace qx
