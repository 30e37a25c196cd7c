// `quavel-wav decode` as the operator runs it: a WAV file in, exactly the received
// text on standard output, the trace and waterfall files, converted recordings, and
// one clear line on standard error with a non-zero status for every failure.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "convert/rate_converter.h"
#include "e2e/command_run.h"
#include "e2e/decode_support.h"
#include "wav/wav_decode.h"
#include "wav/wav_file.h"
#include "wav/wav_tool.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

using test::CommandRun;

CommandRun decodeCommand(std::vector<std::string> args) {
  return test::command(runDecode, std::move(args));
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class DecodeCommand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    transmission_ = new test::Transmission(test::renderTransmission(2, 1000, "CQ DE Q7KVL", 6, 2));
  }
  static void TearDownTestSuite() {
    delete transmission_;
    transmission_ = nullptr;
  }
  void SetUp() override {
    dir_ = test::testFolder("decode_cli_test");
    std::string err;
    ASSERT_TRUE(
        writeWavFile(path("cq.wav"), transmission_->audio.data(), transmission_->audio.size(), err))
        << err;
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  fs::path dir_;
  static test::Transmission* transmission_;
};

test::Transmission* DecodeCommand::transmission_ = nullptr;

TEST_F(DecodeCommand, PrintsExactlyTheReceivedText) {
  const CommandRun r = decodeCommand({path("cq.wav")});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  DecodeOptions o;
  EXPECT_EQ(r.out, decodeRecording(transmission_->audio, o).text);
  const std::string sent = transmission_->symbols.substr(0, transmission_->symbols.size() - 1);
  ASSERT_GE(r.out.size(), sent.size());
  EXPECT_EQ(r.out.substr(r.out.size() - sent.size()), sent);
}

TEST_F(DecodeCommand, OtherRatesAndChannelsAreConvertedFirst) {
  // The same transmission as a 48000-per-second stereo float file (each 8000-rate
  // sample spread over six by linear interpolation, the two channels equal).
  const auto& a = transmission_->audio;
  std::vector<float> stereo;
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    for (int k = 0; k < 6; ++k) {
      const float v = (a[i] + (a[i + 1] - a[i]) * (k / 6.0f)) / 32768.0f;
      stereo.push_back(v);
      stereo.push_back(v);
    }
  }
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = 2;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* f = sf_open(path("cq48k.wav").c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr);
  sf_writef_float(f, stereo.data(), static_cast<sf_count_t>(stereo.size() / 2));
  sf_close(f);

  const CommandRun r = decodeCommand({path("cq48k.wav")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string sent = transmission_->symbols.substr(0, transmission_->symbols.size() - 1);
  EXPECT_NE(r.out.find(sent), std::string::npos) << r.out;
}

TEST_F(DecodeCommand, TraceHasOneLinePerHop) {
  // Speed 2, 3 Hz below the receiver, AFC off: the centre never moves and the
  // votes pile up; the printed column adds up to standard output.
  const test::Transmission low = test::renderTransmission(2, 997, "TEST", 6, 2);
  std::string err;
  ASSERT_TRUE(writeWavFile(path("low.wav"), low.audio.data(), low.audio.size(), err));
  const CommandRun r =
      decodeCommand({"--no-afc", "--speed", "2", "--trace", path("trace.txt"), path("low.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(path("trace.txt"));
  const std::string trace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<std::string> lines = splitLines(trace);
  ASSERT_EQ(lines.size(), low.symbols.size());
  std::string printed;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<std::string> fields;
    std::stringstream ss(lines[i]);
    for (std::string field; std::getline(ss, field, '\t');) fields.push_back(field);
    ASSERT_EQ(fields.size(), 6u) << lines[i];
    EXPECT_EQ(fields[0], std::to_string(i + 1));
    printed += fields[1];
    EXPECT_EQ(fields[2], "1000");
    EXPECT_EQ(fields[5], "0");
  }
  EXPECT_EQ(printed, r.out);
  EXPECT_NE(r.out.find("T E S T"), std::string::npos) << r.out;
  EXPECT_GT(std::stoi(lines.back().substr(lines.back().rfind('\t', lines.back().size() - 3) + 1)),
            5);  // afcVotes kept counting

  // A clipping recording marks its hops as overloaded.
  std::vector<std::int16_t> loud(8 * 4096);
  for (std::size_t i = 0; i < loud.size(); ++i) loud[i] = (i / 400) % 2 ? 32767 : -32768;
  ASSERT_TRUE(writeWavFile(path("loud.wav"), loud.data(), loud.size(), err));
  ASSERT_EQ(decodeCommand({"--trace", path("loud.txt"), path("loud.wav")}).status, 0);
  std::ifstream loudIn(path("loud.txt"));
  std::string line;
  std::getline(loudIn, line);
  std::getline(loudIn, line);
  EXPECT_EQ(line.back(), '1') << line;
}

// The picture's chunks, checked with an independent bitwise CRC; the image data
// inflated from its stored blocks.
std::uint32_t bitwiseCrc(const unsigned char* p, std::size_t n) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}

TEST_F(DecodeCommand, WaterfallPictureHoldsOneRowPerHopWithMarkers) {
  // AFC off keeps the markers in place: 159 and 250 red, 204 aqua.
  const CommandRun r = decodeCommand({"--no-afc", "--waterfall", path("wf.png"), path("cq.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream in(path("wf.png"), std::ios::binary);
  const std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto* p = reinterpret_cast<const unsigned char*>(png.data());
  ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
  std::size_t at = 8;
  std::uint32_t width = 0, height = 0;
  std::string idat;
  bool ended = false;
  while (at + 12 <= png.size()) {
    const std::uint32_t len = be32(p + at);
    const std::string type = png.substr(at + 4, 4);
    ASSERT_LE(at + 12 + len, png.size());
    EXPECT_EQ(be32(p + at + 8 + len), bitwiseCrc(p + at + 4, len + 4)) << type;
    if (type == "IHDR") {
      width = be32(p + at + 8);
      height = be32(p + at + 12);
      EXPECT_EQ(png.substr(at + 16, 5), std::string("\x08\x02\x00\x00\x00", 5));
    } else if (type == "IDAT") {
      idat += png.substr(at + 8, len);
    } else if (type == "IEND") {
      ended = true;
    }
    at += 12 + len;
  }
  EXPECT_TRUE(ended);
  EXPECT_EQ(width, 320u);
  EXPECT_EQ(height, transmission_->symbols.size());  // one row per hop

  // zlib header, stored blocks, Adler-32.
  ASSERT_GE(idat.size(), 6u);
  std::string raw;
  std::size_t z = 2;
  for (bool last = false; !last;) {
    const auto* b = reinterpret_cast<const unsigned char*>(idat.data()) + z;
    last = b[0] & 1;
    ASSERT_EQ(b[0] >> 1, 0) << "stored block expected";
    const std::size_t len = b[1] | (b[2] << 8);
    ASSERT_EQ(len ^ 0xFFFFu, static_cast<std::size_t>(b[3] | (b[4] << 8)));
    raw += idat.substr(z + 5, len);
    z += 5 + len;
  }
  ASSERT_EQ(raw.size(), height * (1 + 3 * width));
  // Every row leads with filter 0, holds the rows the window drew, and shows the
  // centre marker (aqua) and the band edges (red).
  DecodeOptions o;
  o.afc = false;
  o.keepWaterfall = true;
  const DecodeResult expected = decodeRecording(transmission_->audio, o);
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::size_t row = y * (1 + 3 * width);
    ASSERT_EQ(raw[row], 0);
    for (std::uint32_t x = 0; x < width; ++x) {
      const Colour c = expected.waterfall[y * width + x];
      const auto* px = reinterpret_cast<const unsigned char*>(raw.data()) + row + 1 + 3 * x;
      ASSERT_EQ(px[0], c & 0xFF);
      ASSERT_EQ(px[1], (c >> 8) & 0xFF);
      ASSERT_EQ(px[2], (c >> 16) & 0xFF);
    }
    EXPECT_EQ(expected.waterfall[y * width + 204], clAqua);
    EXPECT_EQ(expected.waterfall[y * width + 159], clRed);
    EXPECT_EQ(expected.waterfall[y * width + 250], clRed);
  }
}

TEST_F(DecodeCommand, FailuresGiveOneLineAndNoText) {
  { std::ofstream(path("notes.wav")) << "not a recording at all\n"; }
  std::string err;
  const std::int16_t none[1] = {0};
  ASSERT_TRUE(writeWavFile(path("empty.wav"), none, 0, err));
  ASSERT_TRUE(
      writeWavFile(path("short.wav"), transmission_->audio.data(), 2000, err));  // one block
  fs::remove(path("cq-link.wav"));
  fs::create_hard_link(path("cq.wav"), path("cq-link.wav"));  // the same file by another name
  const auto recordingSize = fs::file_size(path("cq.wav"));
  const std::string cq = path("cq.wav");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{}, "no recording"},
      {{"--speed", "3", cq}, "--speed"},
      {{cq, "--speed"}, "--speed"},
      {{"--centre", "abc", cq}, "--centre"},
      {{"--centre", "5000", cq}, "--centre"},
      {{"--centre", "-5", cq}, "--centre"},
      {{"--centre", "99999999999", cq}, "--centre"},
      {{"--loud", cq}, "unknown option"},
      {{cq, cq}, "more than one"},
      {{path("missing.wav")}, "missing.wav"},
      {{path("notes.wav")}, "notes.wav"},
      {{path("empty.wav")}, "no audio"},
      {{dir_.string()}, "cannot read"},
      {{"--trace", path("no/such/dir/t.txt"), cq}, "t.txt"},
      {{"--waterfall", path("no/such/dir/w.png"), cq}, "w.png"},
      {{"--waterfall", path("w.png"), path("short.wav")}, "shorter than one symbol"},
      {{"--trace", cq, cq}, "recording being decoded"},
      {{"--waterfall", path("cq-link.wav"), cq}, "recording being decoded"},
      {{"--trace", dir_.string(), cq}, "directory"},
      {{"--trace", "-", cq}, "--trace takes a file name"},
      {{"--trace", path("same"), "--waterfall", path("same"), cq}, "same file"},
      {{"--trace", path("new"), "--waterfall", (dir_ / "." / "new").string(), cq}, "same file"},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    const CommandRun r = decodeCommand(c.args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(splitLines(r.err).size(), 1u) << r.err;
    EXPECT_EQ(r.err.rfind("quavel-wav decode: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  EXPECT_EQ(fs::file_size(path("cq.wav")), recordingSize);  // the recording was never written
  EXPECT_TRUE(fs::is_directory(dir_));
}

std::string contents(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Nothing but the files the test made: no temporary file left in the folder.
void expectNoTemporaries(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
}

TEST_F(DecodeCommand, AFailedRunKeepsEarlierFilesAndOnlyRegularFilesAreReplaced) {
  const fs::path dir = dir_ / "kept";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string trace = (dir / "t.txt").string(), picture = (dir / "w.png").string();
  { std::ofstream(trace) << "earlier trace\n"; }
  { std::ofstream(picture) << "earlier picture"; }
  // The run fails at its end (too short for a picture): both files stay as they were.
  const CommandRun failed =
      decodeCommand({"--trace", trace, "--waterfall", picture, path("short.wav")});
  EXPECT_NE(failed.status, 0);
  EXPECT_EQ(contents(trace), "earlier trace\n");
  EXPECT_EQ(contents(picture), "earlier picture");
  expectNoTemporaries(dir);

  // A symbolic link is not replaced, nor is the file it leads to.
  const std::string link = (dir / "link.txt").string();
  fs::create_symlink(trace, link);
  const CommandRun refused = decodeCommand({"--trace", link, path("cq.wav")});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("symbolic link"), std::string::npos) << refused.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(contents(trace), "earlier trace\n");

  // A run that succeeds replaces both.
  ASSERT_EQ(decodeCommand({"--trace", trace, "--waterfall", picture, path("cq.wav")}).status, 0);
  EXPECT_NE(contents(trace), "earlier trace\n");
  EXPECT_EQ(contents(picture).substr(1, 3), "PNG");
  expectNoTemporaries(dir);
}

// Recordings at the rates sound cards and editors use, converted back to 8000 per
// second, give the receiver the same text as the recording made at 8000.
TEST_F(DecodeCommand, OtherRatesDecodeToTheSameText) {
  const test::Transmission t = test::renderTransmission(2, 1000, "RATES 73", 4, 2);
  const std::vector<std::int16_t> noisy = test::addNoise(t.audio, 0.0, 7);
  const std::string expected = decodeRecording(noisy, DecodeOptions{}).text;
  for (int rate : {11025, 22050, 44100, 48000}) {
    SCOPED_TRACE(rate);
    // Stereo 16-bit at `rate`, both channels the converted recording.
    RateConverter up(8000, rate, 2048);
    std::vector<float> in(noisy.size()), converted(up.outputCapacity()), all;
    for (std::size_t i = 0; i < noisy.size(); ++i) in[i] = noisy[i] / 32768.0f;
    for (std::size_t at = 0; at < in.size(); at += 2048) {
      const std::size_t n = up.process(in.data() + at, std::min<std::size_t>(2048, in.size() - at),
                                       converted.data(), converted.size());
      all.insert(all.end(), converted.begin(), converted.begin() + static_cast<long>(n));
    }
    for (std::size_t n; (n = up.flush(converted.data(), converted.size())) > 0;)
      all.insert(all.end(), converted.begin(), converted.begin() + static_cast<long>(n));
    std::vector<std::int16_t> stereo;
    for (float v : all) {
      const auto pcm =
          static_cast<std::int16_t>(std::lround(std::clamp(v * 32768.0f, -32768.0f, 32767.0f)));
      stereo.push_back(pcm);
      stereo.push_back(pcm);
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path("rate.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_short(f, stereo.data(), static_cast<sf_count_t>(stereo.size() / 2));
    sf_close(f);
    const CommandRun r = decodeCommand({path("rate.wav")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

// The most memory a whole decode run (with trace and picture) takes, in KiB, as the
// largest resident size of a process that runs it.
long decodePeakKiB(const std::vector<std::string>& args) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    if (std::freopen("/dev/null", "w", stdout) == nullptr) ::_exit(127);
    std::vector<std::string> copy = args;
    std::vector<char*> argv;
    for (std::string& a : copy) argv.push_back(a.data());
    ::_exit(runDecode(static_cast<int>(argv.size()), argv.data()));
  }
  int status = 0;
  rusage usage{};
  if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  return usage.ru_maxrss;
}

TEST_F(DecodeCommand, MemoryDoesNotGrowWithTheRecording) {
  // A minute and ten minutes of the same transmission over and over.
  std::string err;
  for (int minutes : {1, 10}) {
    std::vector<std::int16_t> audio;
    while (audio.size() < static_cast<std::size_t>(minutes) * 60 * 8000)
      audio.insert(audio.end(), transmission_->audio.begin(), transmission_->audio.end());
    ASSERT_TRUE(
        writeWavFile(path(std::to_string(minutes) + "min.wav"), audio.data(), audio.size(), err))
        << err;
  }
  const auto peak = [&](const char* file) {
    return decodePeakKiB({"--trace", path("mem.txt"), "--waterfall", path("mem.png"), path(file)});
  };
  const long shortRun = peak("1min.wav"), longRun = peak("10min.wav");
  ASSERT_GT(shortRun, 0);
  ASSERT_GT(longRun, 0);
  // Nine more minutes of samples alone would be 8.6 MB.
  EXPECT_LT(longRun - shortRun, 1024) << shortRun << " KiB against " << longRun << " KiB";
}

}  // namespace
}  // namespace qx
