// The desktop output device over a PortAudio callback stream (see
// portaudio_playback.h). The stream runs from open to reset/close and asks for
// audio on its own thread; BufferPlayer answers from the written buffers or with
// silence.
#include "platform/desktop/portaudio_playback.h"

#include <portaudio.h>

#include <algorithm>
#include <cstring>

#include "platform/desktop/portaudio_session.h"

namespace qx {

// ---- BufferPlayer ------------------------------------------------------------

bool BufferPlayer::write(WaveHeader* header) {
  const std::size_t tail = tail_.load(std::memory_order_relaxed);
  const std::size_t head = head_.load(std::memory_order_acquire);
  if (tail - head >= kCapacity) return false;
  items_[tail % kCapacity] = header;
  // Release: the buffer's samples, written before this call, are visible to the
  // audio thread once it sees the new tail.
  tail_.store(tail + 1, std::memory_order_release);
  return true;
}

void BufferPlayer::render(std::int16_t* out, std::size_t frames) {
  while (frames > 0) {
    if (current_ == nullptr) {
      const std::size_t head = head_.load(std::memory_order_relaxed);
      if (head == tail_.load(std::memory_order_acquire)) {
        std::fill(out, out + frames, std::int16_t{0});  // nothing waits: silence
        return;
      }
      current_ = items_[head % kCapacity];
      offset_ = 0;
      head_.store(head + 1, std::memory_order_release);
    }
    const std::size_t n = std::min<std::size_t>(frames, current_->length - offset_);
    if (n > 0) std::memcpy(out, current_->data + offset_, n * sizeof(std::int16_t));
    out += n;
    frames -= n;
    offset_ += n;
    if (offset_ >= current_->length) {
      WaveHeader* finished = current_;
      current_ = nullptr;
      complete(finished);
    }
  }
}

void BufferPlayer::drain() {
  if (current_ != nullptr) {
    WaveHeader* h = current_;
    current_ = nullptr;
    complete(h);
  }
  std::size_t head = head_.load(std::memory_order_relaxed);
  const std::size_t tail = tail_.load(std::memory_order_acquire);
  while (head != tail) {
    WaveHeader* h = items_[head % kCapacity];
    ++head;
    head_.store(head, std::memory_order_release);
    complete(h);
  }
}

std::size_t BufferPlayer::queued() const {
  return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
}

void BufferPlayer::complete(WaveHeader* header) {
  if (callback_) callback_(instance_, WaveMessage::Done, header);
}

// ---- PortAudioPlaybackDevice ----------------------------------------------------

namespace {

int playbackCallback(const void*, void* output, unsigned long frames,
                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
  static_cast<BufferPlayer*>(user)->render(static_cast<std::int16_t*>(output), frames);
  return paContinue;
}

}  // namespace

PortAudioPlaybackDevice::~PortAudioPlaybackDevice() {
  // The station may already be gone: stop the audio thread, then close without
  // handing anything back.
  if (stream_ != nullptr && running_) {
    Pa_AbortStream(static_cast<PaStream*>(stream_));
    running_ = false;
  }
  callback_ = nullptr;
  instance_ = nullptr;
  player_.setCallback(nullptr, nullptr);
  close();
}

int PortAudioPlaybackDevice::open(std::uint32_t rate, WaveCallback callback, void* instance) {
  if (stream_ != nullptr) return 1;  // already open
  if (!ensurePortAudio()) return 1;
  const PaDeviceIndex device = Pa_GetDefaultOutputDevice();
  if (device == paNoDevice) return 1;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
  if (info == nullptr) return 1;

  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 1;
  params.sampleFormat = paInt16;
  // At least a quarter second of latency: a busy desktop or sound server otherwise
  // underruns and cuts gaps into the pulses on air. The station keeps a whole frame
  // (half a second or more) queued ahead, so the latency costs nothing in continuity.
  params.suggestedLatency = std::max(info->defaultHighOutputLatency, 0.256);
  params.hostApiSpecificStreamInfo = nullptr;

  player_.setCallback(callback, instance);
  PaStream* stream = nullptr;
  if (Pa_OpenStream(&stream, nullptr, &params, static_cast<double>(rate),
                    paFramesPerBufferUnspecified, paNoFlag, playbackCallback,
                    &player_) != paNoError)
    return 1;
  if (Pa_StartStream(stream) != paNoError) {
    Pa_CloseStream(stream);
    return 1;
  }
  stream_ = stream;
  running_ = true;
  callback_ = callback;
  instance_ = instance;
  if (callback_) callback_(instance_, WaveMessage::Open, nullptr);
  return 0;
}

void PortAudioPlaybackDevice::write(WaveHeader& header) {
  if (stream_ == nullptr) return;
  player_.write(&header);
  // After a reset the stream is stopped; a new buffer starts it again.
  if (!running_ && Pa_StartStream(static_cast<PaStream*>(stream_)) == paNoError) running_ = true;
}

void PortAudioPlaybackDevice::reset() {
  if (stream_ == nullptr) return;
  if (running_) {
    // Abort returns once the audio thread has left the callback for good, so the
    // buffers can be handed back from here without racing it.
    Pa_AbortStream(static_cast<PaStream*>(stream_));
    running_ = false;
  }
  player_.drain();
}

void PortAudioPlaybackDevice::close() {
  if (stream_ == nullptr) return;
  reset();
  Pa_CloseStream(static_cast<PaStream*>(stream_));
  stream_ = nullptr;
  if (callback_) callback_(instance_, WaveMessage::Close, nullptr);
  callback_ = nullptr;
  instance_ = nullptr;
  player_.setCallback(nullptr, nullptr);
}

}  // namespace qx
