// The desktop input device: 16-bit mono capture from the default sound card
// through a PortAudio callback stream, behaving as the station's wave-in calls
// expect. Buffers added by the station are filled in the order added; each full
// buffer is handed back through the station's completion callback, on the audio
// thread, with its header (and so its user index). While no buffer waits, audio is
// dropped.
//
// In:  WaveHeaders owned by the station (data, length in samples, user index).
// Out: recorded samples in those buffers; completions through the WaveCallback.
// Used by: DesktopDevices (desktop_devices.h), which the window and the real-sound
// test plug into the station's Form.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "platform/audio.h"

namespace qx {

// The part of the device that runs on the audio thread, kept apart from PortAudio
// so that it can be driven directly (tests, the ThreadSanitizer run). The main
// thread adds buffers; the audio thread fills them in order and completes each one
// as its last sample arrives. A short lock guards the list of held buffers; the
// completion itself is made outside it, so the station's callback may take locks
// of its own. Nothing allocates.
class BufferRecorder {
 public:
  static constexpr std::size_t kCapacity = 16;  // far more than the eight the station circulates

  void setCallback(WaveCallback callback, void* instance);

  // Main thread: queues a buffer behind those already held. A buffer already held
  // (waiting or being filled) stays where it is; false then, or when full.
  bool add(WaveHeader* header);

  // Audio thread: stores `frames` samples (silence when `in` is null) into the held
  // buffers in order, completing each as it fills; samples with no buffer to go
  // into are dropped.
  void record(const std::int16_t* in, std::size_t frames);

  // Main thread, only while record cannot run (the stream is stopped): completes the
  // partly filled buffer, if any, with what it holds (`recorded`), as a stopped
  // wave-in device does. Waiting buffers stay held.
  void finishCurrent();

  // Main thread, only while record cannot run: completes every held buffer, the
  // partly filled one first, then the waiting ones oldest first.
  void drain();

  // Forgets every held buffer without completing it (the device is being destroyed).
  void forget();

  std::size_t held() const;  // buffers waiting or being filled (a snapshot)

 private:
  void complete(WaveHeader* header);

  mutable std::mutex lock_;
  std::array<WaveHeader*, kCapacity> items_{};  // waiting buffers, oldest at head_
  std::size_t head_ = 0, count_ = 0;
  WaveHeader* current_ = nullptr;  // the buffer being filled
  std::size_t offset_ = 0;         // samples of current_ already filled
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
};

class PortAudioCaptureDevice : public CaptureDevice {
 public:
  PortAudioCaptureDevice() = default;
  ~PortAudioCaptureDevice() override;
  PortAudioCaptureDevice(const PortAudioCaptureDevice&) = delete;
  PortAudioCaptureDevice& operator=(const PortAudioCaptureDevice&) = delete;

  // 0 when the default input is open (not yet recording: start() begins); non-zero
  // when PortAudio is unusable, there is no input device, the stream cannot be
  // opened at `rate`, or the device is already open. Each call looks for the
  // default input afresh, so an open after a failure tries the device again.
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override;
  void prepareHeader(WaveHeader&) override {}
  void addBuffer(WaveHeader& header) override;
  void start() override;
  // Stops recording; the partly filled buffer comes back, the others stay held.
  void stop() override;
  // Stops recording and hands every held buffer back through the callback.
  void reset() override;
  void unprepareHeader(WaveHeader&) override {}
  // Hands back anything still held, then closes the stream.
  void close() override;

  bool isOpen() const { return stream_ != nullptr; }

 private:
  BufferRecorder recorder_;
  void* stream_ = nullptr;  // PaStream*
  bool running_ = false;
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
};

}  // namespace qx
