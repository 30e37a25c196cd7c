// The program's life: the start-up sequence that brings the station into Receive,
// the Tx switch between Receive and Transmit, and the speed change.
//
// Receive: capture open, Timer1 (receive hop) and Timer3 (capture transfer) running.
// Transmit: playback open, Timer2 (playback refill) running, PTT keyed when a port
// is open. Each switch changes flags, focus, timers, controls, devices and the PTT
// lines in a fixed order; the order matters to the device threads (see below).
// A rig keyed through its CAT port answers in its own time: from "Tx ON" to its
// word that it has keyed, the station is in Transmit without audio, and PttTimer
// looks for the answer; the window never waits on the rig.
//
// While a message box waits inside one of these steps, the operator's switches
// refuse to start (operatorMayAct), so a switch always runs to its end before the
// next one begins.
//
// Called by: the window (FormActivate on its first activation, Button1Click,
// RadioGroup3Click, PttTimer), the station runner of the file tool and tests.
#include "core/transceiver.h"

#include "core/modem.h"
#include "rx/capture.h"
#include "rx/deep_detection.h"
#include "tx/playback.h"
#include "tx/scheduler.h"
#include "ui/station_setup.h"

namespace qx {

void FormActivate(Station& s) {
  loadStationConfig(s);  // configuration, macro texts, PTT port
  s.modem.firstRun = true;
  s.modem.captureRunning = false;  // the first reset must not touch the unopened device
  resetModem(s);
  openCapture(s, static_cast<std::uint32_t>(s.modem.sampleRate));
  // Set even when the input failed to open: every later reset then pauses and
  // resumes the device, whose calls do nothing while it is not open.
  s.modem.captureRunning = true;
  s.modem.idleToggle = 0;  // the first idle symbol sent is code 1
}

namespace {

// The return to receive without a word to the operator; false when the PTT
// refused to unkey.
bool returnToReceive(Station& s, bool keepTyped) {
  Form& f = s.form;
  // Cleared before playback closes, so the buffers the close hands back are not
  // taken for finished ones.
  s.modem.transmitting.store(false);
  f.Memo4->setFocus();
  closePlayback(s);
  f.Timer2->setEnabled(false);
  // The lines drop before anything that can wait (the input's box below): a rig
  // must never stay keyed while the station receives, not even while the operator
  // reads a message. A refusal is told once the switch is complete.
  const bool released = !s.ptt.pttPortOpen || releasePtt(s);
  f.Button3->setEnabled(false);
  f.Button9->setEnabled(false);
  f.Button2->setEnabled(true);
  f.Button4->setEnabled(true);
  f.Button5->setEnabled(true);
  f.RadioGroup3->setEnabled(true);
  f.Button6->setEnabled(true);
  f.SetUp1->setEnabled(true);
  f.Timer1->setEnabled(true);
  f.Timer3->setEnabled(true);
  if (!keepTyped) f.Memo4->clear();  // typed text not yet taken for sending is discarded
  discardUnsentText(s);              // and so are the characters that never went out
  // Both receivers start afresh on what is heard now: the classic one's timing
  // history, and the deep one's lock and the symbols it held from before.
  s.modem.energyRing.fill(0.0f);
  s.modem.energyIndex = 0;
  restartDeepReceiver(s.modem);
  // The numbers the capture close handed back are dropped here, before the open
  // offers all eight buffers to the device again.
  clearCaptureQueue(s);
  openCapture(s, static_cast<std::uint32_t>(s.modem.sampleRate));
  return released;
}

// A transmission whose PTT did not key: back to receive, with the typed text kept
// for the next try. The caller says why.
void abandonTransmission(Station& s) {
  s.form.Button1->setCaption("Tx ON");
  returnToReceive(s, true);
}

// The audio of a transmission whose PTT is keyed, or keys at once after it. False
// when the output would not open (the operator has been told): keying then would
// put a dead carrier on the air, so the station is back in receive, with the
// typed text kept for later.
bool startSending(Station& s) {
  openPlayback(s, static_cast<std::uint32_t>(s.modem.sampleRate));  // primes both buffers
  if (s.playbackBuffers.open) return true;
  s.form.Button1->setCaption("Tx ON");
  stopTransmit(s, true);
  return false;
}

}  // namespace

void Button1Click(Station& s) {
  if (!operatorMayAct(s)) return;
  // The caption names the action the click takes.
  if (s.form.Button1->caption() == "Tx ON") {
    s.form.Button1->setCaption("Tx OFF");
    startTransmit(s);
  } else {
    s.form.Button1->setCaption("Tx ON");
    stopTransmit(s);
  }
}

void startTransmit(Station& s) {
  Form& f = s.form;
  s.ptt.failureTold = false;  // a new transmission: a PTT that refuses is told again
  // The deep receiver's held symbols are the end of the call just heard: decided
  // and printed now, as at the end of a recording, for the return starts afresh.
  finishDeepReception(s);
  // Set before playback opens so that the playback thread records the completions
  // of this transmission.
  s.modem.transmitting.store(true);
  f.Memo4->setFocus();
  s.txQueue.count = 0;  // already empty: "Tx OFF" discards what was left
  f.Timer2->setEnabled(true);
  f.Timer1->setEnabled(false);
  f.Timer3->setEnabled(false);
  f.Button3->setEnabled(true);
  f.Button9->setEnabled(true);
  f.Button2->setEnabled(false);
  f.Button4->setEnabled(false);
  f.Button5->setEnabled(false);
  f.SetUp1->setEnabled(false);
  f.Button6->setEnabled(false);
  f.RadioGroup3->setEnabled(false);
  closeCapture(s);
  using Answer = SerialLines::Answer;
  if (s.ptt.pttPortOpen && s.ptt.lines != nullptr && s.ptt.lines->answersLater()) {
    // A rig answers in its own time: it is asked to key, and the audio starts
    // once it says it has (PttTimerTimer), so the window never waits on it and
    // nothing is sent unkeyed. A rig that could not be opened keys nothing, as a
    // port that would not open.
    const Answer keyed = keyPtt(s);
    if (keyed == Answer::Done) {
      startSending(s);
    } else if (keyed == Answer::Refused) {
      abandonTransmission(s);
      reportKeyFailure(s);
    }
    return;
  }
  if (!startSending(s)) return;
  if (s.ptt.pttPortOpen && keyPtt(s) == Answer::Refused) {  // last, once audio is already flowing
    // The PTT did not key: no transmission starts. Back to receive, which unkeys
    // it again, then say so.
    abandonTransmission(s);
    reportKeyFailure(s);
  }
}

void stopTransmit(Station& s, bool keepTyped) {
  // A second return to receive finds nothing to undo.
  if (!s.modem.transmitting.load()) return;
  if (!returnToReceive(s, keepTyped)) reportPttFailure(s, kPttStillKeyed);
}

void PttTimerTimer(Station& s) {
  PttPort& p = s.ptt;
  using Answer = SerialLines::Answer;
  // Set before anything is told: a tick inside the box finds nothing to do.
  const auto rest = [&s] {
    if (s.form.PttTimer != nullptr) s.form.PttTimer->setEnabled(false);
  };
  if (p.lines == nullptr) {
    rest();
    return;
  }
  if (p.opening) {
    const Answer open = p.lines->opened(p.pttHandle);
    if (open == Answer::Waiting) return;
    p.opening = false;
    if (open == Answer::Refused) {
      // A key waiting for the open is not done: no transmission starts. From now
      // on nothing is keyed, as with a port that would not open.
      const bool keyWaited = p.awaiting == PttPort::Awaiting::Key;
      forgetPttHandle(s);
      rest();
      if (keyWaited && s.modem.transmitting.load()) abandonTransmission(s);
      reportPttUnopened(s);
      return;
    }
  }
  if (p.awaiting == PttPort::Awaiting::Nothing) {
    rest();
    return;
  }
  const Answer heard = p.lines->answer(p.pttHandle);
  if (heard == Answer::Waiting) return;
  const PttPort::Awaiting what = p.awaiting;
  p.awaiting = PttPort::Awaiting::Nothing;
  rest();
  if (what == PttPort::Awaiting::Release) {
    // The rig's thread goes on sending the release until the rig takes it.
    if (heard == Answer::Refused) reportPttFailure(s, kPttStillKeyed);
    return;
  }
  if (heard == Answer::Done) {
    // Keyed: a transmission waiting for it starts its audio now.
    if (s.modem.transmitting.load() && !s.playbackBuffers.open) startSending(s);
    return;
  }
  // Refused, or not answered in time: no transmission starts, a test ends; either
  // way the rig is asked to unkey.
  if (s.modem.transmitting.load()) {
    abandonTransmission(s);
  } else {
    releasePtt(s);
  }
  reportKeyFailure(s);
}

void RadioGroup3Click(Station& s) {
  if (!operatorMayAct(s)) {
    // The click has already moved the selection: put it back on the speed in
    // force (two symbols per second before the first reset, as the window starts).
    s.form.RadioGroup3->setItemIndex(s.modem.speedCode == 1 ? 0 : 1);
    return;
  }
  resetModem(s);
}

}  // namespace qx
