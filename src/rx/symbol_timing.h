// Finds the energy dips between pulses, draws the timing scope and keeps the
// symbol window on the pulse boundaries.
#pragma once

#include "core/station.h"
#include "rx/receiver.h"

namespace qx {

// The receiver's part: the energy profile of its time history and AutoSync, which
// may move syncPosition. barEnds, when given, receives the kTimingSegments bar ends
// the timing scope draws (nullptr for a receiver that draws nothing).
void measureSymbolTiming(Receiver& r, std::uint32_t n, float syncScopeGain, int* barEnds);
// The main receiver's timing with its scope.
void updateSymbolTiming(Station& s);
// The scope itself: the profile's bar ends (kTimingSegments of them) and the
// marker where the symbol window starts (in decimated samples of the history).
void drawSymbolTiming(Station& s, const int* barEnds, std::uint32_t markerPosition);
void clearSyncScope(Station& s);
void Image2MouseUp(Station& s, MouseButton button, int x, int y);

}  // namespace qx
