// The window among the operator's other programs, over real UDP on 127.0.0.1: a
// logger written from the message documentation hears the heartbeat, status,
// decodes, a logged contact and the close; a logger of the test's own sends the
// commands the station takes (Free Text at every keystroke, Reply only to what
// was decoded, Replay); a recording of a call in band noise gives decodes of the
// call only, at the call's measure; the loggers' address may be a name or an
// IPv6 address, one that names nothing is told, and a name server that does not
// answer its name holds neither the close nor the program's end; floods of Free Text and
// Highlight Callsign never hold the window's event loop; a collector of the
// test's own decodes a reception report, one still pending when the window
// closes, and reports heard before the network came up (in a network of the
// test's own, whose loopback comes up late); and with everything off, nothing is
// sent at all.
#include "app/window/station_link.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QElapsedTimer>
#include <QHostInfo>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QUdpSocket>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/window/log_qso_dialog.h"
#include "app/window/main_window.h"
#include "core/modem.h"
#include "e2e/decode_support.h"
#include "peer.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_controls.h"
#include "platform/virtual/virtual_sound_card.h"
#include "qt_test_app.h"
#include "working_folder.h"

namespace qx {
namespace {

using qx::testing::qtApp;
using qx::testing::spin;
using qx::testing::spinUntil;

std::string readAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A peer listening on 127.0.0.1 in the background: `listen` mode of a script in
// tests/peers, its JSON lines collected in a file.
class ListeningPeer {
 public:
  ListeningPeer(const std::string& script, int seconds) {
    const std::string command = "(python3 '" + std::string(QX_SOURCE_DIR) + "/tests/peers/" +
                                script + "' listen peer.port 1000 " + std::to_string(seconds) +
                                " > peer.json; echo $? > peer.status) &";
    started_ = std::system(command.c_str()) == 0;
  }
  // The port it listens on, once it does; 0 if it never does.
  int port() {
    if (!started_ || !spinUntil([] { return std::filesystem::exists("peer.port"); }, 20000))
      return 0;
    return std::stoi(readAll("peer.port"));
  }
  // Waits until it has stopped (it stops once no datagram came for its seconds):
  // its exit status and output.
  test::PeerResult result() {
    test::PeerResult r;
    if (!spinUntil(
            [] {
              return std::filesystem::exists("peer.status") && !readAll("peer.status").empty();
            },
            30000))
      return r;
    r.status = std::stoi(readAll("peer.status"));
    r.output = readAll("peer.json");
    return r;
  }

 private:
  bool started_ = false;
};

// A name server on port 53 of the test's own network: `name` is 127.0.0.1; asked
// for any other name it says nothing at all, as one gone quiet.
class NameServer {
 public:
  explicit NameServer(std::string name) : name_(std::move(name)) {
    fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    thread_ = std::thread([this] { serve(); });
  }
  ~NameServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  NameServer(const NameServer&) = delete;
  NameServer& operator=(const NameServer&) = delete;
  bool serving() const { return thread_.joinable(); }

 private:
  void serve() {
    unsigned char q[512];
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, q, sizeof q, 0, reinterpret_cast<sockaddr*>(&from), &length);
      if (n < 12) continue;
      // The one question: its name in labels, then its type and class.
      std::string asked;
      std::size_t at = 12;
      while (at < static_cast<std::size_t>(n) && q[at] != 0 &&
             at + 1 + q[at] <= static_cast<std::size_t>(n)) {
        if (!asked.empty()) asked += '.';
        asked.append(reinterpret_cast<const char*>(q) + at + 1, q[at]);
        at += 1 + q[at];
      }
      const std::size_t end = at + 5;
      if (end > static_cast<std::size_t>(n)) continue;
      if (QString::fromStdString(asked).compare(QString::fromStdString(name_),
                                                Qt::CaseInsensitive) != 0)
        continue;
      const bool address = q[at + 1] == 0 && q[at + 2] == 1;  // type A
      std::string reply(reinterpret_cast<const char*>(q), end);
      reply[2] = static_cast<char>(0x84 | (q[2] & 0x01));  // an authoritative answer
      reply[3] = 0;
      const char counts[8] = {0, 1, 0, static_cast<char>(address ? 1 : 0), 0, 0, 0, 0};
      reply.replace(4, 8, counts, 8);
      if (address) {
        const char record[] = {'\xc0', 12, 0, 1, 0, 1, 0, 0, 0, 60, 0, 4, 127, 0, 0, 1};
        reply.append(record, sizeof record);
      }
      ::sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), length);
    }
  }

  std::string name_;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A logger of the test's own on the loopback: what the station sends it, and what
// it sends the station (at the address the station's first datagram came from).
class Logger {
 public:
  explicit Logger(const QHostAddress& at = QHostAddress(QHostAddress::LocalHost)) {
    bound_ = socket_.bind(at, 0);
  }
  bool bound() const { return bound_; }
  quint16 port() const { return socket_.localPort(); }
  // Waits for the station's first datagram, which tells where it listens.
  bool heard(int ms = 5000) {
    if (!spinUntil([&] { return socket_.hasPendingDatagrams() || !received_.empty(); }, ms))
      return false;
    take();
    return true;
  }
  void send(const std::string& bytes) {
    socket_.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), station_, stationPort_);
  }
  // Every datagram received since the last call, as the documented layout reads it.
  std::vector<std::string> messages() {
    take();
    test::writeDatagrams("heard.hex", received_);
    received_.clear();
    const test::PeerResult read = test::runPeer("logger_decoder.py", "decode heard.hex");
    EXPECT_EQ(read.status, 0) << read.output;
    return test::linesOf(read.output);
  }
  // The last Decode received, as sent.
  std::string lastDecode() {
    take();
    for (auto d = received_.rbegin(); d != received_.rend(); ++d)
      if (d->size() > 12 && (*d)[11] == 2) return *d;
    return {};
  }
  QHostAddress station() const { return station_; }
  quint16 stationPort() const { return stationPort_; }

 private:
  void take() {
    while (socket_.hasPendingDatagrams()) {
      const QNetworkDatagram d = socket_.receiveDatagram();
      station_ = d.senderAddress();
      stationPort_ = static_cast<quint16>(d.senderPort());
      received_.push_back(d.data().toStdString());
    }
  }
  QUdpSocket socket_;
  bool bound_ = false;
  QHostAddress station_;
  quint16 stationPort_ = 0;
  std::vector<std::string> received_;
};

// Datagrams as a logger lays them out (see the peer): the header, then the fields.
std::string bigEndian(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
          static_cast<char>(v)};
}
std::string field(const std::string& text) {
  return bigEndian(static_cast<std::uint32_t>(text.size())) + text;
}
std::string datagram(LoggerType type, const std::string& fields) {
  return bigEndian(kLoggerMagic) + bigEndian(3) + bigEndian(static_cast<std::uint32_t>(type)) +
         field("QuavelX") + fields;
}
std::string freeText(const std::string& text, bool send) {
  return datagram(LoggerType::FreeText, field(text) + (send ? '\1' : '\0'));
}
std::string highlight(const std::string& call, std::uint8_t red) {
  // A background of `red` alone, an invalid foreground, "highlight last".
  const std::string rgb = std::string("\1\xff\xff") + static_cast<char>(red) +
                          static_cast<char>(red) + std::string(6, '\0') + std::string(2, '\0');
  const std::string invalid = std::string("\0\xff\xff") + std::string(10, '\0');
  return datagram(LoggerType::HighlightCallsign, field(call) + rgb + invalid + '\1');
}

class StationLinkTest : public ::testing::Test {
  test::WorkingFolder folder_{"qx-link"};

 protected:
  StationLinkTest() { qtApp(); }

  void start(const std::string& settings, double firstReportDelay = 0) {
    std::ofstream("VELKORAN.INI") << "Q7KVL NONE NONE";
    std::ofstream("QUAVELX.INI") << settings;
    Form devices;
    devices.capture = &capture;
    devices.playback = &playback;
    devices.serial = &serial;
    window = std::make_unique<TForm1>(devices, &dialogs);
    window->link().setFirstReportDelay(firstReportDelay);
    window->show();
    ASSERT_TRUE(spinUntil([&] { return s().modem.captureRunning; }));
  }
  Station& s() { return window->station(); }
  // A logger on the loopback, the station started to talk to it.
  void startWithLogger(Logger& logger, const std::string& more = "") {
    ASSERT_TRUE(logger.bound());
    start("udp=on\nudp_address=127.0.0.1:" + std::to_string(logger.port()) + "\n" + more);
    ASSERT_TRUE(logger.heard());
  }
  // Text the receiver prints while a signal stands `measure` dB out of the noise.
  void print(const std::string& text, float measure = 25) {
    s().modem.squelchAverage = measure;
    s().modem.squelchRecent.fill(measure);
    for (char c : text) s().form.Memo1->appendText(std::string(1, c));
  }
  // Plays `audio` into the station's input, block by block, each taken in by the
  // receive hop before the next.
  void play(const std::vector<std::int16_t>& audio) {
    for (std::size_t at = 0; at + kCaptureBlock <= audio.size(); at += kCaptureBlock) {
      bool delivered = false;
      ASSERT_TRUE(spinUntil(
          [&] {
            if (!delivered) delivered = capture.deliver(audio.data() + at);
            return delivered && s().modem.blocksWritten == at / kCaptureBlock + 1;
          },
          20000));
    }
  }
  std::string typingArea() { return s().form.Memo4->text(); }
  // The sent text, as it went out, line breaks aside.
  std::string sentText() {
    std::string out;
    for (char c : s().form.Memo5->text())
      if (c != '\n' && c != '\r') out.push_back(c);
    return out;
  }

  VirtualCaptureDevice capture;
  VirtualPlaybackDevice playback;
  FakeSerialLines serial;
  RecordingDialogs dialogs;
  std::unique_ptr<TForm1> window;
};

TEST_F(StationLinkTest, ALoggerHearsTheStationAndALoggedContact) {
  ListeningPeer logger("logger_decoder.py", 20);  // until the Close
  const int port = logger.port();
  ASSERT_GT(port, 0);
  start("udp=on\nudp_address=127.0.0.1:" + std::to_string(port) +
        "\ndial_frequency=14070000\nlocator=JO65ab\n");
  // What the receiver prints from a signal, a character at a time, then nothing
  // for a while.
  print("CQ CQ DE K1ABC K1ABC K ", 24.6f);
  s().form.Memo5->appendText("K1ABC DE Q7KVL UR RST 579 579 ");
  print("Q7KVL DE K1ABC RST 559 ", 24.6f);
  s().form.Memo6->setSelText("k1abc");
  spin(4500);

  {
    LogQsoDialog form(s(), window->link(), window.get());
    EXPECT_EQ(form.findChild<QLineEdit*>("Call")->text(), "K1ABC");
    EXPECT_EQ(form.findChild<QLineEdit*>("Frequency")->text(), "14.071000");  // dial + 1000 Hz
    EXPECT_EQ(form.findChild<QLineEdit*>("RstSent")->text(), "579");
    EXPECT_EQ(form.findChild<QLineEdit*>("RstReceived")->text(), "559");
    form.findChild<QLineEdit*>("Name")->setText("Ann");
    form.findChild<QLineEdit*>("Locator")->setText("FN42");
    form.accept();
    EXPECT_EQ(form.result(), QDialog::Accepted);
  }
  window->close();

  const test::PeerResult heard = logger.result();
  ASSERT_EQ(heard.status, 0) << heard.output;
  const std::vector<std::string> lines = test::linesOf(heard.output);
  ASSERT_GE(lines.size(), 6u) << heard.output;
  EXPECT_NE(lines.front().find("\"type\": \"Heartbeat\""), std::string::npos) << lines.front();
  EXPECT_NE(lines[1].find("\"type\": \"Status\""), std::string::npos) << lines[1];  // at once
  EXPECT_NE(lines.back().find("\"type\": \"Close\""), std::string::npos) << lines.back();
  auto line = [&](const std::string& wanted) {
    for (const std::string& l : lines)
      if (l.find(wanted) != std::string::npos) return l;
    return std::string();
  };
  EXPECT_NE(
      line("\"message\": \"CQ CQ DE K1ABC K1ABC K").find("\"snr\": 25, \"dt\": 0.0, \"df\": 1000"),
      std::string::npos)
      << heard.output;
  EXPECT_NE(line("\"dx_call\": \"K1ABC\", \"report\"").find("\"dial\": 14070000"),
            std::string::npos)
      << heard.output;
  const std::string logged = line("\"type\": \"QSOLogged\"");
  EXPECT_NE(logged.find("\"dx_call\": \"K1ABC\", \"dx_grid\": \"FN42\", \"frequency\": 14071000"),
            std::string::npos)
      << logged;
  EXPECT_NE(logged.find("\"my_call\": \"Q7KVL\", \"my_grid\": \"JO65ab\""), std::string::npos);
  EXPECT_NE(line("LoggedADIF").find("<CALL:5>K1ABC"), std::string::npos) << heard.output;

  // The same contact in the log file, as an ADIF reader takes it.
  const test::PeerResult log = test::runPeer("adif_reader.py", "QUAVELX.ADI");
  ASSERT_EQ(log.status, 0) << log.output;
  EXPECT_NE(log.output.find("\"CALL\": \"K1ABC\""), std::string::npos) << log.output;
  EXPECT_NE(log.output.find("\"RST_SENT\": \"579\", \"RST_RCVD\": \"559\", \"NAME\": \"Ann\""),
            std::string::npos)
      << log.output;
}

TEST_F(StationLinkTest, CommandsFromALogger) {
  Logger logger;
  startWithLogger(logger, "udp_remote_text=on\n");
  const test::PeerResult made = test::runPeer("logger_decoder.py", "commands");
  ASSERT_EQ(made.status, 0);
  const std::vector<std::string> commands = test::linesOf(made.output);
  ASSERT_EQ(commands.size(), 7u);
  auto send = [&](const std::string& bytes) {
    logger.send(bytes);
    spin(200);
  };
  auto sendCommand = [&](std::size_t k) { send(test::bytesOfHex(commands[k])); };

  s().form.Memo1->appendText("CQ DE K1ABC K1ABC\n");
  sendCommand(3);  // Highlight K1ABC, orange on the default text colour
  bool coloured = false;
  const QTextBlock block = window->findChild<QPlainTextEdit*>("Memo1")->document()->firstBlock();
  for (const QTextLayout::FormatRange& r : block.layout()->formats())
    coloured = coloured || (r.start == 6 && r.length == 5 &&
                            r.format.background().color() == QColor(255, 128, 0));
  EXPECT_TRUE(coloured);

  sendCommand(1);  // Free Text "send now": the typing area's text, as typed, never keyed
  EXPECT_EQ(typingArea(), "CQ DE K1ABC");
  EXPECT_FALSE(s().modem.transmitting.load());
  s().form.Memo4->clear();

  // Reply to a decode the station never sent: nothing happens.
  sendCommand(2);
  EXPECT_EQ(s().modem.centreFrequency, 1000u);
  EXPECT_EQ(s().form.Memo6->text(), "");
  // Reply to one it sent, as a logger sends it back: retune to the decode's
  // offset, the calling station in the Other Station box.
  setCentreFrequency(s(), 1250);
  print("CQ DE K1ABC K1ABC ");
  ASSERT_TRUE(spinUntil([&] { return !logger.lastDecode().empty(); }, 6000));
  setCentreFrequency(s(), 900);
  const test::PeerResult reply =
      test::runPeer("logger_decoder.py", "reply " + test::hexOf(logger.lastDecode()));
  ASSERT_EQ(reply.status, 0);
  const std::string replyBytes = test::bytesOfHex(test::linesOf(reply.output).at(0));
  // The same Reply with its text, time or offset changed is none the station sent.
  const std::size_t modeAt = replyBytes.find(field("MFSK"));
  ASSERT_NE(modeAt, std::string::npos);
  for (const std::size_t byte : {modeAt + 8 + 7, std::size_t{26}, modeAt - 1}) {
    std::string changed = replyBytes;  // a letter of the text, the time, the offset
    changed[byte] = static_cast<char>(changed[byte] ^ 2);
    send(changed);
  }
  EXPECT_EQ(s().modem.centreFrequency, 900u);
  EXPECT_EQ(s().form.Memo6->text(), "");
  send(replyBytes);
  EXPECT_EQ(s().modem.centreFrequency, 1250u);
  EXPECT_EQ(s().form.Memo6->text(), "K1ABC");

  sendCommand(4);  // Halt Tx for another program: nothing happens
  window->findChild<QPushButton*>("Button1")->click();
  ASSERT_TRUE(s().modem.transmitting.load());
  sendCommand(4);
  EXPECT_TRUE(s().modem.transmitting.load());
  sendCommand(0);  // Halt Tx: as Tx OFF
  EXPECT_FALSE(s().modem.transmitting.load());
  EXPECT_EQ(s().form.Button1->caption(), "Tx ON");
}

// A logger sends its whole free text at every keystroke: the typing area holds it
// once, and while sending, what already went out is not sent again.
TEST_F(StationLinkTest, FreeTextAtEveryKeystrokeReplacesTheUnsentText) {
  Logger logger;
  startWithLogger(logger, "udp_remote_text=on\n");
  const std::string typed = "w1xyz de k9qx tnx";
  for (std::size_t n = 1; n <= typed.size(); ++n) {
    logger.send(freeText(typed.substr(0, n), true));
    spin(n % 4 == 0 ? 60 : 5);  // some keystrokes faster than the display refreshes
  }
  ASSERT_TRUE(spinUntil([&] { return typingArea() == "W1XYZ DE K9QX TNX"; }, 2000)) << typingArea();
  spin(200);
  EXPECT_EQ(typingArea(), "W1XYZ DE K9QX TNX");
  EXPECT_FALSE(s().modem.transmitting.load());  // "send" never keys the transmitter
  EXPECT_EQ(s().form.Button1->caption(), "Tx ON");

  // Sending: the logger's operator goes on typing while the start goes out.
  window->findChild<QPushButton*>("Button1")->click();
  ASSERT_TRUE(s().modem.transmitting.load());
  ASSERT_TRUE(spinUntil(
      [&] {
        playback.playNext(nullptr);
        return sentText().size() >= 8;
      },
      20000));
  logger.send(freeText(typed + " 73", false));
  spin(200);
  EXPECT_EQ(sentText() + typingArea(), "W1XYZ DE K9QX TNX 73") << sentText() << "|" << typingArea();
  // A new free text that does not go on from what went out replaces what is left.
  logger.send(freeText("qrz", false));
  spin(200);
  EXPECT_EQ(typingArea(), "QRZ");
}

TEST_F(StationLinkTest, RemoteTextOnlyWhenAllowed) {
  Logger logger;
  startWithLogger(logger);
  logger.send(freeText("cq de k1abc", false));
  spin(300);
  EXPECT_EQ(typingArea(), "");
}

// A logger started after the station asks with a Replay: the decodes of the
// received text again (not new), then a Status with the dial and mode.
TEST_F(StationLinkTest, ReplayTellsTheDecodesAgainThenAStatus) {
  Logger logger;
  startWithLogger(logger, "dial_frequency=7040000\n");
  // Two calls, each ended by what the noise printed after it.
  print("CQ DE K1ABC K1ABC ");
  print("1", 3);
  print("CQ DE G4XYZ G4XYZ ");
  print("1", 3);
  ASSERT_TRUE(spinUntil([&] { return !logger.lastDecode().empty(); }, 3000));
  spin(200);
  logger.messages();  // what it heard so far
  const std::string replay = datagram(LoggerType::Replay, "");
  logger.send(replay);
  spin(300);
  std::vector<std::string> told = logger.messages();
  ASSERT_EQ(told.size(), 3u);
  EXPECT_NE(told[0].find("\"new\": false, "), std::string::npos) << told[0];
  EXPECT_NE(told[0].find("\"message\": \"CQ DE K1ABC K1ABC\""), std::string::npos) << told[0];
  EXPECT_NE(told[1].find("\"message\": \"CQ DE G4XYZ G4XYZ\""), std::string::npos) << told[1];
  EXPECT_NE(
      told[2].find("\"type\": \"Status\", \"schema\": 2, \"id\": \"QuavelX\", \"dial\": 7040000, "
                   "\"mode\": \"MFSK\""),
      std::string::npos)
      << told[2];
  // A burst of Replays is answered once; after the received text is cleared, only
  // the Status.
  window->clearReceivedText();
  logger.messages();
  for (int i = 0; i < 20; ++i) logger.send(replay);
  spin(300);
  told = logger.messages();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("\"type\": \"Status\""), std::string::npos) << told[0];
}

// A call in band noise, through the station's input with the squelch off: the
// loggers hear the call at its measure, and nothing of what the noise printed.
TEST_F(StationLinkTest, DecodesTellOnlyWhatASignalSent) {
  Logger logger;
  startWithLogger(logger);
  const std::vector<std::int16_t> call =
      test::renderTransmission(2, 1000, "CQ CQ DE Q7ABC Q7ABC K", 6, 4, false).audio;
  // Band noise (whole symbols of it, so the call starts on the receiver's symbol
  // timing), then the call, then noise.
  std::vector<std::int16_t> recording(4096 * 4, 0);
  recording.insert(recording.end(), call.begin(), call.end());
  recording.resize(recording.size() + 8000 * 70, 0);
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 300.0);  // well below the call
  for (std::int16_t& v : recording)
    v = static_cast<std::int16_t>(std::clamp(std::lround(v + noise(random)), -32768L, 32767L));
  play(recording);
  spin(4000);  // the last phrase ends
  window->close();

  std::string decoded;
  int decodes = 0;
  for (const std::string& m : logger.messages()) {
    if (m.find("\"type\": \"Decode\"") == std::string::npos) continue;
    ++decodes;
    const std::size_t snr = m.find("\"snr\": ");
    EXPECT_GE(std::stoi(m.substr(snr + 7)), 15) << m;
    const std::size_t text = m.find("\"message\": \"") + 12;
    decoded += m.substr(text, m.find('"', text) - text) + " ";
  }
  EXPECT_GE(decodes, 1);
  EXPECT_EQ(decoded, "CQ CQ DE Q7ABC Q7ABC K ");  // the call's text, no noise
  // The receiver did print in the noise: what the loggers were spared.
  EXPECT_GT(s().form.Memo1->text().size(), decoded.size() + 40) << s().form.Memo1->text();
}

// The loggers' address by name (looked up off the window's thread) or IPv6
// loopback; a name that names nothing is told once, naming the key.
TEST_F(StationLinkTest, LoggersAtANameOrAnIpv6Address) {
  {
    Logger logger(QHostAddress(QHostAddress::LocalHostIPv6));
    ASSERT_TRUE(logger.bound());
    start("udp=on\nudp_address=[::1]:" + std::to_string(logger.port()) + "\n");
    ASSERT_TRUE(logger.heard());
    EXPECT_EQ(logger.station(), QHostAddress(QHostAddress::LocalHostIPv6));
    window.reset();
  }
  {
    // A name the system's resolver looks up (only "localhost" itself is taken as a
    // number); the logger listens where the first of its addresses is.
    const QString name = "LocalHost";
    const QHostInfo found = QHostInfo::fromName(name);
    ASSERT_FALSE(found.addresses().isEmpty()) << found.errorString().toStdString();
    Logger logger(found.addresses().first());
    ASSERT_TRUE(logger.bound());
    start("udp=on\nudp_address=" + name.toStdString() + ":" + std::to_string(logger.port()) + "\n");
    EXPECT_TRUE(logger.heard());
    EXPECT_TRUE(dialogs.messages.empty());
    window.reset();
  }
  start("udp=on\nudp_address=no-such-logger.invalid:2237\n");
  ASSERT_TRUE(spinUntil([&] { return !dialogs.messages.empty(); }, 10000));
  spin(500);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_NE(dialogs.messages[0].text.find("QUAVELX.INI: udp_address=no-such-logger.invalid:2237"),
            std::string::npos)
      << dialogs.messages[0].text;
}

// Loggers that send a lot, from a thread of their own as fast as the loopback
// takes it, while a timer on the window's thread notes how late it runs: the event
// loop is never held for long, the typing area and the table of highlights stay
// bounded, and the last of each kind is what counts.
TEST_F(StationLinkTest, FloodsOfFreeTextAndHighlightsNeverHoldTheWindow) {
  constexpr int kFlood = 3000;  // datagrams of each kind
  Logger logger;
  startWithLogger(logger, "udp_remote_text=on\n");
  // A received area full of calls, the lines a highlight must look through.
  for (int line = 0; line < 1000; ++line)
    s().form.Memo1->appendText("CQ DE Q" + std::to_string(line) + "AB Q" + std::to_string(line) +
                               "AB K1ABC PSE K\n");

  struct Flood {
    const char* name;
    std::function<std::string(int)> datagram;
  };
  const std::string longText(60000, 'x');
  const Flood floods[] = {
      {"free text", [](int i) { return freeText(std::string(250, 'a' + i % 26), i % 2 == 0); }},
      {"long free text", [&](int) { return freeText(longText, true); }},
      {"new calls",
       [](int i) {
         std::string call = "Q";
         call += std::to_string(i % 1200);
         call += "AB";
         return highlight(call, 200);
       }},
      {"long calls", [&](int i) { return highlight(longText + std::to_string(i), 100); }},
  };
  for (const Flood& flood : floods) {
    SCOPED_TRACE(flood.name);
    std::atomic<bool> done{false};
    std::thread sender([&] {
      const int out = ::socket(AF_INET, SOCK_DGRAM, 0);
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_port = htons(logger.stationPort());
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      for (int i = 0; i < kFlood; ++i) {
        const std::string d = flood.datagram(i);
        ::sendto(out, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      ::close(out);
      done = true;
    });
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0, worst = 0;
    QTimer probe;
    probe.setInterval(10);
    QObject::connect(&probe, &QTimer::timeout, [&] {
      const qint64 now = clock.elapsed();
      worst = std::max(worst, now - last);
      last = now;
    });
    probe.start();
    spinUntil([&] { return done.load(); }, 60000);
    spin(500);
    probe.stop();
    sender.join();
    EXPECT_LT(worst, 250) << "ms the window's event loop was held";
    EXPECT_LE(typingArea().size(), 255u);
    EXPECT_LE(window->link().highlights().size(), LoggerHighlights::kLimit);
    // The station still takes what a logger sends once the flood is over.
    logger.send(freeText(std::string("73 de k9qx ") + flood.name, false));
    spin(200);
    EXPECT_EQ(
        typingArea(),
        QString::fromStdString(std::string("73 DE K9QX ") + flood.name).toUpper().toStdString());
  }
  EXPECT_NE(window->link().highlights().find("Q" + std::to_string((kFlood - 1) % 1200) + "AB"),
            nullptr);
  // A call on every line of the received area, coloured once the burst is applied.
  logger.send(highlight("K1ABC", 50));
  spin(200);
  const QTextBlock last =
      window->findChild<QPlainTextEdit*>("Memo1")->document()->lastBlock().previous();
  bool coloured = false;
  for (const QTextLayout::FormatRange& r : last.layout()->formats())
    coloured = coloured || r.format.background().color() == QColor(50, 0, 0);
  EXPECT_TRUE(coloured) << last.text().toStdString();
}

TEST_F(StationLinkTest, AReceptionReportReachesACollector) {
  ListeningPeer collector("ipfix_collector.py", 3);
  const int port = collector.port();
  ASSERT_GT(port, 0);
  start("spots=on\nspots_address=127.0.0.1:" + std::to_string(port) +
        "\ndial_frequency=7040000\nlocator=JO65ab\n");
  // The built-in test sequence's text is never reported.
  s().modem.testMode = true;
  for (char c : std::string("CQ DE G4XYZ G4XYZ K ")) s().form.Memo1->appendText(std::string(1, c));
  spin(1500);
  s().modem.testMode = false;
  for (char c : std::string("CQ DE K1ABC K1ABC K ")) s().form.Memo1->appendText(std::string(1, c));
  spin(1500);
  window->close();

  const test::PeerResult heard = collector.result();
  ASSERT_EQ(heard.status, 0) << heard.output;
  const std::vector<std::string> lines = test::linesOf(heard.output);
  ASSERT_EQ(lines.size(), 1u) << heard.output;
  EXPECT_NE(lines[0].find("\"receiverCallsign\": \"Q7KVL\", \"receiverLocator\": \"JO65ab\", "
                          "\"decoderSoftware\": \"QuavelX 1.2\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"senderCallsign\": \"K1ABC\", \"frequency\": 7041000"),
            std::string::npos)
      << lines[0];
  EXPECT_EQ(lines[0].find("G4XYZ"), std::string::npos);
}

// A report still waiting for its five minutes goes when the window closes.
TEST_F(StationLinkTest, AReportStillPendingGoesAtClose) {
  ListeningPeer collector("ipfix_collector.py", 3);
  const int port = collector.port();
  ASSERT_GT(port, 0);
  start("spots=on\nspots_address=127.0.0.1:" + std::to_string(port) +
            "\ndial_frequency=7040000\nlocator=JO65ab\n",
        600);
  for (char c : std::string("CQ DE K1ABC K1ABC K ")) s().form.Memo1->appendText(std::string(1, c));
  spin(1500);
  window->close();

  const test::PeerResult heard = collector.result();
  ASSERT_EQ(heard.status, 0) << heard.output;
  const std::vector<std::string> lines = test::linesOf(heard.output);
  ASSERT_EQ(lines.size(), 1u) << heard.output;
  EXPECT_NE(lines[0].find("\"senderCallsign\": \"K1ABC\", \"frequency\": 7041000"),
            std::string::npos)
      << lines[0];
}

// Runs the test running again, in a network and mount namespace of its own: its
// loopback down at first, its names asked of 127.0.0.1 (where the test may start a
// name server of its own), which once the loopback is up waits 5 s, twice, for an
// answer that does not come. Checks the run inside passed, or skips the test where
// no namespace can be made.
void runInANetworkOfItsOwn() {
  if (std::system("unshare --net --mount true 2>/dev/null") != 0)
    GTEST_SKIP() << "no network namespace can be made here (unshare --net --mount needs "
                    "CAP_SYS_ADMIN)";
  std::ofstream("resolv.conf") << "nameserver 127.0.0.1\n";
  const ::testing::TestInfo& me = *::testing::UnitTest::GetInstance()->current_test_info();
  const std::string command =
      "unshare --net --mount sh -c 'mount --bind resolv.conf /etc/resolv.conf && "
      "QX_OWN_NETWORK=1 exec \"$0\" --gtest_filter=" +
      std::string(me.test_suite_name()) + "." + me.name() + "' '" +
      std::filesystem::read_symlink("/proc/self/exe").string() + "' > inner.log 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << readAll("inner.log");
  EXPECT_NE(readAll("inner.log").find("[  PASSED  ] 1 test"), std::string::npos)
      << readAll("inner.log");
}
// True in the namespace, where the test goes on; outside, false once the run
// inside is done.
bool inANetworkOfItsOwn() {
  if (std::getenv("QX_OWN_NETWORK") != nullptr) return true;
  runInANetworkOfItsOwn();
  return false;
}

// The window closes and the program ends at once, measured from the close: neither
// waits for a lookup on its way. The test's own QApplication goes too, which is
// where Qt waits for lookups of its own (only in a test running in a process of its
// own: nothing in it uses the QApplication after this).
void closeAndEndUnheld(std::unique_ptr<TForm1>& window, std::unique_ptr<StationLink> other = {}) {
  const auto closing = std::chrono::steady_clock::now();
  window->close();
  window.reset();
  other.reset();
  delete &qtApp();
  EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count(), 1.0);
}

// Started before the network is up: a call heard then is reported once it is, to a
// collector by name (looked up again until the name resolves) and to one by number
// (a datagram the network would not take is sent again); and a name server that
// does not answer holds neither the close nor the program's end.
TEST_F(StationLinkTest, ReportsHeardBeforeTheNetworkCameUpGoOnceItIs) {
  if (!inANetworkOfItsOwn()) return;

  // The network is not up: nothing reaches even this machine.
  QUdpSocket byName, byNumber;
  ASSERT_TRUE(byName.bind(QHostAddress::AnyIPv4, 0));
  ASSERT_TRUE(byNumber.bind(QHostAddress::AnyIPv4, 0));
  ASSERT_EQ(byName.writeDatagram("x", 1, QHostAddress::LocalHost, byName.localPort()), -1);
  start("spots=on\nspots_address=collector.quavelx.test:" + std::to_string(byName.localPort()) +
        "\ndial_frequency=7040000\nlocator=JO65ab\n");
  auto numbered = std::make_unique<StationLink>(s());
  numbered->setFirstReportDelay(0);
  StationSettings settings = window->settings();
  settings.spotsAddress = "127.0.0.1:" + std::to_string(byNumber.localPort());
  numbered->applySettings(settings);
  const std::string call = "CQ DE K1ABC K1ABC K ";
  for (char c : call) s().form.Memo1->appendText(std::string(1, c));
  numbered->received(call);
  spin(3000);  // heard, and due at once, but nowhere to go

  ASSERT_EQ(std::system("ip link set lo up"), 0);
  NameServer names("collector.quavelx.test");
  ASSERT_TRUE(names.serving());
  EXPECT_TRUE(spinUntil([&] { return byName.hasPendingDatagrams(); }, 20000));
  EXPECT_TRUE(spinUntil([&] { return byNumber.hasPendingDatagrams(); }, 3000));
  for (QUdpSocket* collector : {&byName, &byNumber}) {
    if (!collector->hasPendingDatagrams()) continue;
    EXPECT_TRUE(collector->receiveDatagram().data().contains("K1ABC"));
    EXPECT_FALSE(collector->hasPendingDatagrams());  // one datagram, not one per attempt
  }

  // A collector whose name the name server never answers: its lookup is on its
  // way when the window closes and the program ends.
  settings.spotsAddress = "quiet.quavelx.test:4739";
  numbered->applySettings(settings);
  spin(1000);
  closeAndEndUnheld(window, std::move(numbered));
}

// A logger by a name the name server never answers: its lookup is on its way when
// the window closes and the program ends, and holds neither; one by a name it
// answers is reached.
TEST_F(StationLinkTest, ALoggersNameNeverAnsweredHoldsNeitherTheCloseNorTheEnd) {
  if (!inANetworkOfItsOwn()) return;
  ASSERT_EQ(std::system("ip link set lo up"), 0);
  NameServer names("logger.quavelx.test");
  ASSERT_TRUE(names.serving());
  Logger logger;
  ASSERT_TRUE(logger.bound());
  start("udp=on\nudp_address=logger.quavelx.test:" + std::to_string(logger.port()) + "\n");
  EXPECT_TRUE(logger.heard());
  auto quiet = std::make_unique<StationLink>(s());
  StationSettings settings = window->settings();
  settings.udpAddress = "quiet.quavelx.test:2237";
  quiet->applySettings(settings);
  spin(1000);
  EXPECT_TRUE(dialogs.messages.empty());  // not told while the lookup is on its way
  closeAndEndUnheld(window, std::move(quiet));
}

TEST_F(StationLinkTest, CtrlLOpensTheLogFormFromTheTypingArea) {
  start("");
  QString opened;
  QTimer::singleShot(200, [&] {
    if (QWidget* form = QApplication::activeModalWidget()) {
      opened = form->objectName();
      form->close();
    }
  });
  auto* typing = window->findChild<QPlainTextEdit*>("Memo4");
  typing->setFocus();
  QTest::keyClick(typing, Qt::Key_L, Qt::ControlModifier);
  EXPECT_EQ(opened, "LogQso");
  EXPECT_EQ(s().form.Memo4->text(), "");
  EXPECT_FALSE(std::filesystem::exists("QUAVELX.ADI"));  // closed without OK: nothing logged
}

// The log form's start is when the Other Station box took the call, also with the
// loggers' messages and the reports off.
TEST_F(StationLinkTest, TheContactStartsWhenTheOtherStationIsEnteredWithEverythingOff) {
  start("");
  const std::int64_t opened = QDateTime::currentSecsSinceEpoch();
  ASSERT_TRUE(spinUntil([&] { return QDateTime::currentSecsSinceEpoch() >= opened + 3; }, 5000));
  const std::int64_t entered = QDateTime::currentSecsSinceEpoch();
  s().form.Memo6->setSelText("k1abc");
  spin(1500);  // the station's one-second tick notes the change
  LogQsoDialog form(s(), window->link(), window.get());
  EXPECT_EQ(form.findChild<QLineEdit*>("Call")->text(), "K1ABC");
  const std::int64_t start = form.findChild<QDateTimeEdit*>("Start")->dateTime().toSecsSinceEpoch();
  EXPECT_GE(start, entered) << "the window opened at " << opened;
  EXPECT_LE(start, entered + 2);
}

TEST_F(StationLinkTest, NothingIsSentWhileEverythingIsOff) {
  ListeningPeer logger("logger_decoder.py", 3);
  const int port = logger.port();
  ASSERT_GT(port, 0);
  // The addresses are there, but neither is turned on.
  start("udp_address=127.0.0.1:" + std::to_string(port) + "\nspots_address=127.0.0.1:" +
        std::to_string(port) + "\ndial_frequency=7040000\nlocator=JO65ab\n");
  for (char c : std::string("CQ DE K1ABC K1ABC K ")) s().form.Memo1->appendText(std::string(1, c));
  spin(2500);
  window->close();
  const test::PeerResult heard = logger.result();
  EXPECT_EQ(heard.status, 0);
  EXPECT_EQ(heard.output, "");
}

}  // namespace
}  // namespace qx
