// Reception reports: the stations the receiver hears, sent to PSK Reporter's
// collector as IPFIX datagrams over UDP, so that an operator who calls CQ sees
// where the call was heard.
//
// A callsign counts as heard only when the received text shows it twice in a
// calling pattern ("DE CALL CALL", or "CQ ... CALL CALL" within a few words): a
// misprinted character rarely repeats itself. Each callsign is reported at most
// once in five minutes; a datagram goes at most every five minutes (sooner only
// when it is full), timed from when reporting began, never from the clock; the
// two templates ride in the first three datagrams and then once an hour.
//
// Every datagram holds one receiver record (own callsign, locator, the program's
// name and version) and the sender records: callsign, RF frequency in hertz, the
// quality figure in dB, the mode, the information source (1: automatically
// extracted) and the time heard.
//
// What is heard while nothing can be sent (the collector not looked up yet, a
// network that is not up) waits, within what one datagram holds: the oldest
// records go first. A datagram counts as sent only once the link says it went.
//
// Pure code: times come in as arguments; the window's link owns the socket and
// the timer, sends what due() returns and tells sent() when it went.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx {

constexpr double kSpotInterval = 300.0;           // seconds between datagrams, and per callsign
constexpr double kTemplateInterval = 3600.0;      // seconds between templates after the first three
constexpr std::size_t kSpotDatagramLimit = 1400;  // bytes: one unfragmented datagram

// True for text shaped like an amateur callsign: 3 to 12 of A-Z, 0-9 and '/',
// with at least one letter and one digit, not starting or ending with '/'.
bool isCallsign(std::string_view word);

// The station a received text comes from, to answer it: the callsign after its
// last "DE", or else its last word shaped like a callsign that is not `ownCall`;
// empty when there is none. Either case is read; the result is upper case.
std::string callingStation(std::string_view text, std::string_view ownCall);

// Watches received text for callsigns in a calling pattern.
class CallPatternWatch {
 public:
  // ownCall is never reported (an echo of the station's own call).
  void setOwnCall(std::string_view call);
  // Feeds received text; appends to `heard` each callsign whose second
  // repetition this text completes. Letters are taken in either case.
  void feed(std::string_view text, std::vector<std::string>& heard);

 private:
  void endWord(std::vector<std::string>& heard);
  static constexpr std::size_t kWordsKept = 10;  // "CQ" reaches this far back
  std::string ownCall_;
  std::string current_;
  std::vector<std::string> words_;  // the last words, oldest first
};

struct SpotReceiver {
  std::string callsign, locator, software;  // software: "QuavelX 1.2"
};

class SpotReporter {
 public:
  // observationDomain: a random number for this run; start: seconds on a steady
  // clock when reporting began; firstDelay: seconds until the first datagram may
  // go (a minute or so, with a random part).
  SpotReporter(const SpotReceiver& receiver, std::uint32_t observationDomain, double start,
               double firstDelay);

  // A callsign heard now. False when it was reported less than five minutes ago.
  bool add(const std::string& call, std::uint64_t rfHz, int quality, std::string_view mode,
           double now, std::int64_t unixTime);
  // The datagram to send now, or empty. `unixTime` is its export time. Closing
  // (the station ends): whatever is pending is due at once, five minutes or not.
  // Its records stay pending until sent() says it went.
  std::string due(double now, std::int64_t unixTime, bool closing = false);
  // The datagram due() last returned went out at `now`: told straight after it
  // went, with nothing added since (an add() forgets what due() returned).
  void sent(double now);
  std::size_t pending() const { return pending_.size(); }

 private:
  std::string datagram(std::size_t records, std::int64_t unixTime, bool templates);

  SpotReceiver receiver_;
  std::uint32_t domain_;
  std::uint32_t sequence_ = 0;  // data records sent so far
  double lastSend_;
  double lastTemplates_ = 0;
  int datagramsSent_ = 0;
  std::size_t dueRecords_ = 0;  // what due() last put in its datagram
  bool dueTemplates_ = false;
  std::vector<std::string> pending_;  // encoded sender records
  std::size_t pendingBytes_ = 0;
  struct Reported {
    std::string call;
    double at;
  };
  std::vector<Reported> reported_;
};

}  // namespace qx
