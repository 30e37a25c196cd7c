// The settings file "QUAVELX.INI" (see station_settings.h): parsing, writing,
// and putting the settings in force on the station.
#include "ui/station_settings.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "platform/output_file.h"
#include "platform/regular_file.h"
#include "rx/capture.h"
#include "rx/deep_detection.h"
#include "rx/squelch.h"
#include "tx/playback.h"

namespace qx {

const char* const kSettingsFile = "QUAVELX.INI";

namespace {

const char* const kSettingsCaption = "Q7KVL Quavel2000 Program";
constexpr std::size_t kSettingsReadLimit = 64 * 1024;  // far beyond any real settings file
// A file gone wrong (another file saved under the name) can hold thousands of
// problems; the warning names the first few and counts the rest.
constexpr std::size_t kProblemsShown = 5;

struct PttWord {
  const char* word;
  PttChoice::Kind kind;
};
constexpr PttWord kPttWords[] = {{"com", PttChoice::Kind::PortWord},
                                 {"none", PttChoice::Kind::None},
                                 {"serial", PttChoice::Kind::SerialPath},
                                 {"hamlib", PttChoice::Kind::Cat},
                                 {"rigctld", PttChoice::Kind::Rigctld}};

// A byte-order mark some editors put at the start of a UTF-8 file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// True, and `text` without it, when it starts with the byte-order mark.
bool skipByteOrderMark(std::string_view& text) {
  if (text.substr(0, kByteOrderMark.size()) != kByteOrderMark) return false;
  text.remove_prefix(kByteOrderMark.size());
  return true;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

bool parseInt(std::string_view text, int& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

bool parseCount(std::string_view text, std::uint64_t& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

bool parseFloat(std::string_view text, float& value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  return ec == std::errc() && ptr == end && !text.empty();
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isHexDigit(char c) {
  return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Four numbers from 0 to 255 between dots.
bool isIpv4(std::string_view text) {
  int parts = 0;
  while (true) {
    const std::size_t dot = text.find('.');
    const std::string_view part = text.substr(0, dot);
    int value = 0;
    if (part.empty() || part.size() > 3 || !parseInt(part, value) || value > 255) return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  return parts == 4;
}

// Up to eight groups of up to four hex digits between colons, at most one "::"
// standing for the groups left out, the last two groups possibly an IPv4 address.
bool isIpv6(std::string_view text) {
  const std::size_t gap = text.find("::");
  if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos)
    return false;
  int groups = 0;
  const auto count = [&groups](std::string_view side, bool last) {
    if (side.empty()) return true;
    while (true) {
      const std::size_t colon = side.find(':');
      const std::string_view group = side.substr(0, colon);
      if (last && colon == std::string_view::npos && group.find('.') != std::string_view::npos) {
        groups += 2;
        return isIpv4(group);
      }
      if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHexDigit))
        return false;
      ++groups;
      if (colon == std::string_view::npos) return true;
      side.remove_prefix(colon + 1);
    }
  };
  if (gap == std::string_view::npos) return count(text, true) && groups == 8;
  return count(text.substr(0, gap), false) && count(text.substr(gap + 2), true) && groups < 8;
}

const char* linesWord(const PttChoice& c) {
  if (c.dtr && !c.rts) return "dtr";
  if (c.rts && !c.dtr) return "rts";
  return "both";
}

std::string levelText(float level) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", static_cast<double>(level));
  return text;
}

}  // namespace

std::optional<HostPort> splitAddress(std::string_view text) {
  const std::size_t colon = text.rfind(':');
  int port = 0;
  if (colon == std::string_view::npos || colon == 0 || !parseInt(text.substr(colon + 1), port) ||
      port < 1 || port > 65535)
    return std::nullopt;
  std::string_view host = text.substr(0, colon);
  bool usable = false;
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
    usable = isIpv6(host);
  } else if (std::all_of(host.begin(), host.end(), [](char c) { return isDigit(c) || c == '.'; })) {
    usable = isIpv4(host);
  } else {
    usable = std::all_of(host.begin(), host.end(), [](char c) {
      return isDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
             c == '_' || c == '.';
    });
  }
  if (!usable) return std::nullopt;
  return HostPort{std::string(host), static_cast<std::uint16_t>(port)};
}

StationSettings parseStationSettings(std::string_view text, std::vector<std::string>& problems) {
  StationSettings out;
  const StationSettings defaults;
  auto refuse = [&](std::string_view key, std::string_view value, const std::string& wanted,
                    const std::string& fallback) {
    problems.push_back(std::string(kSettingsFile) + ": " + std::string(key) + "=" +
                       std::string(value) + " is not " + wanted + "; using " + fallback);
  };
  skipByteOrderMark(text);
  std::size_t lineNumber = 0;
  while (!text.empty()) {
    const std::size_t breakAt = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, breakAt));
    text.remove_prefix(breakAt == std::string_view::npos ? text.size() : breakAt + 1);
    ++lineNumber;
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      problems.push_back(std::string(kSettingsFile) + ": line " + std::to_string(lineNumber) +
                         " is not key=value; ignored");
      continue;
    }
    const std::string_view key = trimmed(line.substr(0, eq));
    const std::string_view value = trimmed(line.substr(eq + 1));
    if (key == "input_device" || key == "output_device") {
      std::string& field = key == "input_device" ? out.inputDevice : out.outputDevice;
      if (value.empty()) {
        refuse(key, value, "a device name", "default");
        field = "default";
      } else {
        field = value;
      }
    } else if (key == "ptt") {
      bool known = false;
      for (const PttWord& w : kPttWords)
        if (value == w.word) {
          out.ptt.kind = w.kind;
          known = true;
        }
      if (!known) {
        refuse(key, value, "com, none, serial, hamlib or rigctld", "com");
        out.ptt.kind = defaults.ptt.kind;
      }
    } else if (key == "ptt_device") {
      out.ptt.serialPath = value;
    } else if (key == "ptt_lines") {
      if (value == "dtr" || value == "rts" || value == "both") {
        out.ptt.dtr = value != "rts";
        out.ptt.rts = value != "dtr";
      } else {
        refuse(key, value, "dtr, rts or both", "both");
        out.ptt.dtr = out.ptt.rts = true;
      }
    } else if (key == "rig_model") {
      int model = 0;
      if (parseInt(value, model) && model >= 1) {
        out.ptt.rigModel = model;
      } else {
        refuse(key, value, "a rig model number", std::to_string(defaults.ptt.rigModel));
        out.ptt.rigModel = defaults.ptt.rigModel;
      }
    } else if (key == "rig_port") {
      out.ptt.rigPort = value;
    } else if (key == "rig_speed") {
      int speed = 0;
      if (parseInt(value, speed) && speed >= 0) {
        out.ptt.rigSpeed = speed;
      } else {
        refuse(key, value, "a speed in bits per second", "0");
        out.ptt.rigSpeed = defaults.ptt.rigSpeed;
      }
    } else if (key == "rigctld") {
      if (splitAddress(value)) {
        out.ptt.rigctldAddress = value;
      } else {
        refuse(key, value, "host:port", defaults.ptt.rigctldAddress);
        out.ptt.rigctldAddress = defaults.ptt.rigctldAddress;
      }
    } else if (key == "squelch") {
      if (value == "on" || value == "off") {
        out.squelchOn = value == "on";
      } else {
        refuse(key, value, "on or off", "off");
        out.squelchOn = false;
      }
    } else if (key == "squelch_level") {
      float level = 0;
      if (parseFloat(value, level) && level >= kSquelchLevelMin && level <= kSquelchLevelMax) {
        out.squelchLevel = level;
      } else {
        refuse(key, value, "a level from 0 to 30 dB", levelText(kDefaultSquelchLevel));
        out.squelchLevel = kDefaultSquelchLevel;
      }
    } else if (key == "receiver") {
      if (value == "classic" || value == "deep") {
        out.deepReceiver = value == "deep";
      } else {
        refuse(key, value, "classic or deep", "classic");
        out.deepReceiver = false;
      }
    } else if (key == "dial_frequency") {
      std::uint64_t hz = 0;
      if (parseCount(value, hz) && hz <= kDialMaxHz) {
        out.dialFrequencyHz = hz;
      } else {
        refuse(key, value, "a frequency in Hz", "0");
        out.dialFrequencyHz = 0;
      }
    } else if (key == "locator") {
      out.locator = value;
    } else if (key == "log_file") {
      if (value.empty()) {
        refuse(key, value, "a file name", defaults.logFile);
        out.logFile = defaults.logFile;
      } else {
        out.logFile = value;
      }
    } else if (key == "udp" || key == "udp_remote_text" || key == "spots") {
      bool& field = key == "udp" ? out.udpOn : key == "spots" ? out.spotsOn : out.udpRemoteText;
      if (value == "on" || value == "off") {
        field = value == "on";
      } else {
        refuse(key, value, "on or off", "off");
        field = false;
      }
    } else if (key == "udp_address" || key == "spots_address") {
      std::string& field = key == "udp_address" ? out.udpAddress : out.spotsAddress;
      const std::string& fallback =
          key == "udp_address" ? defaults.udpAddress : defaults.spotsAddress;
      if (splitAddress(value)) {
        field = value;
      } else {
        refuse(key, value, "host:port", fallback);
        field = fallback;
      }
    } else if (key == "zoom") {
      float zoom = 0;
      if (value == "desktop") {
        out.zoom = kZoomDesktop;
      } else if (parseFloat(value, zoom) &&
                 std::find(std::begin(kZooms), std::end(kZooms), zoom) != std::end(kZooms)) {
        out.zoom = zoom;
      } else {
        refuse(key, value, "desktop, 1, 1.5 or 2", "desktop");
        out.zoom = kZoomDesktop;
      }
    } else if (key == "band_sort") {
      if (value == "newest" || value == "frequency") {
        out.bandSort = value == "newest" ? BandSort::Newest : BandSort::Frequency;
      } else {
        refuse(key, value, "newest or frequency", "newest");
        out.bandSort = defaults.bandSort;
      }
    } else if (key == "band_fade") {
      int seconds = 0;
      if (parseInt(value, seconds) && seconds >= kBandFadeMin && seconds <= kBandFadeMax) {
        out.bandFadeSeconds = seconds;
      } else {
        refuse(key, value, "seconds from 10 to 3600", std::to_string(defaults.bandFadeSeconds));
        out.bandFadeSeconds = defaults.bandFadeSeconds;
      }
    } else if (key == "band_speeds") {
      if (value == "both" || value == "station") {
        out.bandSpeeds = value == "both" ? BandSpeeds::Both : BandSpeeds::Station;
      } else {
        refuse(key, value, "both or station", "both");
        out.bandSpeeds = defaults.bandSpeeds;
      }
    }
    // Any other key belongs to a later version of the program: left alone.
  }
  return out;
}

namespace {

struct SettingLine {
  const char* key;
  std::string value;
  SettingsPart part;  // which save sets it
};

// Every setting as the file writes it, in the documented order.
std::vector<SettingLine> settingLines(const StationSettings& s) {
  std::string pttWord = "com";
  for (const PttWord& w : kPttWords)
    if (s.ptt.kind == w.kind) pttWord = w.word;
  constexpr SettingsPart dialog = SettingsPart::Dialog, band = SettingsPart::BandActivity;
  return {
      {"input_device", s.inputDevice, dialog},
      {"output_device", s.outputDevice, dialog},
      {"ptt", pttWord, dialog},
      {"ptt_device", s.ptt.serialPath, dialog},
      {"ptt_lines", linesWord(s.ptt), dialog},
      {"rig_model", std::to_string(s.ptt.rigModel), dialog},
      {"rig_port", s.ptt.rigPort, dialog},
      {"rig_speed", std::to_string(s.ptt.rigSpeed), dialog},
      {"rigctld", s.ptt.rigctldAddress, dialog},
      {"squelch", s.squelchOn ? "on" : "off", dialog},
      {"squelch_level", levelText(s.squelchLevel), dialog},
      {"receiver", s.deepReceiver ? "deep" : "classic", dialog},
      {"dial_frequency", std::to_string(s.dialFrequencyHz), dialog},
      {"locator", s.locator, dialog},
      {"log_file", s.logFile, dialog},
      {"udp", s.udpOn ? "on" : "off", dialog},
      {"udp_address", s.udpAddress, dialog},
      {"udp_remote_text", s.udpRemoteText ? "on" : "off", dialog},
      {"spots", s.spotsOn ? "on" : "off", dialog},
      {"spots_address", s.spotsAddress, dialog},
      {"zoom", s.zoom == kZoomDesktop ? "desktop" : levelText(s.zoom), dialog},
      {"band_sort", s.bandSort == BandSort::Newest ? "newest" : "frequency", band},
      {"band_fade", std::to_string(s.bandFadeSeconds), band},
      {"band_speeds", s.bandSpeeds == BandSpeeds::Both ? "both" : "station", band},
  };
}

}  // namespace

std::string formatStationSettings(const StationSettings& s) {
  std::string text;
  for (const SettingLine& line : settingLines(s)) {
    text += line.key;
    text += '=';
    text += line.value;
    text += '\n';
  }
  return text;
}

std::string mergeStationSettings(std::string_view file, const StationSettings& s,
                                 SettingsPart part) {
  std::vector<SettingLine> lines = settingLines(s);
  std::erase_if(lines, [part](const SettingLine& l) { return l.part != part; });
  std::vector<bool> present(lines.size(), false);
  std::string text(skipByteOrderMark(file) ? kByteOrderMark : "");
  const std::size_t firstBreak = file.find('\n');
  const bool crlf =
      firstBreak != std::string_view::npos && firstBreak > 0 && file[firstBreak - 1] == '\r';
  while (!file.empty()) {
    const std::size_t breakAt = file.find('\n');
    const std::size_t length = breakAt == std::string_view::npos ? file.size() : breakAt + 1;
    const std::string_view whole = file.substr(0, length);  // with its line end
    file.remove_prefix(length);
    const std::string_view line = trimmed(whole.substr(0, whole.find('\n')));
    const std::size_t eq = line.find('=');
    std::size_t k = lines.size();
    if (!line.empty() && line.front() != '#' && line.front() != ';' && eq != std::string_view::npos)
      for (k = 0; k < lines.size() && trimmed(line.substr(0, eq)) != lines[k].key; ++k) {
      }
    if (k == lines.size() || trimmed(line.substr(eq + 1)) == lines[k].value) {
      text += whole;  // not this save's, or already as it would be written
      if (k < lines.size()) present[k] = true;
      continue;
    }
    // The value changes; what is around it (indent, spaces, the line end) stays.
    present[k] = true;
    const auto lineAt = static_cast<std::size_t>(line.data() - whole.data());
    const std::size_t end = lineAt + line.size();
    std::size_t start = lineAt + eq + 1;
    while (start < end && (whole[start] == ' ' || whole[start] == '\t')) ++start;
    text += whole.substr(0, start);
    text += lines[k].value;
    text += whole.substr(end);
  }
  // Keys this save sets that the file does not have yet go at its end.
  const char* lineEnd = crlf ? "\r\n" : "\n";
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (present[k]) continue;
    if (!text.empty() && text.back() != '\n' && text != kByteOrderMark) text += lineEnd;
    text += lines[k].key;
    text += '=';
    text += lines[k].value;
    text += lineEnd;
  }
  return text;
}

namespace {

// The file's text as far as it is read; false when it is there and cannot be (a
// FIFO, a folder, a read error). `whole` says whether all of it is in `text`.
bool readSettingsText(std::string& text, bool& whole) {
  RegularFileReader file(kSettingsFile);
  text.clear();
  whole = true;
  if (!file.isOpen()) return file.missing();
  int c = 0;
  while (text.size() <= kSettingsReadLimit && (c = file.get()) != -1)
    text.push_back(static_cast<char>(c));
  whole = text.size() <= kSettingsReadLimit;
  return !file.failed();
}

}  // namespace

StationSettings readStationSettings(std::vector<std::string>& problems) {
  std::string text;
  bool whole = true;
  if (!readSettingsText(text, whole)) {
    // Missing: the defaults, silently. Anything else there (a FIFO, a folder, a
    // file we may not read) is the operator's to know about.
    problems.push_back(std::string(kSettingsFile) + " is not a readable file; using defaults");
    return {};
  }
  if (!whole) {
    // Only whole lines are read: a value is never cut short by the limit.
    text.resize(kSettingsReadLimit);
    const std::size_t lastBreak = text.rfind('\n');
    text.resize(lastBreak == std::string::npos ? 0 : lastBreak + 1);
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    problems.push_back(std::string(kSettingsFile) + " is longer than " +
                       std::to_string(kSettingsReadLimit / 1024) + " KiB; the lines after line " +
                       std::to_string(lines) + " are ignored");
  }
  return parseStationSettings(text, problems);
}

bool saveStationSettings(const StationSettings& settings, SettingsPart part, std::string& error) {
  // Read again now: what the operator wrote since the start is kept too.
  std::string text;
  bool whole = true;
  if (!readSettingsText(text, whole)) {
    error = std::string(kSettingsFile) + " is not a readable file; it is left as it is";
    return false;
  }
  if (!whole) {
    error = std::string(kSettingsFile) + " is longer than " +
            std::to_string(kSettingsReadLimit / 1024) +
            " KiB; it is left as it is, so that nothing in it is lost";
    return false;
  }
  if (!replaceFile(kSettingsFile, mergeStationSettings(text, settings, part))) {
    error = std::string("Cannot create file ") + kSettingsFile;
    return false;
  }
  return true;
}

void applyStationSettings(Station& s, const StationSettings& settings) {
  if (s.form.capture != nullptr) s.form.capture->selectDevice(settings.inputDevice);
  if (s.form.playback != nullptr) s.form.playback->selectDevice(settings.outputDevice);
  s.ptt.choice = settings.ptt;
  setSquelch(s, settings.squelchOn, settings.squelchLevel);
  chooseReceiver(s, settings.deepReceiver);
  s.dial.typedHz = settings.dialFrequencyHz;
}

bool changeStationSettings(Station& s, const StationSettings& before,
                           const StationSettings& after) {
  if (s.modem.transmitting.load()) return false;
  applyStationSettings(s, after);
  if (after.inputDevice != before.inputDevice && s.modem.captureRunning) {
    // Receiving: the input moves to the chosen device now. The output device is
    // opened afresh for every transmission and needs nothing here.
    closeCapture(s);
    clearCaptureQueue(s);
    openCapture(s, static_cast<std::uint32_t>(s.modem.sampleRate));
  }
  // The same PTT is opened again only when it is not working: its open failed, or
  // its rig's link is lost (a restarted rigctld is reached at once). A working
  // one is left alone: a serial port's lines would pulse at the open.
  const PttPort& p = s.ptt;
  const bool notWorking = pttConfigured(s) && !p.opening &&
                          (!p.pttPortOpen || p.pttHandle == SerialLines::kInvalidHandle ||
                           (p.lines != nullptr && p.lines->dialFrequency(p.pttHandle).lost));
  if (!(after.ptt == before.ptt) || notWorking) {
    // The old PTT is unkeyed and closed through the one release path first, so two
    // choices naming the same device never hold it at once.
    closePttPort(s);
    if (pttConfigured(s)) openPttPort(s);
  }
  return true;
}

std::string problemReport(const std::vector<std::string>& problems) {
  std::string text;
  for (std::size_t i = 0; i < problems.size() && i < kProblemsShown; ++i)
    text += (i == 0 ? "" : "\n") + problems[i];
  if (problems.size() > kProblemsShown)
    text += "\n... and " + std::to_string(problems.size() - kProblemsShown) + " more problems in " +
            kSettingsFile;
  return text;
}

StationSettings loadStationSettings(Station& s) {
  std::vector<std::string> problems;
  const StationSettings settings = readStationSettings(problems);
  // A chosen device that is not there (a USB codec unplugged) is named here, with
  // its key, in the one warning, instead of as a bare failure to open. Neither
  // falls back to another device: the desktop's default output would put the
  // station's audio elsewhere while the rig is keyed. The input opens by itself
  // once the device is there, so its first failure to open says nothing more.
  const auto absent = [&problems](const char* key, const std::string& name, const char* outcome) {
    problems.push_back(std::string(kSettingsFile) + ": " + key + "=" + name +
                       " names a device that is not present; " + outcome);
  };
  if (s.form.capture != nullptr && !s.form.capture->present(settings.inputDevice)) {
    absent("input_device", settings.inputDevice, "nothing is received until it is plugged in");
    s.captureBuffers.lossReported = true;
  }
  if (s.form.playback != nullptr && !s.form.playback->present(settings.outputDevice))
    absent("output_device", settings.outputDevice, "nothing can be sent until it is plugged in");
  if (!problems.empty()) s.form.dialogs->warning(problemReport(problems), kSettingsCaption);
  applyStationSettings(s, settings);
  return settings;
}

}  // namespace qx
