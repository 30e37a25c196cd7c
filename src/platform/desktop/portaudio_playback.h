// The desktop output device: 16-bit mono playback on the chosen sound card output
// (the desktop's default unless the operator names another) through a PortAudio
// callback stream. Buffers written by the station play back to back in the order
// written; each finished buffer is handed back through the station's completion
// callback, on the audio thread, with its header (and so its user index). While no
// buffer waits the device plays silence. A card that cannot play at the station's
// rate runs at its own, and the station's audio is converted on the way.
//
// In:  WaveHeaders owned by the station (data, length in samples, user index).
// Out: audio on the chosen output; completions through the WaveCallback.
// Used by: the desktop window, which plugs it into the station's Form.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/desktop/portaudio_session.h"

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

  // Times the device wanted audio between two buffers and found none waiting: a
  // gap of silence on air in the middle of a transmission (the station refilled
  // too late). Counts up for the player's life. Any thread.
  std::uint32_t starved() const { return starved_.load(std::memory_order_relaxed); }

 private:
  void complete(WaveHeader* header);

  std::array<WaveHeader*, kCapacity> items_{};
  std::atomic<std::size_t> head_{0};  // next to take; written by the consumer
  std::atomic<std::size_t> tail_{0};  // next free; written by the producer
  WaveHeader* current_ = nullptr;     // consumer side
  std::size_t offset_ = 0;            // samples of current_ already played
  bool played_ = false;               // consumer side: a buffer played since the last drain
  std::atomic<std::uint32_t> starved_{0};
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
};

class RateConverter;

// The audio thread's path from the player to the card: when the card runs at
// another rate than the station, the station's samples are converted on the way
// (a fixed delay of some tens of milliseconds, by which buffers complete early).
// configure() sizes everything on the main thread while no stream runs; render()
// allocates nothing.
class PlaybackFeed {
 public:
  explicit PlaybackFeed(BufferPlayer& player);
  ~PlaybackFeed();

  // Main thread, while render cannot run. Equal rates: samples pass untouched.
  void configure(std::uint32_t stationRate, std::uint32_t deviceRate);

  // Audio thread: `frames` samples for the card.
  void render(std::int16_t* out, std::size_t frames);

 private:
  BufferPlayer& player_;
  std::unique_ptr<RateConverter> converter_;  // none when the rates are equal
  std::vector<std::int16_t> pcm_;
  std::vector<float> in_, pending_;  // pending_: converted samples not yet played
  std::size_t pendingAt_ = 0, pendingCount_ = 0;
};

class PortAudioPlaybackDevice : public PlaybackDevice {
 public:
  PortAudioPlaybackDevice() = default;
  ~PortAudioPlaybackDevice() override;
  PortAudioPlaybackDevice(const PortAudioPlaybackDevice&) = delete;
  PortAudioPlaybackDevice& operator=(const PortAudioPlaybackDevice&) = delete;

  // The output the next open uses: "default" (the desktop's default output) or a
  // name from listSoundDevices(). A named device that is not there makes the open
  // fail; the default is never taken in its place.
  void selectDevice(const std::string& name) override { deviceName_ = name; }

  // The rate the card runs at: 0 (the start) plays at the station's rate when the
  // card can, else at the card's own default rate; any other value plays at exactly
  // that rate.
  void setDeviceRate(std::uint32_t rate) { forcedRate_ = rate; }

  // 0 when the chosen output is open and playing (silence until a buffer is
  // written); non-zero when PortAudio is unusable, the chosen device is not there,
  // or the stream cannot be opened or started at any rate tried.
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override;
  void prepareHeader(WaveHeader&) override {}
  void write(WaveHeader& header) override;
  // Stops playback at once and hands every buffer back as finished.
  void reset() override;
  void unprepareHeader(WaveHeader&) override {}
  void close() override;

  // True while playing when the card has gone: its stream ended by itself (the
  // card was unplugged, the sound server behind ALSA stopped), or it stopped
  // taking audio and the machine's cards changed, or it hung (StreamWatch). Main
  // thread.
  bool lost() override;

  bool isOpen() const { return stream_ != nullptr; }
  std::uint32_t deviceRate() const { return deviceRate_; }  // the open card's rate; 0 closed
  // Gaps on air so far: see BufferPlayer::starved().
  std::uint32_t gaps() const { return player_.starved(); }

  // What the stream's callbacks reach, on the audio thread.
  struct AudioPath {
    PlaybackFeed* feed;
    StreamWatch* watch;
  };

 private:
  BufferPlayer player_;
  PlaybackFeed feed_{player_};
  StreamWatch watch_;
  AudioPath path_{&feed_, &watch_};
  std::string deviceName_ = "default";
  std::uint32_t forcedRate_ = 0;
  std::uint32_t deviceRate_ = 0;
  void* stream_ = nullptr;  // PaStream*
  bool running_ = false;
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
};

}  // namespace qx
