// The sound devices as the station drives them: wave-device calls over buffers
// the station owns. Each completion reaches the station's callback on the device's
// own thread, carrying the buffer's header (and with it the user index).
#pragma once

#include <cstdint>
#include <string>

namespace qx {

struct WaveHeader {
  std::int16_t* data = nullptr;   // owned by the station
  std::uint32_t length = 0;       // in samples
  std::uint32_t user = 0;         // the station's index for this buffer
  std::uint32_t recorded = 0;     // samples the device filled (capture only)
};

enum class WaveMessage { Open, Done, Close };  // Done: a capture buffer filled / playback finished

using WaveCallback = void (*)(void* instance, WaveMessage message, WaveHeader* header);

// 16-bit mono capture from the chosen input. Buffers are filled in the order added.
class CaptureDevice {
 public:
  virtual ~CaptureDevice() = default;
  // The input device the next open uses: "default", or a name from the device list
  // of the platform. A device with a single input ignores the choice.
  virtual void selectDevice(const std::string& name) { (void)name; }
  // Whether the input named is there now ("default" always is).
  virtual bool present(const std::string& name) { return (void)name, true; }
  virtual int open(std::uint32_t rate, WaveCallback callback, void* instance) = 0;  // 0: open
  virtual void prepareHeader(WaveHeader& header) = 0;
  virtual void addBuffer(WaveHeader& header) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void reset() = 0;  // hands every buffer still held back through the callback
  virtual void unprepareHeader(WaveHeader& header) = 0;
  virtual void close() = 0;
  // True once an open, started device has stopped delivering for good (the sound
  // server stopped, the card was unplugged): the station then closes it and opens
  // it again when it can. Polled on the main thread.
  virtual bool lost() { return false; }
};

// 16-bit mono playback on the chosen output. Buffers play back to back in the
// order written; silence plays while none waits.
class PlaybackDevice {
 public:
  virtual ~PlaybackDevice() = default;
  // The output device the next open uses: "default", or a name from the device list
  // of the platform. A device with a single output ignores the choice.
  virtual void selectDevice(const std::string& name) { (void)name; }
  // Whether the output named is there now ("default" always is).
  virtual bool present(const std::string& name) { return (void)name, true; }
  virtual int open(std::uint32_t rate, WaveCallback callback, void* instance) = 0;  // 0: open
  virtual void prepareHeader(WaveHeader& header) = 0;
  virtual void write(WaveHeader& header) = 0;
  virtual void reset() = 0;  // stops playback and hands every buffer back through the callback
  // Station samples of buffers already handed back as done that have not been
  // played yet: a sound server takes buffers well ahead of what it plays, and what
  // it still holds at a reset never goes on the air. A sound card that completes a
  // buffer as it plays it holds none.
  virtual std::uint32_t heldSamples() { return 0; }
  virtual void unprepareHeader(WaveHeader& header) = 0;
  virtual void close() = 0;
  // True once the open device has stopped playing for good (the sound server
  // stopped, the card was unplugged). Polled on the main thread.
  virtual bool lost() { return false; }
};

}  // namespace qx
