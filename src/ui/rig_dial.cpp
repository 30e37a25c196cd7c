// The rig's dial frequency (see rig_dial.h).
#include "ui/rig_dial.h"

#include <cstdio>

namespace qx {

namespace {

bool readThroughCat(const Station& s) {
  const PttChoice::Kind kind = s.ptt.choice.kind;
  return s.ptt.pttPortOpen && s.ptt.lines != nullptr &&
         s.ptt.pttHandle != SerialLines::kInvalidHandle &&
         (kind == PttChoice::Kind::Cat || kind == PttChoice::Kind::Rigctld);
}

std::string megahertz(std::uint64_t hz) {
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%06llu MHz", static_cast<unsigned long long>(hz / 1000000),
                static_cast<unsigned long long>(hz % 1000000));
  return text;
}

}  // namespace

void readRigDial(Station& s) {
  if (!readThroughCat(s)) {
    s.dial.catHz = 0;
    s.dial.catFailed = false;
    s.dial.catBack = false;
    return;
  }
  SerialLines& rig = *s.ptt.lines;
  if (s.dial.readCentre != s.modem.centreFrequency) {
    s.dial.readCentre = s.modem.centreFrequency;
    rig.refreshDialFrequency(s.ptt.pttHandle);
  }
  const SerialLines::DialReading reading = rig.dialFrequency(s.ptt.pttHandle);
  s.dial.catHz = reading.hz;
  s.dial.catFailed = reading.failed;
  s.dial.catBack = reading.back;
}

std::string dialCaption(const Station& s) {
  const std::uint64_t dial = dialFrequencyHz(s);
  if (dial == 0)
    return s.dial.catFailed ? "Dial: the rig does not report its frequency" : std::string();
  std::string caption =
      "Dial " + megahertz(dial) + "   RF " + megahertz(dial + s.modem.centreFrequency);
  // A reading that failed after an earlier one: the number shown may be old.
  if (s.dial.catFailed && s.dial.catHz != 0) {
    caption += " (rig not answering)";
  } else if (s.dial.catBack) {
    caption += " (rig reconnected)";  // for a few seconds after its link came back
  }
  return caption;
}

}  // namespace qx
