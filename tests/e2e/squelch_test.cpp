// The squelch end to end: a call written by `quavel-wav encode`, minutes of seeded
// band noise laid before it and under it, read back by `quavel-wav decode`. With
// the squelch on, the noise prints next to nothing and leaves the centre where it
// was, and the call is decoded; with it off, the output is the receiver's own,
// whatever level is set.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/command_run.h"
#include "wav/wav_decode.h"
#include "wav/wav_file.h"
#include "wav/wav_tool.h"

namespace qx {
namespace {

using test::command;
using test::CommandRun;

std::string path(const std::string& name) {
  return (test::testFolder("squelch_test") / name).string();
}

std::string withoutSpaces(const std::string& s) {
  std::string out;
  for (char c : s)
    if (c != ' ') out += c;
  return out;
}

const std::string kCall = "CQ CQ DE Q7KVL Q7KVL K";

// `noiseSeconds` of white Gaussian noise (seeded), then the call with the noise going
// on under it at `snrDb` in 2500 Hz: the call's mean power over the noise's power in
// 2500 of its 4000 Hz.
std::vector<std::int16_t> callAfterNoise(const std::vector<std::int16_t>& call, double snrDb,
                                         double noiseSeconds, unsigned seed) {
  double power = 0;
  for (std::int16_t v : call) power += static_cast<double>(v) * v;
  power /= static_cast<double>(call.size());
  const double noisePower = power / std::pow(10.0, snrDb / 10.0) * (4000.0 / 2500.0);
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, std::sqrt(noisePower));
  const std::size_t lead = static_cast<std::size_t>(noiseSeconds * kWavSampleRate);
  std::vector<std::int16_t> out(lead + call.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double v = std::nearbyint((i < lead ? 0 : call[i - lead]) + gauss(rng));
    out[i] = static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, v)));
  }
  return out;
}

struct TraceLine {
  std::string printed;
  std::uint32_t centre;
};

std::vector<TraceLine> readTrace(const std::string& file) {
  std::vector<TraceLine> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    for (std::string field; std::getline(ss, field, '\t');) f.push_back(field);
    if (f.size() < 3)
      ADD_FAILURE() << line;
    else
      lines.push_back({f[1], static_cast<std::uint32_t>(std::stoul(f[2]))});
  }
  return lines;
}

class SquelchAtSpeed : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(BothSpeeds, SquelchAtSpeed, ::testing::Values(1, 2),
                         [](const auto& info) { return "speed" + std::to_string(info.param); });

TEST_P(SquelchAtSpeed, MinutesOfNoiseStayQuietAndTheCallThenDecodes) {
  const int speed = GetParam();
  const std::string sp = std::to_string(speed);
  const std::string clean = path("call" + sp + ".wav");
  CommandRun r = command(runEncode, {"--speed", sp, kCall, clean});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::int16_t> call;
  std::string error;
  ASSERT_TRUE(readWavFile(clean, call, error)) << error;

  const double noiseSeconds = 240;  // four minutes of band noise before the call
  // The hops that hear nothing but noise: each takes one symbol period of audio.
  const std::size_t noiseHops =
      static_cast<std::size_t>(noiseSeconds * kWavSampleRate) / (speed == 1 ? 8192 : 4096);
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const std::vector<std::int16_t> noisy = callAfterNoise(call, -4.0, noiseSeconds, seed);
    const std::string recording = path("noisy" + sp + ".wav");
    ASSERT_TRUE(writeWavFile(recording, noisy.data(), noisy.size(), error)) << error;

    const std::string trace = path("trace" + sp + ".txt");
    r = command(runDecode, {"--speed", sp, "--squelch", "--trace", trace, recording});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<TraceLine> hops = readTrace(trace);
    ASSERT_GT(hops.size(), noiseHops);
    std::string duringNoise;
    for (std::size_t h = 0; h < noiseHops; ++h) {
      duringNoise += hops[h].printed;
      ASSERT_EQ(hops[h].centre, 1000u) << "hop " << h + 1;
    }
    EXPECT_LE(duringNoise.size(), 2u) << duringNoise;
    std::string duringCall;
    for (std::size_t h = noiseHops; h < hops.size(); ++h) duringCall += hops[h].printed;
    EXPECT_EQ(withoutSpaces(duringCall), withoutSpaces(kCall)) << duringCall;

    // Off: a character every hop, and the frequency correction walks away.
    r = command(runDecode, {"--speed", sp, "--trace", trace, recording});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<TraceLine> open = readTrace(trace);
    ASSERT_EQ(open.size(), hops.size());
    std::size_t printedInNoise = 0;
    for (std::size_t h = 0; h < noiseHops; ++h) printedInNoise += open[h].printed.size();
    EXPECT_GE(printedInNoise, noiseHops - 1);
    EXPECT_LE(open[noiseHops - 1].centre, 995u);
  }
}

TEST(SquelchOff, TheLevelChangesNothing) {
  // A weak call in noise, where the squelch on at 60 dB would print nothing.
  CommandRun r = command(runEncode, {kCall, path("off.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::int16_t> call;
  std::string error;
  ASSERT_TRUE(readWavFile(path("off.wav"), call, error)) << error;
  const std::vector<std::int16_t> noisy = callAfterNoise(call, -12.0, 20, 3);
  DecodeOptions plain;
  plain.keepHops = true;
  const DecodeResult expected = decodeRecording(noisy, plain);
  ASSERT_FALSE(expected.text.empty());
  for (float level : {0.0f, 12.0f, 60.0f}) {
    SCOPED_TRACE(level);
    DecodeOptions o = plain;
    o.squelchLevel = level;
    const DecodeResult got = decodeRecording(noisy, o);
    EXPECT_EQ(got.text, expected.text);
    ASSERT_EQ(got.hops.size(), expected.hops.size());
    for (std::size_t h = 0; h < got.hops.size(); ++h) {
      ASSERT_EQ(got.hops[h].centre, expected.hops[h].centre) << h;
      ASSERT_EQ(got.hops[h].syncPosition, expected.hops[h].syncPosition) << h;
      ASSERT_EQ(got.hops[h].afcVotes, expected.hops[h].afcVotes) << h;
    }
  }
  // On at 0 dB nothing is held back; at 60 everything is.
  DecodeOptions o = plain;
  o.squelch = true;
  o.squelchLevel = 0;
  EXPECT_EQ(decodeRecording(noisy, o).text, expected.text);
  o.squelchLevel = 60;
  EXPECT_EQ(decodeRecording(noisy, o).text, "");
}

TEST(SquelchOption, TakesAnOptionalLevelInDecibels) {
  CommandRun r = command(runEncode, {kCall, path("cli.wav")});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::int16_t> call;
  std::string error;
  ASSERT_TRUE(readWavFile(path("cli.wav"), call, error)) << error;
  const std::vector<std::int16_t> noisy = callAfterNoise(call, -4.0, 20, 4);
  const std::string file = path("cli_noisy.wav");
  ASSERT_TRUE(writeWavFile(file, noisy.data(), noisy.size(), error)) << error;

  const std::string plain = command(runDecode, {file}).out;
  struct Case {
    std::vector<std::string> args;
    float level;  // the level the command runs at, or < 0 for a refusal
  };
  const Case cases[] = {
      {{"--squelch", file}, kDefaultSquelchLevel}, {{"--squelch", "0", file}, 0},
      {{"--squelch", "7.5", file}, 7.5f},          {{file, "--squelch", "60"}, 60},
      {{"--squelch", ".5", file}, 0.5f},           {{"--squelch", "60.5", file}, -1},
  };
  for (const Case& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    r = command(runDecode, c.args);
    if (c.level < 0) {
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find("--squelch takes"), std::string::npos) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    DecodeOptions o;
    o.squelch = true;
    o.squelchLevel = c.level;
    EXPECT_EQ(r.out, decodeRecording(noisy, o).text);
  }
  // A word that is not a number is not the level: the squelch runs at its default
  // and the word is read as what it is, here a recording, or a second one.
  r = command(runDecode, {"--squelch", "5.wav"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot read '5.wav'"), std::string::npos) << r.err;
  for (const char* word : {"12dB", "1e1"}) {
    r = command(runDecode, {"--squelch", word, file});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("more than one recording"), std::string::npos) << r.err;
  }
  // The default level lets the call through and holds back the noise before it;
  // level 0 holds back nothing.
  EXPECT_EQ(command(runDecode, {"--squelch", "0", file}).out, plain);
  const std::string squelched = command(runDecode, {"--squelch", file}).out;
  EXPECT_LT(squelched.size(), plain.size());
  EXPECT_EQ(withoutSpaces(squelched), withoutSpaces(kCall));
}

}  // namespace
}  // namespace qx
