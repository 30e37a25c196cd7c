// The loggers' UDP messages and the reception reports on the window's thread (see
// station_link.h).
#include "app/window/station_link.h"

#include <netdb.h>
#include <sys/socket.h>

#include <QDateTime>
#include <QNetworkDatagram>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <random>
#include <thread>

#include "core/modem.h"
#include "core/transceiver.h"
#include "rx/detection.h"
#include "rx/squelch.h"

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
// Between two lookups of a collector's name that did not resolve, in seconds:
// doubled each time, up to the reports' own interval.
constexpr double kFirstLookupPause = 2.0;
constexpr double kLongestLookupPause = kSpotInterval;
// Without the squelch, a character was sent by a signal when the squelch's measure
// stood at least this high as it was printed: band noise averages about 6.5 dB.
constexpr float kSignalMeasure = kDefaultSquelchLevel;
// The decodes kept for Reply and Replay: more than the received text shows.
constexpr std::size_t kKeptDecodes = 200;
// Datagrams read in one turn of the window's event loop; the rest wait for the next.
constexpr int kDatagramsPerTurn = 32;
// What loggers asked is applied at most this often: about a display refresh.
constexpr int kApplyMs = 40;
// A loggers' address that names no host is looked up again this often, in seconds.
constexpr double kLoggerLookupAgain = 30.0;
// More calls changed than this within one refresh: the views re-colour everything.
constexpr std::size_t kChangedCallsNamed = 64;

std::string trimmed(const std::string& text) {
  const std::size_t first = text.find_first_not_of(" \r\n\t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \r\n\t") - first + 1);
}

// The host of an address the settings take (see splitAddress) as a number to send
// to; null when it is a name to look up. "localhost" is this machine without
// asking the resolver.
QHostAddress hostNumber(const std::string& host) {
  if (host == "localhost") return QHostAddress(QHostAddress::LocalHost);
  return QHostAddress(QString::fromStdString(host));
}

// A logger's Free Text as typed: capitals, printable characters only, at most what
// a text file gives the typing area.
std::string typedText(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (out.size() == kRemoteTextLimit) break;
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
    if (ch >= 32 && ch <= 126) out.push_back(ch);
  }
  return out;
}

// The length of the start of `earlier` already taken for sending: the typing area
// holds the rest of it, and the sent text (its line breaks aside) ends with the
// start. 0 when the two do not tell so.
std::size_t sentPart(const std::string& earlier, const std::string& typing,
                     const std::string& sentText) {
  if (typing.size() >= earlier.size() ||
      earlier.compare(earlier.size() - typing.size(), typing.size(), typing) != 0)
    return 0;
  const std::size_t taken = earlier.size() - typing.size();
  std::string tail;
  for (std::size_t i = sentText.size(); i > 0 && tail.size() < taken; --i)
    if (sentText[i - 1] != '\n' && sentText[i - 1] != '\r')
      tail.insert(tail.begin(), sentText[i - 1]);
  return tail == earlier.substr(0, taken) ? taken : 0;
}

std::int64_t unixNow() {
  return QDateTime::currentSecsSinceEpoch();
}

}  // namespace

// What the lookup's thread hands over. The thread holds its own share, so it may
// end after the lookup and the link (or the program may end before it: getaddrinfo
// cannot be stopped, and nothing waits for it).
struct NameLookup::Answer {
  std::mutex lock;
  bool done = false;
  sockaddr_storage address{};  // AF_UNSPEC: the name did not resolve
  std::string error;           // why, then
};

NameLookup::NameLookup(const std::string& name) : answer_(std::make_shared<Answer>()) {
  std::thread([answer = answer_, name] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_ADDRCONFIG;  // only families this machine can reach
    addrinfo* found = nullptr;
    const int failed = ::getaddrinfo(name.c_str(), nullptr, &hints, &found);
    const std::lock_guard<std::mutex> guard(answer->lock);
    if (failed == 0 && found != nullptr)
      std::memcpy(&answer->address, found->ai_addr,
                  std::min<std::size_t>(found->ai_addrlen, sizeof answer->address));
    else
      answer->error = failed != 0 ? ::gai_strerror(failed) : "it has no address";
    answer->done = true;
    if (found != nullptr) ::freeaddrinfo(found);
  }).detach();
}

bool NameLookup::done(QHostAddress& address, std::string& error) const {
  const std::lock_guard<std::mutex> guard(answer_->lock);
  if (!answer_->done) return false;
  address.clear();
  if (answer_->address.ss_family != AF_UNSPEC)
    address.setAddress(reinterpret_cast<const sockaddr*>(&answer_->address));
  error = answer_->error;
  return true;
}

StationLink::StationLink(Station& station, QObject* parent) : QObject(parent), s_(station) {
  phrase_.reserve(kPhraseLimit + fresh_.size());
  otherSince_ = unixNow();
  timer_ = new QTimer(this);
  timer_->setInterval(kTickMs);
  connect(timer_, &QTimer::timeout, this, &StationLink::tick);
  // Always: the tick also notes when the Other Station box changed, the start of a
  // contact for the log form, whether or not anything is sent.
  timer_->start();
  applyTimer_ = new QTimer(this);
  applyTimer_->setSingleShot(true);
  applyTimer_->setInterval(kApplyMs);
  connect(applyTimer_, &QTimer::timeout, this, &StationLink::applyHeld);
}

StationLink::~StationLink() = default;

void StationLink::applySettings(const StationSettings& settings) {
  settings_ = settings;

  // The loggers' socket, opened afresh when its address changes.
  const std::string address = settings.udpOn ? settings.udpAddress : std::string();
  if (address != loggerAddress_) {
    closeLogger();
    loggerLookup_.reset();  // one on its way for an older address ends on its own
    nextLoggerLookup_ = -1;
    loggerAddress_ = address;
    loggerAddressTold_ = false;
    if (!address.empty()) findLogger();
  }

  updateReporter();
  const bool reporting = settings.spotsOn;
  if (reporting && spotSocket_ == nullptr) {
    spotSocket_ = new QUdpSocket(this);
    spotSocket_->bind(QHostAddress(QHostAddress::Any), 0);
  }
  if (!reporting) {
    spotLookup_.reset();
    nextLookup_ = -1;
  } else if (spotHostName_ != settings.spotsAddress || spotHost_.isNull()) {
    // A new address, or one not resolved yet: looked up now (the settings' OK
    // tries again at once).
    spotHostName_ = settings.spotsAddress;
    spotHost_.clear();
    lookupPause_ = kFirstLookupPause;
    lookUpCollector();
  }
}

void StationLink::lookUpCollector() {
  spotLookup_.reset();  // one on its way for an older address ends on its own
  nextLookup_ = -1;
  const std::optional<HostPort> address = splitAddress(spotHostName_);
  if (!address) return;
  spotPort_ = address->port;
  spotHost_ = hostNumber(address->host);
  if (spotHost_.isNull()) spotLookup_ = std::make_unique<NameLookup>(address->host);
}

void StationLink::takeCollectorLookup() {
  const double now = secondsSinceStart();
  if (spotLookup_ == nullptr) {
    if (nextLookup_ >= 0 && now >= nextLookup_) lookUpCollector();
    return;
  }
  QHostAddress found;
  std::string error;
  if (!spotLookup_->done(found, error)) return;
  spotLookup_.reset();
  if (!found.isNull()) {
    spotHost_ = found;
    return;
  }
  nextLookup_ = now + lookupPause_;
  lookupPause_ = std::min(2 * lookupPause_, kLongestLookupPause);
}

void StationLink::findLogger() {
  const std::optional<HostPort> address = splitAddress(loggerAddress_);
  if (!address) {
    tellLoggerAddress("it is not host:port");
    return;
  }
  const QHostAddress host = hostNumber(address->host);
  loggerPort_ = address->port;
  if (!host.isNull()) {
    openLogger(host, address->port);
    return;
  }
  // A name: looked up without holding the window's thread, and again until found
  // (the logger's machine may join the network later).
  loggerLookup_ = std::make_unique<NameLookup>(address->host);
}

void StationLink::takeLoggerLookup() {
  if (loggerLookup_ == nullptr) {
    if (nextLoggerLookup_ >= 0 && secondsSinceStart() >= nextLoggerLookup_) {
      nextLoggerLookup_ = -1;
      findLogger();
    }
    return;
  }
  QHostAddress found;
  std::string error;
  if (!loggerLookup_->done(found, error)) return;
  loggerLookup_.reset();
  if (!found.isNull()) {
    openLogger(found, loggerPort_);
    return;
  }
  tellLoggerAddress("no host of that name is known (" + error +
                    "); it is looked up again every half minute");
  nextLoggerLookup_ = secondsSinceStart() + kLoggerLookupAgain;
}

void StationLink::tellLoggerAddress(const std::string& why) {
  if (loggerAddressTold_) return;
  loggerAddressTold_ = true;
  s_.form.dialogs->warning(std::string(kSettingsFile) + ": udp_address=" + loggerAddress_ +
                               " cannot be used: " + why +
                               ". Nothing is sent to loggers until it can.",
                           "Q7KVL Quavel2000 Program");
}

void StationLink::openLogger(const QHostAddress& host, quint16 port) {
  logger_ = new QUdpSocket(this);
  // Bound to the loopback when the logger is on this machine, so no other
  // machine can send the station commands.
  const bool v6 = host.protocol() == QAbstractSocket::IPv6Protocol;
  const QHostAddress local =
      host.isLoopback() ? QHostAddress(v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost)
                        : QHostAddress(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4);
  logger_->bind(local, 0);
  if (host.isMulticast()) {
    logger_->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
    logger_->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
  }
  loggerHost_ = host;
  loggerPort_ = port;
  connect(logger_, &QUdpSocket::readyRead, this, &StationLink::readLogger);
  closed_ = false;
  // A heartbeat and a Status at once: a logger already listening learns the dial
  // and mode now, one started later asks with a Replay.
  sendLogger(encodeHeartbeat(QX_VERSION));
  ticksToHeartbeat_ = kHeartbeatTicks - 1;
  sendStatus();
}

void StationLink::closeLogger() {
  if (logger_ == nullptr) return;
  sendLogger(encodeClose());
  delete logger_;
  logger_ = nullptr;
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
  const ModemState& m = s_.modem;
  const float measure = m.squelchAverage;
  // With the squelch on, what it let through; without it, its measure, both over
  // its last hops and in the hop that printed (the average lags behind a signal's
  // end by a few hops of noise).
  const float latest = m.squelchRecent[(m.squelchNext + kSquelchHops - 1) % kSquelchHops];
  const bool signal = m.squelchOn ? m.squelchOpen : std::min(measure, latest) >= kSignalMeasure;
  for (char c : text) {
    if (freshCount_ == fresh_.size()) break;
    fresh_[freshCount_] = c;
    freshMeasure_[freshCount_] = measure;
    freshSignal_[freshCount_++] = signal;
  }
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
  // A phrase holds only what a signal sent: a character printed in noise ends it
  // and is not told.
  for (std::size_t i = 0; i < freshCount_; ++i) {
    if (!freshSignal_[i]) {
      endPhrase();
      continue;
    }
    phrase_.push_back(fresh_[i]);
    phraseMeasure_ += freshMeasure_[i];
    if (phrase_.size() >= kPhraseLimit) endPhrase();
  }
  freshCount_ = 0;
  if (fresh.empty())
    ++quietTicks_;
  else
    quietTicks_ = 0;
  if (!phrase_.empty() &&
      (phrase_.size() >= kPhraseLimit ||
       (phrase_.size() >= kPhraseLength && phrase_.back() == ' ') || quietTicks_ >= kQuietTicks))
    endPhrase();

  takeLoggerLookup();
  if (settings_.spotsOn) {
    updateReporter();
    takeCollectorLookup();
  }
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
    if (!statusSent_ || !(status() == lastStatus_)) sendStatus();
  }
}

void StationLink::sendStatus() {
  lastStatus_ = status();
  statusSent_ = true;
  sendLogger(encodeStatus(lastStatus_));
}

void StationLink::endPhrase() {
  const std::string text = trimmed(phrase_);
  // The signal's measure over the phrase: the mean of its characters' measures.
  const double measure =
      phrase_.empty() ? 0.0 : phraseMeasure_ / static_cast<double>(phrase_.size());
  phrase_.clear();
  phraseMeasure_ = 0;
  if (text.empty() || logger_ == nullptr) return;
  LoggerDecode d;
  d.millisecondsOfDay = static_cast<std::uint32_t>(QDateTime::currentMSecsSinceEpoch() % 86400000);
  d.snr = static_cast<std::int32_t>(measure + 0.5);
  d.offsetHz = s_.modem.centreFrequency;
  d.mode = kMode;
  d.text = text;
  sendLogger(encodeDecode(d));
  if (decodes_.size() == kKeptDecodes) decodes_.pop_front();
  decodes_.push_back(d);
  replayable_ = std::min(replayable_ + 1, decodes_.size());
}

void StationLink::sendSpots(bool closing) {
  if (reporter_ == nullptr || spotSocket_ == nullptr || spotHost_.isNull()) return;
  const double now = secondsSinceStart();
  for (std::string datagram; !(datagram = reporter_->due(now, unixNow(), closing)).empty();) {
    // Not taken (no route yet): its records wait for the next turn. A UDP send
    // never waits, so a close is not held by a dead network.
    if (spotSocket_->writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), spotHost_,
                                   spotPort_) != static_cast<qint64>(datagram.size()))
      return;
    reporter_->sent(now);
    if (!closing) return;  // one at a turn
  }
}

void StationLink::sendLogger(const std::string& datagram) {
  if (logger_ == nullptr) return;
  logger_->writeDatagram(datagram.data(), static_cast<qint64>(datagram.size()), loggerHost_,
                         loggerPort_);
}

void StationLink::readLogger() {
  // A few datagrams a turn: a flood waits in the socket (whose buffer the system
  // bounds) instead of holding the window. What is left makes the socket tell
  // readyRead again at the next turn; nothing else may read it, for a readyRead
  // that finds nothing to read would silence the socket for good.
  for (int n = 0; n < kDatagramsPerTurn; ++n) {
    if (logger_ == nullptr || !logger_->hasPendingDatagrams()) return;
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
      // At once. The station has no automatic transmissions for an "automatic
      // only" halt.
      if (!c.autoOnly && s_.form.Button1->caption() == "Tx OFF") Button1Click(s_);
      return;
    case Kind::FreeText:
      // Its "send" flag is never acted on: only the operator keys the transmitter.
      if (!settings_.udpRemoteText) return;
      freeText_ = typedText(c.text);
      heldFreeText_ = true;
      break;
    case Kind::Reply:
      reply_ = c;
      heldReply_ = true;
      break;
    case Kind::Replay:
      heldReplay_ = true;
      break;
    case Kind::Highlight: {
      const std::string call = highlightCallsign(c.callsign);
      std::string dropped;
      if (call.empty() || !highlights_.set(call, {c.background, c.foreground}, dropped)) return;
      for (const std::string& changed : {call, dropped}) {
        if (changed.empty() || allCallsChanged_) continue;
        changedCalls_.insert(changed);
        if (changedCalls_.size() > kChangedCallsNamed) {
          allCallsChanged_ = true;
          changedCalls_.clear();
        }
      }
      break;
    }
    case Kind::None:
      return;
  }
  if (!applyTimer_->isActive()) applyTimer_->start();
}

void StationLink::applyHeld() {
  if (heldFreeText_) applyFreeText(freeText_);
  if (heldReply_) applyReply(reply_);
  if (heldReplay_ && logger_ != nullptr) {
    for (std::size_t i = decodes_.size() - replayable_; i < decodes_.size(); ++i) {
      LoggerDecode d = decodes_[i];
      d.isNew = false;
      sendLogger(encodeDecode(d));
    }
    sendStatus();
  }
  heldFreeText_ = heldReply_ = heldReplay_ = false;
  if ((allCallsChanged_ || !changedCalls_.empty()) && onHighlights)
    onHighlights(std::vector<std::string>(changedCalls_.begin(), changedCalls_.end()),
                 allCallsChanged_);
  changedCalls_.clear();
  allCallsChanged_ = false;
}

void StationLink::applyFreeText(const std::string& text) {
  // The free text is the typing area's unsent text, replaced whole; while sending,
  // the start of the last free text that already went out is not sent again.
  TextBox& typing = *s_.form.Memo4;
  const std::size_t sent = s_.modem.transmitting.load()
                               ? sentPart(remoteText_, typing.text(), s_.form.Memo5->text())
                               : 0;
  const bool goesOn = sent > 0 && text.compare(0, sent, remoteText_, 0, sent) == 0;
  remoteText_ = text;
  typing.clear();
  typing.setSelText(goesOn ? text.substr(sent) : text);
}

void StationLink::applyReply(const LoggerCommand& c) {
  if (s_.modem.transmitting.load()) return;
  // Only a decode the station sent.
  const bool sent = std::any_of(decodes_.begin(), decodes_.end(), [&c](const LoggerDecode& d) {
    return d.text == c.text && d.offsetHz == c.offsetHz &&
           d.millisecondsOfDay == c.millisecondsOfDay;
  });
  if (!sent) return;
  if (c.offsetHz >= kLowestCentre && c.offsetHz <= kHighestCentre)
    setCentreFrequency(s_, c.offsetHz);
  const std::string call = callingStation(c.text, s_.config.callsign);
  if (!call.empty()) {
    s_.form.Memo6->clear();
    s_.form.Memo6->setSelText(call);
  }
}

void StationLink::logged(const QsoRecord& qso) {
  sendLogger(encodeQsoLogged(qso, ""));
  sendLogger(encodeLoggedAdif(adifHeader(QX_VERSION, qso.end) + adifRecord(qso)));
}

void StationLink::receivedTextCleared() {
  replayable_ = 0;
  sendLogger(encodeClear());
}

void StationLink::closing() {
  if (closed_) return;
  closed_ = true;
  endPhrase();
  sendLogger(encodeClose());
  sendSpots(true);
}

}  // namespace qx
