// Symbol detection: one symbol period of the time history at syncPosition, windowed
// and zero-padded to a 4096-point spectrum (4000/4096 Hz per bin at both speeds);
// the magnitudes across the receive band (the tone spectrum, drawn on Image3,
// 97 x 64); the pair of tone slots with the largest combined magnitude, decoded to
// a character and printed into the received text; and the frequency-correction
// votes, six net votes one way moving the centre by 1 Hz when AFC is on.
//
// In: timeHistory, syncPosition, SymbolWindow, the band limits, afcOn, printOn.
// Out: symbolSpectrum (meaningful only across the band), toneSpectrum,
// lastCharacter, afcVotes, the centre frequency (through setCentreFrequency),
// Memo1, the tone-spectrum picture.
// Called by: the receive hop after symbol timing, resetModem (clearToneSpectrum);
// main thread only, nothing allocated.
#include "rx/detection.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/alphabet.h"
#include "core/fft.h"
#include "core/modem.h"
#include "rx/draw_util.h"
#include "rx/squelch.h"

namespace qx {

namespace {

constexpr std::uint32_t kToneSlots = 11;
constexpr std::uint32_t kSlotWidth = 8;  // tone-spectrum entries per 7.8125 Hz tone spacing
constexpr std::uint32_t kSegments = kTimingSegments;
constexpr std::int32_t kAfcStepVotes = 5;  // a count beyond +-5 steps the centre by 1 Hz

// Fills toneSpectrum from symbolSpectrum between the band limits lo (odd) and hi
// (even), elements numbered from 1, with each entry's display line end when
// lineEnds is given. Returns the number of entries filled; at most the capacity,
// and only elements inside the spectrum are read, whatever the tuning.
std::uint32_t measureToneSpectrum(Receiver& r, const float* spectrum, std::uint32_t lo,
                                  std::uint32_t hi, float gain, int* lineEnds) {
  constexpr std::uint64_t kElements = 2 * kSymbolFftSize;
  std::uint32_t n = 0;
  for (std::uint64_t e = std::max<std::uint32_t>(lo, 1);
       e <= hi && e + 1 <= kElements && n < kToneSpectrumCapacity; e += 2, ++n) {
    const double re = spectrum[e - 1];  // element e
    const double im = spectrum[e];      // element e + 1
    const float magnitude = static_cast<float>(std::sqrt(re * re + im * im));
    r.toneSpectrum[n] = magnitude;
    if (lineEnds) lineEnds[n] = truncForDrawing(magnitude * gain);
  }
  // Entries not measured this hop hold nothing rather than an older hop's values.
  std::fill(r.toneSpectrum.begin() + n, r.toneSpectrum.end(), 0.0f);
  return n;
}

}  // namespace

void clearToneSpectrum(Station& s) {
  Canvas& display = *s.form.Image3;
  display.setBrushColor(clBlack);
  // Outlined with whatever pen the last hop left (green), or the default pen at first.
  display.rectangle(0, 0, display.width(), display.height());
}

TonePair detectTonePair(Receiver& r, const ReceiverSpeed& speed, float* spectrum, int* lineEnds,
                        std::uint32_t* lineCount) {
  const std::uint32_t n = speed.frameLength;

  // One symbol period from syncPosition, windowed, zero-padded to 4096 points.
  // syncPosition is kept within 0 .. 63 * N/128 by its writers; the window is held
  // inside the time history here as well.
  const std::uint32_t half = n / 2;
  const std::uint32_t start = std::min(r.syncPosition, 63 * (n / kSegments));
  const float* history = r.timeHistory.data() + start;
  const float* window = speed.symbolWindow;
  for (std::uint32_t j = 0; j < half; ++j) {
    spectrum[2 * j] = history[j] * window[j];
    spectrum[2 * j + 1] = 0.0f;
  }
  std::fill(spectrum + 2 * half, spectrum + 2 * kSymbolFftSize, 0.0f);
  // The band limits at the 4096-point scale: at one symbol per second the symbol
  // limits; at two per second the frame's own limits already are.
  const bool slow = speed.speedCode == 1;
  const std::uint32_t lo = slow ? r.symbolBandLowIndex : r.bandLowIndex;
  const std::uint32_t hi = slow ? r.symbolBandHighIndex : r.bandHighIndex;
  // Its spectrum: 4000/4096 Hz per bin at both speeds; only the complex values
  // holding elements lo .. hi are read, and only the first `half` are nonzero.
  fft(spectrum, kSymbolFftSize, +1,
      FftUse{.read = {{(std::max(lo, 1u) - 1) / 2, hi / 2 + 1}}, .nonzero = {0, half}});

  // The tone spectrum across the band, and its strongest pair.
  const std::uint32_t count =
      measureToneSpectrum(r, spectrum, lo, hi, speed.toneSpectrumGain, lineEnds);
  if (lineCount) *lineCount = count;
  return findTonePair(r.toneSpectrum.data());
}

void detectSymbol(Station& s) {
  ModemState& m = s.modem;
  int lineEnds[kToneSpectrumCapacity];
  std::uint32_t count = 0;
  const TonePair pair =
      detectTonePair(m, receiverSpeedOf(m), m.symbolSpectrum.data(), lineEnds, &count);
  // The tone spectrum as green lines hanging from the top.
  clearToneSpectrum(s);
  s.form.Image3->setPenColor(clGreen);
  s.form.Image3->uprightLines(0, 0, lineEnds, static_cast<int>(count));

  // The squelch, when on, keeps what noise gives from printing and from steering
  // the centre.
  if (updateSquelch(s, pair)) actOnTonePair(s, pair);
}

TonePair findTonePair(const float* toneSpectrum) {
  // Both tones are read at the same offset c within their slots; strict comparison,
  // so the first maximum in loop order wins and (t, u) comes before (u, t).
  TonePair pair;
  float best = 0.0f;
  for (std::uint32_t t = 0; t < kToneSlots; ++t) {
    for (std::uint32_t u = 0; u < kToneSlots; ++u) {
      if (u == t) continue;
      for (std::uint32_t c = 0; c < kSlotWidth; ++c) {
        const float sum = toneSpectrum[kSlotWidth * t + c] + toneSpectrum[kSlotWidth * u + c];
        if (sum > best) {
          best = sum;
          pair = {true, static_cast<int>(t), static_cast<int>(u), static_cast<int>(c)};
        }
      }
    }
  }
  return pair;
}

PairAction actOnPair(Receiver& r, const TonePair& pair) {
  PairAction action;
  // A spectrum without any positive sum names no pair: no vote and no new character,
  // as with a pair outside the alphabet.
  if (pair.found) {
    // Vote against the lower slot, counted whether AFC is on or off.
    const std::int32_t expected = kExpectedBins[pair.lower];
    const std::int32_t detected = static_cast<std::int32_t>(kSlotWidth) * pair.lower + pair.offset;
    if (detected < expected) r.afcVotes += 1;
    if (detected > expected) r.afcVotes -= 1;
    // Decode; the tones 1 and 11 together have no character.
    const char ch = decodePair(std::min(pair.lower, pair.upper), std::max(pair.lower, pair.upper));
    if (ch != 0) {
      r.lastCharacter[0] = ch;
      r.lastCharacter[1] = 0;
    }
  }

  // Print: one character per hop, the previous one again when nothing new matched;
  // nothing before the first match.
  if (r.printOn) action.printed = r.lastCharacter[0];

  // AFC: six net votes that the tones lie low lower the centre by 1 Hz, six the
  // other way raise it, never out of the band the receiver hears.
  if (r.afcOn) {
    if (r.afcVotes > kAfcStepVotes) {
      r.afcVotes = 0;
      if (r.centreFrequency > kLowestCentre) action = {action.printed, true, r.centreFrequency - 1};
    } else if (r.afcVotes < -kAfcStepVotes) {
      r.afcVotes = 0;
      if (r.centreFrequency < kHighestCentre)
        action = {action.printed, true, r.centreFrequency + 1};
    }
  }
  return action;
}

void actOnTonePair(Station& s, const TonePair& pair) {
  const PairAction action = actOnPair(s.modem, pair);
  if (action.printed != 0) {
    const std::string text(1, action.printed);  // short: held inside the string, no allocation
    s.form.Memo1->appendText(text);
  }
  if (action.retune) setCentreFrequency(s, action.centre);
}

}  // namespace qx
