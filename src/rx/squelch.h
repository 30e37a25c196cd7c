// The receiver's optional squelch: while it is on and no signal of the mode stands
// out of the noise, nothing is printed and the frequency correction holds still.
// Off (the default) leaves every bit of the receive path as it is.
//
// The measure: in each hop, how far the weaker tone of the detected pair stands
// above the rest of the tone spectrum, in dB, averaged over the last kSquelchHops
// hops. A signal of the mode puts two tones of equal strength well above the noise
// between them; band noise leaves the strongest pair only a little above the rest,
// and a lone carrier lifts one tone of the pair, not both.
#pragma once

#include "core/station.h"
#include "rx/detection.h"

namespace qx {

// The level a station starts with when the operator turns the squelch on, in dB:
// well above what band noise reaches (about 6.5 dB on average, rarely 10 over four
// hops), well below what a call at -4 dB in 2500 Hz gives (above 20 dB).
constexpr float kDefaultSquelchLevel = 12.0f;

// on: the squelch works; level: the threshold, in dB, for the averaged measure.
void setSquelch(Station& s, bool on, float level);

// One hop's measure, in dB from 0 to 60: 20 log10 of the weaker pair tone's
// magnitude over the median magnitude of the searched tone-spectrum entries
// (0..87) that lie more than two entries from either tone of the pair (the tones'
// own spread). 0 when the search found no pair; 60 when the rest is silent.
float squelchMeasure(const float* toneSpectrum, const TonePair& pair);

// Notes the hop's measure in the running average and opens or closes the squelch
// (whether it is on or not, so that turning it on acts at once): it opens when the
// average reaches the level and closes when the average falls more than 3 dB below
// it. Says whether the hop may act on its pair: always with the squelch off; with
// it on, only while it is open.
bool updateSquelch(Receiver& r, const TonePair& pair);
// The same with a measure of the hop's own (the deep receiver's, in dB).
bool updateSquelch(Receiver& r, float measure);
bool updateSquelch(Station& s, const TonePair& pair);

}  // namespace qx
