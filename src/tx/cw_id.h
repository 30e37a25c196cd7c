// The Morse identification: "DE " and the callsign, rendered in advance at the
// centre frequency, and its start from the "CW I/D" button.
#pragma once

#include <cstdint>

#include "core/station.h"

namespace qx {

extern const std::uint8_t kMorsePatterns[47];  // ',' .. 'Z': bit k set = element k is a dash
extern const std::int32_t kMorseLengths[47];   // elements per character, highest bit first

// Renders "DE " and the callsign at `frequency` hertz into s.cw and sets
// cwBlockCount = renderedLength / 2048 + 1. Lower-case letters are keyed as upper
// case; other characters without a Morse entry are skipped. Only whole characters
// are rendered: the first one that would not fit in the 128000 samples ends the
// identification, so nothing is written past the buffer. No allocation.
void buildCwId(Station& s, float frequency);
// Notes a retune to `frequency`: the identification is rendered at it, with the
// callsign in force now, by the next prepareCwId. No rendering, no allocation for
// a callsign of up to 15 characters.
void invalidateCwId(Station& s, float frequency);
// Renders the identification a retune left pending (as buildCwId would have at
// the retune, sample for sample); nothing when it is up to date.
void prepareCwId(Station& s);
// Copies frame `frame` of the identification (samples frame * n .. frame * n + n - 1)
// into out[0..n-1]; samples past the end of the buffer read as silence.
void cwFrame(const CwAudio& cw, std::uint32_t frame, std::uint32_t n, std::int16_t* out);
// Starts the identification, or refuses with a message when the callsign is "NOCALL".
void startCwId(Station& s);
void Button3Click(Station& s);

}  // namespace qx
