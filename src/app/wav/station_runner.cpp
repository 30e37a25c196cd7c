// The virtual station and its clock (see station_runner.h). Used by the file tool
// and the end-to-end tests.
#include "wav/station_runner.h"

#include <algorithm>

#include "core/transceiver.h"
#include "rx/capture.h"
#include "rx/hop.h"
#include "tx/scheduler.h"

namespace qx {

StationRunner::StationRunner()
    : station(std::make_unique<Station>(ui.form(&capture, &playback, &serial))) {}

void StationRunner::start() { FormActivate(*station); }

void StationRunner::setCaptureSource(const std::int16_t* samples, std::size_t count) {
  captureSamples_ = samples;
  captureCount_ = count;
  captureNext_ = 0;
}

void StationRunner::advance(std::uint64_t ms) {
  for (std::uint64_t i = 0; i < ms; ++i) {
    ++now_;
    stepDevices();
    stepTimers();
  }
}

void StationRunner::stepDevices() {
  // One capture block per 256 ms (2048 samples at 8000 per second).
  if (now_ % 256 == 0 && captureNext_ < captureCount_ && capture.running() &&
      capture.queued() > 0) {
    const std::size_t n = std::min<std::size_t>(kCaptureBlock, captureCount_ - captureNext_);
    std::copy(captureSamples_ + captureNext_, captureSamples_ + captureNext_ + n, block_);
    std::fill(block_ + n, block_ + kCaptureBlock, std::int16_t{0});
    if (capture.deliver(block_)) captureNext_ += kCaptureBlock;
  }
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
