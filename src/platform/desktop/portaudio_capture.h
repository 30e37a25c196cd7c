// The desktop input device: 16-bit mono capture from the chosen sound card input
// (the desktop's default unless the operator names another) through a PortAudio
// callback stream, behaving as the station's wave-in calls expect. Buffers added by
// the station are filled in the order added; each full buffer is handed back
// through the station's completion callback, on the audio thread, with its header
// (and so its user index). While no buffer waits, audio is dropped. A card that
// cannot record at the station's rate runs at its own and is converted on the way.
//
// In:  WaveHeaders owned by the station (data, length in samples, user index).
// Out: recorded samples in those buffers; completions through the WaveCallback;
//      the input level.
// Used by: DesktopDevices (desktop_devices.h), which the window and the real-sound
// test plug into the station's Form.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/desktop/portaudio_session.h"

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

class RateConverter;

// The audio thread's path from the card's samples to the recorder: it notes the
// input level and, when the card runs at another rate than the station, converts
// to the station's rate on the way (a fixed delay of some tens of milliseconds).
// configure() sizes everything on the main thread while no stream runs; feed()
// allocates nothing.
class CaptureFeed {
 public:
  explicit CaptureFeed(BufferRecorder& recorder);
  ~CaptureFeed();

  // Main thread, while feed cannot run. Equal rates: samples pass untouched.
  void configure(std::uint32_t deviceRate, std::uint32_t stationRate);

  // Audio thread: `frames` samples of the card (null: silence).
  void feed(const std::int16_t* in, std::size_t frames);

  // The largest |sample| / 32768 fed since the last call (0..1); any thread.
  float takePeak() { return peak_.exchange(0.0f); }

 private:
  BufferRecorder& recorder_;
  std::unique_ptr<RateConverter> converter_;  // none when the rates are equal
  std::vector<float> in_, out_;
  std::vector<std::int16_t> pcm_;
  std::atomic<float> peak_{0.0f};
};

class PortAudioCaptureDevice : public CaptureDevice {
 public:
  PortAudioCaptureDevice() = default;
  ~PortAudioCaptureDevice() override;
  PortAudioCaptureDevice(const PortAudioCaptureDevice&) = delete;
  PortAudioCaptureDevice& operator=(const PortAudioCaptureDevice&) = delete;

  // The input the next open uses: "default" (the desktop's default input) or a name
  // from listSoundDevices(). A named device that is not there makes the open fail;
  // the default is never taken in its place.
  void selectDevice(const std::string& name) override { deviceName_ = name; }

  // The rate the card runs at: 0 (the start) records at the station's rate when
  // the card can, else at the card's own default rate; any other value records at
  // exactly that rate. Either way the station gets its own rate.
  void setDeviceRate(std::uint32_t rate) { forcedRate_ = rate; }

  // 0 when the chosen input is open (not yet recording: start() begins); non-zero
  // when PortAudio is unusable, the chosen device is not there, the stream cannot
  // be opened at any rate tried, or the device is already open. Each call looks for
  // the device afresh, so an open after a failure tries it again.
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

  // True while recording when the card has gone: its start was refused, its stream
  // ended by itself (the card was unplugged, the sound server behind ALSA
  // stopped), or it stopped delivering and the machine's cards changed, or it hung
  // (StreamWatch). Main thread.
  bool lost() override;

  // The input level: the largest |sample| / 32768 since the last call, 0..1.
  float takeInputPeak() { return feed_.takePeak(); }

  bool isOpen() const { return stream_ != nullptr; }
  std::uint32_t deviceRate() const { return deviceRate_; }  // the open card's rate; 0 closed

  // What the stream's callbacks reach, on the audio thread.
  struct AudioPath {
    CaptureFeed* feed;
    StreamWatch* watch;
  };

 private:
  BufferRecorder recorder_;
  CaptureFeed feed_{recorder_};
  StreamWatch watch_;
  AudioPath path_{&feed_, &watch_};
  std::string deviceName_ = "default";
  std::uint32_t forcedRate_ = 0;
  std::uint32_t deviceRate_ = 0;
  void* stream_ = nullptr;  // PaStream*
  bool running_ = false;
  bool startFailed_ = false;  // the last start was refused: the device is gone
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
};

}  // namespace qx
