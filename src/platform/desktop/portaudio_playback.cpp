// The desktop output device over a PortAudio callback stream (see
// portaudio_playback.h). The stream runs from open to reset/close and asks for
// audio on its own thread; BufferPlayer answers from the written buffers or with
// silence.
#include "platform/desktop/portaudio_playback.h"

#include <portaudio.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "convert/rate_converter.h"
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
        if (played_) starved_.fetch_add(1, std::memory_order_relaxed);
        played_ = false;  // one gap counts once
        return;
      }
      played_ = true;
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
  played_ = false;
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

// ---- PlaybackFeed ---------------------------------------------------------------

namespace {

// Station samples converted per step (32 ms at 8000).
constexpr std::size_t kConvertBlock = 256;

// Steps that may come out empty in one callback: the converter's delay at the start
// of a stream takes a few; beyond this the card gets silence rather than a callback
// that never returns.
constexpr int kMaxEmptySteps = 64;

}  // namespace

PlaybackFeed::PlaybackFeed(BufferPlayer& player) : player_(player) {}

PlaybackFeed::~PlaybackFeed() = default;

void PlaybackFeed::configure(std::uint32_t stationRate, std::uint32_t deviceRate) {
  pendingAt_ = pendingCount_ = 0;
  if (deviceRate == stationRate) {
    converter_.reset();
    return;
  }
  converter_ = std::make_unique<RateConverter>(stationRate, deviceRate, kConvertBlock);
  pcm_.assign(kConvertBlock, 0);
  in_.assign(kConvertBlock, 0.0f);
  pending_.assign(converter_->outputCapacity(), 0.0f);
}

void PlaybackFeed::render(std::int16_t* out, std::size_t frames) {
  if (!converter_) {
    player_.render(out, frames);
    return;
  }
  int emptySteps = 0;
  while (frames > 0) {
    if (pendingCount_ == 0) {
      if (emptySteps == kMaxEmptySteps) {
        std::fill(out, out + frames, std::int16_t{0});
        return;
      }
      player_.render(pcm_.data(), kConvertBlock);
      for (std::size_t i = 0; i < kConvertBlock; ++i)
        in_[i] = static_cast<float>(pcm_[i]) * (1.0f / 32768.0f);
      pendingAt_ = 0;
      pendingCount_ =
          converter_->process(in_.data(), kConvertBlock, pending_.data(), pending_.size());
      if (pendingCount_ == 0) ++emptySteps;
      continue;
    }
    const std::size_t n = std::min(frames, pendingCount_);
    for (std::size_t i = 0; i < n; ++i) {
      const long v = std::lrint(pending_[pendingAt_ + i] * 32768.0f);
      out[i] = static_cast<std::int16_t>(std::clamp(v, -32768L, 32767L));
    }
    out += n;
    frames -= n;
    pendingAt_ += n;
    pendingCount_ -= n;
  }
}

// ---- PortAudioPlaybackDevice ----------------------------------------------------

namespace {

// 128 ms at 8000 per callback, scaled to the card's rate. Through a sound server
// this wakes the program's sound threads about a third as often as leaving the
// length to PortAudio did (some 0.2 % of a core instead of 0.45 % while
// transmitting), at the same quarter second of latency; longer callbacks would
// save a little more but double the latency.
constexpr unsigned long kFramesPerCallback = 1024;

int playbackCallback(const void*, void* output, unsigned long frames,
                     const PaStreamCallbackTimeInfo*, PaStreamCallbackFlags, void* user) {
  auto* path = static_cast<PortAudioPlaybackDevice::AudioPath*>(user);
  path->watch->beat();
  path->feed->render(static_cast<std::int16_t*>(output), frames);
  return paContinue;
}

void playbackFinished(void* user) {
  static_cast<PortAudioPlaybackDevice::AudioPath*>(user)->watch->finished();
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
  const PaDeviceIndex device = findSoundDevice(deviceName_, false);
  if (device == paNoDevice) return 1;
  const PaDeviceInfo* info = Pa_GetDeviceInfo(device);

  PaStreamParameters params{};
  params.device = device;
  params.channelCount = 1;
  params.sampleFormat = paInt16;
  // At least a quarter second of latency: a busy desktop or sound server otherwise
  // underruns and cuts gaps into the pulses on air. The station keeps a whole frame
  // (half a second or more) queued ahead, so the latency costs nothing in continuity.
  params.suggestedLatency = std::max(info->defaultHighOutputLatency, 0.256);
  params.hostApiSpecificStreamInfo = nullptr;

  // The station's rate when the card plays it, else the card's own rate.
  std::uint32_t rates[2] = {rate, static_cast<std::uint32_t>(std::lround(info->defaultSampleRate))};
  if (forcedRate_ != 0) rates[0] = rates[1] = forcedRate_;

  player_.setCallback(callback, instance);
  PaStream* stream = nullptr;
  for (const std::uint32_t cardRate : rates) {
    if (cardRate == 0) continue;
    feed_.configure(rate, cardRate);
    const unsigned long frames = kFramesPerCallback * cardRate / rate;
    if (Pa_OpenStream(&stream, nullptr, &params, static_cast<double>(cardRate), frames, paNoFlag,
                      playbackCallback, &path_) == paNoError) {
      Pa_SetStreamFinishedCallback(stream, playbackFinished);
      watch_.started(StreamWatch::Clock::now(), soundCardsStamp());
      if (Pa_StartStream(stream) == paNoError) {
        deviceRate_ = cardRate;
        break;
      }
      Pa_CloseStream(stream);
    }
    stream = nullptr;
  }
  if (stream == nullptr) return 1;
  noteStreamOpened();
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
  if (!running_) {
    watch_.started(StreamWatch::Clock::now(), soundCardsStamp());
    running_ = Pa_StartStream(static_cast<PaStream*>(stream_)) == paNoError;
  }
}

bool PortAudioPlaybackDevice::lost() {
  return stream_ != nullptr && running_ && watch_.lost(StreamWatch::Clock::now(), soundCardsStamp);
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
  noteStreamClosed();
  stream_ = nullptr;
  deviceRate_ = 0;
  if (callback_) callback_(instance_, WaveMessage::Close, nullptr);
  callback_ = nullptr;
  instance_ = nullptr;
  player_.setCallback(nullptr, nullptr);
}

}  // namespace qx
