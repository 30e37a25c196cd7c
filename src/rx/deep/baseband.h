// The deep receiver's front end: the 8000-per-second input turned into a complex
// baseband around the receiver's centre, low-passed and decimated by 32 to 250
// samples per second. The filter is a proper FIR (384 taps, flat to +-55 Hz, more
// than 60 dB down from 140 Hz on), applied straight to the input samples, so the
// gain is the same at every centre and nothing of the band outside +-140 Hz of the
// centre folds into the tones; the eleven tones with any tuning error up to
// +-12.5 Hz lie inside the flat part.
//
// In: one symbol period of 16-bit input (N samples) per hop. Out: N/32 complex
// baseband samples, a tone of amplitude A (in 16-bit units) giving magnitude
// A / 32768. Nothing is allocated here.
#pragma once

#include <array>
#include <cstdint>

#include "core/frame_sizes.h"

namespace qx::deep {

struct Cf {
  float re = 0, im = 0;
};

constexpr std::uint32_t kDecimation = 32;
constexpr double kBasebandRate = 8000.0 / kDecimation;  // 250 samples per second
constexpr std::uint32_t kFilterTaps = 384;
// The FIR's delay: baseband sample m (made from inputs up to 32m + 31) stands for
// input time 32m + 31 - (kFilterTaps - 1) / 2.
constexpr double kFilterDelayInput = (kFilterTaps - 1) / 2.0 - (kDecimation - 1);

// The low-pass prototype (kFilterTaps real taps, unit gain at 0 Hz), built once.
const std::array<float, kFilterTaps>& lowPassTaps();

struct Baseband {
  double mixerHz = 0;  // the centre the baseband is taken around
  // The prototype turned by the mixer: tap i is h(i) exp(+j 2 pi f i / 8000), its
  // real and imaginary parts apart and each run of four reversed (entry 4b + q holds
  // tap 4b + 3 - q), so that four taps meet four inputs in the order they lie.
  std::array<float, kFilterTaps> tapsRe{}, tapsIm{};
  // The last kFilterTaps - 1 inputs before the hop, then the hop's own.
  std::array<float, kFilterTaps - 1 + kMaxFrame> input{};
  std::uint64_t outputs = 0;  // baseband samples made since the last retune
};

// Takes the baseband around hz (fractional hertz allowed) and forgets the past.
void tuneBaseband(Baseband& b, double hz);
// Takes the baseband around hz from the next hop on and keeps the past: the inputs
// held and the output count stay, so the mixer's phase runs on as if it had been
// at hz since the retune (output m turned by exp(-j 2 pi hz (32m + 31) / 8000)).
void moveBaseband(Baseband& b, double hz);
// One hop: the n input samples at `start` of the circular run `run` (runLength a
// power of two of at least n) into n / 32 baseband samples at out.
void basebandHop(Baseband& b, std::uint32_t n, const std::int16_t* run, std::uint32_t runLength,
                 std::uint32_t start, Cf* out);

}  // namespace qx::deep
