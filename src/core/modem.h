// Speed profiles, the modem reset that rebuilds every window and table for the
// selected speed, and the retune that moves receiver and transmitter together.
#pragma once

#include <cstdint>

#include "core/station.h"

namespace qx {

struct SpeedProfile {
  std::uint32_t frameLength;
  std::uint32_t blocksPerHop;
  std::int32_t speedCode;
  std::uint32_t syncPosition;
  float syncScopeGain;
  float toneSpectrumGain;
};

// Indexed by the speed selector's item: 0 = one symbol per second, 1 = two.
extern const SpeedProfile kSpeedProfiles[2];

// Rebuilds the modem for the speed selected in RadioGroup3 (item 0: 8192 samples
// per symbol, 1: 4096; any other value is taken as 1). Receive only: pauses and
// resumes the capture device when captureRunning is set.
void resetModem(Station& s);
// Retunes receiver and transmitter to hz (whole hertz), after the first
// resetModem. Any value is accepted: centreFrequency, bandLowHz = hz - 44,
// bandHighHz = hz + 44 and the three marker values wrap as unsigned 32-bit
// numbers, while the band indices come from the band edges taken as real
// frequencies (the lower edge no lower than 0 Hz, the upper edge without wrap)
// and are held inside their spectra: low indices odd in 1 .. 2M - 1, high indices
// even in 2 .. 2M, low below high, where M is N for the band indices and N/2 for
// the symbol band indices. For every edge below 524 kHz the index is the one the
// 32-bit product f * N gives, so every centre a receiver can use keeps its values.
// Leaves every transmit row and the identification to be rendered at the new
// centre when next sent; resetModem renders the idle symbols and the
// identification at once.
void setCentreFrequency(Station& s, std::uint32_t hz);

// The windows of frame length n (8192 or 4096), built at reset for the station and
// at start for a receiver bank. Pulse: the envelope of every transmitted pulse, a
// raised-cosine rise over N/8 samples, flat, and the falling half of the same
// cosine over the last N/8 (n entries). Symbol: the receiver's symbol window, the
// pulse envelope at the decimated rate times 3 (n/2 entries). Frame: the analysis
// window of the receive frame with the 2^-15 input scale built in, one raised-cosine
// period over N/2 samples split so that its rising half leads, its falling half
// trails, and 2^-15 fills the middle half (n entries).
void buildPulseWindow(std::uint32_t n, float* window);
void buildSymbolWindow(std::uint32_t n, const float* pulseWindow, float* window);
void buildFrameWindow(std::uint32_t n, float* window);

// The main receiver's view of the current speed and its tables.
ReceiverSpeed receiverSpeedOf(const ModemState& m);

}  // namespace qx
