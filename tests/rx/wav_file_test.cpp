// Recording I/O of the file tool: station-format files round-trip sample for
// sample, other rates and channel counts arrive as 8000 per second mono, and every
// kind of bad file fails with one line of explanation.
#include "wav/wav_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

namespace qx {
namespace {

namespace fs = std::filesystem;

class WavFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder per test: the tests run side by side and write files of the same names.
    dir_ = fs::path(QX_BINARY_DIR) / "wav_file_test" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // Writes float samples (interleaved) in any format libsndfile offers.
  void writeRaw(const std::string& p, const std::vector<float>& interleaved, int rate, int channels,
                int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(f, interleaved.data(), interleaved.size() / channels),
              static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(f);
  }

  // The bytes of a file libsndfile writes from 16-bit samples.
  std::string encoded(const std::vector<std::int16_t>& samples, int format) {
    const std::string p = path("encoded.tmp");
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(p.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (!f) return "";
    sf_write_short(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir_;
};

// Headers whose length field is a placeholder or a lie, as streaming writers and
// damaged files leave them.
void putBig32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (24 - 8 * i));
}
void putLittle32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}
// FLAC's 36-bit total sample count: the low nibble of byte 21 and bytes 22..25.
std::string flacClaiming(std::string b, std::uint64_t total) {
  b[21] = static_cast<char>((b[21] & 0xF0) | ((total >> 32) & 0x0F));
  putBig32(b, 22, static_cast<std::uint32_t>(total));
  return b;
}
// WAV with both RIFF and data lengths set to the placeholder streaming writers use.
std::string wavOfUnknownLength(std::string b) {
  putLittle32(b, 4, 0xFFFFFFFFu);
  putLittle32(b, 40, 0xFFFFFFFFu);
  return b;
}
// AU's data size field: 0xFFFFFFFF means "unknown".
std::string auOfUnknownLength(std::string b) {
  putBig32(b, 8, 0xFFFFFFFFu);
  return b;
}

std::vector<std::int16_t> someAudio() {
  std::vector<std::int16_t> s(20000);
  for (std::size_t i = 0; i < s.size(); ++i)
    s[i] = static_cast<std::int16_t>(12000 * std::sin(0.05 * static_cast<double>(i)) +
                                     static_cast<double>(i % 7));
  return s;
}

TEST_F(WavFileTest, StationFormatRoundTripsSampleForSample) {
  std::vector<std::int16_t> in = {0, 1, -1, 32767, -32768, 12345, -54, 7};
  for (int i = 0; i < 5000; ++i)
    in.push_back(static_cast<std::int16_t>((i * 7919) % 65536 - 32768));
  std::string err;
  ASSERT_TRUE(writeWavFile(path("rt.wav"), in.data(), in.size(), err)) << err;
  EXPECT_FALSE(fs::exists(path("rt.wav.part")));

  SF_INFO info{};
  SNDFILE* f = sf_open(path("rt.wav").c_str(), SFM_READ, &info);
  ASSERT_NE(f, nullptr);
  sf_close(f);
  EXPECT_EQ(info.samplerate, 8000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

  std::vector<std::int16_t> out;
  ASSERT_TRUE(readWavFile(path("rt.wav"), out, err)) << err;
  EXPECT_EQ(out, in);
}

TEST_F(WavFileTest, StereoAt8000IsAveragedWithoutResampling) {
  // Left 0.5, right -0.25 of full scale: the mix is 0.125 = 4096.
  std::vector<float> stereo;
  for (int i = 0; i < 1000; ++i) {
    stereo.push_back(0.5f);
    stereo.push_back(-0.25f);
  }
  writeRaw(path("stereo.wav"), stereo, 8000, 2, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  std::vector<std::int16_t> out;
  std::string err;
  ASSERT_TRUE(readWavFile(path("stereo.wav"), out, err)) << err;
  ASSERT_EQ(out.size(), 1000u);
  for (auto v : out) ASSERT_EQ(v, 4096);
}

TEST_F(WavFileTest, OtherRatesAreConvertedToEightThousand) {
  // One second of a 1000 Hz sine at each rate, in float and 24-bit files: one
  // second (8000 samples) of the same tone comes out.
  struct Case {
    int rate;
    int format;
  };
  const Case cases[] = {{48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT},
                        {44100, SF_FORMAT_WAV | SF_FORMAT_PCM_24},
                        {11025, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                        {8000, SF_FORMAT_WAV | SF_FORMAT_PCM_U8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    std::vector<float> tone(c.rate);
    for (int i = 0; i < c.rate; ++i)
      tone[i] = static_cast<float>(0.5 * std::sin(2 * M_PI * 1000.0 * i / c.rate));
    writeRaw(path("rate.wav"), tone, c.rate, 1, c.format);
    std::vector<std::int16_t> out;
    std::string err;
    ASSERT_TRUE(readWavFile(path("rate.wav"), out, err)) << err;
    ASSERT_NEAR(static_cast<double>(out.size()), 8000.0, 2.0);
    // Away from the edges the samples follow the tone at 8000 per second.
    double worst = 0;
    for (int i = 200; i < 7800; ++i)
      worst = std::max(worst, std::abs(out[i] - 16384.0 * std::sin(2 * M_PI * 1000.0 * i / 8000)));
    EXPECT_LT(worst, 300.0);
  }
}

TEST_F(WavFileTest, BadFilesFailWithOneLine) {
  { std::ofstream(path("text.wav")) << "this is not a recording\n"; }
  writeRaw(path("empty.wav"), {}, 8000, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string cases[] = {path("missing.wav"), path("text.wav"), path("empty.wav"),
                               dir_.string()};
  for (const std::string& p : cases) {
    SCOPED_TRACE(p);
    std::vector<std::int16_t> out = {1, 2, 3};
    std::string err;
    EXPECT_FALSE(readWavFile(p, out, err));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(err.empty());
    EXPECT_EQ(err.find('\n'), std::string::npos);
    EXPECT_NE(err.find(p), std::string::npos);
  }
}

TEST_F(WavFileTest, UnwritablePathFailsAndLeavesNothing) {
  const std::int16_t s[4] = {1, 2, 3, 4};
  std::string err;
  EXPECT_FALSE(writeWavFile(path("no/such/dir/out.wav"), s, 4, err));
  EXPECT_NE(err.find("out.wav"), std::string::npos);
  // A file under the name an earlier scheme used for its temporary is someone
  // else's: the write goes on and leaves it as it was.
  std::string ok;
  ASSERT_TRUE(writeWavFile(path("keep.wav"), s, 4, ok)) << ok;
  { std::ofstream(path("keep.wav.part")) << "another run's file"; }
  EXPECT_TRUE(writeWavFile(path("keep.wav"), s, 2, err)) << err;
  std::ifstream part(path("keep.wav.part"));
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(part), {}), "another run's file");
  fs::remove(path("keep.wav.part"));
  std::vector<std::int16_t> back;
  ASSERT_TRUE(readWavFile(path("keep.wav"), back, ok)) << ok;
  EXPECT_EQ(back.size(), 2u);
}

TEST_F(WavFileTest, TheDataIsReadToItsEndWhateverTheHeaderSays) {
  const std::vector<std::int16_t> audio = someAudio();
  const std::string flac = encoded(audio, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  const std::string wav = encoded(audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  const std::string au = encoded(audio, SF_FORMAT_AU | SF_FORMAT_PCM_16);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"unknown.flac", flacClaiming(flac, 0)},
      {"huge.flac", flacClaiming(flac, (std::uint64_t{1} << 36) - 1)},
      {"placeholder.wav", wavOfUnknownLength(wav)},
      {"unknown.au", auOfUnknownLength(au)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    { std::ofstream(path(c.name), std::ios::binary) << c.bytes; }
    std::vector<std::int16_t> out;
    std::string err;
    ASSERT_TRUE(readWavFile(path(c.name), out, err)) << err;
    EXPECT_EQ(out, audio);
  }
}

TEST_F(WavFileTest, RecordingsArriveThroughAPipe) {
  // A writer that cannot seek back leaves the length unknown; the reader cannot
  // ask for the file's size either. Every sample still arrives.
  std::signal(SIGPIPE, SIG_IGN);  // a reader that gives up must not end the test
  const std::vector<std::int16_t> audio = someAudio();
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"pipe.wav", wavOfUnknownLength(encoded(audio, SF_FORMAT_WAV | SF_FORMAT_PCM_16))},
      {"pipe.au", auOfUnknownLength(encoded(audio, SF_FORMAT_AU | SF_FORMAT_PCM_16))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string fifo = path(c.name);
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
      const int fd = ::open(fifo.c_str(), O_WRONLY);
      if (fd < 0) return;
      for (std::size_t at = 0; at < c.bytes.size();) {
        const ssize_t n = ::write(fd, c.bytes.data() + at, c.bytes.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    std::vector<std::int16_t> out;
    std::string err;
    const bool ok = readWavFile(fifo, out, err);
    writer.join();
    fs::remove(fifo);
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(out, audio);
  }
}

TEST_F(WavFileTest, ADamagedOggGivesOneLineNotACrash) {
  // The last page's sample position overwritten: the header's length is nonsense.
  const std::vector<std::int16_t> audio = someAudio();
  std::string ogg = encoded(audio, SF_FORMAT_OGG | SF_FORMAT_VORBIS);
  const std::size_t last = ogg.rfind("OggS");
  ASSERT_NE(last, std::string::npos);
  for (int i = 0; i < 8; ++i) ogg[last + 6 + i] = '\x7f';
  { std::ofstream(path("damaged.ogg"), std::ios::binary) << ogg; }
  std::vector<std::int16_t> out;
  std::string err;
  if (readWavFile(path("damaged.ogg"), out, err)) {
    EXPECT_LE(out.size(), audio.size() + 8192);  // no more than the pages hold
  } else {
    EXPECT_NE(err.find("damaged.ogg"), std::string::npos);
    EXPECT_EQ(err.find('\n'), std::string::npos);
  }
}

}  // namespace
}  // namespace qx
