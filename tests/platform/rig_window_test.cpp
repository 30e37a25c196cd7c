// The window with its PTT through a rig's server (rigctld on 127.0.0.1, or a
// listener that accepts and never answers): whatever the rig does, the window's
// event loop goes on (a 10 ms timer of the test's own keeps ticking), a
// transmission's audio starts only once the rig has keyed, a rig that does not
// key starts nothing and is told once, and a rigctld started again is picked up by
// itself and the title says so.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "app/window/main_window.h"
#include "platform/desktop/hamlib_ptt.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_controls.h"
#include "platform/virtual/virtual_sound_card.h"
#include "qt_test_app.h"
#include "rig_support.h"
#include "working_folder.h"

namespace qx {
namespace {

using qx::testing::spin;
using qx::testing::spinUntil;

// Far below the rig's waits (an open 3 s, a command 1 s) that the window once sat
// through, and well above what a busy machine adds to a 10 ms tick.
constexpr double kLongestPause = 0.3;  // seconds

// The longest pause of the window's event loop: a 10 ms timer notes each tick.
class LoopWatch {
 public:
  LoopWatch() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
  }
  void start() {
    last_ = Clock::now();
    longest_ = 0;
    timer_.start();
  }
  double longestPause() {
    tick();
    return longest_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  void tick() {
    const Clock::time_point now = Clock::now();
    longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
    last_ = now;
  }
  QTimer timer_;
  Clock::time_point last_;
  double longest_ = 0;
};

// Playback that notes, as it opens, whether the rig is keyed at that moment.
struct WatchedPlayback : VirtualPlaybackDevice {
  std::string rigAddress;
  std::optional<bool> keyedAtOpen;
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override {
    if (!rigAddress.empty()) keyedAtOpen = test::readBack(rigAddress);
    return VirtualPlaybackDevice::open(rate, callback, instance);
  }
};

class RigWindow : public ::testing::Test {
  // First, so the folder is entered before and left after everything else.
  test::WorkingFolder folder_{"qx-rig-window"};

 protected:
  RigWindow() { testing::qtApp(); }

  // The window keying through the rig's server at `address`; the loop watched
  // from before the window exists.
  void start(const std::string& address) {
    std::ofstream("VELKORAN.INI") << "W1AW NONE NONE";
    std::ofstream("QUAVELX.INI") << "ptt=rigctld\nrigctld=" << address << "\n";
    Form devices;
    devices.capture = &capture;
    devices.playback = &playback;
    devices.serial = &serial;
    devices.cat = &cat;
    watch.start();
    window = std::make_unique<TForm1>(devices, &dialogs);
    window->show();
  }
  // Up once the rig's thread reads the rig's PTT back, which it does once the rig
  // is open.
  bool rigOpen() {
    return spinUntil([&] { return cat.keyed(s().ptt.pttHandle).has_value(); }, 6000);
  }
  Station& s() { return window->station(); }
  QPushButton* txButton() { return window->findChild<QPushButton*>("Button1"); }
  void clickTx() { QTest::mouseClick(txButton(), Qt::LeftButton); }

  VirtualCaptureDevice capture;
  WatchedPlayback playback;
  FakeSerialLines serial;
  HamlibPtt cat;  // before the window, which closes the rig as it goes
  RecordingDialogs dialogs;
  LoopWatch watch;
  std::unique_ptr<TForm1> window;
};

TEST_F(RigWindow, GoesOnWhileARigThatNeverAnswersIsOpenedAndStartsNothingOnIt) {
  test::SilentListener listener;
  ASSERT_GT(listener.port(), 0);
  start("127.0.0.1:" + std::to_string(listener.port()));
  ASSERT_TRUE(spinUntil([&] { return s().modem.captureRunning; }, 6000));
  clickTx();  // while the rig is still being reached
  ASSERT_TRUE(spinUntil([&] { return !dialogs.messages.empty(); }, 6000));
  spin(100);
  EXPECT_LT(watch.longestPause(), kLongestPause);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "Cannot reach the rig through its CAT port");
  EXPECT_EQ(txButton()->text(), "Tx ON");
  EXPECT_FALSE(s().modem.transmitting.load());
  EXPECT_EQ(playback.openCalls, 0);
}

TEST_F(RigWindow, TxOnWithARigThatStoppedAnsweringNeitherStallsNorSendsAndIsToldOnce) {
  const int port = test::freePort();
  ASSERT_GT(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  test::Rigctld daemon(port);
  ASSERT_TRUE(daemon.running()) << "rigctld (libhamlib-utils) is needed";
  ASSERT_TRUE(test::within5s([&] { return test::readBack(address).has_value(); }));
  start(address);
  ASSERT_TRUE(rigOpen());
  ASSERT_TRUE(daemon.pause());
  watch.start();
  clickTx();
  ASSERT_TRUE(spinUntil([&] { return !dialogs.messages.empty(); }, 6000));
  spin(100);
  EXPECT_LT(watch.longestPause(), kLongestPause);
  EXPECT_EQ(playback.openCalls, 0);  // no audio went out while the rig was silent
  EXPECT_EQ(txButton()->text(), "Tx ON");
  EXPECT_FALSE(s().modem.transmitting.load());
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, "PTT command failed: the transmission was not started");
  // Answering again, the rig takes the release it still owes.
  daemon.resume();
  EXPECT_TRUE(
      test::within5s([&] { return test::readBack(address) == std::optional<bool>(false); }));
  spin(100);
  EXPECT_EQ(dialogs.messages.size(), 1u);
}

TEST_F(RigWindow, TheRigKeysBeforeTheAudioStartsAndTxOffReleasesIt) {
  const int port = test::freePort();
  ASSERT_GT(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  test::Rigctld daemon(port);
  ASSERT_TRUE(daemon.running()) << "rigctld (libhamlib-utils) is needed";
  ASSERT_TRUE(test::within5s([&] { return test::readBack(address).has_value(); }));
  playback.rigAddress = address;
  start(address);
  ASSERT_TRUE(rigOpen());
  clickTx();
  ASSERT_TRUE(spinUntil([&] { return playback.isOpen(); }, 3000));
  EXPECT_EQ(playback.keyedAtOpen, std::optional<bool>(true));
  EXPECT_EQ(txButton()->text(), "Tx OFF");
  clickTx();
  EXPECT_FALSE(playback.isOpen());
  EXPECT_TRUE(
      test::within5s([&] { return test::readBack(address) == std::optional<bool>(false); }));
  spin(50);
  EXPECT_TRUE(dialogs.messages.empty());
}

// The rigctld goes away and is started again on the same port: the title says the
// rig is not answering, then that it is reconnected, without the window waiting
// on it; Tx ON then keys the new rigctld, and nothing needed a box.
TEST_F(RigWindow, ARigctldStartedAgainIsPickedUpByItselfAndTheTitleSaysSo) {
  test::RigctldOnPort rig;
  ASSERT_TRUE(rig.startAnswering()) << "rigctld (libhamlib-utils) is needed";
  const std::string& address = rig.address;
  playback.rigAddress = address;
  start(address);
  ASSERT_TRUE(rigOpen());
  const auto title = [&] { return window->windowTitle().toStdString(); };
  ASSERT_TRUE(spinUntil([&] { return title().find("Dial ") != std::string::npos; }, 3000));

  rig.stop();
  ASSERT_TRUE(
      spinUntil([&] { return title().find("(rig not answering)") != std::string::npos; }, 8000))
      << title();
  watch.start();
  rig.start();
  EXPECT_TRUE(
      spinUntil([&] { return title().find("(rig reconnected)") != std::string::npos; }, 10000))
      << title();
  EXPECT_LT(watch.longestPause(), kLongestPause);

  clickTx();
  ASSERT_TRUE(spinUntil([&] { return playback.isOpen(); }, 3000));
  EXPECT_EQ(playback.keyedAtOpen, std::optional<bool>(true));
  clickTx();
  EXPECT_TRUE(
      test::within5s([&] { return test::readBack(address) == std::optional<bool>(false); }));
  EXPECT_TRUE(dialogs.messages.empty());
}

}  // namespace
}  // namespace qx
