// The virtual station and its clock (see station_runner.h). Used by the file tool
// and the end-to-end tests.
#include "wav/station_runner.h"

#include <algorithm>

#include "core/transceiver.h"
#include "rx/capture.h"
#include "rx/hop.h"
#include "tx/scheduler.h"

namespace qx {

namespace {

// The capture device fills one block every 256 ms (2048 samples at 8000 per second).
constexpr std::uint64_t kBlockMs = 256;

}  // namespace

StationRunner::StationRunner()
    : station(std::make_unique<Station>(ui.form(&capture, &playback, &serial))) {}

void StationRunner::start() {
  FormActivate(*station);
}

void StationRunner::setCaptureSource(const std::int16_t* samples, std::size_t count) {
  memory_ = std::make_unique<MemorySource>(samples, count);
  setCaptureSource(*memory_);
}

void StationRunner::setCaptureSource(SampleSource& source) {
  source_ = &source;
  fetchNextBlock();
}

// The next block is read ahead, so that whether the input has ended is known
// before its slot comes round.
void StationRunner::fetchNextBlock() {
  nextCount_ = 0;
  while (source_ && nextCount_ < kCaptureBlock) {
    const std::size_t got = source_->read(block_ + nextCount_, kCaptureBlock - nextCount_);
    if (got == 0) break;
    nextCount_ += got;
  }
  std::fill(block_ + nextCount_, block_ + kCaptureBlock, std::int16_t{0});
}

void StationRunner::advance(std::uint64_t ms) {
  for (std::uint64_t i = 0; i < ms; ++i) step();
}

void StationRunner::step() {
  ++now_;
  stepDevices();
  stepTimers();
}

bool StationRunner::timersIdle() {
  Station& s = *station;
  // Only the receive timers run, and neither has anything to do: Timer3 moves a
  // block only when the capture queue names one, and Timer1 hops only when a
  // capture has completed and a whole symbol of blocks waits in the ring.
  if (playback.isOpen() || ui.Timer2.enabled()) return false;
  {
    std::lock_guard<std::mutex> guard(s.captureQueue.lock);
    if (s.captureQueue.q[0] != 0) return false;
  }
  const ModemState& m = s.modem;
  return !m.captureStarted.load() || m.blocksPerHop == 0 ||
         m.blocksWritten - m.blocksConsumed < m.blocksPerHop;
}

bool StationRunner::advanceToNextEvent() {
  if (timersIdle()) {
    // Nothing changes until the capture device's next slot.
    if (captureExhausted() || !capture.running()) return false;
    now_ += kBlockMs - 1 - now_ % kBlockMs;
  }
  step();
  return true;
}

void StationRunner::stepDevices() {
  if (now_ % kBlockMs == 0 && nextCount_ > 0 && capture.running() && capture.queued() > 0 &&
      capture.deliver(block_))
    fetchNextBlock();
  // The output device plays one buffer of N samples in N / 8 ms.
  if (!playback.isOpen()) {
    lastPlay_ = now_;
    return;
  }
  const std::uint64_t period = std::max<std::uint32_t>(station->modem.frameLength / 8, 1);
  if (now_ - lastPlay_ >= period) {
    lastPlay_ = now_;
    if (playback.playNext(sink_)) ++framesPlayed_;
  }
}

void StationRunner::stepTimers() {
  if (ui.Timer3.enabled() && now_ % ui.Timer3.interval() == 0) Timer3Timer(*station);
  if (ui.Timer1.enabled() && now_ % ui.Timer1.interval() == 0) Timer1Timer(*station);
  if (ui.Timer2.enabled() && now_ % ui.Timer2.interval() == 0) Timer2Timer(*station);
}

}  // namespace qx
