// The station's detection when the operator has chosen the deep receiver: it takes
// the hop's input itself, and feeds what the classic detection feeds (the received
// text under the same rules, the frequency correction, the displays).
#pragma once

#include <cstdint>

#include "core/station.h"

namespace qx {

// One hop of the deep receiver over the hop's N input samples (at `start` of the
// circular run `run` of runLength samples), after the classic receiver has
// updated its time history. Draws the timing scope (the classic energy profile,
// the deep receiver's symbol start) and the tone spectrum (its eleven tone
// measures), runs the squelch on its measure, prints each decided character and,
// with AFC on, steps the centre 1 Hz a hop towards the signal.
void detectSymbolDeep(Station& s, const std::int16_t* run, std::uint32_t runLength,
                      std::uint32_t start);

// The deep receiver starts over at the station's speed and centre: its lock, the
// symbols it holds and everything it has heard are forgotten, as when it is first
// chosen. Wherever the station's reception starts afresh (a speed change, the
// return from transmit, Test On or Off) and when the operator moves the centre.
// Nothing is allocated unless the speed changed.
void restartDeepReceiver(ModemState& m);

// The end of the input (of a recording, or when the station goes to transmit):
// with the deep receiver on, the symbols it still holds are decided with the best
// lock it has and printed under the text's rules (the squelch, Print Off). Nothing
// happens with the classic receiver.
void finishDeepReception(Station& s);

// The operator's choice of receiver: deep true for the deep receiver, which starts
// afresh at the current centre when it takes over.
void chooseReceiver(Station& s, bool deep);

// The deep receiver's tone measures as tone-spectrum lines: each tone drawn over
// the three columns around where the classic spectrum has it (8k + 4 .. 8k + 6),
// scaled so that a clean full-scale call reaches about 40 of the 64 rows.
void deepToneLines(const float* toneMeasures, std::uint32_t symbolLength, int* lineEnds,
                   std::uint32_t& count);

}  // namespace qx
