// The Morse identification: "DE " and the callsign, rendered in advance at the
// centre frequency, and its start from the "CW I/D" button.
#pragma once

#include <cstdint>

#include "core/station.h"

namespace qx {

extern const std::uint8_t kMorsePatterns[47];  // ',' .. 'Z': bit k set = element k is a dash
extern const std::int32_t kMorseLengths[47];   // elements per character, highest bit first

// Renders the identification at `frequency` hertz into s.cw.
void buildCwId(Station& s, float frequency);
// Starts the identification, or refuses with a message when the callsign is "NOCALL".
void startCwId(Station& s);
void Button3Click(Station& s);

}  // namespace qx
