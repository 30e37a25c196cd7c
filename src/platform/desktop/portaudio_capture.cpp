// The desktop input device over a PortAudio callback stream (see
// portaudio_capture.h). The stream runs from start to stop/reset/close and
// delivers 2048-frame blocks on its own thread; BufferRecorder puts them into the
// station's buffers.
//
// A device that goes away while recording (the sound server stops, a USB card is
// unplugged) ends the stream's audio thread: no more buffers complete, and the
// station finds nothing to transfer. Stop, reset and close then act on a stream
// whose thread has already left; none of them waits on the vanished device.
#include "platform/desktop/portaudio_capture.h"

#include <portaudio.h>

#include <algorithm>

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

// ---- PortAudioCaptureDevice ---------------------------------------------------

namespace {

// One capture buffer per callback: PortAudio regroups whatever the host delivers.
constexpr unsigned long kFramesPerCallback = 2048;

int captureCallback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                    PaStreamCallbackFlags, void* user) {
  static_cast<BufferRecorder*>(user)->record(static_cast<const std::int16_t*>(input), frames);
  return paContinue;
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
  if (!ensurePortAudio()) return 1;
  const PaDeviceIndex device = Pa_GetDefaultInputDevice();
  if (device == paNoDevice) return 1;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info == nullptr || info->maxInputChannels < 1) return 1;

  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 1;
  params.sampleFormat = paInt16;
  // At least one capture buffer (256 ms) of latency: the receiver works a buffer at
  // a time anyway, and the sound system then holds enough to ride out the moments
  // when a busy machine is slow to run the audio thread (the defaults, some 35 ms
  // through a sound server, drop audio then).
  params.suggestedLatency =
      std::max(info->defaultHighInputLatency, static_cast<double>(kFramesPerCallback) / rate);
  params.hostApiSpecificStreamInfo = nullptr;

  recorder_.forget();  // buffers of an earlier open that were never handed back
  recorder_.setCallback(callback, instance);
  PaStream* stream = nullptr;
  if (Pa_OpenStream(&stream, &params, nullptr, static_cast<double>(rate), kFramesPerCallback,
                    paClipOff, captureCallback, &recorder_) != paNoError) {
    recorder_.setCallback(nullptr, nullptr);
    return 1;
  }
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
  // A device that has gone away refuses to start; the station then simply hears
  // nothing until capture is next opened.
  running_ = Pa_StartStream(static_cast<PaStream*>(stream_)) == paNoError;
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
  stream_ = nullptr;
  if (callback_) callback_(instance_, WaveMessage::Close, nullptr);
  callback_ = nullptr;
  instance_ = nullptr;
  recorder_.setCallback(nullptr, nullptr);
}

}  // namespace qx
