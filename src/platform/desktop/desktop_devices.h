// The desktop program's devices, assembled in one place: capture from the default
// sound card input and playback on its output (PortAudio), and the PTT: a serial
// port's DTR and RTS lines (termios) or the rig's CAT port (Hamlib). The window and the real-sound
// test both build their stations on exactly this set.
//
// Construction initialises PortAudio at once, with the sound libraries' own
// start-up chatter kept off standard error. Destroy (or close) the devices before
// the station they complete into: their destructors stop the audio threads.
#pragma once

#include "platform/desktop/hamlib_ptt.h"
#include "platform/desktop/portaudio_capture.h"
#include "platform/desktop/portaudio_playback.h"
#include "platform/desktop/termios_serial_lines.h"
#include "platform/form.h"

namespace qx {

struct DesktopDevices {
  DesktopDevices();
  DesktopDevices(const DesktopDevices&) = delete;
  DesktopDevices& operator=(const DesktopDevices&) = delete;

  // Plugs the devices into a form whose controls are already set.
  void attachTo(Form& form);

  PortAudioCaptureDevice capture;
  PortAudioPlaybackDevice playback;
  TermiosSerialLines serial;
  HamlibPtt cat;
};

}  // namespace qx
