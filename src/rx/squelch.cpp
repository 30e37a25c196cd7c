// The squelch (see squelch.h).
#include "rx/squelch.h"

namespace qx {

void setSquelch(Station& s, bool on, float level) {
  s.modem.squelchOn = on;
  s.modem.squelchLevel = level;
}

}  // namespace qx
