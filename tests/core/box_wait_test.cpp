// Clicks made while a message box waits. A box holds the action that showed it
// half-way while the timers keep ticking; whatever the operator clicks meanwhile,
// the station afterwards keys the PTT exactly while transmitting, and its Tx
// caption, enabled controls, devices and settings in force agree with its state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/station.h"
#include "core/transceiver.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_form.h"
#include "platform/virtual/virtual_sound_card.h"
#include "rx/capture.h"
#include "rx/hop.h"
#include "tx/cw_id.h"
#include "tx/playback.h"
#include "tx/scheduler.h"
#include "ui/main_form.h"
#include "ui/station_setup.h"
#include "working_folder.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

const char kNoConfig[] = "No Configuration File !\nRun Set Up if you want to Transmit";

// Records each box and, while the box with a given text "waits", runs the click
// the test gave for it (once), and `everyBox` while any box waits.
class ClickingDialogs : public RecordingDialogs {
 public:
  void warning(const std::string& text, const std::string& caption) override {
    RecordingDialogs::warning(text, caption);
    if (everyBox) everyBox(text);
    auto it = whileWaiting.find(text);
    if (it == whileWaiting.end()) return;
    const std::function<void()> click = std::move(it->second);
    whileWaiting.erase(it);
    click();
  }
  std::map<std::string, std::function<void()>> whileWaiting;
  std::function<void(const std::string&)> everyBox;
};

// An input device whose set-up can also throw, as one whose converter cannot be
// built does.
class ThrowingCapture : public VirtualCaptureDevice {
 public:
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override {
    if (throwOnOpen) throw std::runtime_error("converter");
    return VirtualCaptureDevice::open(rate, callback, instance);
  }
  bool throwOnOpen = false;
};

class BoxWaitTest : public testing::Test {
  // First, so the folder is entered before and left after everything else.
  test::WorkingFolder folder_{"qx-boxwait"};

 protected:
  BoxWaitTest() {
    Form f = ui.form(&capture, &playback, &serial);
    f.dialogs = &dialogs;
    s = std::make_unique<Station>(f);
  }

  // Everything the operator sees and the radio gets agrees with the state.
  void expectConsistent(const std::string& port) {
    const bool tx = s->modem.transmitting.load();
    EXPECT_EQ(ui.Button1.caption(), tx ? "Tx OFF" : "Tx ON");
    EXPECT_TRUE(ui.Button1.enabled());
    if (!port.empty()) {
      EXPECT_EQ(serial.dtr(port), tx) << port;
      EXPECT_EQ(serial.rts(port), tx) << port;
    }
    for (const Control* c : std::vector<const Control*>{&ui.Button2, &ui.Button4, &ui.Button5,
                                                        &ui.Button6, &ui.RadioGroup3, &ui.SetUp1})
      EXPECT_EQ(c->enabled(), !tx);
    if (!tx) {
      EXPECT_FALSE(ui.Button3.enabled());
      EXPECT_FALSE(ui.Button9.enabled());
    }
    EXPECT_EQ(ui.Timer2.enabled(), tx);
    EXPECT_EQ(ui.Timer1.enabled(), !tx);
    EXPECT_EQ(ui.Timer3.enabled(), !tx);
    EXPECT_EQ(playback.isOpen(), tx && !playback.failOpen);
    EXPECT_EQ(capture.isOpen(), !tx && !capture.failOpen);
    if (playback.isOpen()) {
      EXPECT_EQ(playback.openedRate, 8000u);
    }
    if (capture.isOpen()) {
      EXPECT_EQ(capture.openedRate, 8000u);
    }
    EXPECT_EQ(s->modem.sampleRate, 8000);
    EXPECT_EQ(ui.RadioGroup3.itemIndex(), s->modem.speedCode == 1 ? 0 : 1);
    EXPECT_EQ(ui.Button4.caption(), s->modem.afcOn ? "AFC Off" : "AFC On");
    EXPECT_EQ(ui.Button2.caption(), s->modem.testMode ? "Test Off" : "Test On");
    EXPECT_EQ(ui.Button9.caption(), s->modem.tuneOn ? "Tune Up Cancel" : "Tune Up");
    // The settings in force are the ones saved in the file, when there is one.
    if (fs::exists("VELKORAN.INI")) {
      std::ifstream in("VELKORAN.INI");
      std::string callsign, pttPort, pttDelay;
      in >> callsign >> pttPort >> pttDelay;
      EXPECT_EQ(s->config.callsign, callsign);
      EXPECT_EQ(s->config.pttPort, pttPort);
      EXPECT_EQ(s->config.pttDelay, pttDelay);
    }
  }

  VirtualForm ui;
  ThrowingCapture capture;
  VirtualPlaybackDevice playback;
  FakeSerialLines serial;
  ClickingDialogs dialogs;
  std::unique_ptr<Station> s;
};

// No output device: "Tx OFF" clicked while "Cannot Open Audio Output Device" waits
// is refused; once the box is closed the station is back in receive, never keyed.
TEST_F(BoxWaitTest, TxOffDuringTheOutputWarningLeavesReceiveWhole) {
  std::ofstream("VELKORAN.INI") << "W1AW COM1 NONE";
  playback.failOpen = true;
  FormActivate(*s);
  dialogs.whileWaiting["Cannot Open Audio Output Device"] = [&] { Button1Click(*s); };
  Button1Click(*s);
  EXPECT_TRUE(dialogs.whileWaiting.empty());  // the click was made while the box waited
  EXPECT_FALSE(s->modem.transmitting.load());
  EXPECT_FALSE(serial.dtr("COM1"));
  expectConsistent("COM1");
}

// The mirror case: "Tx ON" while "Cannot Open Audio Input Device" waits on the way
// back to receive never ends with the station transmitting unkeyed.
TEST_F(BoxWaitTest, TxOnDuringTheInputWarningLeavesReceiveWhole) {
  std::ofstream("VELKORAN.INI") << "W1AW COM1 NONE";
  FormActivate(*s);
  Button1Click(*s);
  ASSERT_TRUE(serial.dtr("COM1"));
  capture.failOpen = true;
  dialogs.whileWaiting["Cannot Open Audio Input Device"] = [&] { Button1Click(*s); };
  Button1Click(*s);
  EXPECT_TRUE(dialogs.whileWaiting.empty());
  EXPECT_FALSE(s->modem.transmitting.load());
  expectConsistent("COM1");
  capture.failOpen = false;
  Button1Click(*s);  // the operator's own "Tx ON" once the box is closed
  EXPECT_TRUE(s->modem.transmitting.load());
  expectConsistent("COM1");
}

// "Tx OFF" with the input gone (it refuses to open, or its set-up throws): the
// lines are already down while "Cannot Open Audio Input Device" waits, and the
// station is receiving without audio once it is closed.
class InputGoneTest : public BoxWaitTest, public testing::WithParamInterface<bool> {};

TEST_P(InputGoneTest, TxOffDropsThePttBeforeTheBox) {
  const bool throws = GetParam();
  std::ofstream("VELKORAN.INI") << "W1AW COM1 NONE";
  FormActivate(*s);
  Button1Click(*s);
  ASSERT_TRUE(serial.dtr("COM1"));
  capture.failOpen = !throws;
  capture.throwOnOpen = throws;
  int boxes = 0;
  dialogs.everyBox = [&](const std::string& text) {
    ++boxes;
    EXPECT_EQ(text, "Cannot Open Audio Input Device");
    EXPECT_FALSE(serial.dtr("COM1"));
    EXPECT_FALSE(serial.rts("COM1"));
    EXPECT_FALSE(s->modem.transmitting.load());
  };
  Button1Click(*s);  // "Tx OFF"
  EXPECT_EQ(boxes, 1);
  EXPECT_EQ(ui.Button1.caption(), "Tx ON");
  EXPECT_FALSE(capture.isOpen());
  EXPECT_FALSE(playback.isOpen());
  EXPECT_TRUE(ui.Timer1.enabled());
  EXPECT_TRUE(ui.Timer3.enabled());
  EXPECT_FALSE(ui.Timer2.enabled());
  EXPECT_FALSE(serial.dtr("COM1"));
}

INSTANTIATE_TEST_SUITE_P(BoxWait, InputGoneTest, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "SetUpThrows" : "OpenRefused");
                         });

// The output goes while a PTT refuses (an unplugged USB rig takes both): the
// station is settled in receive before any box waits, the timers ticking inside
// the boxes find nothing to do, the PTT refusal and the loss are told once each,
// the typed-ahead text is kept, and a second return to receive changes nothing.
TEST_F(BoxWaitTest, OutputLostWithARefusingPttIsSettledBeforeTheBoxes) {
  std::ofstream("VELKORAN.INI") << "W1AW COM1 NONE";
  FormActivate(*s);
  ui.Memo4.type("TYPED AHEAD");
  Button1Click(*s);  // "Tx ON"
  ASSERT_TRUE(serial.dtr("COM1"));
  ASSERT_TRUE(playback.playNext(nullptr));  // a finished buffer waits for its refill
  serial.failing.insert("COM1");
  playback.vanish();
  const int opensBefore = capture.openCalls;
  std::vector<std::string> shown;
  dialogs.everyBox = [&](const std::string& text) {
    shown.push_back(text);
    EXPECT_FALSE(s->modem.transmitting.load()) << text;
    EXPECT_FALSE(ui.Timer2.enabled()) << text;
    EXPECT_FALSE(playback.isOpen()) << text;
    EXPECT_TRUE(capture.isOpen()) << text;
    for (int tick = 0; tick < 5; ++tick) {
      Timer1Timer(*s);
      Timer2Timer(*s);
      Timer3Timer(*s);
    }
  };
  Timer2Timer(*s);
  EXPECT_EQ(shown, (std::vector<std::string>{kPttStillKeyed, kOutputLost}));
  EXPECT_EQ(capture.openCalls, opensBefore + 1);
  EXPECT_EQ(ui.Memo4.text(), "TYPED AHEAD");
  expectConsistent("");

  stopTransmit(*s);  // a second return to receive
  EXPECT_EQ(capture.openCalls, opensBefore + 1);
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(ui.Memo4.text(), "TYPED AHEAD");
  EXPECT_TRUE(capture.running());
}

struct FirstStartClick {
  const char* name;
  std::function<void(BoxWaitTest&, Station&, VirtualForm&)> click;
};

void PrintTo(const FirstStartClick& c, std::ostream* os) {
  *os << c.name;
}

class FirstStartTest : public BoxWaitTest, public testing::WithParamInterface<FirstStartClick> {};

// First start without a configuration file: whatever is clicked while "No
// Configuration File" waits, the station reaches Receive with its defaults, and a
// Set Up made afterwards is the one in force.
TEST_P(FirstStartTest, ClickDuringTheMissingFileBoxLeavesTheDefaults) {
  dialogs.whileWaiting[kNoConfig] = [&] { GetParam().click(*this, *s, ui); };
  FormActivate(*s);
  EXPECT_TRUE(dialogs.whileWaiting.empty());
  EXPECT_FALSE(s->modem.transmitting.load());
  EXPECT_EQ(s->modem.frameLength, 4096u);
  EXPECT_EQ(s->modem.centreFrequency, 1000u);
  EXPECT_FALSE(s->modem.cwSending);
  EXPECT_FALSE(ui.Panel1.visible());
  EXPECT_EQ(s->config.callsign, "");
  EXPECT_EQ(s->config.pttPort, "NONE");
  EXPECT_FALSE(fs::exists("VELKORAN.INI"));
  EXPECT_TRUE(serial.events.empty());  // no port opened
  EXPECT_TRUE(capture.running());
  expectConsistent("");

  // Set Up and OK once the box is closed: saved and in force, the port opened
  // with its lines off and keyed by the next "Tx ON".
  SetUp1Click(*s);
  ui.Memo3.type("W1AW");
  ui.RadioGroup1.setItemIndex(1);
  BitBtn1Click(*s);
  EXPECT_EQ(s->config.callsign, "W1AW");
  expectConsistent("COM2");
  Button1Click(*s);
  expectConsistent("COM2");
  EXPECT_TRUE(serial.dtr("COM2"));
}

const FirstStartClick kFirstStartClicks[] = {
    {"TxOn", [](BoxWaitTest&, Station& s, VirtualForm&) { Button1Click(s); }},
    {"CwId", [](BoxWaitTest&, Station& s, VirtualForm&) { Button3Click(s); }},
    {"TuneUp", [](BoxWaitTest&, Station& s, VirtualForm&) { Button9Click(s); }},
    {"SetUpAndOk",
     [](BoxWaitTest&, Station& s, VirtualForm& ui) {
       SetUp1Click(s);
       ui.Memo3.type("Q7KVL");
       ui.RadioGroup1.setItemIndex(0);
       BitBtn1Click(s);
     }},
    {"SpeedChange",
     [](BoxWaitTest&, Station& s, VirtualForm& ui) {
       ui.RadioGroup3.setItemIndex(0);  // the click moves the selection first
       RadioGroup3Click(s);
     }},
    {"TestAndAfc",
     [](BoxWaitTest&, Station& s, VirtualForm&) {
       Button2Click(s);
       Button4Click(s);
     }},
    // The timers keep ticking while a box waits and find nothing to do.
    {"TimersTick",
     [](BoxWaitTest&, Station& s, VirtualForm&) {
       for (int t = 0; t < 5; ++t) {
         Timer1Timer(s);
         Timer2Timer(s);
         Timer3Timer(s);
       }
     }},
};

INSTANTIATE_TEST_SUITE_P(BoxWait, FirstStartTest, testing::ValuesIn(kFirstStartClicks),
                         [](const testing::TestParamInfo<FirstStartClick>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace qx
