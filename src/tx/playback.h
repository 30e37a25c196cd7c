// The output device, opened for each transmission with two one-frame buffers, and
// the serial port whose DTR and RTS lines key the transmitter.
#pragma once

#include <cstdint>

#include "core/station.h"

namespace qx {

void openPlayback(Station& s, std::uint32_t rate);
void closePlayback(Station& s);
void openPttPort(Station& s);
void closePttPort(Station& s);
void keyPtt(Station& s);
void releasePtt(Station& s);

}  // namespace qx
