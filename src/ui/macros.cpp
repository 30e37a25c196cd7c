// Canned texts for the typing area. The CQ and QRZ texts are built from the
// station's callsign when the configuration is read (start-up layout) and after
// every set-up OK (set-up layout); Macro1 and Macro2 combine the other station's
// callsign, copied through the clipboard from its box, with our own; the three text
// files are read from the working directory at each press. Everything inserts at
// the typing area's caret and hands the keyboard focus back to it. Called by the
// window's buttons and by the configuration step.
#include "ui/macros.h"

#include "platform/regular_file.h"

namespace qx {

namespace {

constexpr std::size_t kTextFileLimit = 255;  // characters taken from one text file
const char* const kTextFileCaption = "Q7KVL Quavel Program V2.5";

// Letters, digits and the space survive; punctuation, line breaks, other control
// characters and every byte above 127 are dropped.
bool keptInTextFile(int c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ';
}

void insertMacroExchange(Station& s, bool withClosing) {
  TextBox& typing = *s.form.Memo4;
  TextBox& other = *s.form.Memo6;
  if (other.getTextLen() == 0) return;
  typing.setSelText(" ");
  other.selectAll();
  other.copyToClipboard();
  typing.pasteFromClipboard();
  typing.setSelText(" DE ");
  typing.setSelText(s.config.callsign);
  if (withClosing) typing.setSelText(" AR PSE KKK");
  returnFocusToTyping(s);
}

}  // namespace

void buildMacroTexts(Station& s, MacroLayout layout) {
  const std::string& c = s.config.callsign;
  if (layout == MacroLayout::StartUp) {
    s.macros.qrzText = "  QRZ QRZ QRZ DE  " + c + "  " + c + " KKK";
  } else {
    s.macros.qrzText = "  QRZ QRZ QRZ DE  " + c + " " + c + " KKK";
  }
  s.macros.cqText = "  CQ CQ CQ CQ CQ DE  " + c + " " + c + " " + c + " " + c + "  AR PSE KKKKK";
}

void Button7Click(Station& s) {
  s.form.Memo4->setSelText(s.macros.cqText);
  returnFocusToTyping(s);
}

void Button8Click(Station& s) {
  s.form.Memo4->setSelText(s.macros.qrzText);
  returnFocusToTyping(s);
}

void Button10Click(Station& s) {
  insertMacroExchange(s, false);
}

void Button11Click(Station& s) {
  insertMacroExchange(s, true);
}

void loadTextFile(Station& s, const std::string& name) {
  // A file that exists but cannot be opened or read, or is no regular file (a
  // FIFO must not hold the window up), is reported like a missing one. Reading
  // stops at the last character used.
  RegularFileReader file(name);
  char stored[kTextFileLimit];
  std::size_t count = 0;
  int c = 0;
  while (file.isOpen() && count < kTextFileLimit && (c = file.get()) != -1) {
    if (keptInTextFile(c)) stored[count++] = static_cast<char>(c);
  }
  const bool readable = file.isOpen() && !file.failed();
  if (!readable) {
    s.form.dialogs->warning(name + " File Not Available", kTextFileCaption);
    return;
  }
  s.form.Memo4->setSelText(std::string(stored, count));
  returnFocusToTyping(s);
}

void Button12Click(Station& s) {
  loadTextFile(s, "1.TXT");
}
void Button13Click(Station& s) {
  loadTextFile(s, "2.TXT");
}
void Button14Click(Station& s) {
  loadTextFile(s, "3.TXT");
}

}  // namespace qx
