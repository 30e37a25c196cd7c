// The streaming rate converter (see rate_converter.h), on libsoxr at its high
// quality setting: linear phase, pass band flat to 0.01 dB up to 91 % of the lower
// rate's Nyquist frequency, images and aliases at least 125 dB down; far beyond
// what the 16-bit samples on either side hold.
//
// The library grows its internal buffers during its first calls. The constructor
// therefore runs a stretch of silence through it in full-size blocks, so that
// process() finds everything in place, and then lets the silence's own output go
// by: the stretch is a whole number of samples at both rates, so the signal that
// follows comes out exactly as from a fresh converter.
#include "convert/rate_converter.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

namespace qx {

namespace {

soxr_t handle(void* p) {
  return static_cast<soxr_t>(p);
}

}  // namespace

RateConverter::RateConverter(double inputRate, double outputRate, std::size_t maxBlock)
    : maxBlock_(maxBlock) {
  const long in = std::lround(inputRate), out = std::lround(outputRate);
  if (in <= 0 || out <= 0 || in != inputRate || out != outputRate || maxBlock == 0)
    throw std::invalid_argument("rate converter: rates must be positive whole numbers");
  ratio_ = outputRate / inputRate;

  soxr_error_t error = nullptr;
  const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
  soxr_ = soxr_create(inputRate, outputRate, 1, &error, nullptr, &quality, nullptr);
  if (soxr_ == nullptr || error != nullptr)
    throw std::runtime_error(std::string("rate converter: ") + soxr_strerror(error));

  // The filter hands its output out in chunks of its transform length, which can
  // reach a few times one block's worth when converting down; twice a block's worth
  // plus the largest chunk leaves room for any call.
  const auto perBlock = static_cast<std::size_t>(std::ceil(static_cast<double>(maxBlock) * ratio_));
  outputCapacity_ = 2 * perBlock + 8192;
  scratch_ = new float[outputCapacity_];

  // Warm-up: at least a second and sixteen blocks of silence, a whole number of
  // samples at both rates (a multiple of in / gcd(in, out) input samples).
  const auto step = static_cast<std::size_t>(in / std::gcd(in, out));
  const std::size_t wanted = std::max<std::size_t>(static_cast<std::size_t>(in), 16 * maxBlock);
  const std::size_t warmIn = (wanted + step - 1) / step * step;
  const std::size_t owed = warmIn / step * static_cast<std::size_t>(out / std::gcd(in, out));
  const std::vector<float> silence(maxBlock, 0.0f);
  std::size_t given = 0, received = 0;
  double longestDelay = 0;
  while (given < warmIn) {
    const std::size_t n = std::min(maxBlock, warmIn - given);
    received += convert(silence.data(), n, scratch_, outputCapacity_);
    given += n;
    longestDelay = std::max(longestDelay, soxr_delay(handle(soxr_)));
  }
  discard_ = owed > received ? owed - received : 0;
  latency_ = static_cast<std::size_t>(std::ceil(longestDelay)) + perBlock;
  dropped_ = 0;
}

RateConverter::~RateConverter() {
  soxr_delete(handle(soxr_));
  delete[] scratch_;
}

std::size_t RateConverter::convert(const float* in, std::size_t n, float* out,
                                   std::size_t capacity) {
  std::size_t used = 0, written = 0;
  while (used < n) {
    if (written == capacity) {
      dropped_ += n - used;
      break;
    }
    std::size_t taken = 0, made = 0;
    soxr_process(handle(soxr_), in + used, n - used, &taken, out + written, capacity - written,
                 &made);
    used += taken;
    written += made;
    if (taken == 0 && made == 0) {  // the library refuses (it has failed): nothing more comes
      dropped_ += n - used;
      break;
    }
  }
  return written;
}

std::size_t RateConverter::process(const float* in, std::size_t n, float* out,
                                   std::size_t capacity) {
  std::size_t written = convert(in, std::min(n, maxBlock_), out, capacity);
  if (n > maxBlock_) dropped_ += n - maxBlock_;
  if (discard_ > 0 && written > 0) {
    const std::size_t k = std::min(discard_, written);
    std::memmove(out, out + k, (written - k) * sizeof(float));
    discard_ -= k;
    written -= k;
  }
  return written;
}

std::size_t RateConverter::flush(float* out, std::size_t capacity) {
  for (;;) {
    std::size_t made = 0;
    soxr_process(handle(soxr_), nullptr, 0, nullptr, out, capacity, &made);
    if (made == 0) return 0;
    const std::size_t k = std::min(discard_, made);  // a stream shorter than the warm-up's tail
    if (k > 0) std::memmove(out, out + k, (made - k) * sizeof(float));
    discard_ -= k;
    if (made > k) return made - k;
  }
}

}  // namespace qx
