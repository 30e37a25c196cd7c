// The desktop input device over a PortAudio callback stream (see
// portaudio_capture.h). The stream runs from start to stop/reset/close and
// delivers 2048-frame blocks on its own thread; BufferRecorder puts them into the
// station's buffers.
//
// A device that goes away while recording (the sound server stops, a USB card is
// unplugged) ends the stream's audio thread, or leaves it waiting for good: no more
// buffers complete, and lost() tells the station so. Stop, reset and close then act
// on a stream whose thread has already left; none of them waits on the vanished
// device.
#include "platform/desktop/portaudio_capture.h"

#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "convert/rate_converter.h"
#include "platform/desktop/portaudio_session.h"

namespace qx {

// ---- BufferRecorder ------------------------------------------------------------

void BufferRecorder::setCallback(WaveCallback callback, void* instance) {
  std::lock_guard<std::mutex> guard(lock_);
  callback_ = callback;
  instance_ = instance;
}

bool BufferRecorder::add(WaveHeader* header) {
  std::lock_guard<std::mutex> guard(lock_);
  if (header == current_ || count_ == kCapacity) return false;
  for (std::size_t i = 0; i < count_; ++i)
    if (items_[(head_ + i) % kCapacity] == header) return false;
  items_[(head_ + count_) % kCapacity] = header;
  ++count_;
  return true;
}

void BufferRecorder::record(const std::int16_t* in, std::size_t frames) {
  while (frames > 0) {
    WaveHeader* finished = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (current_ == nullptr) {
        if (count_ == 0) return;  // no buffer to record into: the rest is lost
        current_ = items_[head_];
        head_ = (head_ + 1) % kCapacity;
        --count_;
        offset_ = 0;
      }
      const std::size_t n = std::min<std::size_t>(frames, current_->length - offset_);
      std::int16_t* to = current_->data + offset_;
      if (in != nullptr) {
        std::copy(in, in + n, to);
        in += n;
      } else {
        std::fill(to, to + n, std::int16_t{0});
      }
      frames -= n;
      offset_ += n;
      if (offset_ >= current_->length) {
        current_->recorded = static_cast<std::uint32_t>(offset_);
        finished = current_;
        current_ = nullptr;
      }
    }
    if (finished != nullptr) complete(finished);
  }
}

void BufferRecorder::finishCurrent() {
  WaveHeader* finished = nullptr;
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (current_ != nullptr) {
      current_->recorded = static_cast<std::uint32_t>(offset_);
      finished = current_;
      current_ = nullptr;
    }
  }
  if (finished != nullptr) complete(finished);
}

void BufferRecorder::drain() {
  finishCurrent();
  for (;;) {
    WaveHeader* h = nullptr;
    {
      std::lock_guard<std::mutex> guard(lock_);
      if (count_ == 0) return;
      h = items_[head_];
      head_ = (head_ + 1) % kCapacity;
      --count_;
    }
    h->recorded = 0;
    complete(h);
  }
}

void BufferRecorder::forget() {
  std::lock_guard<std::mutex> guard(lock_);
  head_ = count_ = 0;
  current_ = nullptr;
  offset_ = 0;
}

std::size_t BufferRecorder::held() const {
  std::lock_guard<std::mutex> guard(lock_);
  return count_ + (current_ != nullptr ? 1 : 0);
}

void BufferRecorder::complete(WaveHeader* header) {
  WaveCallback callback;
  void* instance;
  {
    std::lock_guard<std::mutex> guard(lock_);
    callback = callback_;
    instance = instance_;
  }
  if (callback) callback(instance, WaveMessage::Done, header);
}

// ---- CaptureFeed ----------------------------------------------------------------

namespace {

// Card samples converted per step: one PortAudio callback's worth or less.
constexpr std::size_t kConvertBlock = 4096;

float blockPeak(const std::int16_t* in, std::size_t frames) {
  int largest = 0;
  for (std::size_t i = 0; i < frames; ++i) largest = std::max(largest, std::abs(int{in[i]}));
  return static_cast<float>(largest) / 32768.0f;
}

}  // namespace

CaptureFeed::CaptureFeed(BufferRecorder& recorder) : recorder_(recorder) {}

CaptureFeed::~CaptureFeed() = default;

void CaptureFeed::configure(std::uint32_t deviceRate, std::uint32_t stationRate) {
  peak_.store(0.0f);
  if (deviceRate == stationRate) {
    converter_.reset();
    return;
  }
  converter_ = std::make_unique<RateConverter>(deviceRate, stationRate, kConvertBlock);
  in_.assign(kConvertBlock, 0.0f);
  out_.assign(converter_->outputCapacity(), 0.0f);
  pcm_.assign(converter_->outputCapacity(), 0);
}

void CaptureFeed::feed(const std::int16_t* in, std::size_t frames) {
  if (in != nullptr) {
    const float p = blockPeak(in, frames);
    float seen = peak_.load(std::memory_order_relaxed);
    while (p > seen && !peak_.compare_exchange_weak(seen, p)) {
    }
  }
  if (!converter_) {
    recorder_.record(in, frames);
    return;
  }
  while (frames > 0) {
    const std::size_t n = std::min(frames, kConvertBlock);
    for (std::size_t i = 0; i < n; ++i)
      in_[i] = in != nullptr ? static_cast<float>(in[i]) * (1.0f / 32768.0f) : 0.0f;
    const std::size_t made = converter_->process(in_.data(), n, out_.data(), out_.size());
    for (std::size_t i = 0; i < made; ++i) {
      const long v = std::lrint(out_[i] * 32768.0f);
      pcm_[i] = static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L));
    }
    recorder_.record(pcm_.data(), made);
    if (in != nullptr) in += n;
    frames -= n;
  }
}

// ---- PortAudioCaptureDevice ---------------------------------------------------

namespace {

// One capture buffer (256 ms at 8000) per callback: PortAudio regroups whatever the
// host delivers into blocks of this length, scaled to the card's rate. The program's
// sound threads then wake about ten times a second: some 0.1 % of a core through a
// sound server, against 0.7 % at 32 ms callbacks.
constexpr unsigned long kFramesPerCallback = 2048;

int captureCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* user) {
  auto* path = static_cast<PortAudioCaptureDevice::AudioPath*>(user);
  path->watch->beat();
  path->feed->feed(static_cast<const std::int16_t*>(input), frames);
  return paContinue;
}

void captureFinished(void* user) {
  static_cast<PortAudioCaptureDevice::AudioPath*>(user)->watch->finished();
}

}  // namespace

PortAudioCaptureDevice::~PortAudioCaptureDevice() {
  // The station may already be gone: stop the audio thread and close without
  // handing anything back.
  if (stream_ != nullptr && running_) {
    Pa_AbortStream(static_cast<PaStream*>(stream_));
    running_ = false;
  }
  recorder_.setCallback(nullptr, nullptr);
  recorder_.forget();
  callback_ = nullptr;
  instance_ = nullptr;
  close();
}

int PortAudioCaptureDevice::open(std::uint32_t rate, WaveCallback callback, void* instance) {
  if (stream_ != nullptr) return 1;  // already open
  const PaDeviceIndex device = findSoundDevice(deviceName_, true);
  if (device == paNoDevice) return 1;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);

  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 1;
  params.sampleFormat = paInt16;
  params.hostApiSpecificStreamInfo = nullptr;

  // The station's rate when the card records at it, else the card's own rate.
  std::uint32_t rates[2] = {rate, static_cast<std::uint32_t>(std::lround(info->defaultSampleRate))};
  if (forcedRate_ != 0) rates[0] = rates[1] = forcedRate_;

  recorder_.forget();  // buffers of an earlier open that were never handed back
  recorder_.setCallback(callback, instance);
  PaStream* stream = nullptr;
  for (const std::uint32_t cardRate : rates) {
    if (cardRate == 0) continue;
    // At least one capture buffer (256 ms) of latency: the receiver works a buffer
    // at a time anyway, and the sound system then holds enough to ride out the
    // moments when a busy machine is slow to run the audio thread (the defaults,
    // some 35 ms through a sound server, drop audio then).
    params.suggestedLatency =
        std::max(info->defaultHighInputLatency, static_cast<double>(kFramesPerCallback) / rate);
    const unsigned long frames = kFramesPerCallback * cardRate / rate;
    if (Pa_OpenStream(&stream, &params, nullptr, static_cast<double>(cardRate), frames, paClipOff,
                      captureCallback, &path_) == paNoError) {
      feed_.configure(cardRate, rate);
      deviceRate_ = cardRate;
      break;
    }
    stream = nullptr;
  }
  if (stream == nullptr) {
    recorder_.setCallback(nullptr, nullptr);
    return 1;
  }
  Pa_SetStreamFinishedCallback(stream, captureFinished);
  noteStreamOpened();
  stream_ = stream;
  running_ = false;
  callback_ = callback;
  instance_ = instance;
  if (callback_) callback_(instance_, WaveMessage::Open, nullptr);
  return 0;
}

void PortAudioCaptureDevice::addBuffer(WaveHeader& header) {
  if (stream_ == nullptr) return;
  recorder_.add(&header);
}

void PortAudioCaptureDevice::start() {
  if (stream_ == nullptr || running_) return;
  watch_.started(StreamWatch::Clock::now(), soundCardsStamp());
  // A device that has gone away refuses to start; lost() then tells the station.
  running_ = Pa_StartStream(static_cast<PaStream*>(stream_)) == paNoError;
  startFailed_ = !running_;
}

bool PortAudioCaptureDevice::lost() {
  if (stream_ == nullptr) return false;
  if (startFailed_) return true;
  return running_ && watch_.lost(StreamWatch::Clock::now(), soundCardsStamp);
}

void PortAudioCaptureDevice::stop() {
  if (stream_ == nullptr) return;
  if (running_) {
    // Abort returns once the audio thread has left the callback for good (also when
    // the thread already ended because the device went away), so the buffers can
    // be handed back from here without racing it.
    Pa_AbortStream(static_cast<PaStream*>(stream_));
    running_ = false;
  }
  startFailed_ = false;
  recorder_.finishCurrent();
}

void PortAudioCaptureDevice::reset() {
  if (stream_ == nullptr) return;
  stop();
  recorder_.drain();
}

void PortAudioCaptureDevice::close() {
  if (stream_ == nullptr) return;
  reset();
  Pa_CloseStream(static_cast<PaStream*>(stream_));
  noteStreamClosed();
  stream_ = nullptr;
  deviceRate_ = 0;
  if (callback_) callback_(instance_, WaveMessage::Close, nullptr);
  callback_ = nullptr;
  instance_ = nullptr;
  recorder_.setCallback(nullptr, nullptr);
}

}  // namespace qx
