// The output device's life over a transmission and the PTT on fake lines: when
// the lines change relative to the audio devices, which device each PTT choice
// keys, and what a missing device or port, or a PTT that refuses, does.
#include "tx/playback.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rx/capture.h"
#include "tx/cw_id.h"
#include "tx/scheduler.h"
#include "tx_station.h"

namespace qx {
namespace {

using testing::Frame;
using testing::TxStation;

// Fake lines that also note, at every line change, what the sound devices were
// doing at that moment.
class ObservedLines : public FakeSerialLines {
 public:
  struct Snapshot {
    bool dtr, rts;
    std::size_t playbackQueued;
    bool playbackOpen, captureOpen;
  };
  bool setLines(Handle handle, bool on) override {
    const std::size_t before = events.size();
    const bool done = FakeSerialLines::setLines(handle, on);
    if (events.size() > before)
      snapshots.push_back({events.back().dtr, events.back().rts, playback->queued(),
                           playback->isOpen(), capture->isOpen()});
    return done;
  }
  VirtualPlaybackDevice* playback = nullptr;
  VirtualCaptureDevice* capture = nullptr;
  std::vector<Snapshot> snapshots;
};

struct PttStation {
  PttStation() {
    lines.playback = &t.playback;
    lines.capture = &t.capture;
    t.s().form.serial = &lines;
  }
  TxStation t;
  ObservedLines lines;
};

TEST(Playback, OpenSetsUpTwoOneFrameBuffersAndPrimesBoth) {
  for (int speed : {0, 1}) {
    SCOPED_TRACE(speed);
    TxStation t(speed);
    Station& s = t.s();
    s.modem.nextBuffer = 1;
    s.modem.bufferDone[0] = true;
    s.modem.transmitting = true;
    openPlayback(s, 8000);
    EXPECT_EQ(t.playback.openedRate, 8000u);
    EXPECT_EQ(s.modem.nextBuffer, 0);
    EXPECT_FALSE(s.modem.bufferDone[0]);
    for (std::uint32_t b = 0; b < 2; ++b) {
      EXPECT_EQ(s.playbackBuffers.headers[b].user, b);
      EXPECT_EQ(s.playbackBuffers.headers[b].length, t.n());
      EXPECT_EQ(s.playbackBuffers.headers[b].data, s.playbackBuffers.data[b]);
    }
    EXPECT_EQ(t.playback.queued(), 2u);
    closePlayback(s);
    EXPECT_FALSE(t.playback.isOpen());
    closePlayback(s);  // a second close has nothing left to do
  }
}

TEST(Ptt, OpeningTheConfiguredPortTurnsBothLinesOff) {
  PttStation p;
  Station& s = p.t.s();
  s.config.pttPort = "COM2";
  openPttPort(s);
  EXPECT_TRUE(s.ptt.pttPortOpen);
  ASSERT_EQ(p.lines.events.size(), 2u);
  EXPECT_EQ(p.lines.events[0].kind, FakeSerialLines::Event::Kind::Open);
  EXPECT_EQ(p.lines.events[0].port, "COM2");
  EXPECT_EQ(p.lines.events[1].kind, FakeSerialLines::Event::Kind::Lines);
  EXPECT_FALSE(p.lines.events[1].dtr);
  EXPECT_FALSE(p.lines.events[1].rts);
  EXPECT_TRUE(p.t.ui.dialogs.messages.empty());
}

// On once the audio flows; off as soon as playback has closed, before the input
// reopens (whose failure would show a box that waits).
TEST(Ptt, LinesGoOnAfterPlaybackStartedAndOffBeforeCaptureReopens) {
  PttStation p;
  Station& s = p.t.s();
  s.config.pttPort = "COM1";
  openPttPort(s);
  p.lines.snapshots.clear();

  Button1Click(s);  // "Tx ON"
  ASSERT_EQ(p.lines.snapshots.size(), 1u);
  const auto on = p.lines.snapshots[0];
  EXPECT_TRUE(on.dtr);
  EXPECT_TRUE(on.rts);
  EXPECT_TRUE(on.playbackOpen);
  EXPECT_EQ(on.playbackQueued, 2u);  // both buffers primed and playing
  EXPECT_FALSE(on.captureOpen);

  for (int k = 0; k < 3; ++k) p.t.playFrame();
  EXPECT_EQ(p.lines.snapshots.size(), 1u);  // refills never touch the lines

  Button1Click(s);  // "Tx OFF"
  ASSERT_EQ(p.lines.snapshots.size(), 2u);
  const auto off = p.lines.snapshots[1];
  EXPECT_FALSE(off.dtr);
  EXPECT_FALSE(off.rts);
  EXPECT_FALSE(off.playbackOpen);
  EXPECT_FALSE(off.captureOpen);
  EXPECT_TRUE(p.t.capture.isOpen());
}

TEST(Ptt, NoPortConfiguredMeansTheLinesAreNeverTouched) {
  PttStation p;
  Station& s = p.t.s();  // pttPort "NONE": the start-up sequence opens nothing
  Button1Click(s);
  p.t.playFrame();
  Button1Click(s);
  EXPECT_TRUE(p.lines.events.empty());
}

TEST(Ptt, MissingPortWarnsOnceAndLaterKeyingDoesNothing) {
  for (const char* port : {"COM9", "", "/dev/ttyS0"}) {
    SCOPED_TRACE(port);
    PttStation p;
    Station& s = p.t.s();
    s.config.pttPort = port;
    openPttPort(s);
    ASSERT_EQ(p.t.ui.dialogs.messages.size(), 1u);
    EXPECT_EQ(p.t.ui.dialogs.messages[0].text, "Cannot open COM Port");
    EXPECT_EQ(p.t.ui.dialogs.messages[0].caption, "Q7KVL Lentoscan Program");
    EXPECT_TRUE(s.ptt.pttPortOpen);  // set all the same
    Button1Click(s);
    Button1Click(s);
    EXPECT_TRUE(p.lines.events.empty());
    EXPECT_EQ(p.t.ui.dialogs.messages.size(), 1u);
  }
}

TEST(Ptt, ClosingThePortDropsTheLinesClosesItAndAllowsAnotherOpen) {
  PttStation p;
  Station& s = p.t.s();
  s.config.pttPort = "COM3";
  openPttPort(s);
  keyPtt(s);
  EXPECT_TRUE(p.lines.dtr("COM3"));
  p.lines.events.clear();
  closePttPort(s);
  ASSERT_EQ(p.lines.events.size(), 2u);
  EXPECT_EQ(p.lines.events[0].kind, FakeSerialLines::Event::Kind::Lines);
  EXPECT_FALSE(p.lines.events[0].dtr);
  EXPECT_FALSE(p.lines.events[0].rts);
  EXPECT_EQ(p.lines.events[1].kind, FakeSerialLines::Event::Kind::Close);
  EXPECT_FALSE(s.ptt.pttPortOpen);
  EXPECT_EQ(s.ptt.pttHandle, SerialLines::kInvalidHandle);

  // Set Up moving to COM4: the new port opens with its lines off and is keyed next.
  s.config.pttPort = "COM4";
  openPttPort(s);
  Button1Click(s);
  EXPECT_TRUE(p.lines.dtr("COM4"));
  EXPECT_TRUE(p.lines.rts("COM4"));
  closePttPort(s);  // a port that never opened, or one already closed, is left alone
  closePttPort(s);
  EXPECT_FALSE(s.ptt.pttPortOpen);
}

// Without an output device there is nothing to send: the operator is told, the
// radio is never keyed (a keyed transmitter with no audio is a dead carrier), and
// the station is back in receive with the typed text kept for a later "Tx ON".
TEST(Playback, FailedOutputDeviceWarnsAndReturnsToReceiveUnkeyed) {
  PttStation p;
  Station& s = p.t.s();
  s.config.pttPort = "COM1";
  openPttPort(s);
  p.t.playback.failOpen = true;
  p.t.ui.Memo4.type("AB");

  Button1Click(s);  // "Tx ON"
  ASSERT_EQ(p.t.ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(p.t.ui.dialogs.messages[0].text, "Cannot Open Audio Output Device");
  EXPECT_EQ(p.t.ui.dialogs.messages[0].caption, "Q7KVL Quavel2000 Program");
  EXPECT_EQ(p.t.ui.Button1.caption(), "Tx ON");
  EXPECT_FALSE(s.modem.transmitting.load());
  for (const auto& snapshot : p.lines.snapshots) {
    EXPECT_FALSE(snapshot.dtr);
    EXPECT_FALSE(snapshot.rts);
  }
  EXPECT_TRUE(p.t.capture.isOpen());
  EXPECT_FALSE(p.t.ui.Timer2.enabled());
  EXPECT_TRUE(p.t.ui.Timer1.enabled());
  EXPECT_TRUE(p.t.ui.SetUp1.enabled());
  EXPECT_EQ(p.t.ui.Memo4.text(), "AB");  // nothing was taken, nothing is lost
  EXPECT_EQ(s.txQueue.count, 0u);

  p.t.playback.failOpen = false;  // the device is back: the next "Tx ON" sends
  Button1Click(s);
  EXPECT_TRUE(s.modem.transmitting.load());
  EXPECT_TRUE(p.lines.dtr("COM1"));
  EXPECT_EQ(p.t.ui.dialogs.messages.size(), 1u);
}

// The output fails in the middle of a transmission: the PTT lines drop at the
// next Timer2 tick, before anything else changes, the station is back in receive
// as "Tx OFF" leaves it but for the text typed ahead, which is kept, and the
// operator is told once. Without a port only the return to receive and the
// message happen.
TEST(Playback, OutputLostWhileTransmittingReleasesThePttAndReturnsToReceive) {
  for (const char* port : {"COM2", "NONE"}) {
    SCOPED_TRACE(port);
    PttStation p;
    Station& s = p.t.s();
    s.config.pttPort = port;
    if (s.config.pttPort != "NONE") openPttPort(s);
    Button1Click(s);  // "Tx ON"
    p.t.ui.Memo4.type("CQ");
    p.t.playFrame();
    p.lines.snapshots.clear();

    p.t.playback.vanish();
    EXPECT_FALSE(p.t.playback.playNext(nullptr));
    Timer2Timer(s);
    ASSERT_EQ(p.t.ui.dialogs.messages.size(), 1u);
    EXPECT_EQ(p.t.ui.dialogs.messages[0].text, kOutputLost);
    EXPECT_EQ(p.t.ui.dialogs.messages[0].caption, "Q7KVL Quavel2000 Program");
    EXPECT_EQ(p.t.ui.Button1.caption(), "Tx ON");
    EXPECT_FALSE(s.modem.transmitting.load());
    EXPECT_FALSE(p.t.playback.isOpen());
    EXPECT_TRUE(p.t.capture.running());
    EXPECT_FALSE(p.t.ui.Timer2.enabled());
    EXPECT_TRUE(p.t.ui.Timer1.enabled());
    EXPECT_TRUE(p.t.ui.Timer3.enabled());
    EXPECT_TRUE(p.t.ui.SetUp1.enabled());
    EXPECT_FALSE(p.t.ui.Button9.enabled());
    EXPECT_EQ(p.t.ui.Memo4.text(), "Q");  // C was taken; Q stays for the next "Tx ON"
    EXPECT_EQ(p.t.ui.Memo5.text(), "");   // C never went on the air
    if (s.config.pttPort != "NONE") {
      ASSERT_FALSE(p.lines.snapshots.empty());
      EXPECT_FALSE(p.lines.snapshots[0].dtr);  // the first change: both lines off,
      EXPECT_FALSE(p.lines.snapshots[0].rts);
      EXPECT_TRUE(p.lines.snapshots[0].playbackOpen);  // while the device was still open
      EXPECT_FALSE(p.lines.dtr(port));
      EXPECT_FALSE(p.lines.rts(port));
    } else {
      EXPECT_TRUE(p.lines.snapshots.empty());
    }
    for (int k = 0; k < 10; ++k) Timer2Timer(s);  // nothing more to say
    EXPECT_EQ(p.t.ui.dialogs.messages.size(), 1u);
  }
}

// The whole sound server goes away under a transmission: the input cannot reopen
// either, but the operator hears of the lost output only; the input is tried again
// quietly and comes back by itself with the server.
TEST(Playback, ServerGoneWhileTransmittingSaysTheOutputWasLostAndNothingElse) {
  PttStation p;
  Station& s = p.t.s();
  s.modem.captureRunning = true;  // as the start-up sequence leaves it
  Button1Click(s);                // "Tx ON"
  p.t.playFrame();
  p.t.playback.vanish();
  p.t.capture.vanish();
  Timer2Timer(s);
  EXPECT_FALSE(s.modem.transmitting.load());
  EXPECT_FALSE(p.t.capture.isOpen());
  for (int k = 0; k < 2000; ++k) Timer3Timer(s);  // some four seconds of reopen attempts
  ASSERT_EQ(p.t.ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(p.t.ui.dialogs.messages[0].text, kOutputLost);
  p.t.capture.comeBack();
  for (int k = 0; k < 600; ++k) Timer3Timer(s);
  EXPECT_TRUE(p.t.capture.isOpen());
  EXPECT_EQ(p.t.ui.dialogs.messages.size(), 1u);
}

TEST(Ptt, EachChoiceOpensItsOwnDeviceAndKeysItsLines) {
  struct Case {
    PttChoice::Kind kind;
    bool dtr, rts;     // the serial lines chosen
    const char* port;  // what the fake sees opened
    bool viaCat;       // reached through the CAT device
    bool keyedDtr, keyedRts;
  };
  const Case cases[] = {
      {PttChoice::Kind::PortWord, true, true, "COM2", false, true, true},
      {PttChoice::Kind::SerialPath, true, true, "/dev/ttyACM0", false, true, true},
      {PttChoice::Kind::SerialPath, true, false, "/dev/ttyACM0", false, true, false},
      {PttChoice::Kind::SerialPath, false, true, "/dev/ttyACM0", false, false, true},
      {PttChoice::Kind::Cat, true, true, "/dev/ttyUSB1", true, true, true},
      {PttChoice::Kind::Rigctld, true, true, "127.0.0.1:4532", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    PttStation p;
    FakeSerialLines cat;
    cat.existing = {"/dev/ttyUSB1", "127.0.0.1:4532"};
    p.lines.existing.insert("/dev/ttyACM0");
    Station& s = p.t.s();
    s.form.cat = &cat;
    s.config.pttPort = "COM2";
    s.ptt.choice.kind = c.kind;
    s.ptt.choice.serialPath = "/dev/ttyACM0";
    s.ptt.choice.dtr = c.dtr;
    s.ptt.choice.rts = c.rts;
    s.ptt.choice.rigPort = "/dev/ttyUSB1";
    ASSERT_TRUE(pttConfigured(s));
    openPttPort(s);
    FakeSerialLines& used = c.viaCat ? static_cast<FakeSerialLines&>(cat) : p.lines;
    FakeSerialLines& other = c.viaCat ? static_cast<FakeSerialLines&>(p.lines) : cat;
    ASSERT_TRUE(used.isOpen(c.port));
    EXPECT_TRUE(other.events.empty());
    EXPECT_FALSE(used.dtr(c.port) || used.rts(c.port));  // dropped straight after the open
    Button1Click(s);                                     // "Tx ON"
    EXPECT_EQ(used.dtr(c.port), c.keyedDtr);
    EXPECT_EQ(used.rts(c.port), c.keyedRts);
    Button1Click(s);  // "Tx OFF"
    EXPECT_FALSE(used.dtr(c.port) || used.rts(c.port));
    closePttPort(s);
    EXPECT_FALSE(used.isOpen(c.port));
    EXPECT_TRUE(p.t.ui.dialogs.messages.empty());
  }
  PttStation none;
  none.t.s().ptt.choice.kind = PttChoice::Kind::None;
  none.t.s().config.pttPort = "COM1";
  EXPECT_FALSE(pttConfigured(none.t.s()));
}

TEST(Ptt, APttThatRefusesToKeyEndsTheTransmissionAndIsReported) {
  PttStation p;
  FakeSerialLines cat;
  cat.existing = {"127.0.0.1:4532"};
  Station& s = p.t.s();
  s.form.cat = &cat;
  s.ptt.choice.kind = PttChoice::Kind::Rigctld;
  openPttPort(s);
  cat.failing.insert("127.0.0.1:4532");  // the rig stops answering

  Button1Click(s);                               // "Tx ON"
  EXPECT_EQ(p.t.ui.Button1.caption(), "Tx ON");  // back in receive
  EXPECT_FALSE(s.modem.transmitting.load());
  EXPECT_FALSE(p.t.playback.isOpen());
  EXPECT_TRUE(p.t.capture.isOpen());
  const auto& shown = p.t.ui.dialogs.messages;
  ASSERT_EQ(shown.size(), 1u);  // the release that failed too is not told again
  EXPECT_EQ(shown[0].text, "PTT command failed: the transmission was not started");
  EXPECT_EQ(shown[0].caption, "Q7KVL Lentoscan Program");

  cat.failing.clear();  // answering again: the next transmission keys
  Button1Click(s);
  EXPECT_TRUE(cat.dtr("127.0.0.1:4532"));
  Button1Click(s);
  EXPECT_FALSE(cat.dtr("127.0.0.1:4532"));
  EXPECT_EQ(shown.size(), 1u);
}

// A serial device that refuses the line commands (a pseudo-terminal or a wrong
// path: ENOTTY; an unplugged adapter: EIO) keys nothing: the open says so, and
// "Tx ON" sends nothing and says so, once each time.
TEST(Ptt, ASerialPortThatRefusesItsLinesIsToldAndNeverTransmits) {
  PttStation p;
  Station& s = p.t.s();
  s.config.pttPort = "COM1";
  p.lines.failing.insert("COM1");
  openPttPort(s);
  const auto& shown = p.t.ui.dialogs.messages;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, kPttRefused);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    Button1Click(s);  // "Tx ON"
    EXPECT_FALSE(s.modem.transmitting.load());
    EXPECT_EQ(p.t.ui.Button1.caption(), "Tx ON");
    EXPECT_FALSE(p.t.playback.isOpen());
    EXPECT_TRUE(p.t.capture.isOpen());
    ASSERT_EQ(shown.size(), 1u + static_cast<std::size_t>(attempt));
    EXPECT_EQ(shown.back().text, kPttNotKeyed);
  }
}

// An identification cut off by a lost output is abandoned: the next transmission
// starts with idle symbols, and the next "CW I/D" sends it from its beginning.
TEST(Playback, AnIdentificationCutOffByALostOutputStartsAfreshNextTime) {
  TxStation t;
  Station& s = t.s();
  Button1Click(s);  // "Tx ON"
  Button3Click(s);  // "CW I/D"
  t.playFrame();    // the refill sends the identification's first frame
  t.playFrame();
  t.playback.vanish();
  Timer2Timer(s);
  ASSERT_FALSE(s.modem.transmitting.load());
  EXPECT_FALSE(s.modem.cwSending);

  t.playback.comeBack();
  Button1Click(s);  // "Tx ON"
  for (int k = 0; k < 4; ++k) {
    const int code = t.codeOf(t.playFrame());
    EXPECT_TRUE(code == 1 || code == 2) << "frame " << k << " code " << code;
  }
  Button3Click(s);
  t.playFrame();  // the two buffers already queued play out first
  t.playFrame();
  for (std::uint32_t frame = 0; frame < 3; ++frame) {
    Frame expected(t.n());
    cwFrame(s.cw, frame, t.n(), expected.data());
    EXPECT_EQ(t.playFrame(), expected) << "identification frame " << frame;
  }
}

}  // namespace
}  // namespace qx
