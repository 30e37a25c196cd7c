// The loggers' UDP messages and the reception reports on the window's thread (see
// station_link.h).
#include "app/window/station_link.h"

#include <QDateTime>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <random>

#include "core/modem.h"
#include "core/transceiver.h"
#include "rx/detection.h"

namespace qx {

namespace {

constexpr int kTickMs = 1000;
constexpr int kHeartbeatTicks = 15;  // the loggers' heartbeat period, seconds
// A phrase ends at a space once this long, or wherever it reaches the hard limit,
// or when nothing more has been printed for a few seconds (Print off, the squelch
// shut, a transmission).
constexpr std::size_t kPhraseLength = 64, kPhraseLimit = 100;
constexpr int kQuietTicks = 3;
constexpr std::size_t kRemoteTextLimit = 255;  // as much as a text file gives
const char* const kMode = "MFSK";

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \r\n\t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \r\n\t") - first + 1);
}

// "host:port" with a numeric host or "localhost"; false for anything else.
bool parseAddress(const std::string& text, QHostAddress& host, quint16& port, QString& name) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  name = QString::fromStdString(text.substr(0, colon));
  bool ok = false;
  const uint p = QString::fromStdString(text.substr(colon + 1)).toUInt(&ok);
  if (!ok || p == 0 || p > 65535) return false;
  port = static_cast<quint16>(p);
  if (name == "localhost") {
    host = QHostAddress(QHostAddress::LocalHost);
  } else {
    host = QHostAddress(name);
  }
  return true;
}

std::int64_t unixNow() {
  return QDateTime::currentSecsSinceEpoch();
}

}  // namespace

StationLink::StationLink(Station& station, QObject* parent) : QObject(parent), s_(station) {
  phrase_.reserve(kPhraseLimit + fresh_.size());
  otherSince_ = unixNow();
  timer_ = new QTimer(this);
  timer_->setInterval(kTickMs);
  connect(timer_, &QTimer::timeout, this, &StationLink::tick);
  // Always: the tick also notes when the Other Station box changed, the start of a
  // contact for the log form, whether or not anything is sent.
  timer_->start();
}

StationLink::~StationLink() = default;

void StationLink::applySettings(const StationSettings& settings) {
  const StationSettings before = settings_;
  settings_ = settings;

  // The loggers' socket, opened afresh when its address changes.
  QHostAddress host;
  quint16 port = 0;
  QString name;
  const bool usable =
      settings.udpOn && parseAddress(settings.udpAddress, host, port, name) && !host.isNull();
  if (logger_ != nullptr && (!usable || host != loggerHost_ || port != loggerPort_)) {
    sendLogger(encodeClose());
    delete logger_;
    logger_ = nullptr;
  }
  if (usable && logger_ == nullptr) {
    logger_ = new QUdpSocket(this);
    // Bound to the loopback when the logger is on this machine, so no other
    // machine can send the station commands.
    const QHostAddress local = host.isLoopback() ? (host.protocol() == QAbstractSocket::IPv6Protocol
                                                        ? QHostAddress(QHostAddress::LocalHostIPv6)
                                                        : QHostAddress(QHostAddress::LocalHost))
                                                 : QHostAddress(QHostAddress::Any);
    logger_->bind(local, 0);
    if (host.isMulticast()) {
      logger_->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
      logger_->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    }
    loggerHost_ = host;
    loggerPort_ = port;
    connect(logger_, &QUdpSocket::readyRead, this, &StationLink::readLogger);
    statusSent_ = false;
    ticksToHeartbeat_ = 0;
    closed_ = false;
  }

  updateReporter();
  const bool reporting = settings.spotsOn;
  if (reporting && spotSocket_ == nullptr) {
    spotSocket_ = new QUdpSocket(this);
    spotSocket_->bind(QHostAddress(QHostAddress::Any), 0);
  }
  if (reporting && (spotHostName_ != settings.spotsAddress || spotHost_.isNull())) {
    spotHostName_ = settings.spotsAddress;
    spotHost_.clear();
    if (parseAddress(settings.spotsAddress, host, port, name)) {
      spotPort_ = port;
      if (!host.isNull()) {
        spotHost_ = host;
      } else {
        // A name: looked up without holding the window's thread.
        const std::string wanted = settings.spotsAddress;
        QHostInfo::lookupHost(name, this, [this, wanted](const QHostInfo& info) {
          if (spotHostName_ == wanted && !info.addresses().isEmpty())
            spotHost_ = info.addresses().first();
        });
      }
    }
  }
}

void StationLink::updateReporter() {
  // Only with a callsign and a locator to report from; the callsign may come or
  // change with the set-up panel's OK at any time.
  const std::string& call = s_.config.callsign;
  const bool reporting =
      settings_.spotsOn && !call.empty() && call != "NOCALL" && !settings_.locator.empty();
  if (!reporting) {
    reporter_.reset();
    return;
  }
  if (reporter_ != nullptr && reporterCall_ == call && reporterLocator_ == settings_.locator)
    return;
  reporterCall_ = call;
  reporterLocator_ = settings_.locator;
  std::random_device random;
  const SpotReceiver receiver{call, settings_.locator, std::string("QuavelX ") + QX_VERSION};
  // A random observation domain for this run, and a first datagram a minute or two
  // after reporting begins, so that stations started together do not send together.
  const double firstDelay =
      firstReportDelay_ >= 0 ? firstReportDelay_ : 60.0 + static_cast<double>(random() % 60);
  reporter_ = std::make_unique<SpotReporter>(receiver, random(), secondsSinceStart(), firstDelay);
}

double StationLink::secondsSinceStart() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begun_).count();
}

void StationLink::received(const std::string& text) {
  for (char c : text)
    if (freshCount_ < fresh_.size()) fresh_[freshCount_++] = c;
}

std::uint64_t StationLink::rfFrequencyHz() const {
  const std::uint64_t dial = dialFrequencyHz(s_);
  if (dial == 0) return 0;
  return dial + s_.modem.centreFrequency;
}

LoggerStatus StationLink::status() const {
  LoggerStatus st;
  st.dialFrequencyHz = dialFrequencyHz(s_);
  st.mode = kMode;
  st.subMode = appModeOf(s_.modem.speedCode);
  st.dxCall = trimmed(s_.form.Memo6->text());
  // As the operator would type it: pasted text may be lower case.
  for (char& c : st.dxCall)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  st.deCall = s_.config.callsign;
  st.deGrid = settings_.locator;
  st.transmitting = s_.modem.transmitting.load();
  st.offsetHz = s_.modem.centreFrequency;
  return st;
}

void StationLink::tick() {
  const std::string other = trimmed(s_.form.Memo6->text());
  if (other != otherStation_) {
    otherStation_ = other;
    otherSince_ = unixNow();
  }

  const std::string fresh(fresh_.data(), freshCount_);
  freshCount_ = 0;
  if (fresh.empty()) {
    ++quietTicks_;
  } else {
    quietTicks_ = 0;
    phrase_ += fresh;
  }
  if (!phrase_.empty() &&
      (phrase_.size() >= kPhraseLimit ||
       (phrase_.size() >= kPhraseLength && phrase_.back() == ' ') || quietTicks_ >= kQuietTicks))
    endPhrase();

  if (settings_.spotsOn) updateReporter();
  if (reporter_ != nullptr && !fresh.empty() && !s_.modem.testMode) {
    watch_.setOwnCall(s_.config.callsign);
    std::vector<std::string> heard;
    watch_.feed(fresh, heard);
    const double now = secondsSinceStart();
    const std::uint64_t rf = rfFrequencyHz();
    for (const std::string& call : heard)
      if (rf != 0)
        reporter_->add(call, rf, static_cast<int>(s_.modem.squelchAverage + 0.5f), kMode, now,
                       unixNow());
  }
  sendSpots();

  if (logger_ != nullptr) {
    if (ticksToHeartbeat_-- <= 0) {
      sendLogger(encodeHeartbeat(QX_VERSION));
      ticksToHeartbeat_ = kHeartbeatTicks - 1;
    }
    const LoggerStatus now = status();
    if (!statusSent_ || !(now == lastStatus_)) {
      sendLogger(encodeStatus(now));
      lastStatus_ = now;
      statusSent_ = true;
    }
  }
}

void StationLink::endPhrase() {
  const std::string text = trimmed(phrase_);
  phrase_.clear();
  if (text.empty() || logger_ == nullptr) return;
  LoggerDecode d;
  d.millisecondsOfDay = static_cast<std::uint32_t>(QDateTime::currentMSecsSinceEpoch() % 86400000);
  d.snr = static_cast<std::int32_t>(s_.modem.squelchAverage + 0.5f);
  d.offsetHz = s_.modem.centreFrequency;
  d.mode = kMode;
  d.text = text;
  sendLogger(encodeDecode(d));
}

void StationLink::sendSpots() {
  if (reporter_ == nullptr || spotSocket_ == nullptr || spotHost_.isNull()) return;
  const double now = secondsSinceStart();
  const std::string datagram = reporter_->due(now, unixNow());
  if (!datagram.empty())
    spotSocket_->writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), spotHost_,
                               spotPort_);
}

void StationLink::sendLogger(const std::string& datagram) {
  if (logger_ == nullptr) return;
  logger_->writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), loggerHost_,
                         loggerPort_);
}

void StationLink::readLogger() {
  while (logger_ != nullptr && logger_->hasPendingDatagrams()) {
    const QNetworkDatagram d = logger_->receiveDatagram();
    // Commands only from this machine or from the logger's own address.
    if (!d.senderAddress().isLoopback() && !d.senderAddress().isEqual(loggerHost_)) continue;
    const QByteArray bytes = d.data();
    act(decodeLoggerCommand(reinterpret_cast<const unsigned char*>(bytes.constData()),
                            static_cast<std::size_t>(bytes.size())));
  }
}

void StationLink::act(const LoggerCommand& c) {
  using Kind = LoggerCommand::Kind;
  switch (c.kind) {
    case Kind::HaltTx:
      // The station has no automatic transmissions for an "automatic only" halt.
      if (!c.autoOnly && s_.form.Button1->caption() == "Tx OFF") Button1Click(s_);
      break;
    case Kind::FreeText: {
      if (!settings_.udpRemoteText) break;
      // As typed: capitals, and only printable characters.
      std::string text;
      for (char ch : c.text) {
        if (text.size() == kRemoteTextLimit) break;
        if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
        if (ch >= 32 && ch <= 126) text.push_back(ch);
      }
      if (!text.empty()) s_.form.Memo4->appendText(text);
      break;
    }
    case Kind::Reply: {
      if (s_.modem.transmitting.load()) break;
      if (c.offsetHz >= kLowestCentre && c.offsetHz <= kHighestCentre)
        setCentreFrequency(s_, c.offsetHz);
      const std::string call = callingStation(c.text, s_.config.callsign);
      if (!call.empty()) {
        s_.form.Memo6->clear();
        s_.form.Memo6->setSelText(call);
      }
      break;
    }
    case Kind::Highlight:
      if (onHighlight) {
        std::string call;
        for (char ch : c.callsign)
          call.push_back(ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch);
        onHighlight(call, c.background, c.foreground);
      }
      break;
    case Kind::None:
      break;
  }
}

void StationLink::logged(const QsoRecord& qso) {
  sendLogger(encodeQsoLogged(qso, ""));
  sendLogger(encodeLoggedAdif(adifHeader(QX_VERSION, qso.end) + adifRecord(qso)));
}

void StationLink::receivedTextCleared() {
  sendLogger(encodeClear());
}

void StationLink::closing() {
  if (closed_) return;
  closed_ = true;
  endPhrase();
  sendLogger(encodeClose());
}

}  // namespace qx
