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

// Whether a running stream still delivers. Its audio thread beats at each callback;
// PortAudio reports when the stream finishes on its own (the device went away and
// the host API gave up). The main thread asks stalled(): true once the stream has
// finished by itself or has not called back for `limit`, which covers a device that
// hangs instead of failing.
class StreamWatch {
 public:
  using Clock = std::chrono::steady_clock;

  void started();  // main thread: the stream was (re)started
  void beat() { beats_.fetch_add(1, std::memory_order_relaxed); }  // audio thread
  void finished() { finished_.store(true); }                       // PortAudio's finished callback
  bool stalled(std::chrono::milliseconds limit);                   // main thread, while running

 private:
  std::atomic<std::uint32_t> beats_{0};
  std::atomic<bool> finished_{false};
  std::uint32_t seenBeats_ = 0;
  Clock::time_point seenAt_{};
};

}  // namespace qx
