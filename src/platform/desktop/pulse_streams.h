// The sound server's streams as the station's wave devices: 16-bit mono capture
// from a source and playback on a sink of the server (pulse_session.h), by the
// server's device name or "default". The stream runs at the device's own rate
// and the station's 8000 is converted on the way, exactly as for a sound card
// (CaptureFeed, PlaybackFeed); the station keeps its own pace: capture buffers
// complete every 2048 station samples, playback buffers as their last sample goes
// to the server.
//
// The server holds generous buffers (a second ahead for playback, seconds behind
// for capture), so a busy machine that is slow to run the loop thread delays the
// callbacks without losing audio. A device is lost
// only when the server says so: the stream failed (the server went away, a named
// device was removed, the stream was killed). A named device is never exchanged
// for another; "default" follows the desktop's default device.
//
// Callbacks run on the session's loop thread; completions reach the station from
// there. Nothing on that path allocates.
// Used by: sound_devices.h (the desktop's devices pick these when a server runs).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/audio.h"
#include "platform/desktop/portaudio_capture.h"
#include "platform/desktop/portaudio_playback.h"

struct pa_stream;

namespace qx {

class PulseCaptureDevice : public CaptureDevice {
 public:
  PulseCaptureDevice() = default;
  ~PulseCaptureDevice() override;
  PulseCaptureDevice(const PulseCaptureDevice&) = delete;
  PulseCaptureDevice& operator=(const PulseCaptureDevice&) = delete;

  // A source's name (a monitor too) or "default".
  void selectDevice(const std::string& name) override { deviceName_ = name; }
  // 0: the device's own rate; another value: the stream runs at that rate.
  void setDeviceRate(std::uint32_t rate) { forcedRate_ = rate; }

  // 0 when the stream is connected (recording starts with start()); non-zero when
  // no server answers or the device is not there.
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override;
  void prepareHeader(WaveHeader&) override {}
  void addBuffer(WaveHeader& header) override;
  void start() override;
  void stop() override;   // the partly filled buffer comes back, the others stay held
  void reset() override;  // every held buffer comes back
  void unprepareHeader(WaveHeader&) override {}
  void close() override;
  // True once the server has ended the open stream. Main thread.
  bool lost() override { return stream_ != nullptr && failed_.load(); }

  float takeInputPeak() { return feed_.takePeak(); }
  bool isOpen() const { return stream_ != nullptr; }
  std::uint32_t deviceRate() const { return deviceRate_; }  // 0 while closed

 private:
  friend struct PulseStreamCallbacks;

  BufferRecorder recorder_;
  CaptureFeed feed_{recorder_};
  std::string deviceName_ = "default";
  std::uint32_t forcedRate_ = 0, deviceRate_ = 0;
  pa_stream* stream_ = nullptr;
  bool recording_ = false;  // under the loop's lock: what arrives is recorded
  std::atomic<bool> failed_{false};
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
};

class PulsePlaybackDevice : public PlaybackDevice {
 public:
  PulsePlaybackDevice() = default;
  ~PulsePlaybackDevice() override;
  PulsePlaybackDevice(const PulsePlaybackDevice&) = delete;
  PulsePlaybackDevice& operator=(const PulsePlaybackDevice&) = delete;

  // A sink's name or "default"; a monitor is not an output and does not open.
  void selectDevice(const std::string& name) override { deviceName_ = name; }
  void setDeviceRate(std::uint32_t rate) { forcedRate_ = rate; }

  // 0 when the stream is connected and playing (silence until a buffer is
  // written); non-zero when no server answers or the device is not there.
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override;
  void prepareHeader(WaveHeader&) override {}
  void write(WaveHeader& header) override;
  // Drops what is queued, here and in the server, and hands every buffer back.
  void reset() override;
  // What the server holds ahead of what it plays (up to kPlaybackAheadSeconds, and
  // the device's own read-ahead), from its latest timing report.
  std::uint32_t heldSamples() override;
  void unprepareHeader(WaveHeader&) override {}
  void close() override;
  bool lost() override { return stream_ != nullptr && failed_.load(); }

  bool isOpen() const { return stream_ != nullptr; }
  std::uint32_t deviceRate() const { return deviceRate_; }
  // Gaps on air so far: the station's buffers came too late (BufferPlayer::starved)
  // or the server ran out of what it held (underflows()). Any thread.
  std::uint32_t gaps() const { return player_.starved() + underflows(); }
  // Times the server found the stream's store empty while playing. Any thread.
  std::uint32_t underflows() const { return underflows_.load(); }

 private:
  friend struct PulseStreamCallbacks;
  void fill(std::size_t bytes);  // loop thread or open(), under the lock

  BufferPlayer player_;
  PlaybackFeed feed_{player_};
  std::string deviceName_ = "default";
  std::uint32_t forcedRate_ = 0, deviceRate_ = 0;
  std::uint32_t stationRate_ = 0;  // the rate the station's buffers are at
  pa_stream* stream_ = nullptr;
  bool ready_ = false;  // under the loop's lock: the feed is set up for the stream's rate
  std::atomic<bool> failed_{false};
  std::atomic<std::uint32_t> underflows_{0};
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
};

// The level of any source of the server, for the settings dialog: the server
// measures the peaks itself and sends a few numbers a second.
class PulseLevelMeter {
 public:
  PulseLevelMeter() = default;
  ~PulseLevelMeter();
  PulseLevelMeter(const PulseLevelMeter&) = delete;
  PulseLevelMeter& operator=(const PulseLevelMeter&) = delete;

  // Main thread: measures `name` ("default" or a source); false when it cannot.
  bool open(const std::string& name);
  void close();
  bool isOpen() const { return stream_ != nullptr; }
  // The largest peak (0..1) since the last call.
  float takePeak() { return peak_.exchange(0.0f); }

 private:
  friend struct PulseStreamCallbacks;
  pa_stream* stream_ = nullptr;
  std::atomic<float> peak_{0.0f};
};

}  // namespace qx
