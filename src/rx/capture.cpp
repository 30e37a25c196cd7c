// Audio capture: eight 2048-sample buffers circulate between the station and the
// input device. The device's thread only notes the number of each filled buffer in
// the capture queue; Timer3 on the main thread moves one noted buffer per tick into
// the eight-slot ring read by the receive hop and hands the buffer back.
//
// In: the capture device (Form::capture), its completions on the device thread.
// Out: CaptureRing slots and blocksWritten (read by the receive hop), captureStarted.
// An input that goes away while receiving (the sound server stops, the card is
// unplugged) is closed, the operator is told once, and Timer3 reopens it by itself
// once it is back; an input that would not open is tried again the same way.
//
// Called by: the start-up sequence and the Tx switch (open/close), resetModem
// (queueCaptureBuffers), Timer3 (supervision, transfer), the device (onCaptureDone).
#include "rx/capture.h"

#include <exception>

namespace qx {

namespace {

constexpr const char* kSoundCaption = "Q7KVL Quavel2000 Program";

// Timer3 ticks between two attempts to reopen an input that is not there: about a
// second at 2 ms a tick, so a card plugged back in is heard again within a second or
// two while the attempts cost next to nothing.
constexpr std::uint32_t kReopenTicks = 500;

// Opens the input and offers it all eight buffers; false (and nothing said) when
// the device does not open.
bool openCaptureDevice(Station& s, std::uint32_t rate) {
  // 16-bit mono PCM at `rate` samples per second; completions come to onCaptureDone
  // with the station as their instance.
  int result = 1;
  try {
    result = s.form.capture->open(rate, onCaptureDone, &s);
  } catch (const std::exception&) {
    // A device that cannot even be set up (its converter out of memory, say) is
    // one that did not open: the switch to receive still completes.
    s.form.capture->close();
  }
  if (result != 0) {
    s.captureBuffers.open = false;
    return false;
  }
  s.captureBuffers.open = true;
  for (std::uint32_t i = 0; i < kCaptureBuffers; ++i) {
    WaveHeader& h = s.captureBuffers.headers[i];
    h.data = s.captureBuffers.data[i];
    h.length = kCaptureBlock;
    h.user = i;
    h.recorded = 0;
  }
  queueCaptureBuffers(s);
  s.form.capture->start();
  return true;
}

}  // namespace

void clearCaptureQueue(Station& s) {
  std::lock_guard<std::mutex> guard(s.captureQueue.lock);
  for (auto& slot : s.captureQueue.q) slot = 0;
  s.captureQueue.count = 0;
}

void queueCaptureBuffers(Station& s) {
  for (auto& header : s.captureBuffers.headers) {
    s.form.capture->prepareHeader(header);
    s.form.capture->addBuffer(header);
  }
}

void openCapture(Station& s, std::uint32_t rate) {
  // An input that cannot open while the operator already knows the sound is gone
  // (the sound server went away under a transmission) is tried again quietly by
  // the supervision, like an input lost while receiving.
  if (!openCaptureDevice(s, rate) && !s.captureBuffers.lossReported)
    s.form.dialogs->warning("Cannot Open Audio Input Device", kSoundCaption);
}

void closeCapture(Station& s) {
  CaptureDevice& device = *s.form.capture;
  device.stop();
  device.reset();  // every buffer the device holds comes back through onCaptureDone
  for (auto& header : s.captureBuffers.headers) device.unprepareHeader(header);
  device.close();
  s.captureBuffers.open = false;
}

void onCaptureDone(void* instance, WaveMessage message, WaveHeader* header) {
  if (message != WaveMessage::Done || instance == nullptr || header == nullptr) return;
  if (header->user >= kCaptureBuffers) return;  // not one of the eight capture buffers
  Station& s = *static_cast<Station*>(instance);
  s.modem.captureStarted.store(true);
  CaptureQueue& queue = s.captureQueue;
  std::lock_guard<std::mutex> guard(queue.lock);
  // Room for all eight buffers, appended in completion order; the last slot stays 0
  // so that moving the queue up always empties the slot behind the newest entry.
  // A device holds each buffer at most once, so the queue cannot overflow; the
  // bound only keeps a misbehaving device from writing past it.
  if (queue.count < kCaptureBuffers) {
    queue.q[queue.count] = header->user + 1;
    ++queue.count;
  }
}

bool captureBlockWaiting(Station& s) {
  std::lock_guard<std::mutex> guard(s.captureQueue.lock);
  return s.captureQueue.q[0] != 0;
}

bool captureTimerDue(Station& s) {
  return captureBlockWaiting(s) ||
         (!s.captureBuffers.open && s.modem.captureRunning && !s.modem.transmitting.load());
}

void transferCaptureBlock(Station& s) {
  CaptureQueue& queue = s.captureQueue;
  std::uint32_t b = 0;
  {
    std::lock_guard<std::mutex> guard(queue.lock);
    b = queue.q[0];
    if (b == 0) return;
    s.form.Timer3->setEnabled(false);
    // Taken off the queue before the device calls below: a device may hold a lock
    // of its own while it completes a buffer, so no device call is made while this
    // lock is held.
    for (std::uint32_t i = 0; i < kCaptureBuffers; ++i) queue.q[i] = queue.q[i + 1];
    if (queue.count > 0) --queue.count;
  }
  // The device has finished with buffer b and has not had it back, so its data is
  // the main thread's until the hand-back below. The whole block is copied, however
  // much the device reports as recorded.
  WaveHeader& header = s.captureBuffers.headers[b - 1];
  const std::int16_t* from = s.captureBuffers.data[b - 1];
  std::int16_t* to = s.captureRing.slots[s.modem.blocksWritten % kRingSlots];
  for (std::uint32_t i = 0; i < kCaptureBlock; ++i) to[i] = from[i];
  ++s.modem.blocksWritten;
  // Audio flows: a later loss of the input is news to the operator again.
  s.captureBuffers.lossReported = false;
  s.form.capture->prepareHeader(header);
  s.form.capture->addBuffer(header);
  s.form.Timer3->setEnabled(true);
}

void superviseCapture(Station& s) {
  CaptureBuffers& cb = s.captureBuffers;
  if (cb.open) {
    if (!s.form.capture->lost()) return;
    // The input went away under the receiver: close it, drop what its close handed
    // back, and tell the operator once for this absence. Everything is settled
    // before the message, which waits while the timers tick and this runs again.
    closeCapture(s);
    clearCaptureQueue(s);
    cb.reopenWait = kReopenTicks;
    if (!cb.lossReported) {
      cb.lossReported = true;
      s.form.dialogs->warning(kInputLost, kSoundCaption);
    }
    return;
  }
  // Receiving without an input (it went away, or would not open): try it again
  // every so often, quietly; the operator has been told already.
  if (!s.modem.captureRunning || s.modem.transmitting.load()) return;
  if (cb.reopenWait > 0 && --cb.reopenWait > 0) return;
  cb.reopenWait = kReopenTicks;
  openCaptureDevice(s, static_cast<std::uint32_t>(s.modem.sampleRate));
}

void Timer3Timer(Station& s) {
  superviseCapture(s);
  transferCaptureBlock(s);
}

}  // namespace qx
