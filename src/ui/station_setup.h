// The station's callsign, PTT port and PTT delay: read at start-up from
// "VELKORAN.INI", edited in the set-up panel, written back at OK.
#pragma once

#include "core/station.h"

namespace qx {

void loadStationConfig(Station& s);
// Reads the first three words of the file into the configuration; false when the
// file cannot be read.
bool readConfigTokens(Station& s);
void SetUp1Click(Station& s);
void BitBtn1Click(Station& s);  // OK
void BitBtn2Click(Station& s);  // Cancel

}  // namespace qx
