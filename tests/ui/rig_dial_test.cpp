// The rig's dial as the station knows it: read from the rig when the PTT goes
// through its CAT port, otherwise as typed in the settings, and shown with the
// frequency on the air of the receiver's centre.
#include "ui/rig_dial.h"

#include <gtest/gtest.h>

#include "tx/playback.h"
#include "ui_fixture.h"

namespace qx {
namespace {

class RigDialTest : public UiTest {
 protected:
  RigDialTest() {
    s->form.cat = &cat;
    cat.existing = {"127.0.0.1:4532"};
    s->modem.centreFrequency = 1000;
  }
  void openRigctld() {
    s->ptt.choice.kind = PttChoice::Kind::Rigctld;
    openPttPort(*s);
    ASSERT_NE(s->ptt.pttHandle, SerialLines::kInvalidHandle);
  }
  FakeSerialLines cat;
};

TEST_F(RigDialTest, TheRigsReadingWinsOverTheTypedOneAndIsShownWithTheCentre) {
  const struct {
    bool cat;  // the PTT goes through the rig's CAT port
    SerialLines::DialReading reading;
    std::uint64_t typed;
    std::uint64_t dial;  // what the rest of the station reads
    const char* caption;
  } cases[] = {
      {false, {}, 0, 0, ""},
      {false, {}, 7'074'000, 7'074'000, "Dial 7.074000 MHz   RF 7.075000 MHz"},
      {true, {14'070'000, false}, 7'074'000, 14'070'000, "Dial 14.070000 MHz   RF 14.071000 MHz"},
      {true, {0, true}, 0, 0, "Dial: the rig does not report its frequency"},
      {true, {0, true}, 3'580'000, 3'580'000, "Dial 3.580000 MHz   RF 3.581000 MHz"},
      // A rig that stops answering: its last reading, marked as possibly old.
      {true,
       {144'174'000, true},
       0,
       144'174'000,
       "Dial 144.174000 MHz   RF 144.175000 MHz (rig not answering)"},
      // Its link lost and reached again a moment ago.
      {true,
       {144'174'000, false, false, true},
       0,
       144'174'000,
       "Dial 144.174000 MHz   RF 144.175000 MHz (rig reconnected)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.caption);
    closePttPort(*s);
    if (c.cat) openRigctld();
    cat.dials["127.0.0.1:4532"] = c.reading;
    s->dial.typedHz = c.typed;
    readRigDial(*s);
    EXPECT_EQ(dialFrequencyHz(*s), c.dial);
    EXPECT_EQ(dialCaption(*s), c.caption);
  }
}

// A retune asks the rig for a fresh reading once; a quiet receiver asks nothing
// (the rig's own thread reads it every few seconds).
TEST_F(RigDialTest, ARetuneAsksTheRigAgain) {
  openRigctld();
  readRigDial(*s);
  const int first = cat.dialRefreshes;
  EXPECT_EQ(first, 1);  // the first look: the centre was never read with
  for (int k = 0; k < 3; ++k) readRigDial(*s);
  EXPECT_EQ(cat.dialRefreshes, first);
  s->modem.centreFrequency = 1500;
  readRigDial(*s);
  readRigDial(*s);
  EXPECT_EQ(cat.dialRefreshes, first + 1);
}

}  // namespace
}  // namespace qx
