// Symbol detection: one symbol period of the time history, its 4096-point
// spectrum across the receive band (the tone spectrum), the strongest tone pair,
// the decoded character and the frequency-correction votes.
// Called by the receive hop and by the modem reset; runs on the main thread.
#include "rx/detection.h"

namespace qx {

void clearToneSpectrum(Station& s) {
  Canvas& display = *s.form.Image3;
  display.setBrushColor(clBlack);
  display.rectangle(0, 0, display.width(), display.height());
}

}  // namespace qx
