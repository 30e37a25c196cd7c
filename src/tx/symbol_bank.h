// Renders the on-air pulse of each symbol: two equal sine tones shaped by the
// pulse window, 16-bit at 8000 samples per second.
#pragma once

#include "core/station.h"

namespace qx {

// Renders transmit row `row` (0..54) at the current centre and frame length.
void synthesiseSymbol(Station& s, int row);
// Renders the 45 test rows at 900 Hz with the current frame length.
void buildTestBank(Station& s);

}  // namespace qx
