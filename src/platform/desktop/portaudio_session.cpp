// PortAudio probes every host API at initialisation; ALSA and JACK report each
// missing device on standard error. Their handlers are replaced with silent ones
// before the first initialisation so the operator's terminal stays clean.
#include "platform/desktop/portaudio_session.h"

#include <portaudio.h>

#ifdef QX_HAVE_ALSA
#include <alsa/asoundlib.h>
#endif
#ifdef QX_HAVE_JACK
#include <jack/jack.h>
#endif

#include <sys/stat.h>

#include <mutex>

namespace qx {

namespace {

#ifdef QX_HAVE_ALSA
void silentAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif
#ifdef QX_HAVE_JACK
void silentJack(const char*) {}
#endif

bool gUsable = false;
int gOpenStreams = 0;  // main thread only

// When the sound cards' device nodes last changed, as of the last look at the list:
// a card plugged in or out changes the folder. Reading the list afresh takes a
// quarter of a second, too long to do at every attempt to reopen a missing card.
struct timespec gCardsChanged {};

struct timespec cardsChanged() {
  struct stat st {};
  if (stat("/dev/snd", &st) != 0) return {};
  return st.st_mtim;
}

int matchDevice(const std::string& name, bool input) {
  if (name.empty() || name == "default")
    return input ? Pa_GetDefaultInputDevice() : Pa_GetDefaultOutputDevice();
  const PaDeviceIndex count = Pa_GetDeviceCount();
  for (PaDeviceIndex i = 0; i < count; ++i) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(i);
    if (info == nullptr) continue;
    if ((input ? info->maxInputChannels : info->maxOutputChannels) < 1) continue;
    if (soundDeviceName(i) == name) return i;
  }
  return paNoDevice;
}

}  // namespace

bool ensurePortAudio() {
  static std::once_flag once;
  std::call_once(once, [] {
#ifdef QX_HAVE_ALSA
    snd_lib_error_set_handler(silentAlsa);
#endif
#ifdef QX_HAVE_JACK
    jack_set_error_function(silentJack);
    jack_set_info_function(silentJack);
#endif
    gCardsChanged = cardsChanged();
    gUsable = Pa_Initialize() == paNoError;
  });
  return gUsable;
}

std::string soundDeviceName(int index) {
  const PaDeviceInfo* info = Pa_GetDeviceInfo(index);
  if (info == nullptr) return {};
  const PaHostApiInfo* api = Pa_GetHostApiInfo(info->hostApi);
  return std::string(api != nullptr ? api->name : "?") + ": " + info->name;
}

int findSoundDevice(const std::string& name, bool input) {
  if (!ensurePortAudio()) return paNoDevice;
  PaDeviceIndex device = matchDevice(name, input);
  const struct timespec changed = cardsChanged();
  const bool replugged =
      changed.tv_sec != gCardsChanged.tv_sec || changed.tv_nsec != gCardsChanged.tv_nsec;
  if (device == paNoDevice && replugged && gOpenStreams == 0 && name != "default" &&
      !name.empty()) {
    gCardsChanged = changed;
    Pa_Terminate();
    gUsable = Pa_Initialize() == paNoError;
    if (!gUsable) return paNoDevice;
    device = matchDevice(name, input);
  }
  if (device == paNoDevice) return paNoDevice;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info == nullptr || (input ? info->maxInputChannels : info->maxOutputChannels) < 1)
    return paNoDevice;
  return device;
}

void noteStreamOpened() {
  ++gOpenStreams;
}

void noteStreamClosed() {
  if (gOpenStreams > 0) --gOpenStreams;
}

std::int64_t soundCardsStamp() {
  const struct timespec t = cardsChanged();
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

void StreamWatch::started(Clock::time_point now, std::int64_t cards) {
  finished_.store(false);
  seenBeats_ = beats_.load(std::memory_order_relaxed);
  seenAt_ = now;
  cards_ = cards;
}

}  // namespace qx
