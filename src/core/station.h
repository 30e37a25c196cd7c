// The station: every piece of modem, receiver and transmitter state, created once
// (all zero) and living for the whole run, plus the form it talks to. Each record
// belongs to one piece of the system; the functions that work on it take the
// station and live beside that piece (alphabet.h, modem.h, fft.h, ...).
// The arrays are sized for the longer frame (8192 samples) so that nothing is
// allocated per hop or per refill.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/frame_sizes.h"
#include "core/waiting_dialogs.h"
#include "platform/audio.h"
#include "platform/canvas.h"
#include "platform/form.h"
#include "platform/serial.h"
#include "rx/deep/deep_receiver.h"
#include "rx/front_end.h"
#include "rx/receiver.h"

namespace qx {

constexpr std::uint32_t kCaptureBuffers = 8;     // buffers circulating between station and device
constexpr std::uint32_t kRingSlots = 8;          // blocks held for the receive hop
constexpr std::uint32_t kTransmitRows = 55;
constexpr std::uint32_t kTestRows = 45;
constexpr std::uint32_t kCwAudioLength = 128000; // 16 s of identification at 8000 samples/s

// The one record of modem state shared by both directions. Its first two parts
// are the main receiver's: the front end it shares per hop (FrontEnd) and the
// receiver itself (Receiver: tuning, time history, timing, detection, frequency
// correction, squelch), so that the station's receiver is one Receiver like any
// other and every field keeps its name.
struct ModemState : FrontEnd, Receiver {
  // Speed profile
  std::uint32_t frameLength = 0;  // N: samples per transmitted symbol, 8192 or 4096
  std::uint32_t hopLength = 0;    // N/2: decimated samples per receive hop
  std::uint32_t blocksPerHop = 0; // capture blocks per hop: 4 or 2
  std::int32_t speedCode = 0;     // 1 or 2 symbols per second
  float syncScopeGain = 0;
  float toneSpectrumGain = 0;
  std::int32_t sampleRate = 0;     // 8000
  std::int32_t indexDivisor = 0;   // 2000

  // Tuning of the transmitter and the waterfall markers (the receiver's own
  // tuning is its Receiver part)
  std::uint32_t markerLowX = 0, markerHighX = 0, markerCentreX = 0;
  float tuneStep = 0;  // radians per sample of the tuning carrier

  // Tables built at reset
  std::array<Colour, 256> greyPalette{};
  Rect waterfallScrollSource{}, waterfallScrollDest{};
  std::array<float, 100> CwRamp{};
  std::array<float, kMaxFrame> PulseWindow{};
  std::array<float, kMaxFrame / 2> SymbolWindow{};
  std::array<float, kMaxFrame> FrameWindow{};

  // Life cycle flags
  bool firstRun = false;
  bool captureRunning = false;
  std::atomic<bool> transmitting{false};  // read by the playback completion thread

  // Receive hop
  std::atomic<bool> captureStarted{false};  // set by the capture completion thread
  std::uint32_t blocksWritten = 0;
  std::uint32_t blocksConsumed = 0;
  bool testMode = false;
  std::int32_t testPosition = 0;  // 0..114
  // The main receiver's working space (ReceiverScratch): its band-limited signal
  // is worked out in place in frameSpectrum.
  std::array<float, kMaxFrame / 2> normalisedHalf{};
  std::array<float, 2 * kSymbolFftSize> symbolSpectrum{};  // interleaved complex

  // The deep receiver, which takes the classic receiver's place in detection
  // when the operator chooses it (the classic one still feeds the waterfall and
  // the timing scope's profile). deepCentre: the centre it follows; a centre
  // changed by anything else (a click, a reset) retunes it.
  bool deepOn = false;
  deep::DeepReceiver deep;
  std::uint32_t deepCentre = 0;

  // Waterfall
  float waterfallGain = 0;

  // Transmit scheduler
  int nextBuffer = 0;
  std::array<std::atomic<bool>, 2> bufferDone{};  // set by the playback completion thread
  int idleToggle = 0;
  bool tuneOn = false;
  // Carrier samples since Tune was switched on. Whole numbers, so the first 2^24
  // samples are exactly those a single-precision count gives, and 64 bits keep
  // the count exact (and the carrier a tone) for longer than any station runs.
  std::uint64_t tuneSampleCount = 0;
  bool cwSending = false;
  std::uint32_t cwFrameIndex = 0;
  std::uint32_t cwSendBlocks = 0;
};

// Rendered pulses: transmit row r is the symbol of code r + 1 at the current centre;
// test row r the same pair at 900 Hz. Only the first N samples of a row are used.
struct SymbolBank {
  std::int16_t transmitRows[kTransmitRows][kMaxFrame] = {};
  bool rowGenerated[kTransmitRows] = {};
  std::int16_t testRows[kTestRows][kMaxFrame] = {};
};

// The Morse identification for the current centre. A retune notes the frequency
// and the callsign in force, and the audio is rendered from them when first needed.
struct CwAudio {
  std::int16_t samples[kCwAudioLength] = {};
  std::uint32_t cwBlockCount = 0;  // rendered samples / 2048 + 1
  std::uint32_t renderedLength = 0;  // samples rendered, silences included (<= 128000)
  bool pending = false;  // the samples belong to an earlier retune
  float pendingFrequency = 0.0f;
  std::string pendingCallsign;
};

// Symbol codes waiting to be sent; slot 0 is the head.
struct TxQueue {
  std::uint32_t slots[16] = {};
  std::uint32_t count = 0;
  // Where each queued code's character was echoed on the sent-text area: the
  // number of its place there (see TextBox::markEnd), counted up from 1 by
  // `echoes`. Moves with the slots, so that "Tx OFF" can cut the area back to the
  // first character that never went on the air.
  std::uint32_t echoPlace[16] = {};
  std::uint32_t echoes = 0;
};

// Numbers (1..8) of filled capture buffers not yet moved into the ring, oldest
// first, shared with the capture completion thread under `lock`. It holds every
// buffer the device can hand back, so no buffer ever drops out of circulation.
struct CaptureQueue {
  std::mutex lock;
  std::uint32_t q[kCaptureBuffers + 1] = {};
  std::uint32_t count = 0;
};

struct CaptureRing {
  std::int16_t slots[kRingSlots][kCaptureBlock] = {};
};

// The capture device's buffers while it is open, and the watch over an input that
// went away while receiving.
struct CaptureBuffers {
  std::int16_t data[kCaptureBuffers][kCaptureBlock] = {};
  WaveHeader headers[kCaptureBuffers];
  bool open = false;             // the last open succeeded
  bool lossReported = false;     // the operator has been told the input (or all sound) is gone
  std::uint32_t reopenWait = 0;  // Timer3 ticks until the next attempt to reopen
};

// The two playback buffers of one frame each while the output device is open.
struct PlaybackBuffers {
  std::int16_t data[2][kMaxFrame] = {};
  WaveHeader headers[2];
  // The echo place (TxQueue::echoPlace) of the character each buffer carries; 0
  // for idle, carrier, identification or silence.
  std::uint32_t echoPlace[2] = {};
  // The echo places of the buffers the device has handed back, the newest at
  // doneNext - 1 (a ring): a device that holds audio beyond a completion (see
  // PlaybackDevice::heldSamples) may not have played them yet.
  static constexpr std::uint32_t kDoneKept = 4;
  std::uint32_t doneEchoPlace[kDoneKept] = {};
  std::uint32_t doneNext = 0;
  // What the device still held of them when it was last closed, in samples.
  std::uint32_t heldAtClose = 0;
  bool open = false;  // the last open succeeded
};

struct PttPort {
  SerialLines::Handle pttHandle = SerialLines::kInvalidHandle;
  bool pttPortOpen = false;
  SerialLines* lines = nullptr;  // the device pttHandle belongs to
  PttChoice choice;              // how the PTT is reached; the default: the port word
  bool failureTold = false;      // the operator has been told the PTT refused
  // What the station waits to hear from a PTT that answers in its own time (a
  // rig); PttTimer runs while anything is awaited.
  bool opening = false;  // the open has not been answered yet
  enum class Awaiting { Nothing, Key, Release };
  Awaiting awaiting = Awaiting::Nothing;  // the answer to the newest command
};

// The rig's dial frequency. The receiver works on the upper sideband: a tone of
// f Hz in the audio is on the air at dial + f.
struct RigDial {
  std::uint64_t catHz = 0;       // as the rig last reported it through its CAT port; 0: unknown
  bool catFailed = false;        // the rig did not answer its last reading
  bool catBack = false;          // reached again a moment ago, after its link was lost
  std::uint64_t typedHz = 0;     // as the operator typed it in the settings; 0: not given
  std::uint32_t readCentre = 0;  // the receiver's centre at the last reading asked for
};

struct StationConfig {
  std::string callsign;  // at most 14 characters
  std::string pttPort;   // at most 4: "COM1".."COM4" or "NONE"
  std::string pttDelay;  // at most 4: "ON" or anything else
};

struct MacroTexts {
  std::string cqText;
  std::string qrzText;
};

struct Station {
  // The station's message boxes go through `boxes`, which notes while one waits.
  explicit Station(const Form& f) : form(f), boxes(f.dialogs) { form.dialogs = &boxes; }
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  Form form;
  WaitingDialogs boxes;
  ModemState modem;
  SymbolBank bank;
  CwAudio cw;
  TxQueue txQueue;
  CaptureQueue captureQueue;
  CaptureRing captureRing;
  CaptureBuffers captureBuffers;
  PlaybackBuffers playbackBuffers;
  PttPort ptt;
  RigDial dial;
  StationConfig config;
  MacroTexts macros;
};

}  // namespace qx

namespace qx {
// The end of most actions: typing goes on in the typing area.
inline void returnFocusToTyping(Station& s) { s.form.Memo4->setFocus(); }

// The rig's dial frequency in hertz, 0 when unknown: the rig's own reading when
// the PTT goes through its CAT port and it answers, otherwise the one the operator
// typed in the settings.
inline std::uint64_t dialFrequencyHz(const Station& s) {
  return s.dial.catHz != 0 ? s.dial.catHz : s.dial.typedHz;
}

// False while a message box waits for the operator: the action that showed it is
// held half-way, so the operator's switches (Tx, speed, CW I/D, Tune Up, Set Up,
// OK, Cancel, Test, AFC, Print, AutoSync) refuse to start until it is closed. The
// timers keep running.
inline bool operatorMayAct(const Station& s) { return !s.boxes.boxWaiting(); }
}  // namespace qx
