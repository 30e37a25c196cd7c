// The station's callsign, PTT port and PTT delay. loadStationConfig (the first step
// of start-up) reads "VELKORAN.INI" from the working directory, builds the macro
// texts and opens the PTT port; the set-up panel (Set Up, OK, Cancel) edits the
// settings and OK writes the callsign entry's text back as the whole file. Called
// by the start-up sequence and the window's menu and panel buttons.
//
// The file is one line of three words: callsign, port word, delay word. Reading
// takes the first three whitespace-separated words; a word longer than its field
// (14, 4 and 4 characters) is cut to that length, so nothing ever runs past a
// field, and a NUL ends a word's text. Writing goes to a new file that then
// replaces the old one, so a crash or a full disk never leaves a truncated
// configuration behind.
#include "ui/station_setup.h"

#include <array>
#include <string>

#include "platform/output_file.h"
#include "platform/regular_file.h"
#include "tx/playback.h"
#include "ui/macros.h"

namespace qx {

namespace {

const char* const kConfigFile = "VELKORAN.INI";
const char* const kConfigCaption = "Q7KVL Quavel2000 Program";
constexpr std::size_t kCallsignLimit = 14;
constexpr std::size_t kPortLimit = 4;
constexpr std::size_t kDelayLimit = 4;

const std::array<const char*, 5> kPortWords = {"COM1", "COM2", "COM3", "COM4", "NONE"};

// The whitespace that separates words: space, tab, line feed, vertical tab, form
// feed and carriage return, as in the C locale.
bool isWordBreak(int c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

void reportMissingConfig(Station& s) {
  s.form.dialogs->warning("No Configuration File !\nRun Set Up if you want to Transmit",
                          kConfigCaption);
}

// The text's first word, or empty when it holds only whitespace.
std::string firstWordOf(const std::string& text) {
  std::size_t begin = 0;
  while (begin < text.size() && isWordBreak(static_cast<unsigned char>(text[begin]))) ++begin;
  std::size_t end = begin;
  while (end < text.size() && !isWordBreak(static_cast<unsigned char>(text[end]))) ++end;
  return text.substr(begin, end - begin);
}

std::string portWordOf(int index) {
  if (index >= 0 && index < static_cast<int>(kPortWords.size())) return kPortWords[index];
  return "NONE";  // no selection
}

std::string delayWordOf(int index) {
  return index == 1 ? "ON" : "NONE";
}

}  // namespace

bool readConfigTokens(Station& s) {
  // Only a regular file, read no further than the third word.
  RegularFileReader file(kConfigFile);
  if (!file.isOpen()) return false;
  std::array<std::string, 3> words;
  const std::array<std::size_t, 3> limits = {kCallsignLimit, kPortLimit, kDelayLimit};
  std::size_t found = 0;
  bool inWord = false, cut = false;
  int c = 0;
  while (found < words.size() && (c = file.get()) != -1) {
    if (isWordBreak(c)) {
      if (inWord) ++found;
      inWord = cut = false;
      continue;
    }
    inWord = true;
    // A NUL ends a word's text, as it ends any C string the word is read into: the
    // rest of the word is skipped, so "ON" followed by a NUL still reads as "ON".
    cut = cut || c == 0;
    if (!cut && words[found].size() < limits[found]) words[found].push_back(static_cast<char>(c));
  }
  if (inWord) ++found;  // the last word ran up to the end of the file
  if (file.failed()) return false;
  // A field for which the file has no word keeps its value.
  if (found > 0) s.config.callsign = words[0];
  if (found > 1) s.config.pttPort = words[1];
  if (found > 2) s.config.pttDelay = words[2];
  return true;
}

void loadStationConfig(Station& s) {
  // A file that exists but cannot be read is treated like a missing one.
  if (!readConfigTokens(s)) {
    reportMissingConfig(s);
    s.config.callsign.clear();
    s.config.pttPort = "NONE";
    s.form.RadioGroup1->setItemIndex(4);
    // A PTT chosen in the settings file does not depend on the port word.
    if (s.ptt.choice.kind != PttChoice::Kind::PortWord && pttConfigured(s)) openPttPort(s);
    return;
  }
  buildMacroTexts(s, MacroLayout::StartUp);
  if (pttConfigured(s)) openPttPort(s);
}

void SetUp1Click(Station& s) {
  if (!operatorMayAct(s)) return;  // a message box is waiting
  s.form.Panel1->setEnabled(true);
  s.form.Panel1->setVisible(true);
  TextBox& entry = *s.form.Memo3;
  entry.clear();
  entry.setSelText(s.config.callsign);
  entry.setFocus();
  for (int i = 0; i < static_cast<int>(kPortWords.size()); ++i) {
    if (s.config.pttPort == kPortWords[i]) s.form.RadioGroup1->setItemIndex(i);
  }
  if (s.config.pttDelay == "NONE") s.form.RadioGroup2->setItemIndex(0);
  if (s.config.pttDelay == "ON") s.form.RadioGroup2->setItemIndex(1);
}

void BitBtn1Click(Station& s) {
  if (!operatorMayAct(s)) return;  // a message box is waiting
  s.form.Panel1->setEnabled(false);
  s.form.Panel1->setVisible(false);
  TextBox& entry = *s.form.Memo3;
  // Only the entry's first word is a callsign: the file must read back as the
  // settings the panel showed. A blank entry counts as an empty one.
  std::string text = firstWordOf(entry.text());
  if (text.empty()) text = "NOCALL ";
  text += ' ';
  text += portWordOf(s.form.RadioGroup1->itemIndex());
  text += ' ';
  text += delayWordOf(s.form.RadioGroup2->itemIndex());
  entry.clear();
  entry.setSelText(text);
  if (!replaceFile(kConfigFile, text)) {
    std::string message = "Cannot create file ";
    message += kConfigFile;
    s.form.dialogs->warning(message, kConfigCaption);
    return;
  }
  if (!readConfigTokens(s)) {
    reportMissingConfig(s);
    return;
  }
  buildMacroTexts(s, MacroLayout::SetUp);
  // The port word keys only while the settings file leaves the PTT to it.
  if (s.ptt.choice.kind == PttChoice::Kind::PortWord) {
    // A port word, or "NONE" after a port: the old port is unkeyed and closed
    // through the one release path, whatever comes next.
    if (s.ptt.pttPortOpen) closePttPort(s);
    if (s.config.pttPort != "NONE") {
      openPttPort(s);
      // OK in mid-transmission: the new port carries on where the old one left off.
      if (s.modem.transmitting.load() && keyPtt(s) == SerialLines::Answer::Refused)
        reportKeyFailure(s);
    }
  }
  returnFocusToTyping(s);
}

void BitBtn2Click(Station& s) {
  if (!operatorMayAct(s)) return;  // a message box is waiting
  returnFocusToTyping(s);
  s.form.Panel1->setEnabled(false);
  s.form.Panel1->setVisible(false);
}

}  // namespace qx
