// The Band Activity window under the offscreen platform: a recording of three
// calls fed to the station through the virtual sound card gives one row per call
// at its centre with its text, the own call and "CQ" marked; the order follows the
// operator's choice and is kept in the settings file (the rest of a hand-written
// one kept as written); a double-click retunes the station exactly as a click on
// the waterfall at that frequency does; rows of signals that fell silent fade
// after the fade time and go at twice it; and the
// scanner runs both speeds at once or the station's only, as the operator chose
// and the settings file keeps, a call at each speed giving a row at its own.
#include "app/window/band_activity_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "app/window/main_window.h"
#include "core/modem.h"
#include "e2e/decode_support.h"
#include "platform/desktop/qt_canvas_view.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_controls.h"
#include "platform/virtual/virtual_sound_card.h"
#include "qt_test_app.h"
#include "rx/waterfall.h"
#include "working_folder.h"

namespace qx {
namespace {

using qx::testing::qtApp;

struct Call {
  int speed;
  std::uint32_t centre;
  std::string text;
};
// Different lengths, so that the newest activity is not in frequency order.
const std::vector<Call> kCalls = {{2, 850, "CQ CQ CQ DE Q7ABC Q7ABC K"},
                                  {2, 1000, "Q7KVL Q7KVL DE Q7XYZ UR 599 K"},
                                  {2, 1400, "QRZ QRZ DE Q7DEF Q7DEF Q7DEF Q7DEF PSE K"}};
// A call at each speed.
const std::vector<Call> kTwoSpeeds = {{1, 700, "CQ CQ DE Q7ONE Q7ONE K"},
                                      {2, 1200, "QRZ QRZ DE Q7TWO Q7TWO PSE K"}};
constexpr double kTailSeconds = 50;  // band noise after the calls
// Audio after the calls' end by which the scanner has reported all of them: its
// squelch reports a hop kGateAhead hops late (1.024 s a hop at one symbol per
// second), and a hop more.
constexpr double kReportedSeconds = (kGateAhead + 2) * 8192.0 / 8000;

std::string letters(const QString& text) {
  std::string out;
  for (QChar c : text)
    if (c != ' ') out += c.toLatin1();
  return out;
}

class BandActivityTest : public ::testing::Test {
  test::WorkingFolder folder_{"qx-band"};

 protected:
  BandActivityTest() { qtApp(); }

  // The station's window, and (unless told otherwise) its Band Activity window.
  void start(bool openBand = true) {
    Form devices;
    devices.capture = &capture;
    devices.playback = &playback;
    devices.serial = &serial;
    window = std::make_unique<TForm1>(devices, &dialogs);
    window->show();
    ASSERT_TRUE(waitFor([&] { return s().modem.captureRunning; }));
    s().config.callsign = "Q7KVL";
    if (openBand) this->openBand();
  }
  void openBand() {
    blocksBeforeBand_ = s().modem.blocksWritten;
    window->findChild<QAction*>("BandActivity1")->trigger();
    band = &window->bandActivity();
    rows = band->findChild<QTableWidget*>("BandRows");
    ASSERT_TRUE(band->isVisible() && band->scanner() != nullptr && rows != nullptr);
  }
  static bool waitFor(const std::function<bool()>& done) {
    return qx::testing::spinUntil(done, 20000);
  }
  Station& s() { return window->station(); }

  // The calls, each typed ahead and sent after a few seconds of idle symbols, all
  // starting together; then band noise.
  static std::vector<std::int16_t> recording(const std::vector<Call>& calls = kCalls) {
    std::vector<std::vector<std::int16_t>> parts;
    std::size_t length = 0;
    for (const Call& c : calls) {
      const auto sent = test::renderTransmission(c.speed, c.centre, c.text, 10, 4, false).audio;
      parts.push_back(sent);
      length = std::max(length, parts.back().size());
    }
    length += static_cast<std::size_t>(kTailSeconds * 8000);
    std::vector<std::int16_t> mixed(length, 0);
    for (const auto& p : parts)
      for (std::size_t i = 0; i < p.size(); ++i)
        mixed[i] = static_cast<std::int16_t>(mixed[i] + p[i] / 3);
    // White noise well below the calls, seeded.
    std::mt19937 rng(5);
    std::normal_distribution<double> noise(0.0, 300.0);
    for (auto& v : mixed)
      v = static_cast<std::int16_t>(std::clamp(std::lround(v + noise(rng)), -32768L, 32767L));
    return mixed;
  }

  // Plays `seconds` of the recording from where the last call stopped into the
  // station's input, block by block, and lets the scanner take in every block: no
  // faster than it takes them in (on the air they come in real time; blocks that
  // found its queue full would be left out of the scan).
  void play(const std::vector<std::int16_t>& audio, double seconds) {
    const std::size_t end =
        std::min(audio.size(), played_ + static_cast<std::size_t>(seconds * 8000));
    const BandScanner* scanner = band != nullptr ? band->scanner() : nullptr;
    for (; played_ + kCaptureBlock <= end; played_ += kCaptureBlock) {
      if (scanner != nullptr) {
        ASSERT_TRUE(waitFor([&] {
          return scanner->offered() - scanner->processed() < BandScanner::kQueueBlocks / 2;
        }));
      }
      bool delivered = false;  // once: the wait asks again after it is done
      ASSERT_TRUE(waitFor([&] {
        if (!delivered) delivered = capture.deliver(audio.data() + played_);
        return delivered;
      }));
    }
    ASSERT_TRUE(waitFor([&] {
      return s().modem.blocksWritten == played_ / kCaptureBlock &&
             (scanner == nullptr ||
              (scanner->offered() == s().modem.blocksWritten - blocksBeforeBand_ &&
               scanner->processed() == scanner->offered()));
    }));
    if (scanner != nullptr) {
      EXPECT_EQ(scanner->dropped(), 0u);
    }
    if (band != nullptr) band->refresh();
  }

  int rowNear(double hz) const {
    for (int r = 0; r < rows->rowCount(); ++r)
      if (std::fabs(rows->item(r, 0)->text().toDouble() - hz) < 1.5) return r;
    return -1;
  }
  std::string fileText(const char* name) {
    std::ifstream in(name);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  VirtualCaptureDevice capture;
  VirtualPlaybackDevice playback;
  FakeSerialLines serial;
  RecordingDialogs dialogs;
  std::unique_ptr<TForm1> window;
  BandActivityWindow* band = nullptr;
  QTableWidget* rows = nullptr;
  std::size_t played_ = 0;
  std::uint64_t blocksBeforeBand_ = 0;  // blocks the station took in before the window opened
};

TEST_F(BandActivityTest, RowsPerCallSortedMarkedAndRetuningAsTheWaterfall) {
  start();
  const auto audio = recording();
  play(audio, static_cast<double>(audio.size()) / 8000 - kTailSeconds + kReportedSeconds);

  ASSERT_EQ(rows->rowCount(), 3) << "one row per call";
  for (const Call& c : kCalls) {
    const int r = rowNear(c.centre);
    ASSERT_GE(r, 0) << c.centre;
    EXPECT_EQ(rows->item(r, 3)->text(), QString::number(c.speed));
    EXPECT_GT(rows->item(r, 2)->text().toDouble(), kBankSquelchLevel);
    // The call's text from its callsigns on (its start is heard while the comb
    // builds up in the scanner's spectrum).
    const std::string heard = letters(rows->item(r, 4)->text());
    EXPECT_NE(heard.find(letters(QString::fromStdString(c.text.substr(c.text.find(" DE ") + 1)))),
              std::string::npos)
        << c.centre << ": " << heard;
  }
  // The own call highlighted, CQ marked, a row with neither left plain.
  EXPECT_EQ(rows->item(rowNear(1000), 4)->background().color(), QColor(255, 255, 128));
  EXPECT_EQ(rows->item(rowNear(850), 0)->background().color(), QColor(200, 255, 200));
  EXPECT_EQ(rows->item(rowNear(1400), 4)->background().color(),
            rows->palette().color(QPalette::Base));

  // Newest activity first (the longest call ended last), then by frequency, kept.
  auto centres = band->rowCentres();
  EXPECT_NEAR(centres.front(), 1400, 1.5);
  auto* order = band->findChild<QComboBox*>("BandSort");
  order->setCurrentIndex(1);
  centres = band->rowCentres();
  EXPECT_TRUE(std::is_sorted(centres.begin(), centres.end()));
  EXPECT_NEAR(centres.front(), 850, 1.5);
  EXPECT_NE(fileText("QUAVELX.INI").find("band_sort=frequency\n"), std::string::npos);
  EXPECT_EQ(window->settings().bandSort, BandSort::Frequency);

  // A double-click on the 850 Hz row retunes both directions there ...
  const int r = rowNear(850);
  const auto hz = static_cast<std::uint32_t>(std::lround(rows->item(r, 0)->text().toDouble()));
  rows->scrollToItem(rows->item(r, 0));
  const QPoint at = rows->visualItemRect(rows->item(r, 0)).center();
  QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, at);
  QTest::mouseDClick(rows->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(s().modem.centreFrequency, hz);
  const ModemState& m = s().modem;
  const auto tuned = std::tuple(m.centreFrequency, m.bandLowIndex, m.bandHighIndex, m.markerLowX,
                                m.markerCentreX, m.markerHighX);
  // ... to the same tuning as a click on the waterfall's column of that frequency.
  setCentreFrequency(s(), 1000);
  int x = 0;
  while (frequencyAtPixel(s(), x) != hz) ++x;
  QTest::mouseClick(window->findChild<QWidget*>("Image1"), Qt::LeftButton, {}, QPoint(x, 10));
  EXPECT_EQ(std::tuple(m.centreFrequency, m.bandLowIndex, m.bandHighIndex, m.markerLowX,
                       m.markerCentreX, m.markerHighX),
            tuned);
}

TEST_F(BandActivityTest, SilentRowsFadeAfterTheFadeTimeAndGoAtTwiceIt) {
  start();
  band->findChild<QSpinBox*>("BandFade")->setValue(20);
  EXPECT_NE(fileText("QUAVELX.INI").find("band_fade=20\n"), std::string::npos);
  const auto audio = recording();
  const double calls = static_cast<double>(audio.size()) / 8000 - kTailSeconds;
  play(audio, calls + kReportedSeconds);
  ASSERT_EQ(rows->rowCount(), 3);
  for (int r = 0; r < 3; ++r) EXPECT_EQ(rows->item(r, 4)->foreground().color().alphaF(), 1.0f);

  play(audio, 25);  // every call silent for more than 20 s, none for 40
  ASSERT_EQ(rows->rowCount(), 3);
  for (int r = 0; r < 3; ++r) {
    EXPECT_LT(rows->item(r, 4)->foreground().color().alphaF(), 1.0f) << r;
    EXPECT_GT(rows->item(r, 1)->text().section(' ', 0, 0).toInt(), 20) << r;
  }

  play(audio, 20);  // now all silent for more than 40 s; the noise brought no row
  EXPECT_EQ(rows->rowCount(), 0);
}

// Opened a few seconds after four calls began, the scanner may find a call first a
// tone spacing or two off, where a receiver prints nonsense, and compares the two
// receivers for a while before the copy goes: meanwhile the window shows the call
// (in italics) and never the copy, at any moment.
TEST_F(BandActivityTest, ShowsNoRowBesideACallWhileComparing) {
  const std::vector<Call> calls = {{2, 620, "CQ CQ CQ DE DL2ABC DL2ABC PSE K"},
                                   {2, 1000, "CQ CQ DE Q7KVL Q7KVL PSE K   Q7KVL DE W1AW K"},
                                   {1, 1310, "W1AW DE G4XYZ UR 599 BK"},
                                   {2, 1580, "QRZ? DE JA1QRP JA1QRP K"}};
  start(false);
  const auto audio = recording(calls);
  play(audio, 3);
  openBand();
  std::vector<bool> seen(calls.size(), false);
  const double end = static_cast<double>(audio.size()) / 8000 - kTailSeconds + kReportedSeconds;
  for (double at = 3; at < end; at += 0.5) {
    play(audio, 0.5);
    for (int r = 0; r < rows->rowCount(); ++r) {
      const double hz = rows->item(r, 0)->text().toDouble();
      bool call = false;
      for (std::size_t k = 0; k < calls.size(); ++k) {
        if (std::fabs(hz - calls[k].centre) > 3.0) continue;
        call = seen[k] = true;
      }
      EXPECT_TRUE(call) << "a row where no call is, at " << at << " s: " << hz << " Hz at "
                        << rows->item(r, 3)->text().toStdString() << ", '"
                        << rows->item(r, 4)->text().toStdString() << "'"
                        << (rows->item(r, 0)->font().italic() ? " (in italics)" : "");
    }
  }
  for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_TRUE(seen[k]) << calls[k].centre;
}

TEST_F(BandActivityTest, ScansBothSpeedsOrTheStationsAsChosenAndKept) {
  std::ofstream("QUAVELX.INI") << "band_speeds=station\n";
  start();
  auto* speeds = band->findChild<QComboBox*>("BandSpeeds");
  EXPECT_EQ(speeds->currentText(), "Station's speed");
  EXPECT_TRUE(band->scanner()->runs(2) && !band->scanner()->runs(1));

  speeds->setCurrentIndex(0);
  EXPECT_NE(fileText("QUAVELX.INI").find("band_speeds=both\n"), std::string::npos);
  EXPECT_EQ(window->settings().bandSpeeds, BandSpeeds::Both);
  ASSERT_TRUE(band->scanner()->runs(1) && band->scanner()->runs(2));
  const auto audio = recording(kTwoSpeeds);
  play(audio, static_cast<double>(audio.size()) / 8000 - kTailSeconds + kReportedSeconds);
  // Each bank hears the other speed's call too, its characters doubled or merged:
  // one row per call, at its own speed, with its text.
  ASSERT_EQ(rows->rowCount(), 2);
  for (const Call& c : kTwoSpeeds) {
    const int r = rowNear(c.centre);
    ASSERT_GE(r, 0) << c.centre;
    EXPECT_EQ(rows->item(r, 3)->text(), QString::number(c.speed));
    const std::string heard = letters(rows->item(r, 4)->text());
    EXPECT_NE(heard.find(letters(QString::fromStdString(c.text.substr(c.text.find(" DE ") + 1)))),
              std::string::npos)
        << c.centre << ": " << heard;
  }

  // Back to the station's speed: the scanner follows it alone, and the file keeps it.
  speeds->setCurrentIndex(1);
  EXPECT_NE(fileText("QUAVELX.INI").find("band_speeds=station\n"), std::string::npos);
  EXPECT_TRUE(band->scanner()->runs(2) && !band->scanner()->runs(1));
}

}  // namespace
}  // namespace qx

namespace qx {
namespace {

// The window's options go into the operator's own settings file: only their keys
// change (in place, or added at the end); comments, blank lines, unknown keys and
// the other settings stay as written.
TEST_F(BandActivityTest, ItsOptionsKeepTheRestOfAHandWrittenSettingsFile) {
  const std::string handWritten =
      "# Band Activity as I like it\n\n; the scanner\nband_sort = newest\nfuture_option=42\n"
      "squelch=on\n";
  std::ofstream("QUAVELX.INI") << handWritten;
  start();
  band->findChild<QComboBox*>("BandSort")->setCurrentIndex(1);
  EXPECT_EQ(fileText("QUAVELX.INI"),
            "# Band Activity as I like it\n\n; the scanner\nband_sort = frequency\n"
            "future_option=42\nsquelch=on\nband_fade=120\nband_speeds=both\n");
  band->findChild<QSpinBox*>("BandFade")->setValue(30);
  EXPECT_EQ(fileText("QUAVELX.INI"),
            "# Band Activity as I like it\n\n; the scanner\nband_sort = frequency\n"
            "future_option=42\nsquelch=on\nband_fade=30\nband_speeds=both\n");
  EXPECT_TRUE(s().modem.squelchOn);
}

}  // namespace
}  // namespace qx
