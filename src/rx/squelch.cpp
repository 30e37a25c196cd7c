// The squelch (see squelch.h). Called once per hop by the symbol detection, between
// the pair search and what the hop does with its pair; main thread only, nothing
// allocated.
#include "rx/squelch.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace qx {

namespace {

constexpr int kSearchedEntries = 88;  // 11 tone slots of 8 entries
// A tone's magnitude spreads over about two entries either side of its own (the
// symbol window's main lobe at two symbols per second); those belong to the tone,
// not to the noise it is compared with.
constexpr int kToneSpread = 2;
constexpr float kMeasureCeiling = 60.0f;
// Once open, the squelch stays open until the average falls this far below the
// level, so that a weak call's fades do not cut it into pieces; band noise averages
// well below the level less this margin.
constexpr float kClosingMargin = 3.0f;

}  // namespace

void setSquelch(Station& s, bool on, float level) {
  s.modem.squelchOn = on;
  s.modem.squelchLevel = level;
}

float squelchMeasure(const float* toneSpectrum, const TonePair& pair) {
  if (!pair.found) return 0.0f;
  const int lowerEntry = 8 * pair.lower + pair.offset;
  const int upperEntry = 8 * pair.upper + pair.offset;
  const float weaker = std::min(toneSpectrum[lowerEntry], toneSpectrum[upperEntry]);

  // The median of the rest: robust against the few entries a neighbouring symbol's
  // tones fill when the symbol window is not yet on the pulse.
  std::array<float, kSearchedEntries> rest;
  int count = 0;
  for (int e = 0; e < kSearchedEntries; ++e) {
    if (std::abs(e - lowerEntry) > kToneSpread && std::abs(e - upperEntry) > kToneSpread)
      rest[count++] = toneSpectrum[e];
  }
  auto middle = rest.begin() + count / 2;
  std::nth_element(rest.begin(), middle, rest.begin() + count);
  const float median = *middle;

  if (!(median > 0.0f)) return weaker > 0.0f ? kMeasureCeiling : 0.0f;
  const float db = 20.0f * std::log10(weaker / median);
  return std::clamp(db, 0.0f, kMeasureCeiling);
}

bool updateSquelch(Station& s, const TonePair& pair) {
  return updateSquelch(static_cast<Receiver&>(s.modem), pair);
}

bool updateSquelch(Receiver& r, const TonePair& pair) {
  return updateSquelch(r, squelchMeasure(r.toneSpectrum.data(), pair));
}

bool updateSquelch(Receiver& r, float measure) {
  r.squelchRecent[r.squelchNext] = measure;
  r.squelchNext = (r.squelchNext + 1) % kSquelchHops;
  float sum = 0.0f;
  for (float v : r.squelchRecent) sum += v;
  r.squelchAverage = sum / kSquelchHops;
  if (r.squelchAverage >= r.squelchLevel)
    r.squelchOpen = true;
  else if (r.squelchAverage < r.squelchLevel - kClosingMargin)
    r.squelchOpen = false;
  return !r.squelchOn || r.squelchOpen;
}

}  // namespace qx
