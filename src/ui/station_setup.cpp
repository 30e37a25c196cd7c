// The station's callsign, PTT port and PTT delay. loadStationConfig (the first step
// of start-up) reads "VELKORAN.INI" from the working directory, builds the macro
// texts and opens the PTT port; the set-up panel (Set Up, OK, Cancel) edits the
// settings and OK writes the callsign entry's text back as the whole file. Called
// by the start-up sequence and the window's menu and panel buttons.
//
// The file is one line of three words: callsign, port word, delay word. Reading
// takes the first three whitespace-separated words; a word longer than its field
// (14, 4 and 4 characters) is cut to that length, so nothing ever runs past a
// field. Writing goes to a new file that then replaces the old one, so a crash or a
// full disk never leaves a truncated configuration behind.
#include "ui/station_setup.h"

#include <array>
#include <cstdio>
#include <string>

#include "tx/playback.h"
#include "ui/macros.h"

namespace qx {

namespace {

const char* const kConfigFile = "VELKORAN.INI";
const char* const kConfigTemp = "VELKORAN.INI.new";  // the next file while it is written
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

std::string portWordOf(int index) {
  if (index >= 0 && index < static_cast<int>(kPortWords.size())) return kPortWords[index];
  return "NONE";  // no selection
}

std::string delayWordOf(int index) {
  return index == 1 ? "ON" : "NONE";
}

// Writes the text as the whole configuration file: a new file first, renamed over
// the old one only once every byte is written and the file is closed.
bool writeConfigFile(const std::string& text) {
  std::FILE* file = std::fopen(kConfigTemp, "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed || std::rename(kConfigTemp, kConfigFile) != 0) {
    std::remove(kConfigTemp);
    return false;
  }
  return true;
}

}  // namespace

bool readConfigTokens(Station& s) {
  std::FILE* file = std::fopen(kConfigFile, "r");
  if (file == nullptr) return false;
  std::array<std::string, 3> words;
  const std::array<std::size_t, 3> limits = {kCallsignLimit, kPortLimit, kDelayLimit};
  std::size_t found = 0;
  bool inWord = false;
  int c = 0;
  while (found < words.size() && (c = std::fgetc(file)) != EOF) {
    if (isWordBreak(c)) {
      if (inWord) ++found;
      inWord = false;
      continue;
    }
    inWord = true;
    if (words[found].size() < limits[found]) words[found].push_back(static_cast<char>(c));
  }
  if (inWord) ++found;  // the last word ran up to the end of the file
  const bool failed = std::ferror(file) != 0;
  std::fclose(file);
  if (failed) return false;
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
    return;
  }
  buildMacroTexts(s, MacroLayout::StartUp);
  if (s.config.pttPort != "NONE") openPttPort(s);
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
  if (entry.getTextLen() == 0) {
    entry.setSelText("NOCALL");
    entry.setSelText(" ");
  }
  entry.setSelText(" " + portWordOf(s.form.RadioGroup1->itemIndex()));
  entry.setSelText(" " + delayWordOf(s.form.RadioGroup2->itemIndex()));
  if (!writeConfigFile(entry.text())) {
    s.form.dialogs->warning(std::string("Cannot create file ") + kConfigFile, kConfigCaption);
    return;
  }
  if (!readConfigTokens(s)) {
    reportMissingConfig(s);
    return;
  }
  buildMacroTexts(s, MacroLayout::SetUp);
  if (s.config.pttPort != "NONE") {
    if (s.ptt.pttPortOpen) {
      // A new port word: the old port is simply closed and the new one opened
      // with its lines off, as a port is opened at start-up.
      s.ptt.pttPortOpen = false;
      s.form.serial->close(s.ptt.pttHandle);
      s.ptt.pttHandle = SerialLines::kInvalidHandle;
    }
    openPttPort(s);
  } else if (s.ptt.pttPortOpen) {
    // The operator asked for no keying: stop keying the port opened before.
    closePttPort(s);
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
