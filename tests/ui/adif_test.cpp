// The log file: records read back by an ADIF reader written from the ADIF
// definition, and the rules for files that exist already.
#include "ui/adif.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "peer.h"
#include "working_folder.h"

namespace qx {
namespace {

std::string readAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

QsoRecord sampleQso() {
  QsoRecord q;
  q.call = "k1abc";
  q.start = {2026, 2, 28, 23, 59, 30};
  q.end = {2026, 3, 1, 0, 4, 5};
  q.frequencyHz = 14071500 + 1000;
  q.speed = 1;
  q.rstSent = "599";
  q.rstReceived = "579";
  q.name = "Ann";
  q.qth = "Springfield";
  q.locator = "FN42";
  q.comment = "first\ncontact \xe9";  // a line break and a byte no reader may get
  q.ownCall = "Q7KVL";
  q.ownLocator = "JO65ab";
  return q;
}

TEST(Adif, TwoContactsReadBackByAnAdifReader) {
  test::WorkingFolder folder("qx-adif");
  const UtcTime now{2026, 3, 1, 0, 5, 0};
  ASSERT_EQ(appendQso(kLogFile, sampleQso(), "1.2", now), LogResult::Logged);
  QsoRecord second = sampleQso();
  second.call = "G4XYZ";
  second.frequencyHz = 0;  // the dial frequency unknown: no FREQ, no BAND
  second.speed = 2;
  ASSERT_EQ(appendQso(kLogFile, second, "1.2", now), LogResult::Logged);

  const test::PeerResult read = test::runPeer("adif_reader.py", kLogFile);
  ASSERT_EQ(read.status, 0) << read.output;
  const std::string& j = read.output;
  for (const char* expected : {"\"ADIF_VER\": \"3.1.4\"",
                               "\"PROGRAMID\": \"QuavelX\"",
                               "\"PROGRAMVERSION\": \"1.2\"",
                               "\"CREATED_TIMESTAMP\": \"20260301 000500\"",
                               "\"CALL\": \"K1ABC\"",
                               "\"QSO_DATE\": \"20260228\"",
                               "\"TIME_ON\": \"235930\"",
                               "\"QSO_DATE_OFF\": \"20260301\"",
                               "\"TIME_OFF\": \"000405\"",
                               "\"FREQ\": \"14.072500\"",
                               "\"BAND\": \"20m\"",
                               "\"MODE\": \"MFSK\"",
                               "\"APP_QUAVELX_MODE\": \"QUAVEL-1\"",
                               "\"RST_SENT\": \"599\"",
                               "\"RST_RCVD\": \"579\"",
                               "\"NAME\": \"Ann\"",
                               "\"QTH\": \"Springfield\"",
                               "\"GRIDSQUARE\": \"FN42\"",
                               "\"COMMENT\": \"first contact  \"",
                               "\"STATION_CALLSIGN\": \"Q7KVL\"",
                               "\"MY_GRIDSQUARE\": \"JO65ab\"",
                               "\"CALL\": \"G4XYZ\"",
                               "\"APP_QUAVELX_MODE\": \"QUAVEL-2\""})
    EXPECT_NE(j.find(expected), std::string::npos) << expected << " not in " << j;
  // One header, two records; the second without a frequency.
  const std::string file = readAll(kLogFile);
  EXPECT_EQ(file.find("<EOH>"), file.rfind("<EOH>"));
  const std::size_t secondRecord = j.find("G4XYZ");
  EXPECT_EQ(j.find("FREQ", secondRecord), std::string::npos);
  EXPECT_EQ(j.find("BAND", secondRecord), std::string::npos);
}

TEST(Adif, ExistingFiles) {
  test::WorkingFolder folder("qx-adif");
  const UtcTime now{2026, 1, 2, 3, 4, 5};
  const std::string foreignAdif = "<CALL:4>W1AW<MODE:3>SSB<EOR>";  // ADIF without a header
  const std::string notAdif = "call,date\nW1AW,20260101\n";
  {
    std::ofstream("theirs.adi") << foreignAdif;
    std::ofstream("notes.adi") << notAdif;
    std::ofstream("blank.adi") << " \n";
    std::filesystem::create_directory("folder.adi");
  }
  // Another program's ADIF keeps every byte and gains the record after them.
  EXPECT_EQ(appendQso("theirs.adi", sampleQso(), "1.2", now), LogResult::Logged);
  const std::string theirs = readAll("theirs.adi");
  EXPECT_EQ(theirs.substr(0, foreignAdif.size()), foreignAdif);
  EXPECT_EQ(theirs.find("<EOH>"), std::string::npos);
  const test::PeerResult read = test::runPeer("adif_reader.py", "theirs.adi");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_NE(read.output.find("\"CALL\": \"W1AW\""), std::string::npos);
  EXPECT_NE(read.output.find("\"CALL\": \"K1ABC\""), std::string::npos);

  // Text that is not ADIF is never written to.
  EXPECT_EQ(appendQso("notes.adi", sampleQso(), "1.2", now), LogResult::NotAdif);
  EXPECT_EQ(readAll("notes.adi"), notAdif);
  // A folder of that name cannot take a record.
  EXPECT_EQ(appendQso("folder.adi", sampleQso(), "1.2", now), LogResult::CannotWrite);
  // Whitespace only counts as empty: it gets a header.
  EXPECT_EQ(appendQso("blank.adi", sampleQso(), "1.2", now), LogResult::Logged);
  EXPECT_EQ(test::runPeer("adif_reader.py", "blank.adi").status, 0);
  EXPECT_NE(readAll("blank.adi").find("<EOH>"), std::string::npos);
}

TEST(Adif, ClassifyHeads) {
  struct Case {
    const char* head;
    LogFileKind kind;
  } const cases[] = {
      {"", LogFileKind::Missing},
      {"\r\n\t ", LogFileKind::Missing},
      {"<call:4>W1AW<eor>", LogFileKind::Adif},
      {"  <CALL:4>W1AW", LogFileKind::Adif},
      {"Log from somewhere\n<adif_ver:5>3.1.4\n<eoh>\n", LogFileKind::Adif},
      {"Log from somewhere\n<adif_ver:5>3.1.4\n<eo", LogFileKind::NotAdif},
      {"EOH", LogFileKind::NotAdif},
  };
  for (const Case& c : cases) EXPECT_EQ(classifyLogText(c.head), c.kind) << c.head;
}

TEST(Adif, ReportsInText) {
  struct Case {
    const char* text;
    const char* report;
  } const cases[] = {{"UR RST 599 599", "599"},
                     {"ur rst is 579 name ann", "579"},
                     {"RST: 45 QTH", "45"},
                     {"UR 559 BK RST 449", "449"},
                     {"RST 5999", ""},
                     {"599 599", ""},
                     {"RST IS", ""},
                     {"FIRST 599", ""},
                     {"UR QTH 599", ""}};
  for (const Case& c : cases) EXPECT_EQ(lastReport(c.text), c.report) << c.text;
}

TEST(Adif, BandsLocatorsAndTimes) {
  struct BandCase {
    std::uint64_t hz;
    const char* band;
  } const bands[] = {{1799999, ""},     {1800000, "160m"}, {3580000, "80m"},    {7040000, "40m"},
                     {10150000, "30m"}, {10150001, ""},    {14071500, "20m"},   {28120000, "10m"},
                     {50300000, "6m"},  {144800000, "2m"}, {432000000, "70cm"}, {0, ""}};
  for (const BandCase& b : bands) EXPECT_EQ(bandOf(b.hz), b.band) << b.hz;

  for (const char* yes : {"JO", "FN42", "jo65ab", "RR99xx", "AA00aa00"})
    EXPECT_TRUE(isLocator(yes)) << yes;
  for (const char* no : {"", "J", "SA00", "JO6", "FN42ay1", "JO65zz", "FN4A"})
    EXPECT_FALSE(isLocator(no)) << no;

  struct TimeCase {
    std::int64_t unix;
    UtcTime utc;
  } const times[] = {{0, {1970, 1, 1, 0, 0, 0}},
                     {951782400, {2000, 2, 29, 0, 0, 0}},
                     {1798761599, {2026, 12, 31, 23, 59, 59}},
                     {-1, {1969, 12, 31, 23, 59, 59}}};
  for (const TimeCase& t : times) {
    EXPECT_EQ(utcTimeOf(t.unix), t.utc) << t.unix;
    EXPECT_EQ(unixSecondsOf(t.utc), t.unix) << t.unix;
  }
}

}  // namespace
}  // namespace qx
