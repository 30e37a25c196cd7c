// The rig's dial frequency as the station knows it and the window shows it: read
// from the rig through its CAT port when the PTT goes that way, or as the
// operator typed it in the settings. The window shows the dial together with the
// frequency on the air of the receiver's centre (upper sideband: dial + centre).
//
// Called by: the window, twice a second (readRigDial, dialCaption).
#pragma once

#include <cstdint>
#include <string>

#include "core/station.h"

namespace qx {

// Takes the rig's latest reading into s.dial, and asks the rig for a fresh one
// when the receiver's centre has moved since the last (a retune). Never waits.
void readRigDial(Station& s);
// "Dial 14.070000 MHz   RF 14.071000 MHz" for a dial of 14 070 000 Hz and a
// centre of 1000 Hz; a word on a rig that does not report its frequency, one on a
// rig not answering and one on a rig reached again after its link was lost; empty
// when there is nothing to show.
std::string dialCaption(const Station& s);

}  // namespace qx
