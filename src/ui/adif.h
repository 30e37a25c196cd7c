// The station's log of contacts as ADIF 3.1 text, which loggers import and
// logbooks upload: one record per contact, appended to the log file
// ("QUAVELX.ADI" in the working folder unless the operator names another).
//
// The mode has no ADIF name of its own: a contact is logged as MODE "MFSK" with
// the application field APP_QUAVELX_MODE naming the mode and its speed
// ("QUAVEL-1" or "QUAVEL-2", pulses per second).
//
// A new or empty file first gets a header; a file that already holds ADIF's text
// form only gets the record added at its end, whole and flushed to disk before the
// operator is told it is logged: a record that does not fit (a full disk) leaves the
// file byte for byte as it was. Any other file (ADIF's XML form, a web page, other
// text, a link, a FIFO) is left exactly as it is and the contact not logged.
//
// The file is ASCII. Latin letters are written without their marks ("Zoë" as
// "Zoe", "Łódź" as "Lodz", "ß" as "ss"), so a name stays readable to every reader;
// a letter with no Latin form (Cyrillic, Greek, ...) is not guessed at: the contact
// is refused, naming the field, for the operator to write it in Latin letters.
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

// `text` (UTF-8) as ASCII: a Latin letter without its marks, ligatures and letters
// of their own spelled out (Æ AE, ß ss, Þ TH), typographic quotes and dashes as
// ' " -, a line break or other control as a space. Anything else (a letter of
// another script, a sign, a byte that is not UTF-8) becomes '?' and sets `*lost`.
std::string asciiOf(std::string_view text, bool* lost = nullptr);
// The first field of `qso` that asciiOf() cannot write whole, in the operator's
// words ("the Name field"); empty when every field can be.
std::string fieldWithoutAscii(const QsoRecord& qso);

// One field, "<NAME:length>value", the value as asciiOf() writes it, so a field
// never ends early nor holds what a reader cannot take.
std::string adifField(std::string_view name, std::string_view value);
// The header a new log starts with: a line of text, ADIF_VER, PROGRAMID,
// PROGRAMVERSION, CREATED_TIMESTAMP, then <EOH>.
std::string adifHeader(std::string_view programVersion, const UtcTime& created);
// One record, ending "<EOR>" and a line break. Empty fields are left out.
std::string adifRecord(const QsoRecord& qso);

enum class LogFileKind { Missing, Adif, NotAdif };
// What a log file's first bytes say it is (a UTF-8 byte-order mark read past):
// empty or whitespace only counts as Missing (a header is written); text starting
// with an ADIF field ("<CALL:4>") or a header ended by <EOH> is ADIF; anything else,
// other markup too ("<?xml", "<!DOCTYPE html>"), is not.
LogFileKind classifyLogText(std::string_view head);

enum class LogResult { Logged, NotAscii, NotAdif, CannotWrite };
// Appends `qso` to the file `name` (header first when the file is missing or
// empty), synced to disk; the file is locked meanwhile (see AppendFile). Unless
// logged, `why` says why in words naming the field (NotAscii) or the file.
LogResult appendQso(const std::string& name, const QsoRecord& qso, std::string_view programVersion,
                    const UtcTime& now, std::string& why);

}  // namespace qx
