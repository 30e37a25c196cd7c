// One PortAudio initialisation for the whole program, with the sound libraries'
// own start-up chatter (ALSA, JACK) kept off standard error; the devices by the
// names the operator chooses them by; and the watch that tells when a running
// stream's device has gone away.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace qx {

// Initialises PortAudio on first use; true when it is usable. Safe to call often.
bool ensurePortAudio();

// The name a device is chosen by: "<host API>: <device name>". Empty for an index
// PortAudio does not know.
std::string soundDeviceName(int index);

// The device to open for `name` ("default", or a name from soundDeviceName), with
// at least one input (or output) channel; -1 when there is none. PortAudio lists
// devices once, when it starts, so a device plugged in later is missing from its
// list: when `name` is not found, the machine's sound cards have changed since the
// list was read, and no stream of the program is open, PortAudio is started afresh
// and the list read again.
int findSoundDevice(const std::string& name, bool input);

// Every stream the program opens is counted, so that the list is never read
// afresh under an open stream.
void noteStreamOpened();
void noteStreamClosed();

// A stamp of the machine's sound cards: it moves whenever a card is plugged in or
// out (their device folder changes). Cheap: one stat.
std::int64_t soundCardsStamp();

// Whether a running stream still has its device, decided from what PortAudio and
// the machine report rather than from how long the audio thread was quiet: a
// loaded machine can leave that thread unscheduled for a second or more while the
// device is fine, and a false loss takes a station off the air.
//   - PortAudio ended the stream by itself (its host API gave up on the device: a
//     card unplugged, a sound server gone from behind ALSA): lost at once.
//   - The callbacks have stopped for kGoneSilence and the machine's sound cards
//     changed since the stream started: a card unplugged whose driver hangs rather
//     than fails. Lost, so a real loss is told within about a second.
//   - The callbacks have stopped for kHungSilence: a device that hangs without
//     going away. Far longer than any load holds a thread off.
class StreamWatch {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::milliseconds kGoneSilence{1000};
  static constexpr std::chrono::milliseconds kHungSilence{10000};

  // Main thread: the stream was (re)started at `now` with the cards as `cards`.
  void started(Clock::time_point now, std::int64_t cards);
  void beat() { beats_.fetch_add(1, std::memory_order_relaxed); }  // audio thread
  void finished() { finished_.store(true); }                       // PortAudio's finished callback
  // Main thread, while running. `readCards` returns the cards' stamp now; it is
  // asked only once the stream has been silent for kGoneSilence.
  template <class ReadCards>
  bool lost(Clock::time_point now, ReadCards readCards);

 private:
  std::atomic<std::uint32_t> beats_{0};
  std::atomic<bool> finished_{false};
  std::uint32_t seenBeats_ = 0;
  Clock::time_point seenAt_{};
  std::int64_t cards_ = 0;
};

template <class ReadCards>
bool StreamWatch::lost(Clock::time_point now, ReadCards readCards) {
  if (finished_.load()) return true;
  const std::uint32_t beats = beats_.load(std::memory_order_relaxed);
  if (beats != seenBeats_) {
    seenBeats_ = beats;
    seenAt_ = now;
    return false;
  }
  const Clock::duration silent = now - seenAt_;
  if (silent > kHungSilence) return true;
  return silent > kGoneSilence && readCards() != cards_;
}

}  // namespace qx
