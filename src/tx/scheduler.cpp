// The transmit scheduler. While the station transmits, the output device plays two
// one-frame buffers alternately; each time it reports one finished (onPlaybackDone,
// on the device's thread), Timer2 on the main thread refills that buffer from
// exactly one source, in this order: the tuning carrier, the Morse identification,
// the symbol at the head of the transmit queue, an idle symbol. After each refill one
// character moves from the start of the typing area (Memo4) into the queue and, by
// way of the program's own clipboard, onto the end of the sent-text area (Memo5).
//
// In:  s.modem (frame length, speed, tuning step, scheduler fields), s.txQueue,
//      s.bank (transmit rows, rendered on first use), s.cw (identification audio),
//      s.config.pttDelay, the typing and sent-text areas.
// Out: the playback buffers handed to s.form.playback, the queue, Memo4 / Memo5.
// Called by: openPlayback (primeOutput), Timer2 (Timer2Timer), the output device
//            (onPlaybackDone), the "Tune Up" button (Button9Click).
//
// Nothing here allocates: every buffer is a fixed array of the station.
#include "tx/scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/alphabet.h"
#include "tx/cw_id.h"
#include "tx/playback.h"
#include "tx/symbol_bank.h"

namespace qx {

namespace {

// Peak of every transmitted sample: the carrier and the symbols share one level.
constexpr double kCarrierPeak = 30000.0;

constexpr char kTuneUp[] = "Tune Up";
constexpr char kTuneUpCancel[] = "Tune Up Cancel";

// Copies the first N samples of transmit row `row` into `dest`, rendering the row
// first when a retune has left it stale.
void copyRow(Station& s, std::uint32_t row, std::int16_t* dest) {
  if (!s.bank.rowGenerated[row]) synthesiseSymbol(s, static_cast<int>(row));
  std::memcpy(dest, s.bank.transmitRows[row], s.modem.frameLength * sizeof(std::int16_t));
}

// Sends the idle symbol `idleToggle` names and flips it: code 1 and code 2 take
// turns so that a receiver keeps seeing pulses (and their timing) between words.
void copyIdle(Station& s, std::int16_t* dest) {
  copyRow(s, static_cast<std::uint32_t>(s.modem.idleToggle), dest);
  s.modem.idleToggle = 1 - s.modem.idleToggle;
}

// N samples of the unshaped carrier at the centre frequency; the phase runs on
// across buffers. The count is a whole number converted exactly to double (up to
// 2^53 samples, some 35 000 years), so the phase n * step stays accurate to far
// better than a degree for any session and the carrier never freezes to a level.
void fillCarrier(Station& s, std::int16_t* dest) {
  ModemState& m = s.modem;
  const double step = m.tuneStep;
  for (std::uint32_t i = 0; i < m.frameLength; ++i) {
    const std::uint64_t n = m.tuneSampleCount++;
    dest[i] = static_cast<std::int16_t>(kCarrierPeak * std::sin(static_cast<double>(n) * step));
  }
}

// Frame `cwFrameIndex` of the identification audio; everything past the rendered
// identification, and past its fixed buffer, reads as silence.
void fillIdentification(Station& s, std::int16_t* dest) {
  ModemState& m = s.modem;
  prepareCwId(s);  // a retune during the identification: the rest at the new centre
  cwFrame(s.cw, m.cwFrameIndex, m.frameLength, dest);
  ++m.cwFrameIndex;
  // B blocks of 2048 samples take B * speedCode / 4 + 1 whole frames, which always
  // covers the B * 2048 samples of the rendering.
  const std::uint32_t lastFrame = m.cwSendBlocks * static_cast<std::uint32_t>(m.speedCode) / 4;
  if (m.cwFrameIndex > lastFrame) {
    m.cwSending = false;
    s.form.Button1->setEnabled(true);
    s.form.Button3->setEnabled(true);
    s.form.Button9->setEnabled(true);
    returnFocusToTyping(s);
  }
}

}  // namespace

void pushTxQueue(TxQueue& queue, std::uint32_t code) {
  // The scheduler keeps the queue at most five deep; a full array is refused rather
  // than written past.
  if (queue.count >= std::size(queue.slots)) return;
  queue.slots[queue.count] = code;
  ++queue.count;
}

void popTxQueue(TxQueue& queue) {
  // Slots 1..15 move down one place; the last slot keeps its value.
  for (std::size_t i = 0; i + 1 < std::size(queue.slots); ++i) {
    queue.slots[i] = queue.slots[i + 1];
    queue.echoPlace[i] = queue.echoPlace[i + 1];
  }
  if (queue.count > 0) --queue.count;
}

void discardUnsentText(Station& s) {
  TxQueue& queue = s.txQueue;
  PlaybackBuffers& pb = s.playbackBuffers;
  // The characters that never went on the air: those of the codes still queued and
  // those in buffers the device had not finished when it was closed (it throws
  // them away). Places count up in the order of echoing, so the first of them is
  // the smallest.
  std::uint32_t first = 0;
  const auto consider = [&first](std::uint32_t place) {
    if (place != 0 && (first == 0 || place < first)) first = place;
  };
  for (std::uint32_t i = 0; i < queue.count && i < std::size(queue.echoPlace); ++i)
    consider(queue.echoPlace[i]);
  for (int b = 0; b < 2; ++b)
    if (!s.modem.bufferDone[b]) consider(pb.echoPlace[b]);
  // And those of the newest buffers handed back whose audio the device still held.
  const std::uint32_t n = s.modem.frameLength;
  const std::uint32_t held = std::min<std::uint32_t>(n == 0 ? 0 : (pb.heldAtClose + n - 1) / n,
                                                     PlaybackBuffers::kDoneKept);
  for (std::uint32_t k = 1; k <= held; ++k)
    consider(pb.doneEchoPlace[(pb.doneNext + PlaybackBuffers::kDoneKept - k) %
                              PlaybackBuffers::kDoneKept]);
  // The sent-text area shows only what went on the air.
  if (first != 0) s.form.Memo5->cutFromPlace(first);
  std::fill(std::begin(queue.slots), std::end(queue.slots), 0u);
  std::fill(std::begin(queue.echoPlace), std::end(queue.echoPlace), 0u);
  queue.count = 0;
  pb.echoPlace[0] = pb.echoPlace[1] = 0;
  std::fill(std::begin(pb.doneEchoPlace), std::end(pb.doneEchoPlace), 0u);
}

void primeOutput(Station& s) {
  PlaybackDevice& device = *s.form.playback;
  PlaybackBuffers& pb = s.playbackBuffers;
  const std::uint32_t n = s.modem.frameLength;
  pb.echoPlace[0] = pb.echoPlace[1] = 0;  // idle symbols or silence
  for (int b = 0; b < 2; ++b) {
    WaveHeader& header = pb.headers[b];
    if (b == 0 && s.config.pttDelay == "ON") {
      // One frame of silence gives the transmitter time to switch over before the
      // first idle symbol goes out.
      device.prepareHeader(header);
      std::fill(pb.data[0], pb.data[0] + n, std::int16_t{0});
      std::fill(pb.data[1], pb.data[1] + n, std::int16_t{0});
      device.write(header);
    } else {
      device.prepareHeader(header);
      copyIdle(s, pb.data[b]);
      device.write(header);
    }
  }
}

void refillOutput(Station& s) {
  ModemState& m = s.modem;
  PlaybackDevice& device = *s.form.playback;
  const int b = m.nextBuffer;
  WaveHeader& header = s.playbackBuffers.headers[b];
  std::int16_t* dest = s.playbackBuffers.data[b];

  device.prepareHeader(header);

  PlaybackBuffers& pb = s.playbackBuffers;
  std::uint32_t& carried = pb.echoPlace[b];
  // Buffer b is back from the device: what it carried is kept a while longer.
  pb.doneEchoPlace[pb.doneNext] = carried;
  pb.doneNext = (pb.doneNext + 1) % PlaybackBuffers::kDoneKept;
  carried = 0;
  if (m.tuneOn) {
    fillCarrier(s, dest);
  } else if (m.cwSending) {
    fillIdentification(s, dest);
  } else if (s.txQueue.slots[0] == 0) {
    copyIdle(s, dest);
  } else {
    const std::uint32_t row = s.txQueue.slots[0] - 1;
    copyRow(s, row, dest);
    carried = s.txQueue.echoPlace[0];
    popTxQueue(s.txQueue);
  }

  device.write(header);

  if (s.txQueue.count <= 4) pullNextCharacter(s);

  m.bufferDone[b] = false;
  m.nextBuffer = 1 - b;
  s.form.Timer2->setEnabled(true);
}

void pullNextCharacter(Station& s) {
  TextBox& typing = *s.form.Memo4;
  typing.setSelStart(0);
  typing.setSelLength(1);
  char taken[2] = {0, 0};
  typing.getSelTextBuf(taken, sizeof taken);
  // Through the program's own clipboard: the operator's copies on the desktop's
  // clipboard stay as they are while transmitting.
  Clipboard& transfer = *s.form.transferClipboard;
  typing.cutTo(transfer);
  typing.setSelStart(typing.getTextLen());
  if (taken[0] != '\0') {
    // A character outside the alphabet (lower case, a line break) is echoed to the
    // sent-text area all the same but queues nothing, so it never goes on the air;
    // it goes with the code echoed before it. A queued code notes where its
    // character starts on the area.
    TxQueue& queue = s.txQueue;
    const std::uint32_t before = queue.count;
    queueCharacter(queue, taken[0]);
    if (queue.count > before) {
      if (++queue.echoes == 0) queue.echoes = 1;  // 0 means no place
      queue.echoPlace[queue.count - 1] = queue.echoes;
      s.form.Memo5->markEnd(queue.echoes);
    }
    s.form.Memo5->appendText(transfer.text());
  }
}

bool refillDue(const Station& s) {
  return s.modem.bufferDone[s.modem.nextBuffer];
}

void Timer2Timer(Station& s) {
  if (superviseOutput(s)) return;  // the output failed: back in receive
  // A tick already on its way when the station returned to receive, or one while
  // a rig has yet to key (the output opens once it has), finds no device open:
  // nothing to refill.
  if (!s.modem.transmitting.load() || !s.playbackBuffers.open || !refillDue(s)) return;
  s.form.Timer2->setEnabled(false);
  refillOutput(s);
}

void onPlaybackDone(void* instance, WaveMessage message, WaveHeader* header) {
  // Device thread: only one flag is set. Buffers handed back when playback closes
  // arrive after `transmitting` has been cleared and are ignored.
  auto* s = static_cast<Station*>(instance);
  if (s == nullptr || header == nullptr) return;
  if (!s->modem.transmitting || message != WaveMessage::Done) return;
  if (header->user < 2) s->modem.bufferDone[header->user] = true;
}

void Button9Click(Station& s) {
  if (!operatorMayAct(s)) return;
  Button& tune = *s.form.Button9;
  const std::string caption = tune.caption();
  if (caption == kTuneUp) {
    tune.setCaption(kTuneUpCancel);
    s.modem.tuneSampleCount = 0;
    s.modem.tuneOn = true;
    s.form.Button3->setEnabled(false);  // no identification while tuning
  } else if (caption == kTuneUpCancel) {
    tune.setCaption(kTuneUp);
    s.modem.tuneOn = false;
    s.form.Button3->setEnabled(true);
  }
}

}  // namespace qx
