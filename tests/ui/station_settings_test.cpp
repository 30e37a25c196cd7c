// The settings file beside "VELKORAN.INI": defaults, round trip, values that
// cannot be used, saves that keep the rest of a hand-written file, replacement by
// rename, putting the settings in force, and the station's files that are no
// regular files (a FIFO, a link to a device).
#include "ui/station_settings.h"

#include <sys/stat.h>  // mkfifo
#include <unistd.h>    // symlink

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "core/transceiver.h"
#include "platform/virtual/virtual_sound_card.h"
#include "rx/capture.h"
#include "tx/playback.h"
#include "ui/macros.h"
#include "ui/station_setup.h"
#include "ui_fixture.h"

namespace qx {
namespace {

class StationSettingsTest : public UiTest {};

// Both saves, as the settings dialog's OK and a Band Activity option would make them.
bool saveAll(const StationSettings& settings) {
  std::string error;
  return saveStationSettings(settings, SettingsPart::Dialog, error) &&
         saveStationSettings(settings, SettingsPart::BandActivity, error);
}

// Capture that remembers the device names it is asked for.
class NamedCapture : public VirtualCaptureDevice {
 public:
  void selectDevice(const std::string& name) override { names.push_back(name); }
  std::vector<std::string> names;
};

StationSettings unusual() {
  StationSettings s;
  s.inputDevice = "ALSA: USB Audio CODEC: - (hw:1,0)";
  s.outputDevice = "ALSA: pulse";
  s.ptt.kind = PttChoice::Kind::SerialPath;
  s.ptt.serialPath = "/dev/serial/by-id/usb-FTDI_FT232R-if00-port0";
  s.ptt.dtr = false;
  s.ptt.rts = true;
  s.ptt.rigModel = 3073;
  s.ptt.rigPort = "/dev/ttyUSB1";
  s.ptt.rigSpeed = 19200;
  s.ptt.rigctldAddress = "radio.local:4533";
  s.squelchOn = true;
  s.squelchLevel = 12.5f;
  s.deepReceiver = true;
  s.dialFrequencyHz = 14070000;
  s.locator = "JO65ab";
  s.logFile = "/home/op/logs/station.adi";
  s.udpOn = true;
  s.udpAddress = "239.255.0.1:2237";
  s.udpRemoteText = true;
  s.spotsOn = true;
  s.spotsAddress = "127.0.0.1:14739";
  s.zoom = 1.5f;
  return s;
}

TEST_F(StationSettingsTest, MissingFileGivesTheDefaultsThatChangeNothing) {
  std::vector<std::string> problems;
  const StationSettings read = readStationSettings(problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(read, StationSettings{});
  EXPECT_EQ(read.inputDevice, "default");
  EXPECT_EQ(read.outputDevice, "default");
  EXPECT_EQ(read.ptt.kind, PttChoice::Kind::PortWord);  // the port word of VELKORAN.INI
  EXPECT_FALSE(read.squelchOn);
  EXPECT_EQ(read.squelchLevel, kDefaultSquelchLevel);
  EXPECT_FALSE(read.deepReceiver);  // the classic receiver
  // Nothing reaches other programs or the network until the operator turns it on.
  EXPECT_FALSE(read.udpOn);
  EXPECT_FALSE(read.udpRemoteText);
  EXPECT_FALSE(read.spotsOn);
  EXPECT_EQ(read.udpAddress, "127.0.0.1:2237");
  EXPECT_FALSE(std::filesystem::exists(kSettingsFile));  // reading creates nothing
}

TEST_F(StationSettingsTest, EverySettingSurvivesTheFileForEveryPttChoice) {
  const PttChoice::Kind kinds[] = {PttChoice::Kind::PortWord, PttChoice::Kind::None,
                                   PttChoice::Kind::SerialPath, PttChoice::Kind::Cat,
                                   PttChoice::Kind::Rigctld};
  for (PttChoice::Kind kind : kinds) {
    StationSettings written = unusual();
    written.ptt.kind = kind;
    ASSERT_TRUE(saveAll(written));
    std::vector<std::string> problems;
    EXPECT_EQ(readStationSettings(problems), written) << formatStationSettings(written);
    EXPECT_TRUE(problems.empty());
  }
  for (const auto& [dtr, rts] : {std::pair{true, true}, {true, false}, {false, true}}) {
    StationSettings written = unusual();
    written.ptt.dtr = dtr;
    written.ptt.rts = rts;
    std::vector<std::string> problems;
    EXPECT_EQ(parseStationSettings(formatStationSettings(written), problems), written);
  }
  // Written as documented: one key=value a line.
  const std::string text = formatStationSettings(unusual());
  EXPECT_NE(text.find("\nptt=serial\nptt_device=/dev/serial/by-id/usb-FTDI_FT232R-if00-port0\n"
                      "ptt_lines=rts\n"),
            std::string::npos);
  EXPECT_NE(text.find("squelch=on\nsquelch_level=12.5\nreceiver=deep\n"), std::string::npos);
  EXPECT_NE(text.find("zoom=1.5\n"), std::string::npos);
  for (float zoom : {kZoomDesktop, 1.0f, 2.0f}) {
    StationSettings written = unusual();
    written.zoom = zoom;
    std::vector<std::string> problems;
    EXPECT_EQ(parseStationSettings(formatStationSettings(written), problems), written);
  }
  EXPECT_NE(formatStationSettings(StationSettings{}).find("zoom=desktop\n"), std::string::npos);
}

TEST_F(StationSettingsTest, BandActivityOrderFadeAndSpeedsSurviveTheFile) {
  EXPECT_NE(formatStationSettings(StationSettings{})
                .find("band_sort=newest\nband_fade=120\nband_speeds=both\n"),
            std::string::npos);
  for (const auto& [sort, fade, speeds] :
       {std::tuple{BandSort::Frequency, kBandFadeMin, BandSpeeds::Station},
        std::tuple{BandSort::Newest, kBandFadeMax, BandSpeeds::Both}}) {
    StationSettings written = unusual();
    written.bandSort = sort;
    written.bandFadeSeconds = fade;
    written.bandSpeeds = speeds;
    ASSERT_TRUE(saveAll(written));
    std::vector<std::string> problems;
    EXPECT_EQ(readStationSettings(problems), written);
    EXPECT_TRUE(problems.empty());
  }
  // A value that cannot be used: named once, the default in its place, the others kept.
  struct Case {
    const char* text;
    BandSort sort;
    int fade;
    BandSpeeds speeds;
  };
  for (const Case& c :
       {Case{"band_sort=loudest\nband_fade=30\n", BandSort::Newest, 30, BandSpeeds::Both},
        Case{"band_fade=9\nband_sort=frequency\n", BandSort::Frequency, 120, BandSpeeds::Both},
        Case{"band_fade=3601\nband_speeds=station\n", BandSort::Newest, 120, BandSpeeds::Station},
        Case{"band_fade=2m\n", BandSort::Newest, 120, BandSpeeds::Both},
        Case{"band_speeds=1\nband_fade=30\n", BandSort::Newest, 30, BandSpeeds::Both},
        Case{"band_speeds=Station\nband_sort=frequency\n", BandSort::Frequency, 120,
             BandSpeeds::Both}}) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> problems;
    const StationSettings read = parseStationSettings(c.text, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("band_"), std::string::npos);
    EXPECT_EQ(read.bandSort, c.sort);
    EXPECT_EQ(read.bandFadeSeconds, c.fade);
    EXPECT_EQ(read.bandSpeeds, c.speeds);
  }
}

TEST_F(StationSettingsTest, HandWrittenFilesAreReadWithCommentsSpacesAndUnknownKeys) {
  std::vector<std::string> problems;
  const StationSettings read = parseStationSettings(
      "# my station\r\n; another comment\n\n  ptt = rigctld \r\n"
      "rigctld=10.0.0.2:4532\nfuture_key=whatever\ninput_device= ALSA: USB CODEC \n",
      problems);
  EXPECT_TRUE(problems.empty());
  EXPECT_EQ(read.ptt.kind, PttChoice::Kind::Rigctld);
  EXPECT_EQ(read.ptt.rigctldAddress, "10.0.0.2:4532");
  EXPECT_EQ(read.inputDevice, "ALSA: USB CODEC");
  EXPECT_EQ(read.outputDevice, "default");
}

// Taken apart, the host without an IPv6 address's brackets, for the loggers' and
// the reports' sockets; the addresses refused are those the settings refuse (see
// ValuesThatCannotBeUsedAreReportedAndDefaulted).
TEST_F(StationSettingsTest, AddressesAreNamesNumbersOrBracketedIpv6) {
  const std::tuple<const char*, const char*, std::uint16_t> usable[] = {
      {"mylogger.lan:2237", "mylogger.lan", 2237},
      {"localhost:2237", "localhost", 2237},
      {"my-logger_2:1", "my-logger_2", 1},
      {"192.168.1.20:65535", "192.168.1.20", 65535},
      {"239.255.0.1:2237", "239.255.0.1", 2237},
      {"[::1]:2237", "::1", 2237},
      {"[fe80::1:2]:2237", "fe80::1:2", 2237},
      {"[::ffff:127.0.0.1]:2237", "::ffff:127.0.0.1", 2237},
      {"[2001:db8:0:0:0:0:0:1]:4739", "2001:db8:0:0:0:0:0:1", 4739}};
  for (const auto& [address, host, port] : usable) {
    std::vector<std::string> problems;
    const StationSettings read =
        parseStationSettings(std::string("udp_address=") + address + "\n", problems);
    EXPECT_TRUE(problems.empty()) << address;
    EXPECT_EQ(read.udpAddress, address);
    EXPECT_EQ(splitAddress(address), (HostPort{host, port})) << address;
  }
  for (const char* address : {"2237", ":2237", "logger:", "logger:0", "logger:65536", "logger:+1",
                              "[]:2237", "[logger]:2237", "[::1:2237", "::1:2237", "10.0.1:2237",
                              "my logger:2237", "[fe80::1%eth0]:2237"})
    EXPECT_EQ(splitAddress(address), std::nullopt) << address;
}

// Each save changes only the lines of the keys it sets and adds the ones missing at
// the end; the rest of a hand-written file stays byte for byte: a byte-order mark,
// comments, blank lines, unknown keys, lines that are no setting, spaces, line ends.
TEST_F(StationSettingsTest, EverySaveKeepsWhatTheOperatorWrote) {
  const std::string handWritten =
      "\xEF\xBB\xBF# my station\r\n"
      "\r\n"
      "squelch = on   \r\n"
      "future_key=whatever\r\n"
      "; band activity\r\n"
      "band_sort=frequency\r\n"
      "not a setting\r\n"
      "squelch=on\r\n"   // twice: both lines follow the save
      "locator=JO65ab";  // no line end at the end
  std::vector<std::string> problems;
  const StationSettings written = parseStationSettings(handWritten, problems);
  ASSERT_TRUE(written.squelchOn);  // the first line is read past the byte-order mark
  ASSERT_EQ(written.bandSort, BandSort::Frequency);
  ASSERT_EQ(problems.size(), 1u);  // "not a setting"

  // The dialog's OK with the squelch turned off.
  writeFile(kSettingsFile, handWritten);
  StationSettings next = written;
  next.squelchOn = false;
  next.bandSort = BandSort::Newest;  // not the dialog's to save
  std::string error;
  ASSERT_TRUE(saveStationSettings(next, SettingsPart::Dialog, error)) << error;
  std::string file = readFile(kSettingsFile);
  const std::string dialogHead =
      "\xEF\xBB\xBF# my station\r\n\r\nsquelch = off   \r\nfuture_key=whatever\r\n"
      "; band activity\r\nband_sort=frequency\r\nnot a setting\r\nsquelch=off\r\n"
      "locator=JO65ab\r\n";
  ASSERT_EQ(file.substr(0, dialogHead.size()), dialogHead);
  // The dialog's other keys follow, one a line with the file's own line ends.
  std::vector<std::string> added;
  for (std::size_t at = dialogHead.size(); at < file.size();) {
    const std::size_t end = file.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << file.substr(at);
    added.push_back(file.substr(at, file.find('=', at) - at));
    at = end + 2;
  }
  EXPECT_EQ(added,
            (std::vector<std::string>{
                "input_device", "output_device", "ptt", "ptt_device", "ptt_lines", "rig_model",
                "rig_port", "rig_speed", "rigctld", "squelch_level", "receiver", "dial_frequency",
                "log_file", "udp", "udp_address", "udp_remote_text", "spots", "spots_address",
                "zoom"}));
  problems.clear();
  StationSettings read = readStationSettings(problems);
  EXPECT_EQ(read.bandSort, BandSort::Frequency);
  read.bandSort = next.bandSort;
  EXPECT_EQ(read, next);

  // A Band Activity option: its three keys only.
  writeFile(kSettingsFile, handWritten);
  next = written;
  next.squelchOn = false;  // not the window's to save
  next.bandSort = BandSort::Newest;
  next.bandFadeSeconds = 30;
  ASSERT_TRUE(saveStationSettings(next, SettingsPart::BandActivity, error)) << error;
  EXPECT_EQ(readFile(kSettingsFile),
            "\xEF\xBB\xBF# my station\r\n\r\nsquelch = on   \r\nfuture_key=whatever\r\n"
            "; band activity\r\nband_sort=newest\r\nnot a setting\r\nsquelch=on\r\n"
            "locator=JO65ab\r\nband_fade=30\r\nband_speeds=both\r\n");
  // Saving what the file already says changes no byte of it.
  const std::string same = readFile(kSettingsFile);
  ASSERT_TRUE(saveStationSettings(next, SettingsPart::BandActivity, error)) << error;
  EXPECT_EQ(readFile(kSettingsFile), same);

  // A file that is not read whole (past 64 KiB) is not saved over: its end would go.
  const std::string long_ = std::string(70000, '#') + "\nsquelch=on\n";
  writeFile(kSettingsFile, long_);
  EXPECT_FALSE(saveStationSettings(next, SettingsPart::Dialog, error));
  EXPECT_NE(error.find("64 KiB"), std::string::npos) << error;
  EXPECT_EQ(readFile(kSettingsFile), long_);
}

TEST_F(StationSettingsTest, AnUnusableValueIsNamedOnceAndOnlyItFallsBack) {
  struct Case {
    std::string line, key;
    bool (*atDefault)(const StationSettings&);
  };
  const Case cases[] = {
      {"ptt=usb", "ptt",
       [](const StationSettings& s) { return s.ptt.kind == PttChoice::Kind::PortWord; }},
      {"ptt_lines=cts", "ptt_lines",
       [](const StationSettings& s) { return s.ptt.dtr && s.ptt.rts; }},
      {"rig_model=ic7300", "rig_model",
       [](const StationSettings& s) { return s.ptt.rigModel == 1; }},
      {"rig_model=0", "rig_model", [](const StationSettings& s) { return s.ptt.rigModel == 1; }},
      {"rig_speed=-9600", "rig_speed",
       [](const StationSettings& s) { return s.ptt.rigSpeed == 0; }},
      {"rig_speed=96OO", "rig_speed", [](const StationSettings& s) { return s.ptt.rigSpeed == 0; }},
      {"rigctld=localhost", "rigctld",
       [](const StationSettings& s) { return s.ptt.rigctldAddress == "127.0.0.1:4532"; }},
      {"rigctld=host:70000", "rigctld",
       [](const StationSettings& s) { return s.ptt.rigctldAddress == "127.0.0.1:4532"; }},
      {"squelch=yes", "squelch", [](const StationSettings& s) { return !s.squelchOn; }},
      {"receiver=Deep", "receiver", [](const StationSettings& s) { return !s.deepReceiver; }},
      {"receiver=fast", "receiver", [](const StationSettings& s) { return !s.deepReceiver; }},
      {"squelch_level=31", "squelch_level",
       [](const StationSettings& s) { return s.squelchLevel == kDefaultSquelchLevel; }},
      {"squelch_level=-1", "squelch_level",
       [](const StationSettings& s) { return s.squelchLevel == kDefaultSquelchLevel; }},
      {"squelch_level=six", "squelch_level",
       [](const StationSettings& s) { return s.squelchLevel == kDefaultSquelchLevel; }},
      {"dial_frequency=14.07", "dial_frequency",
       [](const StationSettings& s) { return s.dialFrequencyHz == 0; }},
      {"log_file=", "log_file",
       [](const StationSettings& s) { return s.logFile == "QUAVELX.ADI"; }},
      {"udp=yes", "udp", [](const StationSettings& s) { return !s.udpOn; }},
      {"udp_remote_text=1", "udp_remote_text",
       [](const StationSettings& s) { return !s.udpRemoteText; }},
      {"spots=true", "spots", [](const StationSettings& s) { return !s.spotsOn; }},
      {"udp_address=2237", "udp_address",
       [](const StationSettings& s) { return s.udpAddress == "127.0.0.1:2237"; }},
      // No number names a host, and an IPv6 address goes in brackets.
      {"udp_address=999.1.1.1:2237", "udp_address",
       [](const StationSettings& s) { return s.udpAddress == "127.0.0.1:2237"; }},
      {"udp_address=10.0.1:2237", "udp_address",
       [](const StationSettings& s) { return s.udpAddress == "127.0.0.1:2237"; }},
      {"udp_address=::1:2237", "udp_address",
       [](const StationSettings& s) { return s.udpAddress == "127.0.0.1:2237"; }},
      {"udp_address=[::1::2]:2237", "udp_address",
       [](const StationSettings& s) { return s.udpAddress == "127.0.0.1:2237"; }},
      {"udp_address=[127.0.0.1]:2237", "udp_address",
       [](const StationSettings& s) { return s.udpAddress == "127.0.0.1:2237"; }},
      {"udp_address=my logger:2237", "udp_address",
       [](const StationSettings& s) { return s.udpAddress == "127.0.0.1:2237"; }},
      {"spots_address=collector", "spots_address",
       [](const StationSettings& s) { return s.spotsAddress == "report.pskreporter.info:4739"; }},
      {"zoom=3", "zoom", [](const StationSettings& s) { return s.zoom == kZoomDesktop; }},
      {"zoom=1.25", "zoom", [](const StationSettings& s) { return s.zoom == kZoomDesktop; }},
      {"zoom=big", "zoom", [](const StationSettings& s) { return s.zoom == kZoomDesktop; }},
      {"input_device=", "input_device",
       [](const StationSettings& s) { return s.inputDevice == "default"; }},
      {"dial_frequency=14.070", "dial_frequency",
       [](const StationSettings& s) { return s.dialFrequencyHz == 0; }},
      {"dial_frequency=-14070000", "dial_frequency",
       [](const StationSettings& s) { return s.dialFrequencyHz == 0; }},
      {"dial_frequency=300000000001", "dial_frequency",
       [](const StationSettings& s) { return s.dialFrequencyHz == 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    // The bad line among good ones, which all survive it.
    StationSettings good = unusual();
    std::string text = formatStationSettings(good) + c.line + "\n";
    writeFile(kSettingsFile, text);
    std::vector<std::string> problems;
    const StationSettings read = readStationSettings(problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(kSettingsFile), std::string::npos) << problems[0];
    EXPECT_NE(problems[0].find(c.key + "="), std::string::npos) << problems[0];
    EXPECT_TRUE(c.atDefault(read));
    EXPECT_FALSE(c.atDefault(good));  // so the fallback is visible
    // Everything the bad line does not name is as written.
    EXPECT_EQ(read.outputDevice, good.outputDevice);
    EXPECT_EQ(read.ptt.serialPath, good.ptt.serialPath);
    EXPECT_EQ(read.ptt.rigPort, good.ptt.rigPort);
    EXPECT_EQ(read.squelchOn, c.key != "squelch");
    EXPECT_EQ(read.ptt.kind == PttChoice::Kind::SerialPath, c.key != "ptt");
  }
  std::vector<std::string> problems;
  parseStationSettings("ptt=none\nthis line has no equals sign\n", problems);
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("line 2"), std::string::npos);
}

TEST_F(StationSettingsTest, WritingReplacesTheFileWholeOrNotAtAll) {
  ASSERT_TRUE(saveAll(unusual()));
  EXPECT_EQ(readFile(kSettingsFile), formatStationSettings(unusual()));

  // The disk fills up while the new file is written: the old one stays as it was,
  // and nothing else is left in the folder.
  withFullDisk(16, [] { EXPECT_FALSE(saveAll(StationSettings{})); });
  EXPECT_EQ(readFile(kSettingsFile), formatStationSettings(unusual()));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."),
                          std::filesystem::directory_iterator()),
            1);
}

// Whatever someone planted in the folder beside a station file (a link to a file
// elsewhere, a FIFO) under a name the program might use for the new file is never
// written through or waited on: the new file is a regular file of the program's own.
TEST_F(StationSettingsTest, PlantedNamesBesideTheFilesAreNeverWrittenThrough) {
  namespace fs = std::filesystem;
  fs::create_directory("elsewhere");
  writeFile("elsewhere/victim", "not yours");
  using Plant = void (*)(const std::string&);
  const Plant plants[] = {
      [](const std::string& name) { fs::create_symlink("elsewhere/victim", name); },
      [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
  };
  for (Plant plant : plants) {
    for (const char* file : {"VELKORAN.INI", kSettingsFile}) {
      for (const std::string suffix : {".new", ".tmp", "~"}) plant(file + suffix);
    }
    s->config.callsign = "Q7KVL";
    SetUp1Click(*s);
    ui.RadioGroup1.setItemIndex(4);
    ui.RadioGroup2.setItemIndex(1);
    BitBtn1Click(*s);
    EXPECT_TRUE(messages().empty());
    ASSERT_TRUE(saveAll(unusual()));
    for (const char* file : {"VELKORAN.INI", kSettingsFile}) {
      EXPECT_EQ(fs::symlink_status(file).type(), fs::file_type::regular) << file;
      for (const std::string suffix : {".new", ".tmp", "~"}) fs::remove(file + suffix);
    }
    EXPECT_EQ(readFile("VELKORAN.INI"), "Q7KVL NONE ON");
    EXPECT_EQ(readFile(kSettingsFile), formatStationSettings(unusual()));
    EXPECT_EQ(readFile("elsewhere/victim"), "not yours");
    fs::remove("VELKORAN.INI");
    fs::remove(kSettingsFile);
    // Nothing else was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1);
  }
}

TEST_F(StationSettingsTest, NewSettingsLeaveTheConfigurationFileByteForByte) {
  // An old file with the oddities an operator's editor leaves behind.
  const std::string old = "Q7KVL\tCOM2  ON\r\nsome note";
  writeFile("VELKORAN.INI", old);
  NamedCapture capture;
  s->form.capture = &capture;
  loadStationSettings(*s);
  loadStationConfig(*s);
  StationSettings next = unusual();
  next.ptt.kind = PttChoice::Kind::None;
  ASSERT_TRUE(changeStationSettings(*s, loadStationSettings(*s), next));
  ASSERT_TRUE(saveAll(next));
  EXPECT_EQ(readFile("VELKORAN.INI"), old);
  EXPECT_EQ(s->config.pttPort, "COM2");
}

TEST_F(StationSettingsTest, StartUpReportsAllProblemsInOneWarningAndAppliesTheRest) {
  writeFile(kSettingsFile,
            "input_device=ALSA: USB CODEC\nsquelch=on\nsquelch_level=99\nptt=carrier pigeon\n"
            "ptt_lines=dtr\n");
  NamedCapture capture;
  s->form.capture = &capture;
  const StationSettings in = loadStationSettings(*s);
  ASSERT_EQ(messages().size(), 1u);
  EXPECT_NE(messages()[0].text.find("squelch_level=99"), std::string::npos);
  EXPECT_NE(messages()[0].text.find("ptt=carrier pigeon"), std::string::npos);
  EXPECT_EQ(capture.names, std::vector<std::string>{"ALSA: USB CODEC"});
  EXPECT_TRUE(s->modem.squelchOn);
  EXPECT_EQ(s->modem.squelchLevel, kDefaultSquelchLevel);
  EXPECT_EQ(s->ptt.choice.kind, PttChoice::Kind::PortWord);
  EXPECT_TRUE(s->ptt.choice.dtr);
  EXPECT_FALSE(s->ptt.choice.rts);
  EXPECT_EQ(in.ptt, s->ptt.choice);
}

// A file gone wrong gives one short warning: the first few problems and a count of
// the rest. Only whole lines are read: a file longer than the limit says so, and a
// value is never cut short by it.
TEST_F(StationSettingsTest, AFileGoneWrongGivesOneShortWarning) {
  std::string junk;
  for (int i = 0; i < 40000; ++i) junk += "junk\n";
  writeFile(kSettingsFile, junk);
  loadStationSettings(*s);
  ASSERT_EQ(messages().size(), 1u);
  const std::string& text = messages()[0].text;
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  EXPECT_NE(text.find("is longer than 64 KiB; the lines after line 13107 are ignored"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("line 1 is not key=value"), std::string::npos) << text;
  EXPECT_NE(text.find("and 13103 more problems"), std::string::npos) << text;

  // A value that runs across the limit is not read cut short.
  std::string padded(64 * 1024 - 20, '#');
  padded += "\ninput_device=ALSA: USB Audio CODEC\nsquelch=on\n";
  writeFile(kSettingsFile, padded);
  std::vector<std::string> problems;
  const StationSettings read = readStationSettings(problems);
  EXPECT_EQ(read.inputDevice, "default");
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_NE(problems[0].find("the lines after line 1 are ignored"), std::string::npos)
      << problems[0];
}

// A chosen device that is not there (a USB codec unplugged) is named with the
// file and the key in the start-up's one warning, and not again as a bare failure
// to open; nothing falls back to another device, and the input opens by itself
// once it is plugged in.
TEST_F(StationSettingsTest, AnAbsentDeviceIsNamedByItsKeyOnceAndTheInputComesWhenPluggedIn) {
  const struct {
    const char* input;
    const char* output;
    std::vector<std::string> named;
  } kCases[] = {
      {"usb_codec_in", "default", {"input_device=usb_codec_in"}},
      {"default", "usb_codec_out", {"output_device=usb_codec_out"}},
      {"usb_codec_in",
       "usb_codec_out",
       {"input_device=usb_codec_in", "output_device=usb_codec_out"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.input + std::string(" ") + c.output);
    writeFile("VELKORAN.INI", "W1AW NONE NONE");
    writeFile(kSettingsFile,
              std::string("input_device=") + c.input + "\noutput_device=" + c.output + "\n");
    VirtualForm form;
    VirtualCaptureDevice capture;
    VirtualPlaybackDevice playback;
    capture.absent = {"usb_codec_in"};
    playback.absent = {"usb_codec_out"};
    Station station(form.form(&capture, &playback, &serial));
    loadStationSettings(station);
    FormActivate(station);
    const auto& shown = form.dialogs.messages;
    ASSERT_EQ(shown.size(), 1u);
    for (const std::string& key : c.named)
      EXPECT_NE(shown[0].text.find("QUAVELX.INI: " + key + " names a device that is not present"),
                std::string::npos)
          << shown[0].text;
    EXPECT_EQ(shown[0].text.find("Cannot Open"), std::string::npos) << shown[0].text;
    const bool inputAbsent = c.input != std::string("default");
    EXPECT_EQ(capture.isOpen(), !inputAbsent);
    capture.absent.clear();  // plugged in
    for (int tick = 0; tick < 600 && !capture.isOpen(); ++tick) Timer3Timer(station);
    EXPECT_TRUE(capture.isOpen());
    EXPECT_EQ(shown.size(), 1u);
  }
}

TEST_F(StationSettingsTest, ChangesReopenThePttOnlyWhileReceiving) {
  serial.existing.insert("/dev/ttyACM0");
  writeFile("VELKORAN.INI", "X COM1 NONE");
  loadStationConfig(*s);
  ASSERT_TRUE(serial.isOpen("COM1"));
  StationSettings before, after;
  after.ptt.kind = PttChoice::Kind::SerialPath;
  after.ptt.serialPath = "/dev/ttyACM0";

  s->modem.transmitting = true;
  EXPECT_FALSE(changeStationSettings(*s, before, after));  // refused: nothing changes
  EXPECT_TRUE(serial.isOpen("COM1"));
  EXPECT_EQ(s->ptt.choice.kind, PttChoice::Kind::PortWord);

  s->modem.transmitting = false;
  serial.events.clear();
  EXPECT_TRUE(changeStationSettings(*s, before, after));
  EXPECT_FALSE(serial.isOpen("COM1"));
  EXPECT_TRUE(serial.isOpen("/dev/ttyACM0"));
  ASSERT_GE(serial.events.size(), 2u);
  EXPECT_EQ(serial.events[0].kind, FakeSerialLines::Event::Kind::Lines);  // old one unkeyed
  EXPECT_EQ(serial.events[1].kind, FakeSerialLines::Event::Kind::Close);  // then closed

  const auto eventsBefore = serial.events.size();  // the same PTT again: left open
  EXPECT_TRUE(changeStationSettings(*s, after, after));
  EXPECT_EQ(serial.events.size(), eventsBefore);
  StationSettings none = after;
  none.ptt.kind = PttChoice::Kind::None;
  EXPECT_TRUE(changeStationSettings(*s, after, none));
  EXPECT_FALSE(s->ptt.pttPortOpen);
  EXPECT_FALSE(serial.isOpen("/dev/ttyACM0"));
}

// OK with the PTT unchanged opens it again only when it is not working: a rig whose
// link is lost, or a PTT whose open failed; a working one is left alone.
TEST_F(StationSettingsTest, OkReopensTheSamePttOnlyWhenItIsNotWorking) {
  FakeSerialLines cat;
  s->form.cat = &cat;
  StationSettings same;
  same.ptt.kind = PttChoice::Kind::Rigctld;
  const std::string rig = same.ptt.rigctldAddress;
  const auto opens = [&] {
    return std::count_if(cat.events.begin(), cat.events.end(), [](const auto& e) {
      return e.kind == FakeSerialLines::Event::Kind::Open;
    });
  };
  applyStationSettings(*s, same);
  cat.existing = {};  // not there at the start: the open fails
  openPttPort(*s);
  ASSERT_EQ(s->ptt.pttHandle, SerialLines::kInvalidHandle);
  const struct {
    const char* what;
    bool there, lost;
    long opens;  // after OK
  } cases[] = {
      {"still not there", false, false, 0}, {"there now", true, false, 1},
      {"working", true, false, 1},          {"its link lost", true, true, 2},
      {"reached again", true, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.there) cat.existing = {rig};
    cat.dials[rig].lost = c.lost;
    ASSERT_TRUE(changeStationSettings(*s, same, same));
    EXPECT_EQ(opens(), c.opens);
    EXPECT_EQ(cat.isOpen(rig), c.there);
  }
}

// What stands in the working folder under a station file's name instead of a
// regular file: it is treated like a file that cannot be read, and reading it
// never blocks (a FIFO with no writer) or runs on forever (/dev/zero).
TEST_F(StationSettingsTest, FilesThatAreNoRegularFilesAreNeverRead) {
  using Make = void (*)(const std::string&);
  const Make makers[] = {
      [](const std::string& name) { ASSERT_EQ(::mkfifo(name.c_str(), 0600), 0); },
      [](const std::string& name) { ASSERT_EQ(::symlink("/dev/zero", name.c_str()), 0); },
      [](const std::string& name) { std::filesystem::create_directory(name); },
  };
  for (Make make : makers) {
    for (const char* name : {"VELKORAN.INI", "1.TXT", kSettingsFile}) std::filesystem::remove(name);
    make("VELKORAN.INI");
    make("1.TXT");
    make(kSettingsFile);
    ui.dialogs.messages.clear();

    std::vector<std::string> problems;
    EXPECT_EQ(readStationSettings(problems), StationSettings{});
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find(kSettingsFile), std::string::npos);

    loadStationConfig(*s);
    ASSERT_EQ(messages().size(), 1u);
    EXPECT_EQ(messages()[0].text, "No Configuration File !\nRun Set Up if you want to Transmit");

    ui.Memo4.type("KEEP");
    Button12Click(*s);
    ASSERT_EQ(messages().size(), 2u);
    EXPECT_EQ(messages()[1].text, "1.TXT File Not Available");
    EXPECT_EQ(ui.Memo4.text(), "KEEP");
    ui.Memo4.clear();
  }
}

}  // namespace
}  // namespace qx
