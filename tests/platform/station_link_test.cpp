// The window among the operator's other programs, over real UDP on 127.0.0.1: a
// logger written from the message documentation hears the heartbeat, status,
// decodes, a logged contact and the close; a logger of the test's own sends the
// commands the station takes; a collector of the test's own decodes a reception
// report; and with everything off, nothing is sent at all.
#include "app/window/station_link.h"

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextBlock>
#include <QTimer>
#include <QUdpSocket>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/window/log_qso_dialog.h"
#include "app/window/main_window.h"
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

class StationLinkTest : public ::testing::Test {
  test::WorkingFolder folder_{"qx-link"};

 protected:
  StationLinkTest() { qtApp(); }

  void start(const std::string& settings) {
    std::ofstream("VELKORAN.INI") << "Q7KVL NONE NONE";
    std::ofstream("QUAVELX.INI") << settings;
    Form devices;
    devices.capture = &capture;
    devices.playback = &playback;
    devices.serial = &serial;
    window = std::make_unique<TForm1>(devices, &dialogs);
    window->link().setFirstReportDelay(0);
    window->show();
    ASSERT_TRUE(spinUntil([&] { return s().modem.captureRunning; }));
  }
  Station& s() { return window->station(); }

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
  // What the receiver prints, a character at a time, then nothing for a while.
  for (char c : std::string("CQ CQ DE K1ABC K1ABC K "))
    s().form.Memo1->appendText(std::string(1, c));
  s().form.Memo5->appendText("K1ABC DE Q7KVL UR RST 579 579 ");
  s().form.Memo1->appendText("Q7KVL DE K1ABC RST 559 ");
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
  EXPECT_NE(lines.back().find("\"type\": \"Close\""), std::string::npos) << lines.back();
  auto line = [&](const std::string& wanted) {
    for (const std::string& l : lines)
      if (l.find(wanted) != std::string::npos) return l;
    return std::string();
  };
  EXPECT_NE(line("\"message\": \"CQ CQ DE K1ABC K1ABC K").find("\"df\": 1000"), std::string::npos)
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
  QUdpSocket logger;
  ASSERT_TRUE(logger.bind(QHostAddress::LocalHost, 0));
  start("udp=on\nudp_remote_text=on\nudp_address=127.0.0.1:" + std::to_string(logger.localPort()) +
        "\n");
  // The station's address, from its first heartbeat.
  ASSERT_TRUE(spinUntil([&] { return logger.hasPendingDatagrams(); }, 5000));
  const QNetworkDatagram first = logger.receiveDatagram();
  const test::PeerResult made = test::runPeer("logger_decoder.py", "commands");
  ASSERT_EQ(made.status, 0);
  const std::vector<std::string> commands = test::linesOf(made.output);
  ASSERT_EQ(commands.size(), 6u);
  auto send = [&](std::size_t k) {
    const std::string bytes = test::bytesOfHex(commands[k]);
    logger.writeDatagram(bytes.data(), static_cast<qint64>(bytes.size()), first.senderAddress(),
                         static_cast<quint16>(first.senderPort()));
    spin(200);
  };

  s().form.Memo1->appendText("CQ DE K1ABC K1ABC\n");
  send(3);  // Highlight K1ABC, orange on the default text colour
  bool coloured = false;
  const QTextBlock block = window->findChild<QPlainTextEdit*>("Memo1")->document()->firstBlock();
  for (const QTextLayout::FormatRange& r : block.layout()->formats())
    coloured = coloured || (r.start == 6 && r.length == 5 &&
                            r.format.background().color() == QColor(255, 128, 0));
  EXPECT_TRUE(coloured);

  send(1);  // Free Text, into the typing area as typed
  EXPECT_NE(s().form.Memo4->text().find("CQ DE K1ABC"), std::string::npos)
      << s().form.Memo4->text();
  s().form.Memo4->clear();

  send(2);  // Reply: retune to 1250 Hz, the calling station in the Other Station box
  EXPECT_EQ(s().modem.centreFrequency, 1250u);
  EXPECT_EQ(s().form.Memo6->text(), "K1ABC");

  send(4);  // Halt Tx for another program: nothing happens
  window->findChild<QPushButton*>("Button1")->click();
  ASSERT_TRUE(s().modem.transmitting.load());
  send(4);
  EXPECT_TRUE(s().modem.transmitting.load());
  send(0);  // Halt Tx: as Tx OFF
  EXPECT_FALSE(s().modem.transmitting.load());
  EXPECT_EQ(s().form.Button1->caption(), "Tx ON");
}

TEST_F(StationLinkTest, RemoteTextOnlyWhenAllowed) {
  QUdpSocket logger;
  ASSERT_TRUE(logger.bind(QHostAddress::LocalHost, 0));
  start("udp=on\nudp_address=127.0.0.1:" + std::to_string(logger.localPort()) + "\n");
  ASSERT_TRUE(spinUntil([&] { return logger.hasPendingDatagrams(); }, 5000));
  const QNetworkDatagram first = logger.receiveDatagram();
  const test::PeerResult made = test::runPeer("logger_decoder.py", "commands");
  const std::string freeText = test::bytesOfHex(test::linesOf(made.output).at(1));
  logger.writeDatagram(freeText.data(), static_cast<qint64>(freeText.size()), first.senderAddress(),
                       static_cast<quint16>(first.senderPort()));
  spin(300);
  EXPECT_EQ(s().form.Memo4->text(), "");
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
