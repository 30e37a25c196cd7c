// The signal alphabet shared by both directions: eleven tones 7.8125 Hz apart
// around the centre frequency, the tone pair and character of every symbol, the
// receiver's built-in test sequence and the bins the frequency correction expects.
#pragma once

#include <cstdint>

#include "core/station.h"

namespace qx {

extern const float kToneOffsets[12];               // hertz from the centre, by tone number 1..11
extern const std::int32_t kSymbolPairs[55][2];     // tone numbers (a < b) of pair entry 0..54
extern const char kSymbolChars[56];                // character of each entry, NUL-terminated
extern const std::int32_t kTestSequence[115];      // test symbol numbers 1..45
extern const std::int32_t kExpectedBins[11];       // 5 + 8T for tone slot T

// Symbol code (1..54) of ch, or 0 when ch is not sent. A space always gives 1.
std::uint32_t symbolCodeOf(char ch);
// Pushes the code of ch onto the queue; characters outside the alphabet push nothing.
void queueCharacter(TxQueue& queue, char ch);
// Character of the pair of tone slots (0..10, lower < upper), or 0 when no entry matches.
char decodePair(int lower, int upper);

}  // namespace qx
