// An in-memory sound card. Nothing happens on its own: whoever drives it (a test,
// or the station runner's clock) delivers captured blocks and plays queued output
// buffers one at a time, and each completion reaches the station's callback at
// once, on the driver's thread, just as a device thread would deliver it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "platform/audio.h"

namespace qx {

// Buffers queued on a device, oldest first; fixed capacity, no allocation.
class HeaderQueue {
 public:
  bool empty() const { return count_ == 0; }
  std::size_t size() const { return count_; }
  void push(WaveHeader* h);  // ignored when full
  WaveHeader* pop();         // nullptr when empty
  bool contains(const WaveHeader* h) const;

 private:
  std::array<WaveHeader*, 16> items_{};
  std::size_t head_ = 0, count_ = 0;
};

// What both virtual devices share: opening (or failing to), the station's
// callback, and the buffers held in the order handed over.
template <class Interface>
class VirtualWaveDevice : public Interface {
 public:
  void selectDevice(const std::string& name) override { selected_ = name; }
  bool present(const std::string& name) override { return absent.count(name) == 0; }
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override {
    ++openCalls;
    if (failOpen || absent.count(selected_) != 0) return 1;
    callback_ = callback;
    instance_ = instance;
    openedRate = rate;
    isOpen_ = true;
    lost_ = false;
    notify(WaveMessage::Open, nullptr);
    return 0;
  }
  void prepareHeader(WaveHeader&) override { ++prepareCalls; }
  void unprepareHeader(WaveHeader&) override {}

  bool isOpen() const { return isOpen_; }
  std::size_t queued() const { return queue_.size(); }

  // The card goes away (the sound server stops, the card is unplugged): an open
  // device stops delivering and reports itself lost until it is closed, and opens
  // fail until comeBack().
  void vanish() {
    failOpen = true;
    lost_ = isOpen_;
  }
  void comeBack() { failOpen = false; }
  bool lost() override { return isOpen_ && lost_; }

  bool failOpen = false;  // the next opens fail, as with no sound card
  // Device names that are not there (unplugged): opening one of them fails.
  std::set<std::string> absent;
  std::uint32_t openedRate = 0;
  int openCalls = 0;
  int prepareCalls = 0;

 protected:
  void notify(WaveMessage message, WaveHeader* header) {
    if (callback_) callback_(instance_, message, header);
  }

  HeaderQueue queue_;
  bool isOpen_ = false;
  bool lost_ = false;  // gone while open: delivers nothing until closed

 private:
  WaveCallback callback_ = nullptr;
  void* instance_ = nullptr;
  std::string selected_ = "default";
};

class VirtualCaptureDevice : public VirtualWaveDevice<CaptureDevice> {
 public:
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override;
  void addBuffer(WaveHeader& header) override;
  void start() override { running_ = isOpen_; }
  void stop() override { running_ = false; }
  void reset() override;
  void close() override;

  // Fills the oldest queued buffer with `header.length` samples from `samples` and
  // completes it. False (and nothing happens) when not started or no buffer waits.
  bool deliver(const std::int16_t* samples);

  bool running() const { return running_; }

 private:
  bool running_ = false;
};

class VirtualPlaybackDevice : public VirtualWaveDevice<PlaybackDevice> {
 public:
  void write(WaveHeader& header) override;
  void reset() override;
  void close() override;

  // Plays the oldest written buffer: appends its samples to `sink` (when given) and
  // completes it. False when no buffer waits (the device then plays silence).
  bool playNext(std::vector<std::int16_t>* sink);
  std::uint32_t heldSamples() override { return held; }

  std::vector<std::uint32_t> writtenUsers;  // user index of every buffer written, in order
  // Samples of the buffers played so far that are, as a sound server would hold
  // them, not yet on the air.
  std::uint32_t held = 0;
};

}  // namespace qx
