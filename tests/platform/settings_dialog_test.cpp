// The settings dialog on the real window under the offscreen platform, with the
// virtual sound card and fake PTT lines: OK puts the choices in force and writes
// its keys into the settings file, keeping the rest of a hand-written one (and
// never touches "VELKORAN.INI"), Cancel changes nothing,
// OK is refused while transmitting, Test PTT keys for one second, the level bar
// follows the input, and the menu opens the dialog.
#include "app/window/settings_dialog.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "app/window/main_window.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_controls.h"
#include "platform/virtual/virtual_sound_card.h"
#include "qt_test_app.h"
#include "tx/playback.h"
#include "working_folder.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using qx::testing::spin;
using qx::testing::spinUntil;

class SettingsDialogTest : public ::testing::Test {
  // First, so the folder is entered before and left after everything else.
  test::WorkingFolder folder_{"qx-settings"};

 protected:
  SettingsDialogTest() {
    qx::testing::qtApp();
    std::ofstream("VELKORAN.INI", std::ios::binary) << kConfig;
    serial.existing.insert("/dev/ttyACM0");
    Form devices;
    devices.capture = &capture;
    devices.playback = &playback;
    devices.serial = &serial;
    window = std::make_unique<TForm1>(devices, &dialogs);
    window->show();
    spinUntil([&] { return window->station().modem.captureRunning; });
  }
  static std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  Station& s() { return window->station(); }
  template <class W>
  static W* field(QDialog& d, const char* name) {
    W* w = d.findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  // The dialog's fields set to a serial PTT on RTS, the squelch on at 10 dB and the
  // deep receiver.
  static void chooseSerialRtsAndSquelch(QDialog& d) {
    field<QComboBox>(d, "PttMethod")->setCurrentIndex(2);
    field<QComboBox>(d, "SerialPort")->setCurrentText("/dev/ttyACM0");
    field<QComboBox>(d, "SerialLines")->setCurrentIndex(2);
    field<QCheckBox>(d, "Squelch")->setChecked(true);
    field<QDoubleSpinBox>(d, "SquelchLevel")->setValue(10);
    field<QComboBox>(d, "Receiver")->setCurrentIndex(1);
  }

  static constexpr const char* kConfig = "Q7KVL COM1 ON";
  VirtualCaptureDevice capture;
  VirtualPlaybackDevice playback;
  FakeSerialLines serial;
  RecordingDialogs dialogs;
  std::unique_ptr<TForm1> window;
};

TEST_F(SettingsDialogTest, OkPutsTheChoicesInForceAndWritesOnlyTheSettingsFile) {
  ASSERT_TRUE(serial.isOpen("COM1"));  // the defaults: the port word keys
  SettingsDialog d(s(), window->settings(), {}, window.get());
  const StationSettings defaults;
  EXPECT_EQ(d.shown(), defaults);
  chooseSerialRtsAndSquelch(d);
  d.accept();
  EXPECT_EQ(d.result(), QDialog::Accepted);
  EXPECT_TRUE(dialogs.messages.empty());
  EXPECT_FALSE(serial.isOpen("COM1"));
  EXPECT_TRUE(serial.isOpen("/dev/ttyACM0"));
  EXPECT_EQ(s().ptt.choice.kind, PttChoice::Kind::SerialPath);
  EXPECT_TRUE(s().modem.squelchOn);
  EXPECT_EQ(s().modem.squelchLevel, 10.0f);
  EXPECT_TRUE(s().modem.deepOn);
  EXPECT_NE(readFile(kSettingsFile).find("receiver=deep\n"), std::string::npos);
  EXPECT_EQ(readFile("VELKORAN.INI"), kConfig);
  std::vector<std::string> problems;
  EXPECT_EQ(readStationSettings(problems), d.settings());
  EXPECT_EQ(d.settings(), d.shown());

  // Transmitting keys only RTS of the new device.
  window->findChild<QPushButton*>("Button1")->click();
  EXPECT_TRUE(serial.rts("/dev/ttyACM0"));
  EXPECT_FALSE(serial.dtr("/dev/ttyACM0"));
  window->findChild<QPushButton*>("Button1")->click();
  EXPECT_FALSE(serial.rts("/dev/ttyACM0"));
}

TEST_F(SettingsDialogTest, CancelAndRefusedOkChangeNothing) {
  const auto eventsBefore = serial.events.size();
  {
    SettingsDialog d(s(), window->settings(), {}, window.get());
    chooseSerialRtsAndSquelch(d);
    d.reject();
  }
  s().modem.transmitting = true;  // as if the dialog had been opened before Tx ON
  SettingsDialog d(s(), window->settings(), {}, window.get());
  chooseSerialRtsAndSquelch(d);
  d.accept();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text,
            "Settings cannot change while transmitting: press Tx OFF first");
  EXPECT_NE(d.result(), QDialog::Accepted);
  s().modem.transmitting = false;
  // A serial choice with no device named is refused in words, too.
  field<QComboBox>(d, "SerialPort")->setCurrentText("");
  d.accept();
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_NE(d.result(), QDialog::Accepted);

  EXPECT_EQ(serial.events.size(), eventsBefore);
  EXPECT_EQ(s().ptt.choice.kind, PttChoice::Kind::PortWord);
  EXPECT_FALSE(s().modem.squelchOn);
  EXPECT_FALSE(s().modem.deepOn);
  EXPECT_FALSE(fs::exists(kSettingsFile));
}

TEST_F(SettingsDialogTest, TestPttKeysThePttInForceForOneSecond) {
  SettingsDialog d(s(), window->settings(), {}, window.get());
  auto* test = field<QPushButton>(d, "TestPtt");
  test->click();
  EXPECT_TRUE(serial.dtr("COM1") && serial.rts("COM1"));
  EXPECT_FALSE(test->isEnabled());
  spin(300);
  EXPECT_TRUE(serial.dtr("COM1"));
  EXPECT_TRUE(spinUntil([&] { return !serial.dtr("COM1"); }, 1000));
  EXPECT_FALSE(serial.rts("COM1"));
  EXPECT_TRUE(test->isEnabled());

  // Closing the dialog mid-test releases at once.
  test->click();
  ASSERT_TRUE(serial.dtr("COM1"));
  d.reject();
  EXPECT_FALSE(serial.dtr("COM1"));

  // A PTT choice not yet in force is not what the button keys: it says so.
  SettingsDialog changed(s(), window->settings(), {}, window.get());
  chooseSerialRtsAndSquelch(changed);
  const auto eventsBefore = serial.events.size();
  field<QPushButton>(changed, "TestPtt")->click();
  EXPECT_EQ(serial.events.size(), eventsBefore);
  ASSERT_FALSE(dialogs.messages.empty());
  EXPECT_EQ(dialogs.messages.back().text, "Press OK first: Test PTT keys the PTT in force");
}

// Test PTT is the operator's own question: a port that refuses to key says so at
// every press, not only the first time; one that keys and then refuses to unkey
// says the transmitter may still be keyed.
TEST_F(SettingsDialogTest, TestPttTellsEachRefusalOfThePort) {
  SettingsDialog d(s(), window->settings(), {}, window.get());
  auto* test = field<QPushButton>(d, "TestPtt");
  serial.failing.insert("COM1");
  for (int press = 1; press <= 2; ++press) {
    SCOPED_TRACE(press);
    const std::size_t before = dialogs.messages.size();
    test->click();
    ASSERT_EQ(dialogs.messages.size(), before + 1);
    EXPECT_EQ(dialogs.messages.back().text, kPttNotKeyed);
    EXPECT_TRUE(test->isEnabled());  // no test runs
  }

  serial.failing.clear();
  test->click();
  ASSERT_TRUE(serial.dtr("COM1"));
  serial.failing.insert("COM1");  // the release at the end of the second is refused
  const std::size_t before = dialogs.messages.size();
  EXPECT_TRUE(spinUntil([&] { return test->isEnabled(); }, 2000));
  ASSERT_EQ(dialogs.messages.size(), before + 1);
  EXPECT_EQ(dialogs.messages.back().text, kPttStillKeyed);
  serial.failing.clear();
}

TEST_F(SettingsDialogTest, TheLevelBarFollowsTheInputPeak) {
  float peak = 0.5f;
  SettingsDialog d(
      s(), window->settings(), [&] { return peak; }, window.get());
  auto* bar = field<QProgressBar>(d, "InputLevel");
  EXPECT_TRUE(spinUntil([&] { return bar->value() == 50; }, 1000));
  peak = 2.0f;  // an overload shows as a full bar, no more
  EXPECT_TRUE(spinUntil([&] { return bar->value() == 100; }, 1000));
  SettingsDialog without(s(), window->settings(), {}, window.get());
  EXPECT_FALSE(field<QProgressBar>(without, "InputLevel")->isEnabled());
}

TEST_F(SettingsDialogTest, TheOptionsMenuOpensTheDialogAndItsOkIsKept) {
  QTimer::singleShot(100, [&] {
    auto* d = qobject_cast<SettingsDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(d, nullptr);
    field<QCheckBox>(*d, "Squelch")->setChecked(true);
    d->findChild<QDialogButtonBox*>("SettingsButtons")->button(QDialogButtonBox::Ok)->click();
  });
  window->findChild<QAction*>("Settings1")->trigger();
  EXPECT_TRUE(window->settings().squelchOn);
  EXPECT_TRUE(s().modem.squelchOn);
  EXPECT_NE(readFile(kSettingsFile).find("squelch=on\n"), std::string::npos);
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// The log, loggers and reports fields: what is typed reaches the settings file; a
// dial frequency or a locator that is none is refused in words.
TEST_F(SettingsDialogTest, LogLoggersAndReportsFields) {
  SettingsDialog d(s(), window->settings(), {}, window.get());
  const struct {
    const char* dial;
    const char* locator;
    bool accepted;
  } cases[] = {{"14.07O", "JO65ab", false},
               {"14.070", "JO6", false},
               {"", "", true},
               {"14.0705", "JO65ab", true}};
  std::size_t warnings = 0;
  for (const auto& c : cases) {
    field<QLineEdit>(d, "DialFrequency")->setText(c.dial);
    field<QLineEdit>(d, "Locator")->setText(c.locator);
    d.setResult(QDialog::Rejected);
    d.accept();
    EXPECT_EQ(d.result() == QDialog::Accepted, c.accepted) << c.dial << " " << c.locator;
    if (!c.accepted) {
      EXPECT_EQ(dialogs.messages.size(), ++warnings);
    }
  }
  field<QCheckBox>(d, "Udp")->setChecked(true);
  field<QLineEdit>(d, "UdpAddress")->setText("239.255.0.1:2237");
  field<QCheckBox>(d, "Spots")->setChecked(true);
  field<QLineEdit>(d, "SpotsAddress")->setText("127.0.0.1:14739");
  field<QLineEdit>(d, "LogFile")->setText("contacts.adi");
  d.accept();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  std::vector<std::string> problems;
  const StationSettings written = readStationSettings(problems);
  EXPECT_EQ(written.dialFrequencyHz, 14070500u);
  EXPECT_EQ(written.locator, "JO65ab");
  EXPECT_EQ(written.logFile, "contacts.adi");
  EXPECT_TRUE(written.udpOn);
  EXPECT_EQ(written.udpAddress, "239.255.0.1:2237");
  EXPECT_FALSE(written.udpRemoteText);
  EXPECT_TRUE(written.spotsOn);
  EXPECT_EQ(written.spotsAddress, "127.0.0.1:14739");
  // Reopened, the dialog shows what was written.
  SettingsDialog again(s(), written, {}, window.get());
  EXPECT_EQ(again.shown(), written);
}

// OK keeps the operator's own settings file: its keys change in place, the keys it
// lacks are added at the end, and the rest (a byte-order mark, comments, blank
// lines, unknown keys, a Band Activity option, the line ends) stays as written.
TEST_F(SettingsDialogTest, OkKeepsTheRestOfAHandWrittenSettingsFile) {
  const std::string handWritten =
      "\xEF\xBB\xBF# my station\r\n\r\nsquelch = off\r\nfuture_key=whatever\r\n"
      "band_sort=frequency\r\n; the end\r\n";
  std::ofstream(kSettingsFile, std::ios::binary) << handWritten;
  SettingsDialog d(s(), window->settings(), {}, window.get());
  chooseSerialRtsAndSquelch(d);
  d.accept();
  ASSERT_EQ(d.result(), QDialog::Accepted);
  EXPECT_TRUE(dialogs.messages.empty());
  const std::string file = readFile(kSettingsFile);
  const std::string head =
      "\xEF\xBB\xBF# my station\r\n\r\nsquelch = on\r\nfuture_key=whatever\r\n"
      "band_sort=frequency\r\n; the end\r\ninput_device=default\r\n";
  EXPECT_EQ(file.substr(0, head.size()), head);
  std::vector<std::string> problems;
  StationSettings read = readStationSettings(problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(read.bandSort, BandSort::Frequency);  // not the dialog's to change
  read.bandSort = d.settings().bandSort;
  EXPECT_EQ(read, d.settings());
}

}  // namespace
}  // namespace qx
