// A complete window's worth of virtual controls, in their initial states, wired
// into a Form. The devices are left for the assembler to plug in.
#pragma once

#include "platform/canvas.h"
#include "platform/form.h"
#include "platform/virtual/virtual_controls.h"

namespace qx {

class VirtualForm {
 public:
  VirtualForm();
  VirtualForm(const VirtualForm&) = delete;
  VirtualForm& operator=(const VirtualForm&) = delete;

  // The controls with the devices given; any device may be null when unused.
  Form form(CaptureDevice* capture, PlaybackDevice* playback, SerialLines* serial);

  VirtualFocus focus;
  VirtualClipboard clipboard;          // the desktop's
  VirtualClipboard transferClipboard;  // the program's own
  RecordingDialogs dialogs;
  VirtualTextBox Memo1{focus, clipboard}, Memo3{focus, clipboard}, Memo4{focus, clipboard},
      Memo5{focus, clipboard}, Memo6{focus, clipboard};
  VirtualButton Button1{focus, "Tx ON"}, Button2{focus, "Test On"}, Button3{focus, "CW I/D"},
      Button4{focus, "AFC Off"}, Button5{focus, "Print Off"}, Button6{focus, "AutoSync Off"},
      Button7{focus, "CQ"}, Button8{focus, "QRZ"}, Button9{focus, "Tune Up"},
      Button10{focus, "Macro1"}, Button11{focus, "Macro2"}, Button12{focus, "1.TXT"},
      Button13{focus, "2.TXT"}, Button14{focus, "3.TXT"}, SetUp1{focus, "&Set Up"};
  VirtualLabel Label7{focus, ""}, Label8{focus, "AFC On"}, Label11{focus, "AutoSync On"};
  VirtualPanel Panel1{focus}, Panel2{focus};
  VirtualRadioGroup RadioGroup1{focus, 4}, RadioGroup2{focus, 0}, RadioGroup3{focus, 1};
  VirtualTrackBar TrackBar1{focus, 2};
  VirtualTimer Timer1{2, true}, Timer2{10, false}, Timer3{2, true};
  VirtualTimer PttTimer{10, false};
  Canvas Image1{320, 20}, Image2{128, 64}, Image3{97, 64};
};

}  // namespace qx
