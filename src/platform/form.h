// Everything of the window and the devices that the station logic talks to,
// gathered by whoever assembles a station (the desktop window, or the virtual
// form of the tests and the file tool). The station never owns these.
#pragma once

#include "platform/audio.h"
#include "platform/canvas.h"
#include "platform/controls.h"
#include "platform/serial.h"

namespace qx {

struct Form {
  TextBox* Memo1 = nullptr;  // received text
  TextBox* Memo3 = nullptr;  // callsign entry of the set-up panel
  TextBox* Memo4 = nullptr;  // typing area
  TextBox* Memo5 = nullptr;  // sent text
  TextBox* Memo6 = nullptr;  // other station's callsign
  Button* Button1 = nullptr;   // Tx ON / Tx OFF
  Button* Button2 = nullptr;   // Test
  Button* Button3 = nullptr;   // CW I/D
  Button* Button4 = nullptr;   // AFC
  Button* Button5 = nullptr;   // Print
  Button* Button6 = nullptr;   // AutoSync
  Button* Button7 = nullptr;   // CQ
  Button* Button8 = nullptr;   // QRZ
  Button* Button9 = nullptr;   // Tune Up
  Button* Button10 = nullptr;  // Macro1
  Button* Button11 = nullptr;  // Macro2
  Button* Button12 = nullptr;  // 1.TXT
  Button* Button13 = nullptr;  // 2.TXT
  Button* Button14 = nullptr;  // 3.TXT
  Button* SetUp1 = nullptr;    // the "&Set Up" menu command
  Label* Label7 = nullptr;     // pointer frequency value
  Label* Label8 = nullptr;     // AFC indicator
  Label* Label11 = nullptr;    // AutoSync indicator
  Control* Panel1 = nullptr;   // set-up panel
  Control* Panel2 = nullptr;   // frequency readout
  RadioGroup* RadioGroup1 = nullptr;  // PTT port
  RadioGroup* RadioGroup2 = nullptr;  // PTT delay
  RadioGroup* RadioGroup3 = nullptr;  // speed
  TrackBar* TrackBar1 = nullptr;      // waterfall sensitivity
  Timer* Timer1 = nullptr;  // receive hop, 2 ms
  Timer* Timer2 = nullptr;  // playback refill, 10 ms
  Timer* Timer3 = nullptr;  // capture transfer, 2 ms
  // The answers of a PTT that answers in its own time (a rig), 10 ms; runs only
  // while one is awaited.
  Timer* PttTimer = nullptr;
  Canvas* Image1 = nullptr;  // waterfall, 320 x 20
  Canvas* Image2 = nullptr;  // timing scope, 128 x 64
  Canvas* Image3 = nullptr;  // tone spectrum, 97 x 64
  Clipboard* clipboard = nullptr;
  // The program's own clipboard for sent characters on their way; never the desktop's.
  Clipboard* transferClipboard = nullptr;
  Dialogs* dialogs = nullptr;
  CaptureDevice* capture = nullptr;
  PlaybackDevice* playback = nullptr;
  SerialLines* serial = nullptr;  // PTT on a serial port's DTR / RTS lines
  SerialLines* cat = nullptr;     // PTT through the rig's CAT port (may be null)
};

}  // namespace qx
