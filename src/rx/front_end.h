// What every receiver listening at one speed shares per hop: one symbol period
// of input decimated to 4000 samples per second into an N-sample frame advancing
// by N/2, windowed, and its forward spectrum (the one the waterfall shows). Each
// receiver then takes its own band out of that spectrum (receiver.h).
#pragma once

#include <array>
#include <cstdint>

#include "core/frame_sizes.h"

namespace qx {

struct FrontEnd {
  // Entries 0..N/2-1: the previous hop's decimated samples; N/2..N-1: this hop's.
  std::array<std::int32_t, kMaxFrame> decimatedFrame{};
  std::array<std::int32_t, 3> boxcarState{};  // the last three input samples, oldest first
  // The windowed frame, then its spectrum: N interleaved complex values.
  std::array<float, 2 * kMaxFrame> frameSpectrum{};
  bool overload = false;  // a decimated sample of the frame lies beyond +-32500
};

// One hop of input into the frame: the oldest half goes, and the N input samples
// at `start` of the circular run `run` (`runLength` samples, a power of two of at
// least N) are decimated into the newest half. n: the frame length N, 8192 or 4096.
void decimateHop(FrontEnd& f, std::uint32_t n, const std::int16_t* run, std::uint32_t runLength,
                 std::uint32_t start);
// The frame times the window (which carries the 2^-15 input scale) as complex
// values (x w, 0) in frameSpectrum; notes overload. The forward transform is the
// caller's, since only it knows which bins its receivers and displays read.
void windowFrame(FrontEnd& f, std::uint32_t n, const float* frameWindow);

// Whether the receive path's AVX2 loops (the same bits as the plain ones) may run.
bool processorHasAvx2();

}  // namespace qx
