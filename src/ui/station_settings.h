// The station's settings beyond the callsign, port word and delay of
// "VELKORAN.INI": sound devices, how the PTT is reached and the squelch. They live
// in "QUAVELX.INI" beside it in the working folder, one `key=value` a line:
//
//   input_device=default        a sound device by name ("<host API>: <device>")
//   output_device=default
//   ptt=com                     com | none | serial | hamlib | rigctld
//   ptt_device=/dev/ttyACM0     serial: the device path
//   ptt_lines=both              serial: dtr | rts | both
//   rig_model=1                 hamlib: Hamlib's rig model number
//   rig_port=/dev/ttyUSB0       hamlib: the rig's CAT device
//   rig_speed=0                 hamlib: bits per second, 0 = the rig's default
//   rigctld=127.0.0.1:4532      rigctld: host:port
//   squelch=off                 on | off
//   squelch_level=12            dB, 0..30
//   receiver=classic            classic | deep: which receiver decodes the signal
//   dial_frequency=0            the rig's dial frequency in Hz, 0 = unknown
//   locator=                    the station's Maidenhead locator (JO65ab)
//   log_file=QUAVELX.ADI        where Log QSO appends its ADIF records
//   udp=off                     on | off: the loggers' UDP messages
//   udp_address=127.0.0.1:2237  host:port (a name, an IPv4 address or [IPv6]), or a
//                               multicast group (sent with TTL 1)
//   udp_remote_text=off         on | off: Free Text from a logger reaches the typing area
//   spots=off                   on | off: reception reports to PSK Reporter
//   spots_address=report.pskreporter.info:4739
//   zoom=desktop                desktop | 1 | 1.5 | 2: the whole window's scale
//   band_sort=newest            newest | frequency: the Band Activity window's order
//   band_fade=120               seconds, 10..3600: a signal silent this long fades
//                               from the Band Activity window, and goes at twice it
//   band_speeds=both            both | station: the Band Activity window scans both
//                               speeds at once, or the station's speed only
//
// Blank lines and lines starting with '#' or ';' are ignored, as are keys this
// program does not know, and a UTF-8 byte-order mark at the start. Each save (the
// settings dialog's OK, a Band Activity window option) changes only the lines of
// the keys it sets and adds those it does not find at the end: comments, blank
// lines, other and unknown keys, their order, the byte-order mark and the line ends
// stay as the operator wrote them. A missing file means every default, and the defaults
// leave the station as it is without the file ("ptt=com" keys the port word of
// "VELKORAN.INI"). A value that cannot be used is named in one report and
// replaced by its default; every other setting is kept.
//
// Called by: the window at start-up (loadStationSettings), the settings dialog
// (applyStationSettings, saveStationSettings) and the Band Activity window's
// options (saveStationSettings).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/station.h"
#include "rx/squelch.h"

namespace qx {

extern const char* const kSettingsFile;  // "QUAVELX.INI"
constexpr float kSquelchLevelMin = 0, kSquelchLevelMax = 30;
constexpr std::uint64_t kDialMaxHz = 300'000'000'000;  // 300 GHz: above every amateur band
constexpr float kZoomDesktop = 0;
constexpr float kZooms[] = {1.0f, 1.5f, 2.0f};         // the scales a window may be zoomed to
constexpr int kBandFadeMin = 10, kBandFadeMax = 3600;  // seconds

// The order of the Band Activity window's rows.
enum class BandSort { Newest, Frequency };
// The speeds the Band Activity window scans: both at once, or the station's.
enum class BandSpeeds { Both, Station };

struct StationSettings {
  std::string inputDevice = "default";
  std::string outputDevice = "default";
  PttChoice ptt;  // its portWord is never stored here: it belongs to VELKORAN.INI
  bool squelchOn = false;
  float squelchLevel = kDefaultSquelchLevel;
  // The deep receiver decodes instead of the classic one (see rx/deep).
  bool deepReceiver = false;
  // The station among the operator's other programs; all off by default.
  std::uint64_t dialFrequencyHz = 0;  // 0: unknown
  std::string locator;
  std::string logFile = "QUAVELX.ADI";
  bool udpOn = false;
  std::string udpAddress = "127.0.0.1:2237";
  bool udpRemoteText = false;
  bool spotsOn = false;
  std::string spotsAddress = "report.pskreporter.info:4739";
  // The whole window drawn this many times larger, layout unchanged; kZoomDesktop
  // follows the desktop's own scale. Takes effect when the program starts.
  float zoom = kZoomDesktop;
  // The Band Activity window: newest activity first or by frequency, how long a
  // signal may stay silent before its row fades, and the speeds it scans.
  BandSort bandSort = BandSort::Newest;
  int bandFadeSeconds = 120;
  BandSpeeds bandSpeeds = BandSpeeds::Both;

  bool operator==(const StationSettings&) const = default;
};

// A "host:port" setting (rigctld, udp_address, spots_address) taken apart: the
// host a name (letters, digits, '-', '_' and '.'), an IPv4 address, or an IPv6
// address in brackets (given without them), the port from 1 to 65535. Nothing when
// the text is none of these; a host of digits and dots only is an IPv4 address or
// nothing, for no name is all digits.
struct HostPort {
  std::string host;
  std::uint16_t port = 0;
  bool operator==(const HostPort&) const = default;
};
std::optional<HostPort> splitAddress(std::string_view text);

// The settings a text holds; each unusable value or line adds one problem, in
// words naming the key, and leaves that setting at its default.
StationSettings parseStationSettings(std::string_view text, std::vector<std::string>& problems);
// The text of every setting, one `key=value` a line, in the order above.
std::string formatStationSettings(const StationSettings& settings);

// Reads kSettingsFile from the working folder (a regular file only, its whole
// lines within the first 64 KiB: a longer file is one problem more); a missing
// file gives the defaults and no problem, an unreadable one a problem.
StationSettings readStationSettings(std::vector<std::string>& problems);
// Which keys a save sets: those the settings dialog shows (every key up to and
// with `zoom`), or the Band Activity window's (`band_sort`, `band_fade`,
// `band_speeds`).
enum class SettingsPart { Dialog, BandActivity };
// `file` (the settings file's text) with the keys of `part` set to `settings`:
// a line of such a key gets the new value in place of the old one, the rest of the
// line and every other line kept byte for byte; keys with no line are added at the
// end, with the file's own line ends.
std::string mergeStationSettings(std::string_view file, const StationSettings& settings,
                                 SettingsPart part);
// Reads kSettingsFile as it is now, merges `part` of `settings` into it and
// replaces it by rename. False, the file left as it is, with one line in `error`
// when it cannot be read whole (nothing in it may be lost) or written.
bool saveStationSettings(const StationSettings& settings, SettingsPart part, std::string& error);

// Puts the settings in force on the station: the device names for the next
// opens, the PTT choice for the next open of the PTT, the squelch, the receiver.
void applyStationSettings(Station& s, const StationSettings& settings);
// The dialog's OK while receiving: puts `after` in force and reopens what changed
// (the input device, the PTT), and a PTT that is not working (its open failed, or
// its rig's link is lost). Refused (false, nothing changed) while transmitting.
bool changeStationSettings(Station& s, const StationSettings& before, const StationSettings& after);
// The text of one warning about `problems`: the first few, one a line, and how
// many more there are.
std::string problemReport(const std::vector<std::string>& problems);
// Start-up: read, report the problems in one warning, apply. Run before the
// start-up sequence so that its first opens use the settings.
StationSettings loadStationSettings(Station& s);

}  // namespace qx
