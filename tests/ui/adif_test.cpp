// The log file: records read back by an ADIF reader written from the ADIF
// definition, the rules for files that exist already (only ADIF's text form is
// added to, nothing behind a link), a record that does not fit on the disk, and
// letters outside ASCII.
#include "ui/adif.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "peer.h"
#include "ui_fixture.h"
#include "working_folder.h"

namespace qx {
namespace {

std::string readAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AdifTest : public UiTest {};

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
  q.comment = "first\ncontact \xc3\xa9";  // a line break and a letter outside ASCII
  q.ownCall = "Q7KVL";
  q.ownLocator = "JO65ab";
  return q;
}

TEST(Adif, TwoContactsReadBackByAnAdifReader) {
  test::WorkingFolder folder("qx-adif");
  const UtcTime now{2026, 3, 1, 0, 5, 0};
  std::string why;
  ASSERT_EQ(appendQso(kLogFile, sampleQso(), "1.2", now, why), LogResult::Logged);
  QsoRecord second = sampleQso();
  second.call = "G4XYZ";
  second.frequencyHz = 0;  // the dial frequency unknown: no FREQ, no BAND
  second.speed = 2;
  ASSERT_EQ(appendQso(kLogFile, second, "1.2", now, why), LogResult::Logged);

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
                               "\"COMMENT\": \"first contact e\"",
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
  std::string why;
  const std::string foreignAdif = "<CALL:4>W1AW<MODE:3>SSB<EOR>";  // ADIF without a header
  const std::string notAdif = "call,date\nW1AW,20260101\n";
  {
    std::ofstream("theirs.adi") << foreignAdif;
    std::ofstream("marked.adi") << "\xEF\xBB\xBF" << foreignAdif;  // a byte-order mark first
    std::ofstream("notes.adi") << notAdif;
    std::ofstream("blank.adi") << " \n";
    std::filesystem::create_directory("folder.adi");
  }
  // Another program's ADIF keeps every byte and gains the record after them.
  for (const char* name : {"theirs.adi", "marked.adi"}) {
    SCOPED_TRACE(name);
    const std::string before = readAll(name);
    EXPECT_EQ(appendQso(name, sampleQso(), "1.2", now, why), LogResult::Logged) << why;
    const std::string theirs = readAll(name);
    EXPECT_EQ(theirs.substr(0, before.size()), before);
    EXPECT_EQ(theirs.find("<EOH>"), std::string::npos);
  }
  const test::PeerResult read = test::runPeer("adif_reader.py", "theirs.adi");
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_NE(read.output.find("\"CALL\": \"W1AW\""), std::string::npos);
  EXPECT_NE(read.output.find("\"CALL\": \"K1ABC\""), std::string::npos);

  // Text that is not ADIF is never written to.
  EXPECT_EQ(appendQso("notes.adi", sampleQso(), "1.2", now, why), LogResult::NotAdif);
  EXPECT_EQ(readAll("notes.adi"), notAdif);
  // A folder of that name cannot take a record.
  EXPECT_EQ(appendQso("folder.adi", sampleQso(), "1.2", now, why), LogResult::CannotWrite);
  // Whitespace only counts as empty: it gets a header.
  EXPECT_EQ(appendQso("blank.adi", sampleQso(), "1.2", now, why), LogResult::Logged);
  EXPECT_EQ(test::runPeer("adif_reader.py", "blank.adi").status, 0);
  EXPECT_NE(readAll("blank.adi").find("<EOH>"), std::string::npos);
}

// Files a log path may name by mistake, other loggers' and the browser's among
// them: refused in words naming the file, and left byte for byte.
TEST(Adif, FilesThatAreNoAdifTextLogAreLeftAsTheyAre) {
  test::WorkingFolder folder("qx-adif");
  const UtcTime now{2026, 1, 2, 3, 4, 5};
  const struct {
    const char* name;
    const char* text;
  } kCases[] = {
      {"log.adx",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ADX><HEADER><ADIF_VER>3.1.4</ADIF_VER>"
       "</HEADER><RECORDS><RECORD><CALL>W1AW</CALL></RECORD></RECORDS></ADX>\n"},
      {"marked.adx", "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<ADX><RECORDS></RECORDS></ADX>\n"},
      {"bare.adx", "<ADX>\n<RECORDS>\n</RECORDS>\n</ADX>\n"},
      {"log.html", "<!DOCTYPE html>\n<html><body><pre>&lt;EOH&gt;</pre></body></html>\n"},
      {"log.htm", "\n  <html>\n<head><title>My log</title></head>\n"},
      {"notes.txt", "Contacts to log later: W1AW, K1ABC\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::ofstream(c.name, std::ios::binary) << c.text;
    std::string why;
    EXPECT_EQ(appendQso(c.name, sampleQso(), "1.2", now, why), LogResult::NotAdif);
    EXPECT_NE(why.find(std::string("'") + c.name + "'"), std::string::npos) << why;
    EXPECT_EQ(readAll(c.name), c.text);
  }

  // A link planted at the log's path is not followed, a dangling one creates nothing.
  namespace fs = std::filesystem;
  const std::string adif = "<CALL:4>W1AW<EOR>\n";
  fs::create_directory("elsewhere");
  std::ofstream("elsewhere/theirs.adi") << adif;
  fs::create_symlink("elsewhere/theirs.adi", "link.adi");
  fs::create_symlink("elsewhere/new.adi", "dangling.adi");
  for (const char* name : {"link.adi", "dangling.adi"}) {
    SCOPED_TRACE(name);
    std::string why;
    EXPECT_EQ(appendQso(name, sampleQso(), "1.2", now, why), LogResult::CannotWrite);
    EXPECT_NE(why.find(std::string("'") + name + "': it is a symbolic link"), std::string::npos)
        << why;
    EXPECT_TRUE(fs::is_symlink(name));
  }
  EXPECT_EQ(readAll("elsewhere/theirs.adi"), adif);
  EXPECT_FALSE(fs::exists("elsewhere/new.adi"));
}

// Records that find too little room, by the file size limit here (the same short
// write and failure as a full disk, for any user): the log stays byte for byte as it
// was, a log that did not exist is not left behind, and the next record, once there
// is room, reads back clean.
TEST_F(AdifTest, ARecordThatDoesNotFitLeavesTheLogByteForByte) {
  const UtcTime now{2026, 3, 1, 0, 5, 0};
  std::string why;
  ASSERT_EQ(appendQso(kLogFile, sampleQso(), "1.2", now, why), LogResult::Logged) << why;
  const std::string before = readFile(kLogFile);
  QsoRecord second = sampleQso();
  second.call = "G4XYZ";
  withFullDisk(before.size() + 40, [&] {
    EXPECT_EQ(appendQso(kLogFile, second, "1.2", now, why), LogResult::CannotWrite);
  });
  EXPECT_NE(why.find(std::string("'") + kLogFile + "'"), std::string::npos) << why;
  EXPECT_NE(why.find("the file is left as it was"), std::string::npos) << why;
  EXPECT_EQ(readFile(kLogFile), before);
  withFullDisk(40, [&] {
    EXPECT_EQ(appendQso("new.adi", second, "1.2", now, why), LogResult::CannotWrite);
  });
  EXPECT_FALSE(std::filesystem::exists("new.adi"));

  ASSERT_EQ(appendQso(kLogFile, second, "1.2", now, why), LogResult::Logged) << why;
  const test::PeerResult read = test::runPeer("adif_reader.py", kLogFile);
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_NE(read.output.find("\"CALL\": \"G4XYZ\""), std::string::npos) << read.output;
}

// The same on a real file system filled to the byte: a tmpfs of two pages, the
// log ending 40 bytes before its page's end and another file taking the other.
TEST_F(AdifTest, AFullFileSystemLeavesTheLogByteForByte) {
  namespace fs = std::filesystem;
  const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  fs::create_directory("small");
  const std::string small = fs::absolute("small").string();
  const std::string size = "size=" + std::to_string(2 * page);
  if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, size.c_str()) != 0)
    GTEST_SKIP() << "a tmpfs cannot be mounted here (" << std::strerror(errno)
                 << "): that needs the right to mount (root outside a container); the file size "
                    "limit above tries the same failure";
  struct Unmount {
    std::string at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{small};

  const std::string log = "small/" + std::string(kLogFile);
  const std::string header = std::string(page - 40 - 7, '-') + "\n<EOH>\n";
  ASSERT_EQ(header.size(), page - 40);
  writeFile(log, header);
  writeFile("small/other", std::string(page, 'x'));
  ASSERT_EQ(fs::file_size("small/other"), page);
  struct statvfs room {};
  ASSERT_EQ(::statvfs(small.c_str(), &room), 0);
  ASSERT_EQ(room.f_bavail, 0u);  // only the 40 bytes left in the log's last page

  const UtcTime now{2026, 3, 1, 0, 5, 0};
  std::string why;
  EXPECT_EQ(appendQso(log, sampleQso(), "1.2", now, why), LogResult::CannotWrite);
  EXPECT_NE(why.find(std::strerror(ENOSPC)), std::string::npos) << why;
  EXPECT_EQ(readFile(log), header);
  EXPECT_EQ(appendQso("small/new.adi", sampleQso(), "1.2", now, why), LogResult::CannotWrite);
  EXPECT_FALSE(fs::exists("small/new.adi"));

  fs::remove("small/other");
  ASSERT_EQ(appendQso(log, sampleQso(), "1.2", now, why), LogResult::Logged) << why;
  const test::PeerResult read = test::runPeer("adif_reader.py", log);
  ASSERT_EQ(read.status, 0) << read.output;
  EXPECT_NE(read.output.find("\"CALL\": \"K1ABC\""), std::string::npos) << read.output;
}

// Another program adding to the same log holds its lock while it writes: the record
// waits for it, and is not written beside it when it does not let go.
TEST_F(AdifTest, ARecordWaitsForAnotherProgramAddingToTheLog) {
  const std::string theirs = "<CALL:4>W1AW<EOR>\n";
  writeFile(kLogFile, theirs);
  const int other = ::open(kLogFile, O_RDWR | O_CLOEXEC);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX), 0);
  const UtcTime now{2026, 3, 1, 0, 5, 0};
  std::string why;
  EXPECT_EQ(appendQso(kLogFile, sampleQso(), "1.2", now, why), LogResult::CannotWrite);
  EXPECT_NE(why.find("another program holds it"), std::string::npos) << why;
  EXPECT_EQ(readFile(kLogFile), theirs);
  ::close(other);
  EXPECT_EQ(appendQso(kLogFile, sampleQso(), "1.2", now, why), LogResult::Logged) << why;
  EXPECT_EQ(readFile(kLogFile).substr(0, theirs.size()), theirs);
}

// ADIF is ASCII: Latin letters lose their marks, other letters are not guessed at
// and the contact is refused naming the field, never written as spaces.
TEST(Adif, LettersOutsideAsciiAreWrittenWithoutTheirMarksOrRefused) {
  const struct {
    const char* text;
    const char* ascii;
    bool lost;
  } kCases[] = {
      {"Zo\xc3\xab", "Zoe", false},  // Zoë
      {"\xc5\x81\xc3\xb3"
       "d\xc5\xba",
       "Lodz", false},  // Łódź
      {"Stra\xc3\x9f"
       "e",
       "Strasse", false},                       // Straße
      {"\xc3\x86r\xc3\xb8", "AEro", false},     // Ærø
      {"\xc8\x9a\xc4\x83rii", "Tarii", false},  // Țării
      {"O\xe2\x80\x99"
       "Brien",
       "O'Brien", false},                    // O’Brien
      {"\xc3\x9e\xc3\xb3r", "THor", false},  // Þór
      {"two\nlines\t", "two lines ", false},
      {"\xd0\x97\xd0\xbe\xd1\x8f", "???", true},  // Зоя
      {"caf\xe9", "caf?", true},                  // Latin-1, not UTF-8
      {"\xe2\x82\xac"
       "5",
       "?5", true},  // €5
  };
  for (const auto& c : kCases) {
    bool lost = false;
    EXPECT_EQ(asciiOf(c.text, &lost), c.ascii) << c.text;
    EXPECT_EQ(lost, c.lost) << c.text;
  }
  EXPECT_EQ(adifField("NAME", "Zo\xc3\xab"), "<NAME:3>Zoe");

  test::WorkingFolder folder("qx-adif");
  const UtcTime now{2026, 1, 2, 3, 4, 5};
  std::string why;
  QsoRecord q = sampleQso();
  q.name = "Zo\xc3\xab";
  ASSERT_EQ(appendQso(kLogFile, q, "1.2", now, why), LogResult::Logged) << why;
  const std::string logged = readAll(kLogFile);
  EXPECT_NE(logged.find("<NAME:3>Zoe"), std::string::npos) << logged;
  q.name = "\xd0\x97\xd0\xbe\xd1\x8f";
  EXPECT_EQ(appendQso(kLogFile, q, "1.2", now, why), LogResult::NotAscii);
  EXPECT_EQ(why, "the Name field");
  EXPECT_EQ(readAll(kLogFile), logged);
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
      {"\xEF\xBB\xBF<CALL:4>W1AW", LogFileKind::Adif},
      {"<call:4:s>W1AW", LogFileKind::Adif},
      {"<?xml version=\"1.0\"?><ADX>", LogFileKind::NotAdif},
      {"<!DOCTYPE html>", LogFileKind::NotAdif},
      {"<html><p><EOH></p>", LogFileKind::NotAdif},
      {"<ADX>", LogFileKind::NotAdif},
      {"<CALL>W1AW", LogFileKind::NotAdif},
      {"<:4>W1AW", LogFileKind::NotAdif},
      {"<CALL:>W1AW", LogFileKind::NotAdif},
      {"<CALL:4", LogFileKind::NotAdif},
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
