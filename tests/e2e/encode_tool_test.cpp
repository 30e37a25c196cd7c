// `quavel-wav encode` as the operator runs it: what the file holds frame by frame
// for each option, the file's format, and one clear line on standard error with a
// non-zero status, and no file, for every failure.
#include <grp.h>  // setgroups
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>  // mkdtemp
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "e2e/command_run.h"
#include "platform/output_file.h"
#include "wav/wav_encode.h"
#include "wav/wav_file.h"
#include "wav/wav_tool.h"

namespace qx {
namespace {

namespace fs = std::filesystem;
using Samples = std::vector<std::int16_t>;

using test::CommandRun;

CommandRun encodeCommand(std::vector<std::string> args) {
  return test::command(runEncode, std::move(args));
}

fs::path testDir() {
  return test::testFolder("encode_tool_test");
}

Samples frame(const Samples& s, std::size_t n, std::size_t k) {
  return Samples(s.begin() + static_cast<std::ptrdiff_t>(k * n),
                 s.begin() + static_cast<std::ptrdiff_t>((k + 1) * n));
}

bool silent(const Samples& f) {
  return std::all_of(f.begin(), f.end(), [](std::int16_t v) { return v == 0; });
}

EncodeResult encode(const std::string& text, EncodeOptions o = {}) {
  EncodeResult r = encodeText(text, o);
  EXPECT_TRUE(r.ok) << r.error;
  return r;
}

// Two primed idle frames, the idle refill that pulls the first character, one frame
// per character, then the tail.
TEST(EncodeTool, FramesArePrimedIdleTextAndTail) {
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    const std::size_t n = speed == 1 ? 8192 : 4096;
    EncodeOptions o;
    o.speed = speed;
    const EncodeResult r = encode("CQ CQ", o);
    ASSERT_EQ(r.frames, 2u + 1u + 5u + 2u);
    EXPECT_EQ(r.samples.size(), r.frames * n);
    const auto f = [&](std::size_t k) { return frame(r.samples, n, k); };
    // The idle symbols alternate (0, 1, 2 and the tail 8, 9); the space is sent as
    // the first idle symbol; each character has its own waveform.
    EXPECT_NE(f(0), f(1));
    EXPECT_EQ(f(0), f(2));
    EXPECT_EQ(f(0), f(5));
    EXPECT_EQ(f(8), f(1));
    EXPECT_EQ(f(9), f(0));
    EXPECT_EQ(f(3), f(6));  // C
    EXPECT_EQ(f(4), f(7));  // Q
    EXPECT_NE(f(3), f(4));
    EXPECT_NE(f(3), f(0));
  }
}

TEST(EncodeTool, TailAddsIdleFramesAndAnEmptyTextIsIdleOnly) {
  const struct {
    const char* text;
    std::uint32_t tail, frames;
  } cases[] = {{"", 0, 2}, {"", 2, 4}, {"E", 0, 4}, {"E", 5, 9}, {"a\n", 1, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " tail " + std::to_string(c.tail));
    EncodeOptions o;
    o.tail = c.tail;
    EXPECT_EQ(encode(c.text, o).frames, c.frames);
  }
}

TEST(EncodeTool, PttDelayStartsWithOneFrameOfSilence) {
  EncodeOptions o;
  o.pttDelay = true;
  const EncodeResult delayed = encode("E", o);
  const EncodeResult plain = encode("E");
  const std::size_t n = 4096;
  EXPECT_TRUE(silent(frame(delayed.samples, n, 0)));
  EXPECT_EQ(frame(delayed.samples, n, 1), frame(plain.samples, n, 0));  // idle code 1
  EXPECT_EQ(delayed.frames, plain.frames);  // the silence takes the place of one idle
}

TEST(EncodeTool, IdentificationPlaysAfterThePrimedFramesThenTheText) {
  EncodeOptions o;
  o.callsign = "T";
  o.id = true;
  const EncodeResult r = encode("E", o);
  const EncodeResult plain = encode("E");
  const std::size_t n = 4096;
  // Two primed frames, five identification frames ("DE T" is 8 blocks), then E
  // (pulled by the first identification refill), then the tail.
  ASSERT_EQ(r.frames, 2u + 5u + 1u + 2u);
  const Samples id = frame(r.samples, n, 2);
  // The first element (D's dash) at 1000 Hz begins with its shaped edge.
  EXPECT_EQ(Samples(id.begin(), id.begin() + 4), (Samples{5, 29, 47, 0}));
  EXPECT_EQ(*std::max_element(id.begin(), id.end()), 30000);
  EXPECT_TRUE(silent(frame(r.samples, n, 6)));                    // past the 15488 rendered samples
  EXPECT_EQ(frame(r.samples, n, 7), frame(plain.samples, n, 3));  // E
}

TEST(EncodeTool, TuneCarrierRunsUntilThatMuchAudioHasPlayed) {
  for (double seconds : {1.0, 3.0}) {
    SCOPED_TRACE(seconds);
    EncodeOptions o;
    o.tuneSeconds = seconds;
    const EncodeResult r = encode("", o);
    const std::size_t n = 4096;
    // The carrier starts with the first refill, after the two primed frames, its
    // phase running on across frames; "Tune Up Cancel" comes once `seconds` of
    // audio have played, and the carrier frames already queued then play out.
    const double step = static_cast<float>(1000 * 6.2831852 * 0.000125);
    std::size_t carrier = 0;
    while (2 * n + carrier < r.samples.size() &&
           r.samples[2 * n + carrier] ==
               static_cast<std::int16_t>(30000.0 * std::sin(carrier * step)))
      ++carrier;
    EXPECT_EQ(carrier % n, 0u);  // whole frames of carrier
    const double wanted = seconds * 8000;
    EXPECT_GE(carrier + 2 * n, wanted);
    EXPECT_LE(carrier, wanted + n);
    EXPECT_EQ(r.frames, 2 + carrier / n + 2);  // then the idle tail
  }
}

TEST(EncodeTool, CentreMovesTheWholeSignal) {
  EncodeOptions o;
  o.centre = 1500;
  const EncodeResult moved = encode("", o);
  const EncodeResult plain = encode("");
  EXPECT_EQ(moved.frames, plain.frames);
  EXPECT_NE(moved.samples, plain.samples);
}

TEST(EncodeTool, WritesSixteenBitMonoAtEightThousandPerSecond) {
  const fs::path out = testDir() / "format.wav";
  fs::remove(out);
  const CommandRun r = encodeCommand({"--speed", "1", "hi", out.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  SF_INFO info{};
  SNDFILE* f = sf_open(out.c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  Samples fromFile(static_cast<std::size_t>(info.frames));
  EXPECT_EQ(sf_read_short(f, fromFile.data(), info.frames), info.frames);
  sf_close(f);
  EncodeOptions o;
  o.speed = 1;
  EXPECT_EQ(fromFile, encode("hi", o).samples);
}

TEST(EncodeTool, FailuresSayWhyReturnNonZeroAndLeaveNoFile) {
  const fs::path out = testDir() / "failed.wav";
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{}, "give the text and the output file"},
      {{"HI"}, "give the text and the output file"},
      {{"HI", out.string(), "extra"}, "too many arguments"},
      {{"--speed", "3", "HI", out.string()}, "--speed takes 1 or 2"},
      {{"--speed"}, "--speed takes 1 or 2"},
      {{"--centre", "2000", "HI", out.string()}, "--centre takes"},
      {{"--centre", "10x", "HI", out.string()}, "--centre takes"},
      {{"--tune", "0", "HI", out.string()}, "--tune takes"},
      {{"--tune", "-1", "HI", out.string()}, "--tune takes"},
      {{"--tail", "1.5", "HI", out.string()}, "--tail takes"},
      {{"--callsign", "TOO LONG", "HI", out.string()}, "--callsign takes"},
      {{"--callsign", "ABCDEFGHIJKLMNO", "HI", out.string()}, "--callsign takes"},
      {{"--id", "HI", out.string()}, "--id needs --callsign"},
      {{"--callsign", "T", "--id", "--tune", "2", "HI", out.string()}, "cannot be combined"},
      {{"--loud", "HI", out.string()}, "unknown option '--loud'"},
      {{"--callsign", "NOCALL", "--id", "HI", out.string()}, "refuses to identify"},
      {{"HI", (testDir() / "missing" / "x.wav").string()}, "missing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    fs::remove(out);
    const CommandRun r = encodeCommand(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("quavel-wav encode: ", 0), 0u) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

TEST(EncodeTool, AFailedRunLeavesAnEarlierFileAsItWas) {
  const fs::path out = testDir() / "kept.wav";
  fs::remove(out);
  ASSERT_EQ(encodeCommand({"E", out.string()}).status, 0);
  const auto before = fs::file_size(out);
  const CommandRun r = encodeCommand({"--callsign", "NOCALL", "--id", "LONGER TEXT", out.string()});
  EXPECT_NE(r.status, 0);
  EXPECT_EQ(fs::file_size(out), before);
  for (const auto& entry : fs::directory_iterator(testDir()))  // no temporary left over
    EXPECT_EQ(entry.path().filename().string().find("kept.wav."), std::string::npos)
        << entry.path();
}

TEST(EncodeTool, TextMayBeginWithADashOrFollowADoubleDash) {
  const fs::path out = testDir() / "dash.wav";
  EXPECT_EQ(encodeCommand({"-E", out.string()}).status, 0);
  EXPECT_EQ(encodeCommand({"--", "--E", out.string()}).status, 0);
}

std::string contents(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Temporary files are hidden beside their target: none may outlive a run.
std::vector<std::string> hiddenFiles(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string()[0] == '.') names.push_back(entry.path().string());
  return names;
}

TEST(EncodeTool, OnlyARegularFileIsReplaced) {
  const fs::path dir = testDir() / "kinds";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path plain = dir / "plain.wav", folder = dir / "folder.wav", fifo = dir / "fifo.wav",
                 link = dir / "link.wav", device = dir / "null.wav";
  { std::ofstream(plain) << "the operator's file"; }
  fs::create_directory(folder);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink(plain, link);
  // A device node can only be made with the privilege that makes replacing one harmful.
  const bool haveDevice = ::mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const struct {
    fs::path target;
    const char* says;
    fs::file_type kind;
  } cases[] = {{folder, "a directory", fs::file_type::directory},
               {fifo, "a FIFO", fs::file_type::fifo},
               {link, "a symbolic link", fs::file_type::symlink},
               {device, "a device", fs::file_type::character}};
  for (const auto& c : cases) {
    if (c.kind == fs::file_type::character && !haveDevice) continue;
    SCOPED_TRACE(c.target);
    const CommandRun r = encodeCommand({"E", c.target.string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(fs::symlink_status(c.target).type(), c.kind);
  }
  EXPECT_EQ(contents(plain), "the operator's file");
  EXPECT_TRUE(hiddenFiles(dir).empty());
  // A regular file is replaced, keeping its permissions.
  fs::permissions(plain, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(encodeCommand({"E", plain.string()}).status, 0);
  EXPECT_EQ(contents(plain).substr(0, 4), "RIFF");
  EXPECT_EQ(fs::status(plain).permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(EncodeTool, NamesUpToTheLongestAFolderTakesAreWritten) {
  const fs::path dir = testDir() / "long-names";
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (std::size_t length : {247u, 248u, 251u, 255u}) {
    SCOPED_TRACE(length);
    const fs::path out = dir / (std::string(length - 4, 'q') + ".wav");
    const CommandRun r = encodeCommand({"E", out.string()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(contents(out).substr(0, 4), "RIFF");
    EXPECT_TRUE(hiddenFiles(dir).empty());
  }
}

TEST(EncodeTool, DashWritesTheFileToStandardOutput) {
  const fs::path out = testDir() / "dash-copy.wav";
  ASSERT_EQ(encodeCommand({"HI", out.string()}).status, 0);
  const CommandRun r = encodeCommand({"HI", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, contents(out));
  EXPECT_FALSE(fs::exists("-"));
}

TEST(EncodeTool, TwoFilesForOneTargetDoNotShareATemporary) {
  // Two runs writing the same file at once each write their own temporary file;
  // the one that finishes last is the file.
  const fs::path dir = testDir() / "together";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string target = (dir / "out.txt").string();
  OutputFile first, second;
  std::string err;
  ASSERT_TRUE(first.open(target, false, err)) << err;
  ASSERT_TRUE(second.open(target, false, err)) << err;
  EXPECT_EQ(hiddenFiles(dir).size(), 2u);
  std::fputs("first", first.stream());
  std::fputs("second", second.stream());
  ASSERT_TRUE(first.commit(err)) << err;
  EXPECT_EQ(contents(target), "first");
  ASSERT_TRUE(second.commit(err)) << err;
  EXPECT_EQ(contents(target), "second");
  EXPECT_TRUE(hiddenFiles(dir).empty());
}

// Half an hour of carrier into `out`, in a child: the run is still going when a
// signal comes. Returns once its temporary file exists (false if it never did).
bool startLongRun(const fs::path& out, void (*prepare)(), pid_t& child) {
  const fs::path dir = out.parent_path();
  child = test::startCommand(runEncode, {"--speed", "1", "--tune", "1800", "", out.string()}, 0, 1,
                             2, prepare);
  for (int i = 0; i < 20000; ++i) {
    if (!hiddenFiles(dir).empty()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

TEST(EncodeTool, TerminationRemovesTheTemporaryFile) {
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(signal);
    const fs::path dir = testDir() / "terminated";
    fs::remove_all(dir);
    fs::create_directories(dir);
    const fs::path out = dir / "long.wav";
    pid_t child = 0;
    const bool seen = startLongRun(out, nullptr, child);
    ASSERT_GT(child, 0);
    ::kill(child, signal);
    const int status = test::waitStatus(child);
    EXPECT_TRUE(seen);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    EXPECT_TRUE(hiddenFiles(dir).empty());
    EXPECT_FALSE(fs::exists(out));
  }
}

// The signals a running process ignores and catches, as the kernel reports them.
struct SignalMasks {
  unsigned long long ignored = 0, caught = 0;
};
SignalMasks signalMasksOf(pid_t pid) {
  SignalMasks m;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigIgn:", 0) == 0) m.ignored = std::stoull(line.substr(7), nullptr, 16);
    if (line.rfind("SigCgt:", 0) == 0) m.caught = std::stoull(line.substr(7), nullptr, 16);
  }
  return m;
}

constexpr unsigned long long bitOf(int signal) {
  return 1ull << (signal - 1);
}

// A run started in the background (SIGINT ignored by the shell) keeps ignoring it
// while its temporary exists, still cleans up on the others, and an interrupt sent
// then changes nothing: the run ends by itself with the whole file in place.
// (Half an hour of carrier is written in well under a second, so the test looks at
// what the process does with the signals rather than at how long it runs.)
TEST(EncodeTool, AnInheritedIgnoredInterruptStaysIgnored) {
  const fs::path dir = testDir() / "background";
  fs::remove_all(dir);
  fs::create_directories(dir);
  pid_t child = 0;
  const bool seen = startLongRun(
      dir / "long.wav", [] { std::signal(SIGINT, SIG_IGN); }, child);
  ASSERT_GT(child, 0);
  ASSERT_TRUE(seen);
  const SignalMasks masks = signalMasksOf(child);
  ::kill(child, SIGINT);
  EXPECT_NE(masks.ignored & bitOf(SIGINT), 0u);
  EXPECT_NE(masks.caught & bitOf(SIGTERM), 0u);
  EXPECT_NE(masks.caught & bitOf(SIGHUP), 0u);
  const int status = test::waitStatus(child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(hiddenFiles(dir).empty());
  EXPECT_TRUE(fs::exists(dir / "long.wav"));
}

constexpr uid_t kNobody = 65534;

void becomeNobody() {
  if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
}

// A fresh folder under the system's temporary directory that every user can reach,
// removed with everything in it when the object goes: the checkout, and with it
// the build tree, may lie under a private folder (root's home is 0700).
class ReachableFolder {
 public:
  ReachableFolder() {
    std::string pattern = (fs::temp_directory_path() / "qx-encode-shared-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr && ::chmod(pattern.c_str(), 0755) == 0)
      path_ = pattern;
  }
  ~ReachableFolder() {
    if (!path_.empty()) fs::remove_all(path_);
  }
  ReachableFolder(const ReachableFolder&) = delete;
  ReachableFolder& operator=(const ReachableFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Why the user "nobody" could not write in `dir` (empty when it could), tried in a
// child that becomes that user.
std::string whyNobodyCannotWrite(const fs::path& dir) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    becomeNobody();
    ::_exit(::access(dir.c_str(), W_OK | X_OK) == 0 ? 0 : 98);
  }
  const int status = test::waitStatus(child);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
  if (WIFEXITED(status) && WEXITSTATUS(status) == 99)
    return "this process cannot become the user nobody (uid 65534)";
  return "the user nobody (uid 65534) cannot write in " + dir.string();
}

// As an ordinary user in a shared folder (sticky, like /tmp), what cp could not
// write is refused, told and left as it is: a read-only file, another user's file.
// Run as root, the test becomes the unprivileged user "nobody" in a child, in a
// folder of its own under the temporary directory, where that user can reach.
TEST(EncodeTool, FilesTheUserCouldNotWriteAreLeftAlone) {
  const ReachableFolder top;
  ASSERT_FALSE(top.path().empty()) << "no folder under " << fs::temp_directory_path();
  const fs::path dir = top.path() / "shared";
  fs::create_directories(dir);
  ::chmod(dir.c_str(), 01777);
  const bool root = ::geteuid() == 0;
  if (root) {
    const std::string why = whyNobodyCannotWrite(dir);
    if (!why.empty()) GTEST_SKIP() << why;
  }
  const uid_t user = root ? kNobody : ::geteuid();
  struct Case {
    const char* name;
    uid_t owner;
    mode_t mode;
    const char* says;
  };
  const Case cases[] = {
      {"readonly.wav", user, 0444, "Permission denied"},
      {"theirs.wav", 0, 0644, "Permission denied"},
      {"theirs-open.wav", 0, 0666, "another user"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.owner != user && !root) continue;  // only root can make another user's file
    const fs::path target = dir / c.name;
    { std::ofstream(target) << "kept"; }
    ASSERT_EQ(::chown(target.c_str(), c.owner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(target.c_str(), c.mode), 0);
    const fs::path errPath = top.path() / "stderr";
    const int errFd = ::open(errPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    ASSERT_GE(errFd, 0);
    ASSERT_EQ(::fchown(errFd, user, static_cast<gid_t>(-1)), 0);
    const int status = test::waitStatus(test::startCommand(runEncode, {"E", target.string()}, 0, 1,
                                                           errFd, root ? becomeNobody : nullptr));
    ::close(errFd);
    const std::string err = contents(errPath);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << err;
    EXPECT_NE(err.find(c.says), std::string::npos) << err;
    EXPECT_EQ(contents(target), "kept");
    EXPECT_TRUE(hiddenFiles(dir).empty());
  }
  // The user's own writable file there is replaced as usual.
  const fs::path mine = dir / "mine.wav";
  { std::ofstream(mine) << "old"; }
  ASSERT_EQ(::chown(mine.c_str(), user, static_cast<gid_t>(-1)), 0);
  const int status = test::waitStatus(
      test::startCommand(runEncode, {"E", mine.string()}, 0, 1, 2, root ? becomeNobody : nullptr));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(contents(mine).substr(0, 4), "RIFF");
}

}  // namespace
}  // namespace qx
