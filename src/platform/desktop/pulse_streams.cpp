// The sound server's capture and playback streams (see pulse_streams.h).
#include "platform/desktop/pulse_streams.h"

#include <pulse/pulseaudio.h>

#include <algorithm>

#include "platform/desktop/pulse_session.h"

namespace qx {

namespace {

// Capture: the server sends audio in pieces of one capture buffer (256 ms at the
// station's rate), so the program wakes four times a second; behind it the server
// keeps its default store of several seconds, which a slow loop thread catches up
// on without a gap.
constexpr double kCaptureFragmentSeconds = 0.256;

// Playback: the server holds this much audio ahead of what is playing, and splits
// it between the device's own read-ahead (about (1.0 - 2 x 0.1) / 2 = 0.4 s) and
// the stream's store, which the server refills from the loop thread each time a
// tenth of a second has played. What a loaded machine can survive is what the
// store holds when the loop thread stops being scheduled: about half of this,
// 0.5 s. That matches what the station itself survives (its other frame, 0.512 s
// at two symbols per second, less one request), so neither side is the weak one:
// with the whole program stopped for 0.4 s every 2.7 s there is no gap on air, at
// 0.5 s both kinds of gap appear. At 0.4 s here the store held about 0.2 s, and a
// soak under load had gaps on a device that read far ahead (a 48000 sink with no
// other stream asking it for a short latency).
// Audio still queued here when the transmission is switched off is dropped, as a
// sound card drops its queued buffers.
constexpr double kPlaybackAheadSeconds = 1.0;
constexpr double kPlaybackRequestSeconds = 0.1;

// The level meter: the server's peak of each 40 ms, 25 numbers a second.
constexpr std::uint32_t kMeterRate = 25;

std::uint32_t bytesFor(double seconds, std::uint32_t rate) {
  return static_cast<std::uint32_t>(seconds * rate) * sizeof(std::int16_t);
}

bool isDefault(const std::string& name) {
  return name.empty() || name == "default";
}

// The stream flags: a named device is held to (never moved to another when it
// goes away: its loss ends the stream); "default" follows the desktop's choice.
pa_stream_flags_t streamFlags(const std::string& name, bool fixRate, pa_stream_flags_t more) {
  unsigned flags = PA_STREAM_ADJUST_LATENCY | more;
  if (fixRate) flags |= PA_STREAM_FIX_RATE;
  if (!isDefault(name)) flags |= PA_STREAM_DONT_MOVE;
  return static_cast<pa_stream_flags_t>(flags);
}

bool settled(pa_stream* s) {
  const pa_stream_state_t st = pa_stream_get_state(s);
  return st == PA_STREAM_READY || !PA_STREAM_IS_GOOD(st);
}

void forget(pa_stream* s) {
  pa_stream_set_state_callback(s, nullptr, nullptr);
  pa_stream_set_read_callback(s, nullptr, nullptr);
  pa_stream_set_write_callback(s, nullptr, nullptr);
  pa_stream_set_underflow_callback(s, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(s))) pa_stream_disconnect(s);
  pa_stream_unref(s);
}

void done(pa_operation* op) {
  if (op != nullptr) pa_operation_unref(op);
}

}  // namespace

struct PulseStreamCallbacks {
  template <class Device>
  static void state(pa_stream* s, void* user) {
    auto& d = *static_cast<Device*>(user);
    if (!PA_STREAM_IS_GOOD(pa_stream_get_state(s))) d.failed_.store(true);
    PulseSession::instance().signal();
  }

  static void meterState(pa_stream*, void*) { PulseSession::instance().signal(); }

  static void readable(pa_stream* s, std::size_t, void* user) {
    auto& d = *static_cast<PulseCaptureDevice*>(user);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      // A hole in the server's record (data null) is kept as silence, so the
      // station's time runs on.
      if (d.recording_)
        d.feed_.feed(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t));
      pa_stream_drop(s);
    }
  }

  static void underflow(pa_stream*, void* user) {
    static_cast<PulsePlaybackDevice*>(user)->underflows_.fetch_add(1);
  }

  static void writable(pa_stream*, std::size_t bytes, void* user) {
    auto& d = *static_cast<PulsePlaybackDevice*>(user);
    if (d.ready_) d.fill(bytes);
  }

  static void metered(pa_stream* s, std::size_t, void* user) {
    auto& m = *static_cast<PulseLevelMeter*>(user);
    for (;;) {
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) return;
      if (data != nullptr) {
        const auto* peaks = static_cast<const float*>(data);
        float largest = 0;
        for (std::size_t i = 0; i < bytes / sizeof(float); ++i)
          largest = std::max(largest, std::min(peaks[i] < 0 ? -peaks[i] : peaks[i], 1.0f));
        float seen = m.peak_.load(std::memory_order_relaxed);
        while (largest > seen && !m.peak_.compare_exchange_weak(seen, largest)) {
        }
      }
      pa_stream_drop(s);
    }
  }
};

// ---- PulseCaptureDevice -----------------------------------------------------------

PulseCaptureDevice::~PulseCaptureDevice() {
  // The station may already be gone: close without handing anything back.
  recorder_.setCallback(nullptr, nullptr);
  recorder_.forget();
  callback_ = nullptr;
  instance_ = nullptr;
  close();
}

int PulseCaptureDevice::open(std::uint32_t rate, WaveCallback callback, void* instance) {
  if (stream_ != nullptr) return 1;
  PulseSession& session = PulseSession::instance();
  if (!session.connect()) return 1;
  PulseLock lock(session);
  if (session.context() == nullptr) return 1;
  const pa_sample_spec format{PA_SAMPLE_S16LE, forcedRate_ != 0 ? forcedRate_ : rate, 1};
  pa_stream* s = pa_stream_new(session.context(), "QuavelX receive", &format, nullptr);
  if (s == nullptr) return 1;
  failed_.store(false);
  recording_ = false;
  pa_stream_set_state_callback(s, PulseStreamCallbacks::state<PulseCaptureDevice>, this);
  pa_stream_set_read_callback(s, PulseStreamCallbacks::readable, this);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = bytesFor(kCaptureFragmentSeconds, format.rate);
  const char* device = isDefault(deviceName_) ? nullptr : deviceName_.c_str();
  if (pa_stream_connect_record(s, device, &attr,
                               streamFlags(deviceName_, forcedRate_ == 0, PA_STREAM_START_CORKED)) <
          0 ||
      !session.waitUntil([s] { return settled(s); }) || pa_stream_get_state(s) != PA_STREAM_READY) {
    forget(s);
    return 1;
  }
  // The stream runs at the device's rate (or the one asked for); the pieces the
  // server sends are one capture buffer long at that rate.
  deviceRate_ = pa_stream_get_sample_spec(s)->rate;
  if (deviceRate_ != format.rate) {
    attr.fragsize = bytesFor(kCaptureFragmentSeconds, deviceRate_);
    done(pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr));
  }
  recorder_.forget();  // buffers of an earlier open that were never handed back
  recorder_.setCallback(callback, instance);
  feed_.configure(deviceRate_, rate);
  stream_ = s;
  callback_ = callback;
  instance_ = instance;
  if (callback_) callback_(instance_, WaveMessage::Open, nullptr);
  return 0;
}

void PulseCaptureDevice::addBuffer(WaveHeader& header) {
  if (stream_ != nullptr) recorder_.add(&header);
}

void PulseCaptureDevice::start() {
  if (stream_ == nullptr) return;
  PulseLock lock(PulseSession::instance());
  if (recording_) return;
  recording_ = true;
  done(pa_stream_cork(stream_, 0, nullptr, nullptr));
}

void PulseCaptureDevice::stop() {
  if (stream_ == nullptr) return;
  PulseLock lock(PulseSession::instance());
  if (recording_) {
    recording_ = false;  // what is still on its way is dropped
    if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
      done(pa_stream_cork(stream_, 1, nullptr, nullptr));
  }
  // The read callback cannot run while the lock is held.
  recorder_.finishCurrent();
}

void PulseCaptureDevice::reset() {
  if (stream_ == nullptr) return;
  stop();
  PulseLock lock(PulseSession::instance());
  recorder_.drain();
}

void PulseCaptureDevice::close() {
  if (stream_ == nullptr) return;
  reset();
  {
    PulseLock lock(PulseSession::instance());
    forget(stream_);
    stream_ = nullptr;
  }
  deviceRate_ = 0;
  if (callback_) callback_(instance_, WaveMessage::Close, nullptr);
  callback_ = nullptr;
  instance_ = nullptr;
  recorder_.setCallback(nullptr, nullptr);
}

// ---- PulsePlaybackDevice ----------------------------------------------------------

PulsePlaybackDevice::~PulsePlaybackDevice() {
  player_.setCallback(nullptr, nullptr);
  callback_ = nullptr;
  instance_ = nullptr;
  close();
}

int PulsePlaybackDevice::open(std::uint32_t rate, WaveCallback callback, void* instance) {
  if (stream_ != nullptr) return 1;
  PulseSession& session = PulseSession::instance();
  if (!session.connect()) return 1;
  PulseLock lock(session);
  if (session.context() == nullptr) return 1;
  const pa_sample_spec format{PA_SAMPLE_S16LE, forcedRate_ != 0 ? forcedRate_ : rate, 1};
  pa_stream* s = pa_stream_new(session.context(), "QuavelX transmit", &format, nullptr);
  if (s == nullptr) return 1;
  failed_.store(false);
  ready_ = false;
  pa_stream_set_state_callback(s, PulseStreamCallbacks::state<PulsePlaybackDevice>, this);
  pa_stream_set_write_callback(s, PulseStreamCallbacks::writable, this);
  pa_stream_set_underflow_callback(s, PulseStreamCallbacks::underflow, this);
  pa_buffer_attr attr{};
  attr.maxlength = attr.prebuf = attr.fragsize = static_cast<std::uint32_t>(-1);
  attr.tlength = bytesFor(kPlaybackAheadSeconds, format.rate);
  attr.minreq = bytesFor(kPlaybackRequestSeconds, format.rate);
  const char* device = isDefault(deviceName_) ? nullptr : deviceName_.c_str();
  if (pa_stream_connect_playback(
          s, device, &attr,
          // Timing reports, for what the server holds at a reset.
          streamFlags(deviceName_, forcedRate_ == 0,
                      static_cast<pa_stream_flags_t>(PA_STREAM_INTERPOLATE_TIMING |
                                                     PA_STREAM_AUTO_TIMING_UPDATE)),
          nullptr, nullptr) < 0 ||
      !session.waitUntil([s] { return settled(s); }) || pa_stream_get_state(s) != PA_STREAM_READY) {
    forget(s);
    return 1;
  }
  deviceRate_ = pa_stream_get_sample_spec(s)->rate;
  if (deviceRate_ != format.rate) {
    attr.tlength = bytesFor(kPlaybackAheadSeconds, deviceRate_);
    attr.minreq = bytesFor(kPlaybackRequestSeconds, deviceRate_);
    done(pa_stream_set_buffer_attr(s, &attr, nullptr, nullptr));
  }
  player_.setCallback(callback, instance);
  feed_.configure(rate, deviceRate_);
  stationRate_ = rate;
  stream_ = s;
  ready_ = true;
  callback_ = callback;
  instance_ = instance;
  if (callback_) callback_(instance_, WaveMessage::Open, nullptr);
  // What the server asked for before the feed was ready: silence now, the
  // station's buffers from the next request on.
  fill(pa_stream_writable_size(s));
  return 0;
}

void PulsePlaybackDevice::fill(std::size_t bytes) {
  while (bytes >= sizeof(std::int16_t)) {
    void* data = nullptr;
    std::size_t n = bytes;
    if (pa_stream_begin_write(stream_, &data, &n) < 0 || data == nullptr) return;
    n = std::min(n, bytes) / sizeof(std::int16_t) * sizeof(std::int16_t);
    if (n == 0) {
      pa_stream_cancel_write(stream_);
      return;
    }
    feed_.render(static_cast<std::int16_t*>(data), n / sizeof(std::int16_t));
    if (pa_stream_write(stream_, data, n, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= n;
  }
}

void PulsePlaybackDevice::write(WaveHeader& header) {
  if (stream_ != nullptr) player_.write(&header);
}

void PulsePlaybackDevice::reset() {
  if (stream_ == nullptr) return;
  PulseLock lock(PulseSession::instance());
  // The write callback cannot run while the lock is held.
  player_.drain();
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)))
    done(pa_stream_flush(stream_, nullptr, nullptr));
}

std::uint32_t PulsePlaybackDevice::heldSamples() {
  if (stream_ == nullptr) return 0;
  PulseLock lock(PulseSession::instance());
  pa_usec_t latency = 0;
  int negative = 0;
  if (!PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
      pa_stream_get_latency(stream_, &latency, &negative) != 0 || negative != 0)
    return 0;  // no timing report yet, or the stream has failed
  constexpr pa_usec_t kMost = 10 * PA_USEC_PER_SEC;  // far above anything the server holds
  return static_cast<std::uint32_t>(std::min(latency, kMost) * stationRate_ / PA_USEC_PER_SEC);
}

void PulsePlaybackDevice::close() {
  if (stream_ == nullptr) return;
  reset();
  {
    PulseLock lock(PulseSession::instance());
    forget(stream_);
    stream_ = nullptr;
    ready_ = false;
  }
  deviceRate_ = 0;
  if (callback_) callback_(instance_, WaveMessage::Close, nullptr);
  callback_ = nullptr;
  instance_ = nullptr;
  player_.setCallback(nullptr, nullptr);
}

// ---- PulseLevelMeter --------------------------------------------------------------

PulseLevelMeter::~PulseLevelMeter() {
  close();
}

bool PulseLevelMeter::open(const std::string& name) {
  close();
  PulseSession& session = PulseSession::instance();
  if (!session.connect()) return false;
  PulseLock lock(session);
  if (session.context() == nullptr) return false;
  const pa_sample_spec format{PA_SAMPLE_FLOAT32NE, kMeterRate, 1};
  pa_stream* s = pa_stream_new(session.context(), "QuavelX level", &format, nullptr);
  if (s == nullptr) return false;
  pa_stream_set_state_callback(s, PulseStreamCallbacks::meterState, this);
  pa_stream_set_read_callback(s, PulseStreamCallbacks::metered, this);
  pa_buffer_attr attr{};
  attr.maxlength = attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
  attr.fragsize = sizeof(float);
  const char* device = isDefault(name) ? nullptr : name.c_str();
  // The server computes the peaks; a meter is never worth moving to another device.
  if (pa_stream_connect_record(
          s, device, &attr,
          static_cast<pa_stream_flags_t>(PA_STREAM_PEAK_DETECT | PA_STREAM_ADJUST_LATENCY |
                                         PA_STREAM_DONT_MOVE)) < 0 ||
      !session.waitUntil([s] { return settled(s); }) || pa_stream_get_state(s) != PA_STREAM_READY) {
    forget(s);
    return false;
  }
  peak_.store(0.0f);
  stream_ = s;
  return true;
}

void PulseLevelMeter::close() {
  if (stream_ == nullptr) return;
  PulseLock lock(PulseSession::instance());
  forget(stream_);
  stream_ = nullptr;
}

}  // namespace qx
