// The station's log of contacts as ADIF 3.1 text, which loggers import and
// logbooks upload: one record per contact, appended to the log file
// ("QUAVELX.ADI" in the working folder unless the operator names another).
//
// The mode has no ADIF name of its own: a contact is logged as MODE "MFSK" with
// the application field APP_QUAVELX_MODE naming the mode and its speed
// ("QUAVEL-1" or "QUAVEL-2", pulses per second).
//
// A new or empty file first gets a header; a file that already holds ADIF only
// gets the record added at its end, flushed to disk before the operator is told it
// is logged; any other file is left exactly as it is and the contact not logged.
//
// Called by: the window's Log QSO form, and the loggers' UDP messages (Logged ADIF).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qx {

extern const char* const kLogFile;  // "QUAVELX.ADI"

// A moment in UTC, to the second.
struct UtcTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  bool operator==(const UtcTime&) const = default;
};
UtcTime utcTimeOf(std::int64_t unixSeconds);
std::int64_t unixSecondsOf(const UtcTime& t);

struct QsoRecord {
  std::string call;               // the other station
  UtcTime start, end;             // QSO_DATE / TIME_ON, QSO_DATE_OFF / TIME_OFF
  std::uint64_t frequencyHz = 0;  // RF; 0: unknown, no FREQ and no BAND
  int speed = 2;                  // pulses per second, 1 or 2
  std::string rstSent, rstReceived, name, qth, locator, comment;
  std::string ownCall, ownLocator;  // STATION_CALLSIGN, MY_GRIDSQUARE
};

// The ADIF band of an RF frequency ("20m", "70cm"), empty outside the bands.
std::string bandOf(std::uint64_t hz);
// "QUAVEL-1" or "QUAVEL-2".
std::string appModeOf(int speed);
// True for a Maidenhead locator of 2, 4, 6 or 8 characters (AA, AA00, AA00aa, AA00aa00).
bool isLocator(std::string_view text);

// The signal report a text last gives: the 2 or 3 digits after "RST" or "UR"
// (an "IS" or ":" between is allowed), "599" in "UR RST IS 599". Empty when none.
std::string lastReport(std::string_view text);

// One field, "<NAME:length>value". The value is cut to printable ASCII: any other
// byte (a line break, a byte above 126) becomes a space, so a field never ends
// early nor holds what a reader cannot take.
std::string adifField(std::string_view name, std::string_view value);
// The header a new log starts with: a line of text, ADIF_VER, PROGRAMID,
// PROGRAMVERSION, CREATED_TIMESTAMP, then <EOH>.
std::string adifHeader(std::string_view programVersion, const UtcTime& created);
// One record, ending "<EOR>" and a line break. Empty fields are left out.
std::string adifRecord(const QsoRecord& qso);

enum class LogFileKind { Missing, Adif, NotAdif };
// What a log file's first bytes say it is: empty or whitespace only counts as
// Missing (a header is written); text starting with '<' or a header ended by
// <EOH> is ADIF; anything else is not.
LogFileKind classifyLogText(std::string_view head);

enum class LogResult { Logged, NotAdif, CannotWrite };
// Appends `qso` to the file `name` (header first when the file is missing or
// empty), flushed and synced to disk.
LogResult appendQso(const std::string& name, const QsoRecord& qso, std::string_view programVersion,
                    const UtcTime& now);

}  // namespace qx
