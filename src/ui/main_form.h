// The main window's own logic: switch buttons acting by their captions, the key
// filter, the menu commands.
#pragma once

#include "core/station.h"

namespace qx {

void Button2Click(Station& s);  // Test
void Button4Click(Station& s);  // AFC
void Button5Click(Station& s);  // Print
void Button6Click(Station& s);  // AutoSync
// Key filter of the typing area, the other station's box and the callsign entry.
char filterKey(char typed);
void Help1Click(Station& s);
void About1Click(Station& s);

}  // namespace qx
