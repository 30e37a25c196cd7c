// The output device, opened for each transmission with two one-frame buffers, and
// the PTT that keys the transmitter (a serial port's lines or the rig's CAT port).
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
// True when the station's settings name a PTT to open: the port word when the
// choice is the configuration file's (anything but "NONE"), otherwise any choice
// but None.
bool pttConfigured(const Station& s);
// Opens the PTT of s.ptt.choice (the port word from s.config for the default
// choice) with the transmitter unkeyed; warns when it cannot be opened.
void openPttPort(Station& s);
// Unkeys and closes the PTT: the one release for Tx OFF's replacement of a port,
// the window's close and the termination signals. Safe to call at any time.
void closePttPort(Station& s);
// Keys the transmitter; false when the device refused the command (the caller
// then returns to receive and reports it with reportKeyFailure).
bool keyPtt(Station& s);
void reportKeyFailure(Station& s);
// Unkeys the transmitter; warns when the device refused.
void releasePtt(Station& s);

}  // namespace qx
