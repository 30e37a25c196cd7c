// The station among the operator's other programs: the loggers' UDP messages and
// the reception reports, each off until the settings turn it on.
//
// Loggers: a Heartbeat every 15 s, a Status whenever what it tells changes (dial
// frequency, centre, mode and speed, own and other callsign, locator,
// transmitting), a Decode for each phrase of received text, Clear when the
// received text is cleared, QSO Logged and Logged ADIF for each contact logged,
// Close when the window closes. Accepted from a logger, when addressed to the
// station: Halt Tx (as "Tx OFF"), Free Text (appended to the typing area, only
// when remote text is allowed), Reply (retune to the decode's offset and put its
// calling station in the Other Station box) and Highlight Callsign (told to the
// window through onHighlight). A multicast group as the address is sent to with
// TTL 1, so the messages stay on this network segment.
//
// Reports: the received text is watched for calling patterns; each station heard
// goes to the reporter with the RF frequency (dial + centre, upper sideband) and
// the quality figure, and its datagrams go out through one socket, one source
// port, for the whole run. Nothing is reported while the built-in test sequence
// runs, nor while the dial frequency is unknown (a report without a frequency
// tells the sender little).
//
// The received characters arrive through received(), called by the received-text
// box at each character printed: it only copies them into a fixed buffer, so the
// receive hop neither waits nor allocates; a one-second timer does the rest. The
// timer runs whatever is on, as it also notes when the Other Station box changed.
//
// In: the station (read: callsign, centre, speed, transmitting, the Other Station
// box; changed only by the accepted commands), the settings in force.
// Used by: the main window, and the window tests.
#pragma once

#include <QHostAddress>
#include <QObject>
#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/station.h"
#include "ui/adif.h"
#include "ui/logger_messages.h"
#include "ui/spot_reports.h"
#include "ui/station_settings.h"

class QTimer;
class QUdpSocket;

namespace qx {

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

  std::function<void(const std::string& callsign, const LoggerColour& background,
                     const LoggerColour& foreground)>
      onHighlight;

 private:
  void updateReporter();
  double secondsSinceStart() const;
  void readLogger();
  void sendLogger(const std::string& datagram);
  void act(const LoggerCommand& command);
  void endPhrase();
  void sendSpots();
  LoggerStatus status() const;

  Station& s_;
  StationSettings settings_;
  QTimer* timer_ = nullptr;

  QUdpSocket* logger_ = nullptr;
  QHostAddress loggerHost_;
  quint16 loggerPort_ = 0;
  LoggerStatus lastStatus_;
  bool statusSent_ = false;
  int ticksToHeartbeat_ = 0;
  std::string otherStation_;
  std::int64_t otherSince_ = 0;

  // Received characters since the last tick, held without allocation.
  std::array<char, 256> fresh_{};
  std::size_t freshCount_ = 0;
  std::string phrase_;
  int quietTicks_ = 0;

  QUdpSocket* spotSocket_ = nullptr;  // one for the run: one source port
  QHostAddress spotHost_;
  quint16 spotPort_ = 0;
  std::string spotHostName_;  // the host looked up for spotHost_
  std::unique_ptr<SpotReporter> reporter_;
  std::string reporterCall_, reporterLocator_;  // what reporter_ reports from
  CallPatternWatch watch_;
  std::chrono::steady_clock::time_point begun_ = std::chrono::steady_clock::now();
  bool closed_ = false;
  double firstReportDelay_ = -1;  // negative: a minute and a random part
};

}  // namespace qx
