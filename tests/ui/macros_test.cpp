// The macro texts and buttons, and the three text files, on virtual controls.
#include "ui/macros.h"

#include <filesystem>
#include <string>

#include "ui_fixture.h"

namespace qx {
namespace {

using MacrosTest = UiTest;

TEST_F(MacrosTest, TextsForEveryLayoutAndCallsignLength) {
  struct Case {
    std::string callsign;
    std::size_t cq, qrzStartUp, qrzSetUp;
  };
  const Case cases[] = {{"X", 42, 26, 25},
                        {"Q7KVL", 58, 34, 33},
                        {"ABCDEFGHIJKLMN", 94, 52, 51},  // the longest callsign stored
                        {"", 38, 24, 23}};
  for (const Case& c : cases) {
    s->config.callsign = c.callsign;
    const std::string& C = c.callsign;
    buildMacroTexts(*s, MacroLayout::StartUp);
    EXPECT_EQ(s->macros.cqText,
              "  CQ CQ CQ CQ CQ DE  " + C + " " + C + " " + C + " " + C + "  AR PSE KKKKK");
    EXPECT_EQ(s->macros.cqText.size(), c.cq) << C;
    EXPECT_EQ(s->macros.qrzText, "  QRZ QRZ QRZ DE  " + C + "  " + C + " KKK");
    EXPECT_EQ(s->macros.qrzText.size(), c.qrzStartUp) << C;
    buildMacroTexts(*s, MacroLayout::SetUp);
    EXPECT_EQ(s->macros.qrzText, "  QRZ QRZ QRZ DE  " + C + " " + C + " KKK");
    EXPECT_EQ(s->macros.qrzText.size(), c.qrzSetUp) << C;
  }
}

// The texts as the operator sends them, written out in full for one callsign.
TEST_F(MacrosTest, TextsAreTheFixedPhrasesAroundTheCallsign) {
  s->config.callsign = "Q7KVL";
  buildMacroTexts(*s, MacroLayout::StartUp);
  EXPECT_EQ(s->macros.cqText, "  CQ CQ CQ CQ CQ DE  Q7KVL Q7KVL Q7KVL Q7KVL  AR PSE KKKKK");
  EXPECT_EQ(s->macros.qrzText, "  QRZ QRZ QRZ DE  Q7KVL  Q7KVL KKK");
  buildMacroTexts(*s, MacroLayout::SetUp);
  EXPECT_EQ(s->macros.cqText, "  CQ CQ CQ CQ CQ DE  Q7KVL Q7KVL Q7KVL Q7KVL  AR PSE KKKKK");
  EXPECT_EQ(s->macros.qrzText, "  QRZ QRZ QRZ DE  Q7KVL Q7KVL KKK");
  Button8Click(*s);
  Button7Click(*s);
  EXPECT_EQ(ui.Memo4.text(),
            "  QRZ QRZ QRZ DE  Q7KVL Q7KVL KKK"
            "  CQ CQ CQ CQ CQ DE  Q7KVL Q7KVL Q7KVL Q7KVL  AR PSE KKKKK");
}

TEST_F(MacrosTest, CqAndQrzInsertAtTheCaretReplacingTheSelection) {
  s->config.callsign = "X";
  buildMacroTexts(*s, MacroLayout::StartUp);
  ui.Memo4.type("AB--CD");
  ui.Memo4.setSelStart(2);
  ui.Memo4.setSelLength(2);
  ui.Button7.setFocus();
  Button7Click(*s);
  EXPECT_EQ(ui.Memo4.text(), "AB  CQ CQ CQ CQ CQ DE  X X X X  AR PSE KKKKKCD");
  EXPECT_TRUE(ui.Memo4.focused());

  ui.Memo4.clear();
  ui.Button8.setFocus();
  Button8Click(*s);
  EXPECT_EQ(ui.Memo4.text(), "  QRZ QRZ QRZ DE  X  X KKK");
  EXPECT_EQ(ui.Memo4.selStart(), 26u);
  EXPECT_TRUE(ui.Memo4.focused());
}

TEST_F(MacrosTest, WithoutConfigurationCqAndQrzInsertNothingButReplaceTheSelection) {
  ui.Memo4.type("HELLO");
  ui.Memo4.selectAll();
  Button8Click(*s);
  EXPECT_EQ(ui.Memo4.text(), "");
  EXPECT_TRUE(ui.Memo4.focused());
}

TEST_F(MacrosTest, MacrosAddTheOtherStationThroughTheClipboard) {
  s->config.callsign = "Q7KVL";
  ui.Memo6.type("W1AW");
  ui.Memo4.type("RR");
  Button10Click(*s);
  EXPECT_EQ(ui.Memo4.text(), "RR W1AW DE Q7KVL");
  EXPECT_EQ(ui.clipboard.text(), "W1AW");
  EXPECT_EQ(ui.Memo6.selText(), "W1AW");  // left selected
  EXPECT_TRUE(ui.Memo4.focused());

  ui.Memo4.clear();
  Button11Click(*s);
  EXPECT_EQ(ui.Memo4.text(), " W1AW DE Q7KVL AR PSE KKK");

  // Our own callsign empty: the text ends in " DE ".
  s->config.callsign.clear();
  ui.Memo4.clear();
  Button10Click(*s);
  EXPECT_EQ(ui.Memo4.text(), " W1AW DE ");
}

TEST_F(MacrosTest, MacrosDoNothingWithoutTheOtherStation) {
  s->config.callsign = "Q7KVL";
  ui.clipboard.setText("keep");
  ui.Memo4.type("AB");
  ui.Memo4.selectAll();
  ui.Button10.setFocus();
  Button10Click(*s);
  Button11Click(*s);
  EXPECT_EQ(ui.Memo4.text(), "AB");
  EXPECT_EQ(ui.Memo4.selLength(), 2u);
  EXPECT_EQ(ui.clipboard.text(), "keep");
  EXPECT_TRUE(ui.Button10.focused());
  EXPECT_TRUE(messages().empty());
}

TEST_F(MacrosTest, TextFilesKeepOnlyLettersDigitsAndSpaces) {
  struct Case {
    std::string contents, inserted;
  };
  const Case cases[] = {
      {"HELLO\nWORLD\n", "HELLOWORLD"},
      {"CQ CQ, DE", "CQ CQ DE"},
      {"cq de q7kvl\r\n", "cq de q7kvl"},
      {"A\tB?C.\x80\xE9Z9 ", "ABCZ9 "},
      {"", ""},
      {",.?!\n", ""},
      {std::string(300, 'K'), std::string(255, 'K')},
      {std::string(254, 'A') + ",\n" + "BC", std::string(254, 'A') + "B"},
  };
  for (const Case& c : cases) {
    writeFile("1.TXT", c.contents);
    ui.Memo4.clear();
    ui.Memo4.type("<>");
    ui.Memo4.setSelStart(1);
    ui.Memo1.setFocus();
    Button12Click(*s);
    EXPECT_EQ(ui.Memo4.text(), "<" + c.inserted + ">") << c.contents;
    EXPECT_TRUE(ui.Memo4.focused());
  }
  EXPECT_TRUE(messages().empty());
}

TEST_F(MacrosTest, EachButtonReadsItsOwnFile) {
  writeFile("1.TXT", "ONE");
  writeFile("2.TXT", "TWO");
  writeFile("3.TXT", "THREE");
  Button14Click(*s);
  Button13Click(*s);
  Button12Click(*s);
  EXPECT_EQ(ui.Memo4.text(), "THREETWOONE");
}

TEST_F(MacrosTest, MissingOrUnreadableFileGivesItsMessageAndInsertsNothing) {
  std::filesystem::create_directory("3.TXT");  // exists, but is no readable file
  ui.Memo4.type("KEEP");
  ui.Memo4.selectAll();
  ui.Memo1.setFocus();
  Button13Click(*s);
  Button14Click(*s);
  ASSERT_EQ(messages().size(), 2u);
  EXPECT_EQ(messages()[0].kind, RecordedMessage::Kind::Warning);
  EXPECT_EQ(messages()[0].text, "2.TXT File Not Available");
  EXPECT_EQ(messages()[0].caption, "Q7KVL Quavel Program V2.5");
  EXPECT_EQ(messages()[1].text, "3.TXT File Not Available");
  EXPECT_EQ(ui.Memo4.text(), "KEEP");
  EXPECT_EQ(ui.Memo4.selLength(), 4u);
  EXPECT_TRUE(ui.Memo1.focused());
}

}  // namespace
}  // namespace qx
