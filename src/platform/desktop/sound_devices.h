// The sound devices the operator chooses from, and the desktop's input and output
// devices that open them. Where the desktop runs a sound server (PulseAudio, or
// PipeWire's PulseAudio service) its devices are the ones offered, each shown by
// the description the desktop's sound settings show and chosen by the server's
// stable device name (for example "alsa_output.usb-..._CODEC-00.analog-stereo"),
// so that the choice survives restarts and re-plugging; monitors of outputs are
// offered as inputs only. Where no server answers, PortAudio's sound cards are
// offered instead, named "<host API>: <device name>". "default" is always the
// desktop's default device.
//
// A stored name of PortAudio's form (it holds ": ", which the server's names do
// not) opens through PortAudio, also where a server runs, so settings written
// before the server's devices were offered keep working; only ALSA's own routes to
// the server ("ALSA: default", "ALSA: pulse") open the server's default device
// directly where a server answers, since through ALSA a busy machine starves them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/desktop/portaudio_capture.h"
#include "platform/desktop/portaudio_playback.h"
#include "platform/desktop/pulse_streams.h"

namespace qx {

struct SoundDeviceInfo {
  std::string name;         // what the settings store
  std::string description;  // what the operator sees
  int inputChannels = 0;    // 0: not an input
  int outputChannels = 0;   // 0: not an output
  double defaultRate = 0;   // samples per second the device runs at
};

// Every device offered now: the sound server's when one answers, else PortAudio's.
std::vector<SoundDeviceInfo> listSoundDevices();
// Moves whenever the server reports that its devices changed; a list shown to the
// operator is read again when this differs from the value read with it.
std::uint32_t soundDeviceChanges();
// True for a name of PortAudio's form, "<host API>: <device name>".
bool isCardLabel(const std::string& name);
// Whether the device `name` (an input, or an output) is there to be opened now.
bool soundDevicePresent(const std::string& name, bool input);

// The desktop's input: through the sound server when one answers and the chosen
// name is not a PortAudio label, else through PortAudio. The choice is made at
// every open, so a server that comes back is used again.
class DesktopCaptureDevice : public CaptureDevice {
 public:
  void selectDevice(const std::string& name) override;
  bool present(const std::string& name) override { return soundDevicePresent(name, true); }
  void setDeviceRate(std::uint32_t rate);
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override;
  void prepareHeader(WaveHeader& header) override { active().prepareHeader(header); }
  void addBuffer(WaveHeader& header) override { active().addBuffer(header); }
  void start() override { active().start(); }
  void stop() override { active().stop(); }
  void reset() override { active().reset(); }
  void unprepareHeader(WaveHeader& header) override { active().unprepareHeader(header); }
  void close() override { active().close(); }
  bool lost() override { return active().lost(); }

  float takeInputPeak();
  bool isOpen() const { return server_.isOpen() || card_.isOpen(); }
  std::uint32_t deviceRate() const;
  bool throughServer() const { return useServer_; }  // the last open's way

 private:
  CaptureDevice& active() { return useServer_ ? static_cast<CaptureDevice&>(server_) : card_; }

  PulseCaptureDevice server_;
  PortAudioCaptureDevice card_;
  std::string name_ = "default";
  bool useServer_ = false;
};

// The desktop's output, chosen the same way.
class DesktopPlaybackDevice : public PlaybackDevice {
 public:
  void selectDevice(const std::string& name) override;
  bool present(const std::string& name) override { return soundDevicePresent(name, false); }
  void setDeviceRate(std::uint32_t rate);
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override;
  void prepareHeader(WaveHeader& header) override { active().prepareHeader(header); }
  void write(WaveHeader& header) override { active().write(header); }
  void reset() override { active().reset(); }
  std::uint32_t heldSamples() override { return active().heldSamples(); }
  void unprepareHeader(WaveHeader& header) override { active().unprepareHeader(header); }
  void close() override { active().close(); }
  bool lost() override { return active().lost(); }

  bool isOpen() const { return server_.isOpen() || card_.isOpen(); }
  std::uint32_t deviceRate() const;
  bool throughServer() const { return useServer_; }
  std::uint32_t gaps() const { return server_.gaps() + card_.gaps(); }  // gaps on air so far
  // Of those, the times the sound server ran out of what it held.
  std::uint32_t serverUnderflows() const { return server_.underflows(); }

 private:
  PlaybackDevice& active() { return useServer_ ? static_cast<PlaybackDevice&>(server_) : card_; }

  PulsePlaybackDevice server_;
  PortAudioPlaybackDevice card_;
  std::string name_ = "default";
  bool useServer_ = false;
};

}  // namespace qx
