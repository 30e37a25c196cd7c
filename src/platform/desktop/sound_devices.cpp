// The devices offered and the way each is opened (see sound_devices.h).
#include "platform/desktop/sound_devices.h"

#include <portaudio.h>

#include "platform/desktop/portaudio_session.h"
#include "platform/desktop/pulse_session.h"

namespace qx {

namespace {

// ALSA's own routes to the sound server, as PortAudio named them: settings that
// hold one open the server's default device directly.
bool isServerRoute(const std::string& name) {
  return name == "ALSA: default" || name == "ALSA: pulse";
}

// Whether `name` opens through the sound server now. A server that hangs is still
// the way: its open then fails at once, where ALSA's route to it would hang.
bool serverFor(const std::string& name) {
  return (!isCardLabel(name) || isServerRoute(name)) &&
         PulseSession::instance().reach() != PulseSession::Reach::None;
}

// The server's name for `name`.
std::string serverName(const std::string& name) {
  return isServerRoute(name) ? "default" : name;
}

std::vector<SoundDeviceInfo> cardDevices() {
  std::vector<SoundDeviceInfo> devices;
  if (!ensurePortAudio()) return devices;
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) continue;
    SoundDeviceInfo d;
    d.name = d.description = soundDeviceName(i);
    d.inputChannels = info->maxInputChannels;
    d.outputChannels = info->maxOutputChannels;
    d.defaultRate = info->defaultSampleRate;
    devices.push_back(d);
  }
  return devices;
}

}  // namespace

bool isCardLabel(const std::string& name) {
  return name.find(": ") != std::string::npos;
}

std::vector<SoundDeviceInfo> listSoundDevices() {
  PulseSession& session = PulseSession::instance();
  // A server that hangs offers the devices it listed last.
  if (session.reach() == PulseSession::Reach::None) return cardDevices();
  std::vector<SoundDeviceInfo> devices;
  for (const ServerDevice& sd : session.devices()) {
    SoundDeviceInfo d;
    d.name = sd.name;
    d.description = sd.description.empty() ? sd.name : sd.description;
    (sd.output ? d.outputChannels : d.inputChannels) = 1;
    d.defaultRate = sd.rate;
    devices.push_back(d);
  }
  // Two devices of one kind that the desktop describes alike (two codecs of the
  // same make, the server's null sinks) are told apart by their names.
  std::vector<bool> alike(devices.size(), false);
  for (std::size_t i = 0; i < devices.size(); ++i)
    for (std::size_t j = 0; j < devices.size(); ++j)
      alike[i] = alike[i] || (i != j && devices[i].description == devices[j].description &&
                              devices[i].outputChannels == devices[j].outputChannels);
  for (std::size_t i = 0; i < devices.size(); ++i)
    if (alike[i]) devices[i].description += " (" + devices[i].name + ")";
  return devices;
}

bool soundDevicePresent(const std::string& name, bool input) {
  if (name.empty() || name == "default") return true;
  // A PortAudio label opens through PortAudio (or, for ALSA's routes to the
  // server, the server's default), whatever the server lists.
  if (isServerRoute(name) && PulseSession::instance().connect()) return true;
  if (isCardLabel(name)) return findSoundDevice(name, input) != paNoDevice;
  for (const SoundDeviceInfo& d : listSoundDevices())
    if (d.name == name && (input ? d.inputChannels : d.outputChannels) > 0) return true;
  return false;
}

std::uint32_t soundDeviceChanges() {
  return PulseSession::instance().changes();
}

// ---- DesktopCaptureDevice ----------------------------------------------------------

void DesktopCaptureDevice::selectDevice(const std::string& name) {
  name_ = name;
  server_.selectDevice(serverName(name));
  card_.selectDevice(name);
}

void DesktopCaptureDevice::setDeviceRate(std::uint32_t rate) {
  server_.setDeviceRate(rate);
  card_.setDeviceRate(rate);
}

int DesktopCaptureDevice::open(std::uint32_t rate, WaveCallback callback, void* instance) {
  if (isOpen()) return 1;
  useServer_ = serverFor(name_);
  return active().open(rate, callback, instance);
}

float DesktopCaptureDevice::takeInputPeak() {
  return useServer_ ? server_.takeInputPeak() : card_.takeInputPeak();
}

std::uint32_t DesktopCaptureDevice::deviceRate() const {
  return useServer_ ? server_.deviceRate() : card_.deviceRate();
}

// ---- DesktopPlaybackDevice ---------------------------------------------------------

void DesktopPlaybackDevice::selectDevice(const std::string& name) {
  name_ = name;
  server_.selectDevice(serverName(name));
  card_.selectDevice(name);
}

void DesktopPlaybackDevice::setDeviceRate(std::uint32_t rate) {
  server_.setDeviceRate(rate);
  card_.setDeviceRate(rate);
}

int DesktopPlaybackDevice::open(std::uint32_t rate, WaveCallback callback, void* instance) {
  if (isOpen()) return 1;
  useServer_ = serverFor(name_);
  return active().open(rate, callback, instance);
}

std::uint32_t DesktopPlaybackDevice::deviceRate() const {
  return useServer_ ? server_.deviceRate() : card_.deviceRate();
}

}  // namespace qx
