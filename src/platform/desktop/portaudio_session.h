// One PortAudio initialisation for the whole program, with the sound libraries'
// own start-up chatter (ALSA, JACK) kept off standard error.
#pragma once

namespace qx {

// Initialises PortAudio on first use; true when it is usable. Safe to call often.
bool ensurePortAudio();

}  // namespace qx
