// Start-up and the Tx switch: every step of each in its order, seen through the
// virtual sound card, fake serial lines and controls that log each call together
// with the station's state at that moment. Also the speed change and what the
// switches leave in the transmit queue.
#include "core/transceiver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/alphabet.h"
#include "core/modem.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_form.h"
#include "platform/virtual/virtual_sound_card.h"
#include "rx/capture.h"
#include "tx/scheduler.h"
#include "working_folder.h"

namespace qx {
namespace {

// The station's state when an event happened.
struct Snapshot {
  bool transmitting = false;
  bool memo4Focused = false;
  std::uint32_t txCount = 0;
  std::string memo4;
  bool energyCleared = false;
  bool captureQueueEmpty = false;
};

struct EventLog {
  void add(const std::string& event) {
    events.push_back(event);
    if (station == nullptr) return;
    Snapshot snap;
    snap.transmitting = station->modem.transmitting.load();
    snap.memo4Focused = ui->Memo4.focused();
    snap.txCount = station->txQueue.count;
    snap.memo4 = ui->Memo4.text();
    snap.energyCleared = station->modem.energyIndex == 0;
    for (float e : station->modem.energyRing) snap.energyCleared &= e == 0.0f;
    snap.captureQueueEmpty = station->captureQueue.count == 0 && station->captureQueue.q[0] == 0;
    at[event] = snap;
  }
  std::vector<std::string> events;
  std::map<std::string, Snapshot> at;  // at the latest occurrence of each event
  Station* station = nullptr;
  VirtualForm* ui = nullptr;
};

class LoggedTimer : public VirtualTimer {
 public:
  LoggedTimer(EventLog& log, std::string name, int interval, bool enabled)
      : VirtualTimer(interval, enabled), log_(log), name_(std::move(name)) {}
  void setEnabled(bool on) override {
    log_.add(name_ + (on ? " on" : " off"));
    VirtualTimer::setEnabled(on);
  }

 private:
  EventLog& log_;
  std::string name_;
};

class LoggedButton : public VirtualButton {
 public:
  LoggedButton(EventLog& log, VirtualFocus& focus, std::string name, std::string caption)
      : VirtualButton(focus, std::move(caption)), log_(log), name_(std::move(name)) {}
  void setEnabled(bool on) override {
    log_.add(name_ + (on ? " on" : " off"));
    VirtualButton::setEnabled(on);
  }

 private:
  EventLog& log_;
  std::string name_;
};

class LoggedRadioGroup : public VirtualRadioGroup {
 public:
  LoggedRadioGroup(EventLog& log, VirtualFocus& focus, int index)
      : VirtualRadioGroup(focus, index), log_(log) {}
  void setEnabled(bool on) override {
    log_.add(std::string("RadioGroup3") + (on ? " on" : " off"));
    VirtualRadioGroup::setEnabled(on);
  }

 private:
  EventLog& log_;
};

class LoggedCapture : public VirtualCaptureDevice {
 public:
  explicit LoggedCapture(EventLog& log) : log_(log) {}
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override {
    log_.add("capture open");
    return VirtualCaptureDevice::open(rate, callback, instance);
  }
  void start() override {
    log_.add("capture start");
    VirtualCaptureDevice::start();
  }
  void stop() override {
    log_.add("capture stop");
    VirtualCaptureDevice::stop();
  }
  void reset() override {
    log_.add("capture reset");
    VirtualCaptureDevice::reset();
  }
  void close() override {
    log_.add("capture close");
    VirtualCaptureDevice::close();
  }

 private:
  EventLog& log_;
};

class LoggedPlayback : public VirtualPlaybackDevice {
 public:
  explicit LoggedPlayback(EventLog& log) : log_(log) {}
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override {
    log_.add("playback open");
    return VirtualPlaybackDevice::open(rate, callback, instance);
  }
  void reset() override {
    log_.add("playback reset");
    VirtualPlaybackDevice::reset();
  }
  void close() override {
    log_.add("playback close");
    VirtualPlaybackDevice::close();
  }

 private:
  EventLog& log_;
};

class LoggedSerial : public FakeSerialLines {
 public:
  explicit LoggedSerial(EventLog& log) : log_(log) {}
  Handle open(const PttChoice& choice) override {
    log_.add(choice.portWord + " open");
    return FakeSerialLines::open(choice);
  }
  bool setLines(Handle handle, bool on) override {
    log_.add(on ? "PTT on" : "PTT off");
    return FakeSerialLines::setLines(handle, on);
  }

 private:
  EventLog& log_;
};

// A station on logging controls and devices, in a working folder of its own that
// holds the configuration file given (none when empty).
class TransceiverTest : public testing::Test {
  // First, so the folder is entered before and left after everything else.
  test::WorkingFolder folder_{"qx-transceiver"};

 protected:
  TransceiverTest() {
    Form f = ui.form(&capture, &playback, &serial);
    f.Timer1 = &timer1;
    f.Timer2 = &timer2;
    f.Timer3 = &timer3;
    f.Button2 = &button2;
    f.Button3 = &button3;
    f.Button4 = &button4;
    f.Button5 = &button5;
    f.Button6 = &button6;
    f.Button9 = &button9;
    f.SetUp1 = &setUp1;
    f.RadioGroup3 = &radioGroup3;
    s = std::make_unique<Station>(f);
    log.station = s.get();
    log.ui = &ui;
  }

  void writeConfig(const std::string& text) { std::ofstream("VELKORAN.INI") << text; }

  // The events logged since the last call.
  std::vector<std::string> take() {
    std::vector<std::string> out = std::move(log.events);
    log.events.clear();
    return out;
  }

  bool deliverBlock(std::int16_t value) {
    std::int16_t block[kCaptureBlock];
    for (auto& v : block) v = value;
    return capture.deliver(block);
  }

  EventLog log;
  VirtualForm ui;
  LoggedCapture capture{log};
  LoggedPlayback playback{log};
  LoggedSerial serial{log};
  LoggedTimer timer1{log, "Timer1", 2, true}, timer2{log, "Timer2", 10, false},
      timer3{log, "Timer3", 2, true};
  LoggedButton button2{log, ui.focus, "Button2", "Test On"},
      button3{log, ui.focus, "Button3", "CW I/D"}, button4{log, ui.focus, "Button4", "AFC Off"},
      button5{log, ui.focus, "Button5", "Print Off"},
      button6{log, ui.focus, "Button6", "AutoSync Off"},
      button9{log, ui.focus, "Button9", "Tune Up"}, setUp1{log, ui.focus, "SetUp1", "&Set Up"};
  LoggedRadioGroup radioGroup3{log, ui.focus, 1};
  std::unique_ptr<Station> s;
};

std::vector<std::string> deviceEvents(const std::vector<std::string>& events) {
  std::vector<std::string> out;
  for (const auto& e : events)
    if (e.rfind("capture", 0) == 0 || e.rfind("playback", 0) == 0 || e.rfind("PTT", 0) == 0 ||
        e.rfind("COM", 0) == 0)
      out.push_back(e);
  return out;
}

TEST_F(TransceiverTest, StartUpWithConfigurationAndInputReachesReceive) {
  writeConfig("W1AW COM2 NONE");
  FormActivate(*s);
  // The port is opened with its lines off before the modem reset; the reset leaves
  // the not yet opened input alone; capture opens and starts last.
  EXPECT_EQ(deviceEvents(take()),
            (std::vector<std::string>{"COM2 open", "PTT off", "capture open", "capture start"}));
  EXPECT_TRUE(ui.dialogs.messages.empty());
  EXPECT_TRUE(s->ptt.pttPortOpen);
  EXPECT_TRUE(s->modem.captureRunning);
  EXPECT_FALSE(s->modem.firstRun);
  EXPECT_EQ(s->modem.idleToggle, 0);
  EXPECT_EQ(s->modem.centreFrequency, 1000u);
  EXPECT_EQ(s->modem.frameLength, 4096u);  // two symbols per second, the default item
  EXPECT_TRUE(capture.running());
  EXPECT_EQ(capture.queued(), kCaptureBuffers);
  EXPECT_EQ(ui.Button1.caption(), "Tx ON");
  EXPECT_FALSE(button3.enabled());
  EXPECT_FALSE(button9.enabled());
  EXPECT_TRUE(ui.Memo4.focused());
  EXPECT_TRUE(timer1.enabled());
  EXPECT_TRUE(timer3.enabled());
  EXPECT_FALSE(timer2.enabled());
  // Receiving: a captured block reaches the ring on the next Timer3 tick.
  ASSERT_TRUE(deliverBlock(7));
  Timer3Timer(*s);
  EXPECT_EQ(s->modem.blocksWritten, 1u);
  EXPECT_EQ(s->captureRing.slots[0][100], 7);
}

// No configuration file and no input device: two messages, in that order, and
// Receive without audio. Returning from a transmission tries the input again.
TEST_F(TransceiverTest, StartUpWithoutInputWarnsAndRetriesAfterTransmit) {
  capture.failOpen = true;
  FormActivate(*s);
  ASSERT_EQ(ui.dialogs.messages.size(), 2u);
  EXPECT_EQ(ui.dialogs.messages[0].text,
            "No Configuration File !\nRun Set Up if you want to Transmit");
  EXPECT_EQ(ui.dialogs.messages[1].text, "Cannot Open Audio Input Device");
  EXPECT_EQ(ui.dialogs.messages[1].caption, "Q7KVL Quavel2000 Program");
  EXPECT_TRUE(s->modem.captureRunning);  // set all the same
  EXPECT_EQ(ui.Button1.caption(), "Tx ON");
  EXPECT_EQ(s->modem.centreFrequency, 1000u);
  for (int t = 0; t < 10; ++t) Timer3Timer(*s);
  EXPECT_EQ(s->modem.blocksWritten, 0u);
  EXPECT_TRUE(timer3.enabled());
  // A speed change pauses and resumes a device that is not open: nothing happens.
  radioGroup3.setItemIndex(0);
  RadioGroup3Click(*s);
  EXPECT_EQ(ui.dialogs.messages.size(), 2u);
  EXPECT_FALSE(capture.isOpen());

  Button1Click(*s);
  capture.failOpen = false;  // the device is back
  Button1Click(*s);
  EXPECT_EQ(ui.dialogs.messages.size(), 2u);
  EXPECT_TRUE(capture.running());
  ASSERT_TRUE(deliverBlock(3));
  Timer3Timer(*s);
  EXPECT_EQ(s->modem.blocksWritten, 1u);
}

struct SwitchCase {
  const char* name;
  const char* config;
  bool outputFails;
  std::vector<std::string> txOn, txOff;  // device, PTT, timer and control events in order
};

std::vector<std::string> join(std::vector<std::string> a, const std::vector<std::string>& b,
                              const std::vector<std::string>& c = {}) {
  a.insert(a.end(), b.begin(), b.end());
  a.insert(a.end(), c.begin(), c.end());
  return a;
}

const std::vector<std::string> kTxOnControls = {
    "Timer2 on",   "Timer1 off",  "Timer3 off", "Button3 on",  "Button9 on",     "Button2 off",
    "Button4 off", "Button5 off", "SetUp1 off", "Button6 off", "RadioGroup3 off"};
// The refill timer stops with playback; the PTT drops right after it (kPttOff),
// before the input reopens and could show a box that waits.
const std::vector<std::string> kTxOffControls = {
    "Button3 off",    "Button9 off", "Button2 on", "Button4 on", "Button5 on",
    "RadioGroup3 on", "Button6 on",  "SetUp1 on",  "Timer1 on",  "Timer3 on"};
const std::vector<std::string> kCaptureClose = {"capture stop", "capture reset", "capture close"};
const std::vector<std::string> kCaptureOpen = {"capture open", "capture start"};
const std::vector<std::string> kPlaybackStop = {"playback reset", "playback close", "Timer2 off"};

const SwitchCase kSwitchCases[] = {
    {"PortCom1", "W1AW COM1 NONE", false,
     join(kTxOnControls, kCaptureClose, {"playback open", "PTT on"}),
     join(kPlaybackStop, {"PTT off"}, join(kTxOffControls, kCaptureOpen))},
    {"NoPort", "W1AW NONE NONE", false, join(kTxOnControls, kCaptureClose, {"playback open"}),
     join(kPlaybackStop, kTxOffControls, kCaptureOpen)},
};

class SwitchTest : public TransceiverTest, public testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, EveryStepInOrder) {
  const SwitchCase& c = GetParam();
  writeConfig(c.config);
  playback.failOpen = c.outputFails;
  FormActivate(*s);
  take();

  ui.Memo1.setFocus();  // the switch must move the focus to the typing area
  s->txQueue.count = 3;
  Button1Click(*s);
  EXPECT_EQ(ui.Button1.caption(), "Tx OFF");
  EXPECT_EQ(take(), c.txOn);
  const Snapshot first = log.at["Timer2 on"];
  EXPECT_TRUE(first.transmitting);
  EXPECT_TRUE(first.memo4Focused);
  EXPECT_EQ(first.txCount, 0u);
  ASSERT_EQ(ui.dialogs.messages.size(), c.outputFails ? 1u : 0u);
  if (c.outputFails) {
    EXPECT_EQ(ui.dialogs.messages[0].text, "Cannot Open Audio Output Device");
  }
  EXPECT_FALSE(capture.isOpen());
  // The capture close handed back all eight buffers; Timer3 is off, so none moves.
  EXPECT_EQ(s->captureQueue.count, kCaptureBuffers);

  ui.Memo1.setFocus();
  ui.Memo4.type("LEFT OVER");
  s->modem.energyRing = {1, 2, 3, 4};
  s->modem.energyIndex = 2;
  Button1Click(*s);
  EXPECT_EQ(ui.Button1.caption(), "Tx ON");
  EXPECT_EQ(take(), c.txOff);
  if (!c.outputFails) {
    EXPECT_FALSE(log.at["playback reset"].transmitting);
    EXPECT_TRUE(log.at["playback reset"].memo4Focused);
  }
  const Snapshot reopen = log.at["capture open"];
  EXPECT_EQ(reopen.memo4, "");
  EXPECT_TRUE(reopen.energyCleared);
  EXPECT_TRUE(reopen.captureQueueEmpty);
  EXPECT_FALSE(s->modem.transmitting.load());
  EXPECT_TRUE(ui.Memo4.focused());
  for (const Control* on : std::vector<const Control*>{&button2, &button4, &button5, &button6,
                                                       &setUp1, &radioGroup3, &ui.Button1})
    EXPECT_TRUE(on->enabled());
  EXPECT_FALSE(button3.enabled());
  EXPECT_FALSE(button9.enabled());
  EXPECT_EQ(ui.dialogs.messages.size(), c.outputFails ? 1u : 0u);

  // The numbers the close handed back are never transferred: after the reopen
  // only newly captured audio reaches the ring.
  const std::uint32_t written = s->modem.blocksWritten;
  for (int t = 0; t < 10; ++t) Timer3Timer(*s);
  EXPECT_EQ(s->modem.blocksWritten, written);
  ASSERT_TRUE(deliverBlock(42));
  for (int t = 0; t < 10; ++t) Timer3Timer(*s);
  EXPECT_EQ(s->modem.blocksWritten, written + 1);
  EXPECT_EQ(s->captureRing.slots[written % kRingSlots][0], 42);
}

INSTANTIATE_TEST_SUITE_P(Transceiver, SwitchTest, testing::ValuesIn(kSwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& info) {
                           return std::string(info.param.name);
                         });

// The Tx switch changes the direction and nothing else: the block counters, the
// capture flag, and the Test, AFC, Print and AutoSync states with their captions
// are where the operator left them, both ways and for either setting.
TEST_F(TransceiverTest, TxSwitchLeavesCountersAndReceiverSwitchesAlone) {
  writeConfig("W1AW NONE NONE");
  FormActivate(*s);
  for (const bool on : {false, true}) {
    SCOPED_TRACE(on);
    ModemState& m = s->modem;
    m.blocksWritten = on ? 0xFFFFFFF3u : 17u;  // not equal: a hop's worth is waiting
    m.blocksConsumed = on ? 0xFFFFFFEFu : 9u;
    m.captureStarted = on;
    m.testMode = on;
    m.afcOn = on;
    m.printOn = on;
    m.autoSyncOn = on;
    button2.setCaption(on ? "Test Off" : "Test On");
    button4.setCaption(on ? "AFC Off" : "AFC On");
    button5.setCaption(on ? "Print Off" : "Print On");
    button6.setCaption(on ? "AutoSync Off" : "AutoSync On");
    for (const char* click : {"Tx ON", "Tx OFF"}) {
      SCOPED_TRACE(click);
      Button1Click(*s);
      EXPECT_EQ(m.blocksWritten, on ? 0xFFFFFFF3u : 17u);
      EXPECT_EQ(m.blocksConsumed, on ? 0xFFFFFFEFu : 9u);
      // The input device's own hand-back of its buffers at the close counts as
      // completions and may set the flag; the switch never clears it.
      if (on) {
        EXPECT_TRUE(m.captureStarted.load());
      }
      EXPECT_EQ(m.testMode, on);
      EXPECT_EQ(m.afcOn, on);
      EXPECT_EQ(m.printOn, on);
      EXPECT_EQ(m.autoSyncOn, on);
      EXPECT_EQ(button2.caption(), on ? "Test Off" : "Test On");
      EXPECT_EQ(button4.caption(), on ? "AFC Off" : "AFC On");
      EXPECT_EQ(button5.caption(), on ? "Print Off" : "Print On");
      EXPECT_EQ(button6.caption(), on ? "AutoSync Off" : "AutoSync On");
    }
  }
}

// Selecting the other speed rebuilds the modem for it while receiving, around a
// pause of the input, and keeps the tuning.
TEST_F(TransceiverTest, SpeedChangeKeepsCentreFrequency) {
  writeConfig("W1AW NONE NONE");
  FormActivate(*s);
  setCentreFrequency(*s, 1203);
  take();
  radioGroup3.setItemIndex(0);
  RadioGroup3Click(*s);
  const auto events = deviceEvents(take());
  EXPECT_EQ(events, (std::vector<std::string>{"capture stop", "capture start"}));
  EXPECT_EQ(s->modem.centreFrequency, 1203u);
  EXPECT_EQ(s->modem.frameLength, 8192u);
  EXPECT_EQ(s->modem.blocksPerHop, 4u);
  EXPECT_EQ(ui.Button1.caption(), "Tx ON");
  EXPECT_TRUE(capture.running());
  EXPECT_EQ(capture.queued(), kCaptureBuffers);
  EXPECT_TRUE(ui.dialogs.messages.empty());
}

// A character already taken from the typing area but not yet sent when "Tx OFF" is
// pressed is abandoned like what was still in the typing area: it leaves the queue
// and the sent-text area, and the next transmission starts with idle symbols. So
// does one handed to the device but not played: the device throws it away.
TEST_F(TransceiverTest, CharacterLeftInQueueIsDiscardedByTxOff) {
  writeConfig("W1AW NONE NONE");
  FormActivate(*s);
  // The output device finishes its oldest buffer; Timer2 refills it.
  auto playOne = [&](std::vector<std::int16_t>* sink) {
    ASSERT_TRUE(playback.playNext(sink));
    Timer2Timer(*s);
  };
  ui.Memo4.type("AB");
  Button1Click(*s);  // both buffers primed with idle symbols
  playOne(nullptr);  // refill: idle, then "A" is taken
  playOne(nullptr);  // refill: "A" is sent, then "B" is taken
  EXPECT_EQ(ui.Memo5.text(), "AB");
  const std::uint32_t codeB = symbolCodeOf('B');
  ASSERT_EQ(s->txQueue.slots[0], codeB);
  ASSERT_EQ(s->txQueue.count, 1u);
  ui.Memo4.type("CD");
  Button1Click(*s);
  EXPECT_EQ(ui.Memo4.text(), "");
  EXPECT_EQ(s->txQueue.slots[0], 0u);
  EXPECT_EQ(s->txQueue.count, 0u);
  EXPECT_EQ(ui.Memo5.text(), "");  // "A" waited in the device's second buffer

  Button1Click(*s);
  std::vector<std::int16_t> primed, second, refilled;
  playOne(&primed);  // the first refill: an idle symbol, not "B"
  playOne(&second);
  ASSERT_TRUE(playback.playNext(&refilled));
  const std::uint32_t n = s->modem.frameLength;
  ASSERT_EQ(refilled.size(), n);
  for (const auto* frame : {&primed, &second, &refilled})
    EXPECT_TRUE(std::equal(frame->begin(), frame->end(), s->bank.transmitRows[0]) ||
                std::equal(frame->begin(), frame->end(), s->bank.transmitRows[1]));
  EXPECT_EQ(ui.Memo5.text(), "");  // nothing new was typed
}

}  // namespace
}  // namespace qx
