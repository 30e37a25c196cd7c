// The receiver's optional squelch: while it is on and no signal of the mode stands
// out of the noise, nothing is printed and the frequency correction holds still.
// Off (the default) leaves every bit of the receive path as it is.
#pragma once

#include "core/station.h"

namespace qx {

// on: the squelch works; level: the threshold, in dB (see squelch.cpp for the measure).
void setSquelch(Station& s, bool on, float level);

}  // namespace qx
