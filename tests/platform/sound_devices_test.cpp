// Which way a stored device name opens: PortAudio's "<host API>: <device>" labels,
// written by earlier versions of the settings dialog, keep going through PortAudio;
// everything else is a sound server's name. Whether a named device is there.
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

// "default" is always there; a name that neither a sound server nor a card offers
// is not, in either of the two forms a setting can hold.
TEST(SoundDevices, TheDefaultIsPresentAndANameNothingOffersIsNot) {
  for (const bool input : {true, false}) {
    SCOPED_TRACE(input);
    EXPECT_TRUE(soundDevicePresent("default", input));
    EXPECT_FALSE(soundDevicePresent("alsa_input.usb-Nobody_Here_CODEC-00.analog-mono", input));
    EXPECT_FALSE(soundDevicePresent("ALSA: Nobody Here CODEC: - (hw:9,0)", input));
  }
}

}  // namespace
}  // namespace qx
