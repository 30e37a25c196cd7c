// A whole station on virtual controls and the in-memory sound card, run on a
// virtual clock. The station is assembled exactly as the desktop program assembles
// it; only the window and the devices are virtual. Time moves in whole
// milliseconds: the capture device fills one 2048-sample block every 256 ms while
// blocks remain, the output device finishes one buffer every N / 8 ms, and each
// enabled timer runs its handler whenever its interval divides the clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/station.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_form.h"
#include "platform/virtual/virtual_sound_card.h"

namespace qx {

class StationRunner {
 public:
  StationRunner();

  // The start-up sequence, as on the window's first activation.
  void start();
  // Moves the clock on by `ms` milliseconds, one millisecond at a time.
  void advance(std::uint64_t ms);
  std::uint64_t now() const { return now_; }

  // Audio the input device records, 2048 samples per block; a partial last block
  // is padded with silence. Once it is used up the input delivers nothing more.
  void setCaptureSource(const std::int16_t* samples, std::size_t count);
  bool captureExhausted() const { return captureNext_ >= captureCount_; }
  // Every sample the output device plays is appended here when set.
  void setPlaybackSink(std::vector<std::int16_t>* sink) { sink_ = sink; }
  std::size_t framesPlayed() const { return framesPlayed_; }

  VirtualForm ui;
  VirtualCaptureDevice capture;
  VirtualPlaybackDevice playback;
  FakeSerialLines serial;
  std::unique_ptr<Station> station;

 private:
  void stepDevices();
  void stepTimers();

  std::uint64_t now_ = 0;
  const std::int16_t* captureSamples_ = nullptr;
  std::size_t captureCount_ = 0, captureNext_ = 0;
  std::uint64_t lastPlay_ = 0;
  std::vector<std::int16_t>* sink_ = nullptr;
  std::size_t framesPlayed_ = 0;
  std::int16_t block_[kCaptureBlock] = {};
};

}  // namespace qx
