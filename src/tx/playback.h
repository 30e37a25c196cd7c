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
// returns to receive as "Tx OFF" does (the PTT dropped first, the typed-ahead text
// kept) and then tells the operator; true when it did.
bool superviseOutput(Station& s);
// True when the station's settings name a PTT to open: the port word when the
// choice is the configuration file's (anything but "NONE"), otherwise any choice
// but None.
bool pttConfigured(const Station& s);
// Opens the PTT of s.ptt.choice (the port word from s.config for the default
// choice) with the transmitter unkeyed; warns when it cannot be opened or refuses
// to unkey. A rig is only asked to open: PttTimer takes its answer, and a failure
// is told when it is known.
void openPttPort(Station& s);
// Unkeys and closes the PTT: the one release for Tx OFF's replacement of a port,
// the window's close and the termination signals. Safe to call at any time; never
// waits on a rig (its own thread unkeys and closes it).
void closePttPort(Station& s);
// Keys the transmitter: Done or Refused at once from lines that switch at once
// (after a refusal the transmitter may be in either state); Waiting from a PTT
// that answers in its own time (a rig), whose answer PttTimerTimer takes. Never
// tells the operator: the caller finishes its switch first, then reports.
SerialLines::Answer keyPtt(Station& s);
// Unkeys the transmitter; false when the device refused at once. A rig's answer
// is awaited by PttTimer, which tells a refusal or a silence (kPttStillKeyed).
bool releasePtt(Station& s);
// A PTT that could not be opened: its handle closed and forgotten, so that later
// keying acts on nothing (and says nothing), as on a port that would not open.
void forgetPttHandle(Station& s);
// Tells the operator that the PTT could not be opened, once for each open.
void reportPttUnopened(Station& s);

// What the operator is told when the PTT refuses.
inline constexpr const char* kPttNotKeyed = "PTT command failed: the transmission was not started";
inline constexpr const char* kPttStillKeyed =
    "PTT command failed: the transmitter may still be keyed";
inline constexpr const char* kPttRefused =
    "PTT command failed: the port cannot key the transmitter";
// Tells the operator once that the PTT refused: further refusals say nothing until
// the operator starts a transmission or a test again, or the PTT is reopened.
void reportPttFailure(Station& s, const char* text);
void reportKeyFailure(Station& s);  // kPttNotKeyed

}  // namespace qx
