// The output device, opened for each transmission with two one-frame buffers, and
// the serial port whose DTR and RTS lines key the transmitter.
#pragma once

#include <cstdint>

#include "core/station.h"

namespace qx {

// What the operator is told when the output fails during a transmission.
inline constexpr const char* kOutputLost =
    "Audio Output Device Lost\nPTT released, back to receive";

void openPlayback(Station& s, std::uint32_t rate);
void closePlayback(Station& s);
// Each Timer2 tick while transmitting: when the output device reports itself lost,
// releases the PTT at once, returns to receive as "Tx OFF" does and tells the
// operator; true when it did.
bool superviseOutput(Station& s);
void openPttPort(Station& s);
void closePttPort(Station& s);
void keyPtt(Station& s);
void releasePtt(Station& s);

}  // namespace qx
