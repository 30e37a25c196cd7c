// Cuts one symbol out of the time history, finds its two strongest tones, prints
// the character and steers the centre frequency.
#pragma once

#include "core/station.h"

namespace qx {

// The centres whose band of +-44 Hz lies inside the 0..2000 Hz the receiver hears
// after decimation to 4000 samples per second. Frequency correction never steps the
// centre out of this range.
constexpr std::uint32_t kLowestCentre = 44;
constexpr std::uint32_t kHighestCentre = 1956;

void detectSymbol(Station& s);
void clearToneSpectrum(Station& s);

// The strongest pair of tone slots in a tone spectrum: the largest sum of two
// entries at the same offset within two different slots (entries 8t .. 8t+7 form
// slot t, t = 0..10; entries past 87 are not searched). The first maximum in the
// order t, u, c wins, so lower < upper. found is false when no sum exceeds 0.
struct TonePair {
  bool found = false;
  int lower = 0;   // tone slot 0..10
  int upper = 0;   // tone slot 0..10, above lower
  int offset = 0;  // entry 0..7 within both slots
};
TonePair findTonePair(const float* toneSpectrum);
// What a hop does with its pair: the frequency-correction vote, the decoded
// character, the print into the received text and the AFC step. A step that would
// take the centre below kLowestCentre or above kHighestCentre is not taken (the
// count is cleared all the same); from a centre outside that range, steps towards
// it are taken.
void actOnTonePair(Station& s, const TonePair& pair);

}  // namespace qx
