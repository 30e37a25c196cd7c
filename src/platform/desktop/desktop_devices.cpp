// The desktop device set (see desktop_devices.h).
#include "platform/desktop/desktop_devices.h"

#include "platform/desktop/portaudio_session.h"

namespace qx {

DesktopDevices::DesktopDevices() {
  // At start-up rather than at the first open, so that the libraries' probing
  // happens before the window shows; an unusable PortAudio makes every open fail,
  // which the station reports in its own words.
  ensurePortAudio();
}

void DesktopDevices::attachTo(Form& form) {
  form.capture = &capture;
  form.playback = &playback;
  form.serial = &serial;
  form.cat = &cat;
}

}  // namespace qx
