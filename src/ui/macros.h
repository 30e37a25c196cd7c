// Canned texts for the typing area: CQ, QRZ, the two exchanges with the other
// station's callsign, and the three text files.
#pragma once

#include <string>

#include "core/station.h"

namespace qx {

enum class MacroLayout { StartUp, SetUp };

void buildMacroTexts(Station& s, MacroLayout layout);
void Button7Click(Station& s);   // CQ
void Button8Click(Station& s);   // QRZ
void Button10Click(Station& s);  // Macro1
void Button11Click(Station& s);  // Macro2
void loadTextFile(Station& s, const std::string& name);

}  // namespace qx
