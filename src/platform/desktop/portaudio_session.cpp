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

#include <mutex>

namespace qx {

namespace {

#ifdef QX_HAVE_ALSA
void silentAlsa(const char*, int, const char*, int, const char*, ...) {}
#endif
#ifdef QX_HAVE_JACK
void silentJack(const char*) {}
#endif

}  // namespace

bool ensurePortAudio() {
  static std::once_flag once;
  static bool usable = false;
  std::call_once(once, [] {
#ifdef QX_HAVE_ALSA
    snd_lib_error_set_handler(silentAlsa);
#endif
#ifdef QX_HAVE_JACK
    jack_set_error_function(silentJack);
    jack_set_info_function(silentJack);
#endif
    usable = Pa_Initialize() == paNoError;
  });
  return usable;
}

}  // namespace qx
