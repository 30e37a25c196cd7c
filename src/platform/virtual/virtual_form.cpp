#include "platform/virtual/virtual_form.h"

namespace qx {

VirtualForm::VirtualForm() {
  // The set-up panel starts hidden and disabled, the frequency readout hidden.
  Panel1.setVisible(false);
  Panel1.setEnabled(false);
  Panel2.setVisible(false);
}

Form VirtualForm::form(CaptureDevice* capture, PlaybackDevice* playback, SerialLines* serial) {
  Form f;
  f.Memo1 = &Memo1;
  f.Memo3 = &Memo3;
  f.Memo4 = &Memo4;
  f.Memo5 = &Memo5;
  f.Memo6 = &Memo6;
  f.Button1 = &Button1;
  f.Button2 = &Button2;
  f.Button3 = &Button3;
  f.Button4 = &Button4;
  f.Button5 = &Button5;
  f.Button6 = &Button6;
  f.Button7 = &Button7;
  f.Button8 = &Button8;
  f.Button9 = &Button9;
  f.Button10 = &Button10;
  f.Button11 = &Button11;
  f.Button12 = &Button12;
  f.Button13 = &Button13;
  f.Button14 = &Button14;
  f.SetUp1 = &SetUp1;
  f.Label7 = &Label7;
  f.Label8 = &Label8;
  f.Label11 = &Label11;
  f.Panel1 = &Panel1;
  f.Panel2 = &Panel2;
  f.RadioGroup1 = &RadioGroup1;
  f.RadioGroup2 = &RadioGroup2;
  f.RadioGroup3 = &RadioGroup3;
  f.TrackBar1 = &TrackBar1;
  f.Timer1 = &Timer1;
  f.Timer2 = &Timer2;
  f.Timer3 = &Timer3;
  f.PttTimer = &PttTimer;
  f.Image1 = &Image1;
  f.Image2 = &Image2;
  f.Image3 = &Image3;
  f.clipboard = &clipboard;
  f.transferClipboard = &transferClipboard;
  f.dialogs = &dialogs;
  f.capture = capture;
  f.playback = playback;
  f.serial = serial;
  return f;
}

}  // namespace qx
