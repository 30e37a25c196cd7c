// Symbol timing: the energy profile of the time history in 128 segments, shown on
// the timing scope, whose dips between pulses place the symbol window.
// Called by the receive hop and by the modem reset; runs on the main thread.
#include "rx/symbol_timing.h"

namespace qx {

void clearSyncScope(Station& s) {
  Canvas& scope = *s.form.Image2;
  scope.setBrushColor(clBlack);
  scope.rectangle(0, 0, scope.width(), scope.height());
}

}  // namespace qx
