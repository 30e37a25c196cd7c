// One receiver as a value: its tuning, the band it keeps of the shared frame
// spectrum, its time history, symbol timing, detection, frequency correction and
// squelch. The station's main receiver is one (it drives the displays and prints
// into the received text); the receiver bank holds many over the same front end.
// A receiver does from the shared spectrum exactly what the station's receiver
// does from its own, so one tuned to F prints what the station tuned to F prints.
#pragma once

#include <array>
#include <cstdint>

#include "core/fft.h"
#include "core/frame_sizes.h"

namespace qx {

struct Receiver {
  // Tuning: the centre (tone 6, whole hertz) and the band of +-44 Hz kept around it,
  // as element numbers of an interleaved spectrum counted from 1 (low odd, high even).
  std::uint32_t centreFrequency = 0;
  std::uint32_t bandLowHz = 0, bandHighHz = 0;
  std::uint32_t bandLowIndex = 0, bandHighIndex = 0;              // N-point spectrum
  std::uint32_t symbolBandLowIndex = 0, symbolBandHighIndex = 0;  // half scale

  // Entries 0..N/2-1: the older half; N/2..N-1: the newest band-limited, normalised half.
  std::array<float, kMaxFrame> timeHistory{};

  // Symbol timing
  std::uint32_t syncPosition = 0;  // start of the symbol window in timeHistory
  std::array<float, 4> energyRing{};
  std::uint32_t energyIndex = 0;
  bool autoSyncOn = false;

  // Detection and frequency correction
  std::array<float, kToneSpectrumCapacity> toneSpectrum{};
  char lastCharacter[2] = {0, 0};  // the last decoded character, or empty
  std::int32_t afcVotes = 0;
  bool afcOn = false;
  bool printOn = false;

  // Squelch
  bool squelchOn = false;  // off: the receive path is exactly as without a squelch
  float squelchLevel = 0;  // threshold in dB
  std::array<float, kSquelchHops> squelchRecent{};  // the last hops' measures, dB
  std::uint32_t squelchNext = 0;                    // slot of squelchRecent written next
  float squelchAverage = 0;                         // mean of squelchRecent, dB
  bool squelchOpen = false;                         // a signal of the mode stands out
};

// What a receiver reads of its speed: the frame length and the tables built for it.
struct ReceiverSpeed {
  std::uint32_t frameLength = 0;   // N: 8192 or 4096
  std::int32_t speedCode = 0;      // 1 or 2 symbols per second
  std::uint32_t indexDivisor = 0;  // 2000: hertz times N over it is a spectrum element
  float syncScopeGain = 0;
  float toneSpectrumGain = 0;
  const float* symbolWindow = nullptr;  // N/2 entries
};

// Working space of one receiver's hop, read by nobody afterwards: receivers run one
// after another can share it.
struct ReceiverScratch {
  float* bandSignal = nullptr;      // 2N floats: the band slice, then its inverse transform
  float* normalisedHalf = nullptr;  // N/2 floats
  float* symbolSpectrum = nullptr;  // 2 * 4096 floats
};

// What one hop's detection does with its pair, for the receiver's owner to carry out.
struct PairAction {
  char printed = 0;          // the character printed this hop, 0 for none
  bool retune = false;       // frequency correction moves the centre ...
  std::uint32_t centre = 0;  // ... to here
};

// The centres whose band of +-44 Hz lies inside the 0..2000 Hz the receiver hears
// after decimation to 4000 samples per second. Frequency correction never steps the
// centre out of this range.
constexpr std::uint32_t kLowestCentre = 44;
constexpr std::uint32_t kHighestCentre = 1956;

// Tunes the receiver to hz (any value; see setCentreFrequency in core/modem.h for
// how out-of-range values are held): centre, band edges and band indices.
void tuneReceiver(Receiver& r, std::uint32_t hz, std::uint32_t n, std::uint32_t indexDivisor);

// The complex values of the frame spectrum the receiver's band occupies.
FftSpan receiverBand(const Receiver& r, std::uint32_t n);

// Band limiting, inverse transform, normalisation and time history. frameSpectrum
// is the front end's forward spectrum (N points); scratch.bandSignal may be the
// same array (the station's receiver works in place), or else its own space.
void bandToHistory(Receiver& r, std::uint32_t n, const float* frameSpectrum,
                   const ReceiverScratch& scratch);

// The whole hop of a receiver that draws nothing: band to history, timing,
// detection, squelch and, where the squelch lets it, the pair's action, with a
// retune carried out on the receiver itself.
struct ReceiverHopResult {
  PairAction action;   // what the hop did with its pair (nothing while the squelch is closed)
  bool found = false;  // the detection found a pair ...
  int lower = 0;       // ... with its lower tone in this slot (0..10)
  int offset = 0;      // ... at this entry within the slot (0..7; 5 where expected)
  float measure = 0;   // the hop's squelch measure, dB (whether the squelch is on or not)
};
ReceiverHopResult receiverHop(Receiver& r, const ReceiverSpeed& speed, const float* frameSpectrum,
                              const ReceiverScratch& scratch);

// A receiver as the station's is after start-up and a retune to hz: timing at its
// start, AFC, AutoSync and Print on, nothing heard yet, the squelch as given.
void startReceiver(Receiver& r, const ReceiverSpeed& speed, std::uint32_t hz, bool squelchOn,
                   float squelchLevel);

}  // namespace qx
