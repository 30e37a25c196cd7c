// Finds the energy dips between pulses, draws the timing scope and keeps the
// symbol window on the pulse boundaries.
#pragma once

#include "core/station.h"

namespace qx {

void updateSymbolTiming(Station& s);
void clearSyncScope(Station& s);
void Image2MouseUp(Station& s, MouseButton button, int x, int y);

}  // namespace qx
