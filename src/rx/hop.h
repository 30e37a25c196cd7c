// One receive hop per symbol period: decimation, frame spectrum, band limiting,
// time history, then symbol timing and detection.
#pragma once

#include "core/station.h"

namespace qx {

// Whether a hop would run now: a completed capture and a whole symbol of new blocks.
bool hopDue(const Station& s);
void processHop(Station& s);
void Timer1Timer(Station& s);

}  // namespace qx
