// One receive hop per symbol period: decimation, frame spectrum, band limiting,
// time history, then symbol timing and detection.
#pragma once

#include "core/station.h"

namespace qx {

void processHop(Station& s);
void Timer1Timer(Station& s);

}  // namespace qx
