// The program's life: start-up into Receive, the Tx switch between Receive and
// Transmit, and the speed change.
#pragma once

#include "core/station.h"

namespace qx {

void FormActivate(Station& s);
void Button1Click(Station& s);
void startTransmit(Station& s);
// Back to receive, the PTT dropped before anything can wait; no effect while
// receiving. The typed text not yet taken for sending is discarded, as "Tx OFF"
// does, unless the transmission ended without the operator's word (keepTyped).
void stopTransmit(Station& s, bool keepTyped = false);
void RadioGroup3Click(Station& s);
// Each PttTimer tick while the station waits to hear from a PTT that answers in its
// own time (a rig): the open's answer (a failure is told), a key's (the
// transmission's audio starts, or the transmission is abandoned and the operator
// told) and a release's (a refusal is told; the rig's thread retries it). The
// timer rests once nothing is awaited.
void PttTimerTimer(Station& s);

}  // namespace qx
