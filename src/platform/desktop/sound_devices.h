// The sound devices PortAudio offers, for the operator to choose from. A device is
// named "<host API>: <device name>" (for example "ALSA: USB Audio CODEC: - (hw:1,0)"),
// a name that survives restarts; "default" stays the desktop's default device.
#pragma once

#include <string>
#include <vector>

namespace qx {

struct SoundDeviceInfo {
  std::string name;        // "<host API>: <device name>"
  int inputChannels = 0;   // 0: not an input
  int outputChannels = 0;  // 0: not an output
  double defaultRate = 0;  // samples per second the device prefers
};

// Every device PortAudio lists now, in its order; empty when PortAudio is unusable.
std::vector<SoundDeviceInfo> listSoundDevices();

}  // namespace qx
