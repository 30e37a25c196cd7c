// Cuts one symbol out of the time history, finds its two strongest tones, prints
// the character and steers the centre frequency.
#pragma once

#include "core/station.h"

namespace qx {

void detectSymbol(Station& s);
void clearToneSpectrum(Station& s);

}  // namespace qx
