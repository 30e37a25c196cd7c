// The desktop device set (see desktop_devices.h).
#include "platform/desktop/desktop_devices.h"

#include "platform/desktop/portaudio_session.h"
#include "platform/desktop/pulse_session.h"

namespace qx {

DesktopDevices::DesktopDevices() {
  // At start-up rather than at the first open, so that the server's device list,
  // or the sound libraries' probing, is ready before the window shows; where
  // neither is usable every open fails, which the station reports in its own words.
  if (PulseSession::instance().reach() == PulseSession::Reach::None) ensurePortAudio();
}

void DesktopDevices::attachTo(Form& form) {
  form.capture = &capture;
  form.playback = &playback;
  form.serial = &serial;
  form.cat = &cat;
}

}  // namespace qx
