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

// Rebuilds the modem for the speed selected in RadioGroup3. Receive only.
void resetModem(Station& s);
// hz: whole hertz; any value is accepted and every index derived from it stays
// inside its array.
void setCentreFrequency(Station& s, std::uint32_t hz);

}  // namespace qx
