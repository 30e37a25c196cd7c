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
#include "wav/sample_source.h"

namespace qx {

class StationRunner {
 public:
  StationRunner();

  // The start-up sequence, as on the window's first activation.
  void start();
  // Moves the clock on by `ms` milliseconds, one millisecond at a time.
  void advance(std::uint64_t ms);
  // Moves the clock on to the next millisecond at which anything can happen and
  // runs it. The milliseconds passed over are those at which no device is due and
  // every running timer would find nothing to do (receiving, with no capture block
  // waiting to be moved and too few in the ring for a hop), so the station ends in
  // exactly the state that advancing one millisecond at a time would leave.
  // Returns false, without moving the clock, when nothing can ever happen again
  // (the input has ended and the receiver is idle).
  bool advanceToNextEvent();
  std::uint64_t now() const { return now_; }

  // Audio the input device records, 2048 samples per block; a partial last block
  // is padded with silence. Once it is used up the input delivers nothing more.
  // The source (or the samples) must outlive the runner's use of them.
  void setCaptureSource(const std::int16_t* samples, std::size_t count);
  void setCaptureSource(SampleSource& source);
  bool captureExhausted() const { return nextCount_ == 0; }
  // Every sample the output device plays is appended here when set.
  void setPlaybackSink(std::vector<std::int16_t>* sink) { sink_ = sink; }
  std::size_t framesPlayed() const { return framesPlayed_; }

  VirtualForm ui;
  VirtualCaptureDevice capture;
  VirtualPlaybackDevice playback;
  FakeSerialLines serial;
  std::unique_ptr<Station> station;

 private:
  void step();
  void stepDevices();
  void stepTimers();
  void fetchNextBlock();
  bool timersIdle();

  std::uint64_t now_ = 0;
  std::unique_ptr<MemorySource> memory_;
  SampleSource* source_ = nullptr;
  std::size_t nextCount_ = 0;  // samples of the next block to capture; 0: the input has ended
  std::uint64_t lastPlay_ = 0;
  std::vector<std::int16_t>* sink_ = nullptr;
  std::size_t framesPlayed_ = 0;
  std::int16_t block_[kCaptureBlock] = {};
};

}  // namespace qx
