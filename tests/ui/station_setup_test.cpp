// The configuration file and the set-up panel on virtual controls and fake serial
// lines: start-up reading, Set Up, OK (the file's bytes, reading it back, the PTT
// port) and Cancel.
#include "ui/station_setup.h"

#include <filesystem>
#include <string>
#include <utility>

#include "tx/playback.h"
#include "ui_fixture.h"

namespace qx {
namespace {

using Kind = FakeSerialLines::Event::Kind;
constexpr const char* kCaption = "Q7KVL Quavel2000 Program";
constexpr const char* kNoConfig = "No Configuration File !\nRun Set Up if you want to Transmit";

class StationSetupTest : public UiTest {
 protected:
  // Set Up, then the entry's text replaced by `entry`, the radio groups set, then OK.
  void saveFromPanel(const std::string& entry, int port, int delay) {
    SetUp1Click(*s);
    ui.Memo3.clear();
    ui.Memo3.type(entry);
    ui.RadioGroup1.setItemIndex(port);
    ui.RadioGroup2.setItemIndex(delay);
    BitBtn1Click(*s);
  }
  int count(Kind kind, const std::string& port) const {
    int n = 0;
    for (const auto& e : serial.events) n += e.kind == kind && e.port == port;
    return n;
  }
};

TEST_F(StationSetupTest, StartUpWithoutFileWarnsOnceAndUsesTheDefaults) {
  ui.RadioGroup1.setItemIndex(1);
  s->config.pttDelay = "ON";  // kept: the missing file leaves the delay alone
  loadStationConfig(*s);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].kind, RecordedMessage::Kind::Warning);
  EXPECT_EQ(messages()[0].text, kNoConfig);
  EXPECT_EQ(messages()[0].caption, kCaption);
  EXPECT_EQ(s->config.callsign, "");
  EXPECT_EQ(s->config.pttPort, "NONE");
  EXPECT_EQ(s->config.pttDelay, "ON");
  EXPECT_EQ(ui.RadioGroup1.itemIndex(), 4);
  EXPECT_EQ(s->macros.cqText, "");
  EXPECT_EQ(s->macros.qrzText, "");
  EXPECT_TRUE(serial.events.empty());
}

TEST_F(StationSetupTest, StartUpWithUnreadableFileIsTreatedLikeAMissingOne) {
  std::filesystem::create_directory("VELKORAN.INI");
  loadStationConfig(*s);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, kNoConfig);
  EXPECT_EQ(s->config.pttPort, "NONE");
  EXPECT_TRUE(serial.events.empty());
}

TEST_F(StationSetupTest, ReadsTheFirstThreeWordsWhateverSeparatesThem) {
  struct Case {
    std::string file, callsign, port, delay;
  };
  const Case cases[] = {
      {"Q7KVL COM2 ON", "Q7KVL", "COM2", "ON"},
      {"Q7KVL COM2 ON\n", "Q7KVL", "COM2", "ON"},
      {"\r\n\t Q7KVL\t\tCOM2\r\n\v\fON  \n", "Q7KVL", "COM2", "ON"},
      {"Q7KVL NONE NONE EXTRA WORDS", "Q7KVL", "NONE", "NONE"},
      // Words longer than their fields are cut: 14, 4 and 4 characters.
      {"ABCDEFGHIJKLMNOPQR COM1234 NONEXYZ", "ABCDEFGHIJKLMN", "COM1", "NONE"},
      {"\xC4\xD6 \x01\x02 ?", "\xC4\xD6", "\x01\x02", "?"},
      // A NUL ends a word's text; the word still ends at whitespace.
      {std::string("Q7KVL COM2 ON\0", 14), "Q7KVL", "COM2", "ON"},
      {std::string("Q7\0XX COM2\0\0 \0ON", 16), "Q7", "COM2", ""},
  };
  for (const Case& c : cases) {
    writeFile("VELKORAN.INI", c.file);
    s->config = {};
    EXPECT_TRUE(readConfigTokens(*s));
    EXPECT_EQ(s->config.callsign, c.callsign) << c.file;
    EXPECT_EQ(s->config.pttPort, c.port) << c.file;
    EXPECT_EQ(s->config.pttDelay, c.delay) << c.file;
  }
}

TEST_F(StationSetupTest, FieldsWithoutAWordKeepTheirValues) {
  s->config = {"OLD", "COM3", "ON"};
  writeFile("VELKORAN.INI", " NEW\n");
  EXPECT_TRUE(readConfigTokens(*s));
  EXPECT_EQ(s->config.callsign, "NEW");
  EXPECT_EQ(s->config.pttPort, "COM3");
  EXPECT_EQ(s->config.pttDelay, "ON");
  writeFile("VELKORAN.INI", "  \n ");
  EXPECT_TRUE(readConfigTokens(*s));
  EXPECT_EQ(s->config.callsign, "NEW");
  std::filesystem::remove("VELKORAN.INI");
  EXPECT_FALSE(readConfigTokens(*s));
  EXPECT_EQ(s->config.callsign, "NEW");
}

TEST_F(StationSetupTest, StartUpBuildsTheStartUpTextsAndOpensTheNamedPort) {
  writeFile("VELKORAN.INI", "X COM2 ON");
  loadStationConfig(*s);
  EXPECT_TRUE(messages().empty());
  EXPECT_EQ(s->macros.qrzText, "  QRZ QRZ QRZ DE  X  X KKK");
  EXPECT_EQ(s->macros.cqText.size(), 42u);
  EXPECT_TRUE(s->ptt.pttPortOpen);
  EXPECT_EQ(count(Kind::Open, "COM2"), 1);

  // "NONE" opens nothing.
  writeFile("VELKORAN.INI", "X NONE NONE");
  auto fresh = std::make_unique<Station>(ui.form(nullptr, nullptr, &serial));
  serial.events.clear();
  loadStationConfig(*fresh);
  EXPECT_FALSE(fresh->ptt.pttPortOpen);
  EXPECT_TRUE(serial.events.empty());
}

TEST_F(StationSetupTest, SetUpFillsThePanelFromTheSettings) {
  s->config = {"Q7KVL", "COM3", "ON"};
  ui.Memo3.type("LEFTOVER");
  SetUp1Click(*s);
  EXPECT_TRUE(ui.Panel1.visible());
  EXPECT_TRUE(ui.Panel1.enabled());
  EXPECT_EQ(ui.Memo3.text(), "Q7KVL");
  EXPECT_EQ(ui.Memo3.selStart(), 5u);
  EXPECT_TRUE(ui.Memo3.focused());
  EXPECT_EQ(ui.RadioGroup1.itemIndex(), 2);
  EXPECT_EQ(ui.RadioGroup2.itemIndex(), 1);

  // Words that name no item leave the selections alone.
  s->config = {"", "", "OFF"};
  SetUp1Click(*s);
  EXPECT_EQ(ui.Memo3.text(), "");
  EXPECT_EQ(ui.RadioGroup1.itemIndex(), 2);
  EXPECT_EQ(ui.RadioGroup2.itemIndex(), 1);
  s->config = {"", "NONE", "NONE"};
  SetUp1Click(*s);
  EXPECT_EQ(ui.RadioGroup1.itemIndex(), 4);
  EXPECT_EQ(ui.RadioGroup2.itemIndex(), 0);
}

TEST_F(StationSetupTest, OkWritesTheEntryWithTheTwoWordsAndNothingElse) {
  saveFromPanel("Q7KVL", 1, 1);
  EXPECT_FALSE(ui.Panel1.visible());
  EXPECT_FALSE(ui.Panel1.enabled());
  EXPECT_EQ(readFile("VELKORAN.INI"), "Q7KVL COM2 ON");
  EXPECT_EQ(readFile("VELKORAN.INI").size(), 13u);
  EXPECT_EQ(s->config.callsign, "Q7KVL");
  EXPECT_EQ(s->config.pttPort, "COM2");
  EXPECT_EQ(s->config.pttDelay, "ON");
  EXPECT_EQ(s->macros.qrzText, "  QRZ QRZ QRZ DE  Q7KVL Q7KVL KKK");  // set-up layout
  EXPECT_TRUE(s->ptt.pttPortOpen);
  EXPECT_TRUE(ui.Memo4.focused());

  struct Case {
    std::string entry;
    int port, delay;
    std::string file, callsign, pttPort, pttDelay;
  };
  const Case cases[] = {
      {"", 4, 0, "NOCALL  NONE NONE", "NOCALL", "NONE", "NONE"},
      {"Q7KVL", -1, -1, "Q7KVL NONE NONE", "Q7KVL", "NONE", "NONE"},
      {"Q7KVL/P", 3, 0, "Q7KVL/P COM4 NONE", "Q7KVL/P", "COM4", "NONE"},
      // Only the entry's first word is stored: the file reads back as the panel showed.
      {"Q7KVL PORTABLE", 0, 1, "Q7KVL COM1 ON", "Q7KVL", "COM1", "ON"},
      {"Q7KVL /P", 1, 0, "Q7KVL COM2 NONE", "Q7KVL", "COM2", "NONE"},
      {"   COM1 ON", 4, 0, "COM1 NONE NONE", "COM1", "NONE", "NONE"},
      {"Q7\nKVL", 4, 1, "Q7 NONE ON", "Q7", "NONE", "ON"},
      // A blank entry counts as an empty one.
      {"  ", 4, 1, "NOCALL  NONE ON", "NOCALL", "NONE", "ON"},
      {" \t\n", 2, 0, "NOCALL  COM3 NONE", "NOCALL", "COM3", "NONE"},
  };
  for (const Case& c : cases) {
    saveFromPanel(c.entry, c.port, c.delay);
    EXPECT_EQ(readFile("VELKORAN.INI"), c.file) << c.entry;
    EXPECT_EQ(s->config.callsign, c.callsign) << c.entry;
    EXPECT_EQ(s->config.pttPort, c.pttPort) << c.entry;
    EXPECT_EQ(s->config.pttDelay, c.pttDelay) << c.entry;
  }
}

TEST_F(StationSetupTest, OkStoresTheFirstWordWhereverTheCaretStands) {
  s->config.callsign = "Q7KVL";
  SetUp1Click(*s);
  ui.Memo3.setSelStart(2);
  ui.RadioGroup1.setItemIndex(4);
  ui.RadioGroup2.setItemIndex(0);
  BitBtn1Click(*s);
  EXPECT_EQ(readFile("VELKORAN.INI"), "Q7KVL NONE NONE");
  EXPECT_EQ(ui.Memo3.text(), "Q7KVL NONE NONE");  // the entry shows what was stored
  EXPECT_EQ(s->config.callsign, "Q7KVL");
  EXPECT_EQ(s->config.pttDelay, "NONE");
}

TEST_F(StationSetupTest, FailedWriteReportsAndKeepsTheOldFileAndSettings) {
  writeFile("VELKORAN.INI", "OLD COM1 ON");
  loadStationConfig(*s);
  const auto eventsBefore = serial.events.size();
  // The disk fills up while the new file is written.
  withFullDisk(4, [&] { saveFromPanel("NEW", 4, 0); });
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_EQ(messages()[0].text, "Cannot create file VELKORAN.INI");
  EXPECT_EQ(messages()[0].caption, kCaption);
  EXPECT_EQ(readFile("VELKORAN.INI"), "OLD COM1 ON");
  EXPECT_EQ(s->config.callsign, "OLD");
  EXPECT_EQ(s->macros.qrzText, "  QRZ QRZ QRZ DE  OLD  OLD KKK");
  EXPECT_TRUE(s->ptt.pttPortOpen);
  EXPECT_EQ(serial.events.size(), eventsBefore);
  EXPECT_FALSE(ui.Panel1.visible());
  EXPECT_EQ(ui.Memo3.text(), "NEW NONE NONE");

  // The old file cannot be replaced (a directory of that name with something in
  // it): reported the same way. Neither failure leaves a new file lying about.
  std::filesystem::remove("VELKORAN.INI");
  std::filesystem::create_directories("VELKORAN.INI/inside");
  saveFromPanel("NEW", 4, 0);
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[1].text, "Cannot create file VELKORAN.INI");
  EXPECT_EQ(s->config.callsign, "OLD");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            1);
}

TEST_F(StationSetupTest, OkNamingAPortClosesTheOldOneAndOpensTheNew) {
  writeFile("VELKORAN.INI", "X COM1 NONE");
  loadStationConfig(*s);
  ASSERT_TRUE(s->ptt.pttPortOpen);
  saveFromPanel("X", 2, 0);
  EXPECT_EQ(count(Kind::Close, "COM1"), 1);
  EXPECT_EQ(count(Kind::Open, "COM3"), 1);
  EXPECT_TRUE(s->ptt.pttPortOpen);
  // The same port again: closed and opened anew.
  saveFromPanel("X", 2, 0);
  EXPECT_EQ(count(Kind::Close, "COM3"), 1);
  EXPECT_EQ(count(Kind::Open, "COM3"), 2);
}

TEST_F(StationSetupTest, OkWhileTransmittingUnkeysAndClosesTheOldPortAndKeysTheNew) {
  writeFile("VELKORAN.INI", "X COM1 NONE");
  loadStationConfig(*s);
  s->modem.transmitting = true;  // the panel was open when Tx ON was pressed
  ASSERT_EQ(keyPtt(*s), SerialLines::Answer::Done);
  ASSERT_TRUE(serial.dtr("COM1"));
  serial.events.clear();
  saveFromPanel("X", 2, 0);
  // COM1: lines off, then closed; COM3: opened, off, then keyed at once.
  ASSERT_EQ(serial.events.size(), 5u);
  const std::pair<Kind, std::string> order[] = {{Kind::Lines, "COM1"},
                                                {Kind::Close, "COM1"},
                                                {Kind::Open, "COM3"},
                                                {Kind::Lines, "COM3"},
                                                {Kind::Lines, "COM3"}};
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(serial.events[i].kind, order[i].first) << i;
    EXPECT_EQ(serial.events[i].port, order[i].second) << i;
  }
  EXPECT_FALSE(serial.events[0].dtr || serial.events[0].rts);
  EXPECT_FALSE(serial.events[3].dtr || serial.events[3].rts);
  EXPECT_TRUE(serial.dtr("COM3") && serial.rts("COM3"));

  // Receiving again: OK to another port leaves the new one unkeyed.
  s->modem.transmitting = false;
  releasePtt(*s);
  saveFromPanel("X", 3, 0);
  EXPECT_FALSE(serial.isOpen("COM3"));
  EXPECT_TRUE(serial.isOpen("COM4"));
  EXPECT_FALSE(serial.dtr("COM4") || serial.rts("COM4"));
}

TEST_F(StationSetupTest, OkLeavesAPttChosenInTheSettingsFileAlone) {
  serial.existing.insert("/dev/ttyACM0");
  s->ptt.choice.kind = PttChoice::Kind::SerialPath;
  s->ptt.choice.serialPath = "/dev/ttyACM0";
  writeFile("VELKORAN.INI", "X COM1 NONE");
  loadStationConfig(*s);  // the settings file's choice, not the port word, is opened
  EXPECT_TRUE(serial.isOpen("/dev/ttyACM0"));
  EXPECT_FALSE(serial.isOpen("COM1"));
  const auto eventsBefore = serial.events.size();
  saveFromPanel("X", 1, 0);
  EXPECT_EQ(serial.events.size(), eventsBefore);
  EXPECT_EQ(s->config.pttPort, "COM2");  // stored for when the settings hand back to it
}

TEST_F(StationSetupTest, OkWithNoPortStopsKeyingThePortOpenedBefore) {
  writeFile("VELKORAN.INI", "X COM2 NONE");
  loadStationConfig(*s);
  ASSERT_TRUE(s->ptt.pttPortOpen);
  saveFromPanel("X", 4, 0);
  EXPECT_FALSE(s->ptt.pttPortOpen);
  EXPECT_EQ(count(Kind::Close, "COM2"), 1);
  EXPECT_FALSE(serial.dtr("COM2"));
  EXPECT_FALSE(serial.rts("COM2"));
  ASSERT_GE(serial.events.size(), 2u);
  const auto& release = serial.events[serial.events.size() - 2];
  EXPECT_EQ(release.kind, Kind::Lines);  // the lines dropped before the port closes
  EXPECT_FALSE(release.dtr || release.rts);
  // With no port open, "NONE" touches nothing.
  const auto eventsBefore = serial.events.size();
  saveFromPanel("X", 4, 0);
  EXPECT_EQ(serial.events.size(), eventsBefore);
}

TEST_F(StationSetupTest, CancelHidesThePanelAndChangesNothing) {
  s->config = {"Q7KVL", "NONE", "NONE"};
  SetUp1Click(*s);
  ui.Memo3.type("XYZ");
  ui.RadioGroup1.setItemIndex(0);
  BitBtn2Click(*s);
  EXPECT_FALSE(ui.Panel1.visible());
  EXPECT_FALSE(ui.Panel1.enabled());
  EXPECT_TRUE(ui.Memo4.focused());
  EXPECT_EQ(s->config.callsign, "Q7KVL");
  EXPECT_EQ(s->config.pttPort, "NONE");
  EXPECT_FALSE(std::filesystem::exists("VELKORAN.INI"));
  EXPECT_TRUE(serial.events.empty());
  SetUp1Click(*s);
  EXPECT_EQ(ui.Memo3.text(), "Q7KVL");
}

}  // namespace
}  // namespace qx
