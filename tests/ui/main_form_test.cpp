// The main window's switch buttons, key filter and menu commands on virtual controls.
#include "ui/main_form.h"

#include <string>
#include <vector>

#include "core/modem.h"
#include "core/transceiver.h"
#include "ui_fixture.h"

namespace qx {
namespace {

using MainFormTest = UiTest;

// Each switch, clicked twice from its start-up caption: the caption names the next
// action, and the second click restores both caption and state.
TEST_F(MainFormTest, SwitchesToggleCaptionAndStateAndRestoreOnSecondClick) {
  s->modem.afcOn = s->modem.autoSyncOn = s->modem.printOn = true;
  s->modem.testPosition = 37;
  s->modem.afcVotes = 3;
  ui.Button3.setFocus();  // none of these switches moves the focus

  Button2Click(*s);
  EXPECT_EQ(ui.Button2.caption(), "Test Off");
  EXPECT_TRUE(s->modem.testMode);
  EXPECT_EQ(s->modem.testPosition, 0);
  Button2Click(*s);
  EXPECT_EQ(ui.Button2.caption(), "Test On");
  EXPECT_FALSE(s->modem.testMode);

  Button4Click(*s);
  EXPECT_EQ(ui.Button4.caption(), "AFC On");
  EXPECT_FALSE(s->modem.afcOn);
  EXPECT_FALSE(ui.Label8.visible());
  EXPECT_EQ(s->modem.afcVotes, 3);
  Button4Click(*s);
  EXPECT_EQ(ui.Button4.caption(), "AFC Off");
  EXPECT_TRUE(s->modem.afcOn);
  EXPECT_TRUE(ui.Label8.visible());
  EXPECT_EQ(s->modem.afcVotes, 0);

  Button5Click(*s);
  EXPECT_EQ(ui.Button5.caption(), "Print On");
  EXPECT_FALSE(s->modem.printOn);
  Button5Click(*s);
  EXPECT_EQ(ui.Button5.caption(), "Print Off");
  EXPECT_TRUE(s->modem.printOn);

  Button6Click(*s);
  EXPECT_EQ(ui.Button6.caption(), "AutoSync On");
  EXPECT_FALSE(s->modem.autoSyncOn);
  EXPECT_FALSE(ui.Label11.visible());
  Button6Click(*s);
  EXPECT_EQ(ui.Button6.caption(), "AutoSync Off");
  EXPECT_TRUE(s->modem.autoSyncOn);
  EXPECT_TRUE(ui.Label11.visible());

  EXPECT_TRUE(ui.Button3.focused());
  EXPECT_FALSE(s->modem.testMode);
}

// After a speed change the functions are on again while the captions still read
// "AFC On" / "AutoSync On" / "Print On" and the indicators stay hidden: one click
// restores the caption and the indicator and leaves the function on.
TEST_F(MainFormTest, ClickAfterResetRestoresCaptionAndLeavesFunctionOn) {
  ui.Button4.setCaption("AFC On");
  ui.Button5.setCaption("Print On");
  ui.Button6.setCaption("AutoSync On");
  ui.Label8.setVisible(false);
  ui.Label11.setVisible(false);
  s->modem.afcOn = s->modem.printOn = s->modem.autoSyncOn = true;  // as the reset leaves them
  s->modem.afcVotes = 2;

  Button4Click(*s);
  Button5Click(*s);
  Button6Click(*s);
  EXPECT_EQ(ui.Button4.caption(), "AFC Off");
  EXPECT_EQ(ui.Button5.caption(), "Print Off");
  EXPECT_EQ(ui.Button6.caption(), "AutoSync Off");
  EXPECT_TRUE(s->modem.afcOn && s->modem.printOn && s->modem.autoSyncOn);
  EXPECT_EQ(s->modem.afcVotes, 0);
  EXPECT_TRUE(ui.Label8.visible());
  EXPECT_TRUE(ui.Label11.visible());
}

// The same corner reached the operator's way: AFC, Print and AutoSync clicked off,
// then a real speed change through the selector.
TEST_F(MainFormTest, SpeedChangeTurnsFunctionsOnBehindTheirCaptions) {
  s->modem.firstRun = true;
  resetModem(*s);  // as at start-up: all three on, captions agreeing
  Button4Click(*s);
  Button5Click(*s);
  Button6Click(*s);
  ASSERT_FALSE(s->modem.afcOn || s->modem.printOn || s->modem.autoSyncOn);
  ui.RadioGroup3.setItemIndex(0);
  RadioGroup3Click(*s);
  EXPECT_EQ(s->modem.frameLength, 8192u);
  EXPECT_TRUE(s->modem.afcOn && s->modem.printOn && s->modem.autoSyncOn);
  EXPECT_EQ(ui.Button4.caption(), "AFC On");
  EXPECT_EQ(ui.Button5.caption(), "Print On");
  EXPECT_EQ(ui.Button6.caption(), "AutoSync On");
  EXPECT_FALSE(ui.Label8.visible());
  EXPECT_FALSE(ui.Label11.visible());
  s->modem.afcVotes = 2;
  Button4Click(*s);
  Button5Click(*s);
  Button6Click(*s);
  EXPECT_EQ(ui.Button4.caption(), "AFC Off");
  EXPECT_EQ(ui.Button5.caption(), "Print Off");
  EXPECT_EQ(ui.Button6.caption(), "AutoSync Off");
  EXPECT_TRUE(s->modem.afcOn && s->modem.printOn && s->modem.autoSyncOn);
  EXPECT_EQ(s->modem.afcVotes, 0);
  EXPECT_TRUE(ui.Label8.visible());
  EXPECT_TRUE(ui.Label11.visible());
}

TEST_F(MainFormTest, KeyFilterUpperCasesOnlyLowerCaseAsciiLetters) {
  for (int b = 0; b < 256; ++b) {
    const char typed = static_cast<char>(b);
    const char expected = (b >= 'a' && b <= 'z') ? static_cast<char>(b - 32) : typed;
    EXPECT_EQ(filterKey(typed), expected) << "byte " << b;
  }
}

TEST_F(MainFormTest, HelpOpensThePageAndAboutShowsTwoLines) {
  ui.Memo1.setFocus();
  Help1Click(*s);
  About1Click(*s);
  EXPECT_EQ(ui.dialogs.helpOpened, std::vector<std::string>{"quavel26.htm"});
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].kind, RecordedMessage::Kind::Information);
  EXPECT_EQ(messages()[0].caption, "Information");
  EXPECT_EQ(messages()[0].text, "Quavel2.6  A 9 Tone Transmission Program\nSeptember 2000");
  EXPECT_TRUE(ui.Memo1.focused());
}

}  // namespace
}  // namespace qx
