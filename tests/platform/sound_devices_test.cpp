// Which way a stored device name opens: PortAudio's "<host API>: <device>" labels,
// written by earlier versions of the settings dialog, keep going through PortAudio;
// everything else is a sound server's name.
#include "platform/desktop/sound_devices.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

TEST(SoundDevices, PortAudioLabelsAreToldFromServerNames) {
  const struct {
    const char* name;
    bool card;
  } kCases[] = {
      {"ALSA: USB Audio CODEC: - (hw:1,0)", true},
      {"ALSA: pulse", true},
      {"OSS: /dev/dsp", true},
      {"default", false},
      {"alsa_output.usb-Burr-Brown_from_TI_USB_Audio_CODEC-00.analog-stereo", false},
      {"alsa_input.usb-Burr-Brown_from_TI_USB_Audio_CODEC-00.analog-mono", false},
      {"wide.monitor", false},
      {"bluez_output.00_11_22_33_44_55.1", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(isCardLabel(c.name), c.card) << c.name;
}

}  // namespace
}  // namespace qx
