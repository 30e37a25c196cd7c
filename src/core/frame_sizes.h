// The sizes every receive and transmit array is built for: fixed at the longer
// frame, so that nothing is allocated per hop or per refill.
#pragma once

#include <cstdint>

namespace qx {

constexpr std::uint32_t kMaxFrame = 8192;       // samples in one symbol at one symbol per second
constexpr std::uint32_t kSymbolFftSize = 4096;  // points of the symbol spectrum at both speeds
constexpr std::uint32_t kCaptureBlock = 2048;   // samples in one capture buffer
constexpr std::uint32_t kToneSpectrumCapacity = 95;
constexpr std::uint32_t kSquelchHops = 4;       // hops the squelch averages its measure over
constexpr std::uint32_t kTimingSegments = 128;  // energy segments across the time history

}  // namespace qx
