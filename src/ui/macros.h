// Canned texts for the typing area: CQ, QRZ, the two exchanges with the other
// station's callsign, and the three text files.
#pragma once

#include <string>

#include "core/station.h"

namespace qx {

// The QRZ text's spacing depends on where it was last built: StartUp puts two
// spaces between the two callsigns, SetUp one. Both texts hold the whole text for
// any callsign the set-up can store (at most 14 characters).
enum class MacroLayout { StartUp, SetUp };

void buildMacroTexts(Station& s, MacroLayout layout);
void Button7Click(Station& s);   // CQ
void Button8Click(Station& s);   // QRZ
void Button10Click(Station& s);  // Macro1
void Button11Click(Station& s);  // Macro2
// Inserts the letters, digits and spaces of a text file in the working directory
// (at most 255 of them) at the typing area's caret; a file that is missing or
// cannot be read gives "<name> File Not Available" and inserts nothing.
void loadTextFile(Station& s, const std::string& name);
void Button12Click(Station& s);  // 1.TXT
void Button13Click(Station& s);  // 2.TXT
void Button14Click(Station& s);  // 3.TXT

}  // namespace qx
