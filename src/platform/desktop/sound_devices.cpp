// The device list (see sound_devices.h).
#include "platform/desktop/sound_devices.h"

#include <portaudio.h>

#include "platform/desktop/portaudio_session.h"

namespace qx {

std::vector<SoundDeviceInfo> listSoundDevices() {
  std::vector<SoundDeviceInfo> devices;
  if (!ensurePortAudio()) return devices;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) continue;
    SoundDeviceInfo d;
    d.name = soundDeviceName(i);
    d.inputChannels = info->maxInputChannels;
    d.outputChannels = info->maxOutputChannels;
    d.defaultRate = info->defaultSampleRate;
    devices.push_back(d);
  }
  return devices;
}

}  // namespace qx
