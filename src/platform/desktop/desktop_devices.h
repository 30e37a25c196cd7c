// The desktop program's devices, assembled in one place: capture and playback on
// the chosen devices of the desktop's sound server, or of the sound cards through
// PortAudio where no server runs (sound_devices.h), and the PTT: a serial port's
// DTR and RTS lines (termios) or the rig's CAT port (Hamlib). The window and the
// real-sound test both build their stations on exactly this set.
//
// Construction reaches the sound server at once, or, where none answers,
// initialises PortAudio with the sound libraries' own start-up chatter kept off
// standard error. Destroy (or close) the devices before the station they complete
// into: their destructors stop the audio.
#pragma once

#include "platform/desktop/hamlib_ptt.h"
#include "platform/desktop/sound_devices.h"
#include "platform/desktop/termios_serial_lines.h"
#include "platform/form.h"

namespace qx {

struct DesktopDevices {
  DesktopDevices();
  DesktopDevices(const DesktopDevices&) = delete;
  DesktopDevices& operator=(const DesktopDevices&) = delete;

  // Plugs the devices into a form whose controls are already set.
  void attachTo(Form& form);

  DesktopCaptureDevice capture;
  DesktopPlaybackDevice playback;
  TermiosSerialLines serial;
  HamlibPtt cat;
};

}  // namespace qx
