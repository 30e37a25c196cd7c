// The transmitter's two devices. The output device is opened for every
// transmission with two buffers of one frame each (N samples, 16-bit mono at
// 8000 samples per second), primed by the scheduler and closed on the return to
// receive. The serial port named in the station's set-up keys the transmitter with
// its DTR and RTS lines: opened once with both lines off, switched on for each
// transmission and off again afterwards.
//
// In:  s.modem.frameLength, s.config.pttPort, the devices of s.form.
// Out: s.playbackBuffers (headers, open flag), s.ptt (handle, open flag), the
//      scheduler's nextBuffer / bufferDone, warnings through s.form.dialogs.
// Called by: startTransmit / stopTransmit (openPlayback, closePlayback, keyPtt,
//            releasePtt), Timer2 (superviseOutput), the start-up sequence and Set
//            Up (openPttPort, closePttPort).
#include "tx/playback.h"

#include "core/transceiver.h"
#include "tx/scheduler.h"

namespace qx {

namespace {

constexpr char kDeviceCaption[] = "Q7KVL Quavel2000 Program";
constexpr char kPortCaption[] = "Q7KVL Lentoscan Program";

// Reads the port's settings word, sets both line fields to `state` (kLineEnable or
// kLineDisable) and writes the word back; every other bit of the port's settings
// goes back exactly as it was read.
void setLines(Station& s, std::uint32_t state) {
  SerialLines& serial = *s.form.serial;
  constexpr std::uint32_t fieldMask =
      (kLineControlMask << kDtrControlShift) | (kLineControlMask << kRtsControlShift);
  std::uint32_t flags = serial.getCommState(s.ptt.pttHandle);
  flags = (flags & ~fieldMask) | (state << kDtrControlShift) | (state << kRtsControlShift);
  serial.setCommState(s.ptt.pttHandle, flags);
}

}  // namespace

void openPlayback(Station& s, std::uint32_t rate) {
  ModemState& m = s.modem;
  PlaybackBuffers& pb = s.playbackBuffers;
  // Reset before the device opens, so no completion can find them in an old state.
  m.nextBuffer = 0;
  m.bufferDone[0] = false;
  m.bufferDone[1] = false;

  if (s.form.playback->open(rate, onPlaybackDone, &s) != 0) {
    pb.open = false;
    s.form.dialogs->warning("Cannot Open Audio Output Device", kDeviceCaption);
    return;
  }
  pb.open = true;
  for (std::uint32_t b = 0; b < 2; ++b) {
    pb.headers[b].data = pb.data[b];
    pb.headers[b].length = m.frameLength;
    pb.headers[b].user = b;
    pb.headers[b].recorded = 0;
  }
  primeOutput(s);
}

void closePlayback(Station& s) {
  PlaybackBuffers& pb = s.playbackBuffers;
  if (!pb.open) return;  // the open failed: no device to reset or close
  PlaybackDevice& device = *s.form.playback;
  device.reset();
  device.unprepareHeader(pb.headers[0]);
  device.unprepareHeader(pb.headers[1]);
  device.close();
  pb.open = false;
}

bool superviseOutput(Station& s) {
  if (!s.modem.transmitting.load() || !s.playbackBuffers.open || !s.form.playback->lost())
    return false;
  // A keyed transmitter with no audio is a dead carrier on the air: the lines drop
  // first, then the station returns to receive exactly as "Tx OFF" takes it there,
  // and only then is the operator told.
  if (s.ptt.pttPortOpen) releasePtt(s);
  if (s.form.Button1->caption() == "Tx OFF")
    Button1Click(s);
  else
    stopTransmit(s);
  s.form.dialogs->warning(kOutputLost, kDeviceCaption);
  return true;
}

void openPttPort(Station& s) {
  s.ptt.pttHandle = s.form.serial->open(s.config.pttPort);
  if (s.ptt.pttHandle == SerialLines::kInvalidHandle)
    s.form.dialogs->warning("Cannot open COM Port", kPortCaption);
  // Both lines off at once: opening a port must never key the transmitter. On a
  // port that failed to open this acts on an invalid handle and has no effect.
  setLines(s, kLineDisable);
  // Set even when the open failed: later keying then acts on the invalid handle,
  // has no effect and reports nothing more.
  s.ptt.pttPortOpen = true;
}

void closePttPort(Station& s) {
  if (s.ptt.pttPortOpen) {
    setLines(s, kLineDisable);
    s.form.serial->close(s.ptt.pttHandle);
  }
  s.ptt.pttPortOpen = false;
  s.ptt.pttHandle = SerialLines::kInvalidHandle;
}

void keyPtt(Station& s) {
  setLines(s, kLineEnable);
}

void releasePtt(Station& s) {
  setLines(s, kLineDisable);
}

}  // namespace qx
