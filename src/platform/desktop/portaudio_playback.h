// The desktop output device: 16-bit mono playback on the default sound card through
// a PortAudio callback stream. Buffers written by the station play back to back in
// the order written; each finished buffer is handed back through the station's
// completion callback, on the audio thread, with its header (and so its user
// index). While no buffer waits the device plays silence.
//
// In:  WaveHeaders owned by the station (data, length in samples, user index).
// Out: audio on the default output; completions through the WaveCallback.
// Used by: the desktop window, which plugs it into the station's Form.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/audio.h"

namespace qx {

// The part of the device that runs on the audio thread, kept apart from PortAudio
// so that it can be driven directly: a single-producer (main thread),
// single-consumer (audio thread) queue of written buffers and the play position in
// the current one. Neither side takes a lock or allocates.
class BufferPlayer {
 public:
  static constexpr std::size_t kCapacity = 16;  // far more than the two the station circulates

  void setCallback(WaveCallback callback, void* instance) {
    callback_ = callback;
    instance_ = instance;
  }

  // Main thread: queues a buffer behind those already written. False when the queue
  // is full (the buffer is then not played and not completed).
  bool write(WaveHeader* header);

  // Audio thread: fills `out` with `frames` samples from the written buffers in
  // order, completing each buffer as its last sample is taken; silence where no
  // buffer waits.
  void render(std::int16_t* out, std::size_t frames);

  // Main thread, only while render cannot run (the stream is stopped): hands back
  // the buffer being played and every waiting one, oldest first, as finished.
  void drain();

  // Buffers written and not yet taken up for playing (a snapshot).
  std::size_t queued() const;

 private:
  void complete(WaveHeader* header);

  std::array<WaveHeader*, kCapacity> items_{};
  std::atomic<std::size_t> head_{0};  // next to take; written by the consumer
  std::atomic<std::size_t> tail_{0};  // next free; written by the producer
  WaveHeader* current_ = nullptr;     // consumer side
  std::size_t offset_ = 0;            // samples of current_ already played
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
};

class PortAudioPlaybackDevice : public PlaybackDevice {
 public:
  PortAudioPlaybackDevice() = default;
  ~PortAudioPlaybackDevice() override;
  PortAudioPlaybackDevice(const PortAudioPlaybackDevice&) = delete;
  PortAudioPlaybackDevice& operator=(const PortAudioPlaybackDevice&) = delete;

  // 0 when the default output is open and playing (silence until a buffer is
  // written); non-zero when PortAudio is unusable, there is no output device, or
  // the stream cannot be opened or started at `rate`.
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override;
  void prepareHeader(WaveHeader&) override {}
  void write(WaveHeader& header) override;
  // Stops playback at once and hands every buffer back as finished.
  void reset() override;
  void unprepareHeader(WaveHeader&) override {}
  void close() override;

 private:
  BufferPlayer player_;
  void* stream_ = nullptr;  // PaStream*
  bool running_ = false;
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
};

}  // namespace qx
