// The waterfall: one row per receive hop from the frame spectrum, band markers,
// overload warning, sensitivity from the track bar, pointer readout, click tuning.
// Runs on the main thread (hop and mouse handlers).
#include "rx/waterfall.h"

namespace qx {

void applyWaterfallSensitivity(Station& s) {
  switch (s.form.TrackBar1->position()) {
    case 1: s.modem.waterfallGain = 0.5f; break;
    case 2: s.modem.waterfallGain = 1.0f; break;
    case 3: s.modem.waterfallGain = 10.0f; break;
    case 4: s.modem.waterfallGain = 20.0f; break;
    case 5: s.modem.waterfallGain = 40.0f; break;
    default: break;  // any other position leaves the sensitivity as it was
  }
}

}  // namespace qx
