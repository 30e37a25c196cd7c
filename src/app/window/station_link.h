// The station among the operator's other programs: the loggers' UDP messages and
// the reception reports, each off until the settings turn it on.
//
// Loggers: a Heartbeat every 15 s, a Status when the socket opens and whenever
// what it tells changes (dial frequency, centre, mode and speed, own and other
// callsign, locator, transmitting), a Decode for each phrase of text a signal
// sent (characters printed while the squelch's measure says no signal stands out
// of the noise are never told), Clear when the received text is cleared, QSO
// Logged and Logged ADIF for each contact logged, Close when the window closes.
// Accepted from a logger, when addressed to the station: Halt Tx (as "Tx OFF"),
// Free Text (replaces the typing area's unsent text, only when remote text is
// allowed; never keys the transmitter), Reply (only to a decode the station sent:
// retune to its offset and put its calling station in the Other Station box),
// Replay (the decodes of the received text told again, then a Status) and
// Highlight Callsign (kept in a bounded table the window's views colour from).
// A datagram's work on the window's thread is bounded: at most a few dozen are read
// per turn of the event loop, and Free Text, Reply, Replay and highlights are held
// and applied once per display refresh, the newest of each kind winning. The
// address may be a name, looked up as a collector's is (below) but again every
// half minute until it resolves, the operator told once; an IPv4 or a bracketed
// IPv6 address; or a multicast group, which is sent to with TTL 1 so the messages
// stay on this network segment.
//
// Reports: the received text is watched for calling patterns; each station heard
// goes to the reporter with the RF frequency (dial + centre, upper sideband) and
// the quality figure, and its datagrams go out through one socket, one source
// port, for the whole run. Nothing is reported while the built-in test sequence
// runs, nor while the dial frequency is unknown (a report without a frequency
// tells the sender little). A collector named by a host name is looked up on a
// thread of its own that nothing ever waits for (a name server that does not
// answer holds neither the window nor its close), and looked up again after a
// growing pause until it resolves (a network that comes up after the station);
// what is heard meanwhile waits in the reporter, as does a datagram the network
// did not take. What is pending when the window closes is sent then, without
// waiting on anything.
//
// The received characters arrive through received(), called by the received-text
// box at each character printed: it only copies them, with the squelch's measure
// at that moment, into a fixed buffer, so the receive hop neither waits nor
// allocates; a one-second timer does the rest. The timer runs whatever is on, as
// it also notes when the Other Station box changed.
//
// In: the station (read: callsign, centre, speed, transmitting, the squelch's
// measure, the Other Station box; changed only by the accepted commands), the
// settings in force.
// Used by: the main window, and the window tests.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <array>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/station.h"
#include "ui/adif.h"
#include "ui/logger_messages.h"
#include "ui/spot_reports.h"
#include "ui/station_settings.h"

class QTimer;
class QUdpSocket;

namespace qx {

// A host name looked up on a thread of its own, which nothing ever waits for: a
// name server that does not answer holds neither the window nor its close, nor the
// program's end. Dropping the lookup leaves the thread to end on its own.
class NameLookup {
 public:
  explicit NameLookup(const std::string& name);
  // True once the lookup is done: `address` the first address found, null when the
  // name did not resolve, and `error` then why, in the resolver's words.
  bool done(QHostAddress& address, std::string& error) const;

 private:
  struct Answer;  // shared with the thread
  std::shared_ptr<Answer> answer_;
};

class StationLink : public QObject {
  Q_OBJECT
 public:
  explicit StationLink(Station& station, QObject* parent = nullptr);
  ~StationLink() override;

  // Puts the settings in force: opens or closes the loggers' socket, starts or
  // stops the reports. Safe to call again with the same settings.
  void applySettings(const StationSettings& settings);
  const StationSettings& settings() const { return settings_; }

  // Characters the receiver printed. Main thread; copies only, never allocates.
  void received(const std::string& text);
  // Status, phrases, reports and heartbeat, as the one-second timer does them.
  void tick();

  // The RF frequency of the centre: dial + centre; 0 while the dial is unknown.
  std::uint64_t rfFrequencyHz() const;
  // The UTC moment the Other Station box last changed to what it holds now (or
  // the start of the run), the start of a contact for the log form.
  std::int64_t otherStationSince() const { return otherSince_; }

  // A contact logged: QSO Logged and Logged ADIF.
  void logged(const QsoRecord& qso);
  void receivedTextCleared();
  // The window closes: Close, once.
  void closing();
  // Seconds from when reporting begins until the first report may go; a minute
  // or two (with a random part) unless set. The window tests shorten it.
  void setFirstReportDelay(double seconds) { firstReportDelay_ = seconds; }

  // The callsigns loggers asked to colour.
  const LoggerHighlights& highlights() const { return highlights_; }
  // Told once per display refresh with the calls whose colours changed since (set,
  // cleared, or pushed out of the full table); `all` when too many changed to name.
  std::function<void(const std::vector<std::string>& calls, bool all)> onHighlights;

 private:
  void updateReporter();
  double secondsSinceStart() const;
  void findLogger();
  // The logger's socket opened once its lookup is done, or the next lookup when due.
  void takeLoggerLookup();
  void openLogger(const QHostAddress& host, quint16 port);
  void closeLogger();
  void tellLoggerAddress(const std::string& why);
  void readLogger();
  void sendLogger(const std::string& datagram);
  void act(const LoggerCommand& command);
  void applyHeld();
  void applyFreeText(const std::string& text);
  void applyReply(const LoggerCommand& reply);
  void sendStatus();
  void endPhrase();
  // The datagram due, if any; closing: all that is pending, now.
  void sendSpots(bool closing = false);
  void lookUpCollector();
  // The collector's address once its lookup is done, or the next lookup when due.
  void takeCollectorLookup();
  LoggerStatus status() const;

  Station& s_;
  StationSettings settings_;
  QTimer* timer_ = nullptr;

  QUdpSocket* logger_ = nullptr;
  std::string loggerAddress_;                 // the address in force, empty while off
  std::unique_ptr<NameLookup> loggerLookup_;  // the lookup of its name on its way, if any
  double nextLoggerLookup_ = -1;              // seconds since the start; negative: none due
  bool loggerAddressTold_ = false;
  QHostAddress loggerHost_;
  quint16 loggerPort_ = 0;
  LoggerStatus lastStatus_;
  bool statusSent_ = false;
  int ticksToHeartbeat_ = 0;
  std::string otherStation_;
  std::int64_t otherSince_ = 0;

  // Received characters since the last tick, each with the squelch's measure when
  // it was printed and whether a signal stood out then, held without allocation.
  std::array<char, 256> fresh_{};
  std::array<float, 256> freshMeasure_{};
  std::array<bool, 256> freshSignal_{};
  std::size_t freshCount_ = 0;
  std::string phrase_;
  double phraseMeasure_ = 0;  // the sum of its characters' measures
  int quietTicks_ = 0;
  // The decodes sent, newest last, for Reply to be matched against; the newest
  // `replayable_` of them are the received text's, told again at a Replay.
  std::deque<LoggerDecode> decodes_;
  std::size_t replayable_ = 0;

  // What loggers asked, held until the next display refresh.
  QTimer* applyTimer_ = nullptr;
  bool heldFreeText_ = false, heldReply_ = false, heldReplay_ = false;
  std::string freeText_;
  LoggerCommand reply_;
  std::set<std::string> changedCalls_;
  bool allCallsChanged_ = false;
  LoggerHighlights highlights_;
  std::string remoteText_;  // the text the last Free Text put in the typing area

  QUdpSocket* spotSocket_ = nullptr;  // one for the run: one source port
  QHostAddress spotHost_;
  quint16 spotPort_ = 0;
  std::string spotHostName_;                // the address looked up for spotHost_
  std::unique_ptr<NameLookup> spotLookup_;  // the lookup of its name on its way, if any
  double nextLookup_ = -1;                  // seconds since the start; negative: none due
  double lookupPause_ = 0;                  // before the next lookup of a name that did not resolve
  std::unique_ptr<SpotReporter> reporter_;
  std::string reporterCall_, reporterLocator_;  // what reporter_ reports from
  CallPatternWatch watch_;
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
  bool closed_ = false;
  double firstReportDelay_ = -1;  // negative: a minute and a random part
};

}  // namespace qx
