// The program's life: start-up into Receive, the Tx switch between Receive and
// Transmit, and the speed change.
#pragma once

#include "core/station.h"

namespace qx {

void FormActivate(Station& s);
void Button1Click(Station& s);
void startTransmit(Station& s);
void stopTransmit(Station& s);
void RadioGroup3Click(Station& s);

}  // namespace qx
