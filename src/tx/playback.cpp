// The transmitter's two devices. The output device is opened for every
// transmission with two buffers of one frame each (N samples, 16-bit mono at
// 8000 samples per second), primed by the scheduler and closed on the return to
// receive. The PTT keys the transmitter: the serial port named in the station's
// set-up (its DTR and RTS lines), a serial device by path, or the rig's CAT port,
// as the station's PTT choice says. It is opened once with the transmitter
// unkeyed, keyed for each transmission and unkeyed again afterwards.
//
// In:  s.modem.frameLength, s.config.pttPort, s.ptt.choice, the devices of s.form.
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

bool reachedThroughCat(const PttChoice& choice) {
  return choice.kind == PttChoice::Kind::Cat || choice.kind == PttChoice::Kind::Rigctld;
}

// Sends a PTT command; an answer that comes later is awaited by PttTimer.
SerialLines::Answer commandPtt(Station& s, bool on) {
  PttPort& p = s.ptt;
  if (p.lines == nullptr) return SerialLines::Answer::Done;
  const SerialLines::Answer answer = p.lines->request(p.pttHandle, on);
  p.awaiting = answer != SerialLines::Answer::Waiting ? PttPort::Awaiting::Nothing
               : on                                   ? PttPort::Awaiting::Key
                                                      : PttPort::Awaiting::Release;
  if (answer == SerialLines::Answer::Waiting && s.form.PttTimer != nullptr)
    s.form.PttTimer->setEnabled(true);
  return answer;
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
  pb.heldAtClose = device.heldSamples();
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
  // at once. The station is then back in receive before anything can wait (the
  // return tries the lines again and tells a refusal at its end), so that the
  // timers ticking while a box waits find a receiving station with nothing left to
  // do. An identification cut off here is abandoned: resumed later it would send
  // the rest of a word.
  if (s.ptt.pttPortOpen) releasePtt(s);
  s.modem.cwSending = false;
  s.form.Button1->setCaption("Tx ON");
  // The message below is what the operator learns of it: where the whole sound
  // server went away the input cannot reopen either, and it is then tried again
  // quietly until it is back rather than reported as a second, misleading fault.
  s.captureBuffers.lossReported = true;
  stopTransmit(s, true);  // the text typed ahead is kept for the next transmission
  s.form.dialogs->warning(kOutputLost, kDeviceCaption);
  return true;
}

bool pttConfigured(const Station& s) {
  switch (s.ptt.choice.kind) {
    case PttChoice::Kind::PortWord:
      return s.config.pttPort != "NONE";
    case PttChoice::Kind::None:
      return false;
    default:
      return true;
  }
}

void openPttPort(Station& s) {
  PttChoice choice = s.ptt.choice;
  choice.portWord = s.config.pttPort;
  const bool cat = reachedThroughCat(choice);
  s.ptt.lines = cat ? s.form.cat : s.form.serial;
  s.ptt.failureTold = false;
  s.ptt.pttHandle =
      s.ptt.lines != nullptr ? s.ptt.lines->open(choice) : SerialLines::kInvalidHandle;
  // Set even when the open failed: later keying then acts on the invalid handle,
  // has no effect and reports nothing more.
  s.ptt.pttPortOpen = true;
  s.ptt.opening = false;
  s.ptt.awaiting = PttPort::Awaiting::Nothing;
  const SerialLines::Answer opened = s.ptt.pttHandle == SerialLines::kInvalidHandle
                                         ? SerialLines::Answer::Refused
                                         : s.ptt.lines->opened(s.ptt.pttHandle);
  if (opened == SerialLines::Answer::Refused) {
    forgetPttHandle(s);
    reportPttUnopened(s);
    return;
  }
  if (opened == SerialLines::Answer::Waiting) {
    // A rig is still being reached; its own thread unkeys it once it is open.
    s.ptt.opening = true;
    if (s.form.PttTimer != nullptr) s.form.PttTimer->setEnabled(true);
    return;
  }
  // Off at once: opening a port must never key the transmitter. A port that
  // refuses even this (a device without modem lines) cannot key it either.
  if (!releasePtt(s)) reportPttFailure(s, kPttRefused);
}

void closePttPort(Station& s) {
  if (s.ptt.pttPortOpen && s.ptt.lines != nullptr) {
    s.ptt.lines->request(s.ptt.pttHandle, false);
    s.ptt.lines->close(s.ptt.pttHandle);
  }
  s.ptt.pttPortOpen = false;
  s.ptt.pttHandle = SerialLines::kInvalidHandle;
  s.ptt.lines = nullptr;
  s.ptt.opening = false;
  s.ptt.awaiting = PttPort::Awaiting::Nothing;
}

SerialLines::Answer keyPtt(Station& s) {
  return commandPtt(s, true);
}

bool releasePtt(Station& s) {
  return commandPtt(s, false) != SerialLines::Answer::Refused;
}

void forgetPttHandle(Station& s) {
  if (s.ptt.lines != nullptr) s.ptt.lines->close(s.ptt.pttHandle);
  s.ptt.pttHandle = SerialLines::kInvalidHandle;
  s.ptt.opening = false;
  s.ptt.awaiting = PttPort::Awaiting::Nothing;
}

void reportPttUnopened(Station& s) {
  s.form.dialogs->warning(reachedThroughCat(s.ptt.choice)
                              ? "Cannot reach the rig through its CAT port"
                              : "Cannot open COM Port",
                          kPortCaption);
}

void reportPttFailure(Station& s, const char* text) {
  // One box for a PTT that refuses: the calls that follow within the same action
  // (the release after a refused key, a retry) meet the same fault.
  if (s.ptt.failureTold) return;
  s.ptt.failureTold = true;
  s.form.dialogs->warning(text, kPortCaption);
}

void reportKeyFailure(Station& s) {
  reportPttFailure(s, kPttNotKeyed);
}

}  // namespace qx
