// The main window's own logic: the Test, AFC, Print and AutoSync switches, each
// acting by the caption its button shows (the caption names the action a click
// will take); the key filter of the typing area, the other station's box and the
// callsign entry; the Help and About menu commands. Called by the window's event
// wiring and by tests on virtual controls. The Tx switch and the Tune Up switch
// live with the transceiver and the transmit scheduler.
#include "ui/main_form.h"

#include "rx/deep_detection.h"

namespace qx {

void Button2Click(Station& s) {
  if (!operatorMayAct(s)) return;
  Button& b = *s.form.Button2;
  if (b.caption() == "Test On") {
    b.setCaption("Test Off");
    s.modem.testMode = true;
    s.modem.testPosition = 0;
  } else {
    b.setCaption("Test On");
    s.modem.testMode = false;
  }
  // The input changes under the receiver: the deep one acquires it afresh rather
  // than through a lock on the other.
  restartDeepReceiver(s.modem);
}

void Button4Click(Station& s) {
  if (!operatorMayAct(s)) return;
  Button& b = *s.form.Button4;
  const std::string caption = b.caption();
  if (caption == "AFC Off") {
    b.setCaption("AFC On");
    s.modem.afcOn = false;
    s.form.Label8->setVisible(false);
  } else if (caption == "AFC On") {
    b.setCaption("AFC Off");
    s.modem.afcOn = true;
    s.modem.afcVotes = 0;
    s.form.Label8->setVisible(true);
  }
}

void Button5Click(Station& s) {
  if (!operatorMayAct(s)) return;
  Button& b = *s.form.Button5;
  if (b.caption() == "Print Off") {
    b.setCaption("Print On");
    s.modem.printOn = false;
  } else {
    b.setCaption("Print Off");
    s.modem.printOn = true;
  }
}

void Button6Click(Station& s) {
  if (!operatorMayAct(s)) return;
  Button& b = *s.form.Button6;
  const std::string caption = b.caption();
  if (caption == "AutoSync Off") {
    b.setCaption("AutoSync On");
    s.form.Label11->setVisible(false);
    s.modem.autoSyncOn = false;
  } else if (caption == "AutoSync On") {
    b.setCaption("AutoSync Off");
    s.modem.autoSyncOn = true;
    s.form.Label11->setVisible(true);
  }
}

char filterKey(char typed) {
  // Only a..z change; digits, punctuation, control keys and bytes above 127 pass.
  if (typed >= 'a' && typed <= 'z') return static_cast<char>(typed - 'a' + 'A');
  return typed;
}

void Help1Click(Station& s) {
  s.form.dialogs->openHelp("quavel26.htm");
}

void About1Click(Station& s) {
  s.form.dialogs->information("Quavel2.6  A 9 Tone Transmission Program\nSeptember 2000",
                              "Information");
}

}  // namespace qx
