// Cuts one symbol out of the time history, finds its two strongest tones, prints
// the character and steers the centre frequency.
#pragma once

#include "core/station.h"
#include "rx/receiver.h"

namespace qx {

// The main receiver's detection: the tone spectrum drawn, the pair acted on (the
// character printed into the received text, the retune through setCentreFrequency).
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
// The receiver's part of the detection: the symbol window at syncPosition, its
// spectrum (in symbolSpectrum, 2 * 4096 floats of working space), the tone
// spectrum across the band and the strongest pair. lineEnds, when given, receives
// the tone-spectrum display's line ends and lineCount their number.
TonePair detectTonePair(Receiver& r, const ReceiverSpeed& speed, float* symbolSpectrum,
                        int* lineEnds, std::uint32_t* lineCount);
// The receiver's part of what a hop does with its pair: the vote, the decoded
// character, whether it prints and where frequency correction moves the centre
// (the count is cleared here; the retune is the owner's).
PairAction actOnPair(Receiver& r, const TonePair& pair);
// What a hop does with its pair: the frequency-correction vote, the decoded
// character, the print into the received text and the AFC step. A step that would
// take the centre below kLowestCentre or above kHighestCentre is not taken (the
// count is cleared all the same); from a centre outside that range, steps towards
// it are taken.
void actOnTonePair(Station& s, const TonePair& pair);

}  // namespace qx
