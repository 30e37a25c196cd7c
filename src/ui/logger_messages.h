// The loggers' UDP messages: the datagrams that loggers, maps and alerting
// programs read from a keyboard or weak-signal station on 127.0.0.1:2237 (or a
// multicast group). Each datagram is big-endian: the magic 0xadbccbda, a schema
// number, the message type, the sender's id, then the type's fields in Qt's data
// stream encoding (utf8 text as a 32-bit length and the bytes, 0xffffffff for a
// null text; booleans one byte; QTime as milliseconds since midnight; QDateTime as
// a Julian day, milliseconds and a time-zone kind; QColor as a kind byte and five 16-bit
// values).
//
// The station sends Heartbeat, Status, Decode, Clear, QSO Logged, Close and Logged
// ADIF, and acts on Reply, Replay, Halt Tx, Free Text and Highlight Callsign
// addressed to its id. Everything else is ignored, and so is anything after the fields the
// station reads; a datagram that ends early or is not one of these is dropped
// whole. Pure code: the window's link owns the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "ui/adif.h"

namespace qx {

constexpr std::uint32_t kLoggerMagic = 0xadbccbda;
// Written in every header: the encoding of Qt 5.2, which every listener reads.
constexpr std::uint32_t kLoggerSchema = 2;
// Told in the heartbeat: the newest encoding the station also reads.
constexpr std::uint32_t kLoggerMaxSchema = 3;
extern const char* const kLoggerId;  // "QuavelX": the station's unique key

enum class LoggerType : std::uint32_t {
  Heartbeat = 0,
  Status = 1,
  Decode = 2,
  Clear = 3,
  Reply = 4,
  QsoLogged = 5,
  Close = 6,
  Replay = 7,
  HaltTx = 8,
  FreeText = 9,
  WsprDecode = 10,
  Location = 11,
  LoggedAdif = 12,
  HighlightCallsign = 13,
};

struct LoggerStatus {
  std::uint64_t dialFrequencyHz = 0;  // 0: unknown
  std::string mode;                   // "MFSK"
  std::string subMode;                // "QUAVEL-2"
  std::string dxCall, deCall, deGrid, dxGrid;
  bool transmitting = false;
  std::uint32_t offsetHz = 0;  // the centre frequency, receive and transmit alike
  bool operator==(const LoggerStatus&) const = default;
};

struct LoggerDecode {
  std::uint32_t millisecondsOfDay = 0;  // UTC
  std::int32_t snr = 0;                 // the quality figure, dB
  std::uint32_t offsetHz = 0;           // the centre frequency the text came on
  std::string mode;                     // a short mode tag
  std::string text;
  bool isNew = true;  // false: told again, for a Replay
  bool operator==(const LoggerDecode&) const = default;
};

std::string encodeHeartbeat(std::string_view version);
std::string encodeStatus(const LoggerStatus& status);
std::string encodeDecode(const LoggerDecode& decode);
std::string encodeClear();
std::string encodeClose();
// QSO Logged, from the record the log file also got.
std::string encodeQsoLogged(const QsoRecord& qso, std::string_view power);
// Logged ADIF: the record as a stand-alone ADIF text (a header and the record).
std::string encodeLoggedAdif(std::string_view adifText);

struct LoggerColour {
  bool valid = false;  // an invalid colour clears the highlight
  std::uint8_t red = 0, green = 0, blue = 0;
  bool operator==(const LoggerColour&) const = default;
};

// What a datagram for the station asks of it.
struct LoggerCommand {
  enum class Kind { None, HaltTx, FreeText, Reply, Replay, Highlight } kind = Kind::None;
  std::string text;                     // FreeText: the text; Reply: the decode's text
  bool send = false;                    // FreeText: "send now"
  bool autoOnly = false;                // HaltTx: only automatic transmissions
  std::uint32_t millisecondsOfDay = 0;  // Reply: the decode's time
  std::uint32_t offsetHz = 0;           // Reply: the decode's offset
  std::string mode;                     // Reply: the decode's mode
  std::string callsign;                 // Highlight
  LoggerColour background, foreground;
  bool highlightLast = false;
};

// Reads a datagram of any length and content: Kind::None for anything that is not
// a well-formed command addressed to the station's id. Never reads outside
// [data, data + size).
LoggerCommand decodeLoggerCommand(const unsigned char* data, std::size_t size);

// The longest callsign a logger may have coloured: longer "callsigns" are refused.
constexpr std::size_t kLongestHighlightCall = 12;
// A logger's callsign as the received text shows it (capitals), or empty when it is
// no callsign: 1 to kLongestHighlightCall letters, digits and '/'.
std::string highlightCallsign(std::string_view call);

// The callsigns loggers asked to colour, at most kLimit: a new one beyond that
// pushes out the one set longest ago. Pure data; the window's views read it.
class LoggerHighlights {
 public:
  static constexpr std::size_t kLimit = 256;
  struct Colours {
    LoggerColour background, foreground;
    bool operator==(const Colours&) const = default;
  };

  // Colours `call` (a highlightCallsign), or with both colours invalid takes its
  // colours away. False when that changes nothing. A call pushed out of a full
  // table is named in `dropped` (else it is left empty).
  bool set(const std::string& call, const Colours& colours, std::string& dropped);
  const Colours* find(std::string_view call) const;
  std::size_t size() const { return calls_.size(); }

  // Each place in `text` where a call of the table stands as a word (a run of
  // letters, digits and '/', or a part of one between '/'s, so that "K1ABC" is
  // found in "K1ABC/P"): its start, length and colours, in order. Case is ignored.
  // Work in proportion to the text, whatever the table holds.
  void scan(
      std::string_view text,
      const std::function<void(std::size_t at, std::size_t length, const Colours&)>& found) const;

 private:
  struct Entry {
    Colours colours;
    std::uint64_t order = 0;
  };
  std::map<std::string, Entry, std::less<>> calls_;
  std::map<std::uint64_t, std::string> byAge_;  // oldest first
  std::uint64_t next_ = 0;
};

}  // namespace qx
