// End to end through the capture path: transmissions rendered by the symbol bank
// (every character of the alphabet, idle symbols between them) are captured by the
// virtual sound card and decoded by the station's receiver at both speeds, on
// frequency, a few hertz off with AFC pulling in, after a retune, and with the AFC
// and AutoSync switches off. Decoding is one hop late: the last symbol is never
// printed, and every hop after the first match prints exactly one character.
#include <gtest/gtest.h>

#include "e2e/decode_support.h"
#include "wav/wav_decode.h"

namespace qx {
namespace {

// The received text ends with every symbol but the last, in order; before that at
// most the first hop's character.
void expectDecoded(const test::Transmission& t, const DecodeResult& r) {
  const std::string sent = t.symbols.substr(0, t.symbols.size() - 1);
  EXPECT_EQ(r.hopCount, t.symbols.size());
  ASSERT_GE(r.text.size(), sent.size());
  EXPECT_LE(r.text.size(), sent.size() + 1);
  EXPECT_EQ(r.text.substr(r.text.size() - sent.size()), sent) << "received [" << r.text << "]";
}

struct Offset {
  int speed;
  int hz;  // transmitter's centre relative to the receiver's 1000 Hz
};

class DecodeOffset : public ::testing::TestWithParam<Offset> {};

INSTANTIATE_TEST_SUITE_P(SpeedsAndOffsets, DecodeOffset,
                         ::testing::Values(Offset{1, 0}, Offset{1, -6}, Offset{1, -3}, Offset{1, 1},
                                           Offset{2, 0}, Offset{2, -6}, Offset{2, -3},
                                           Offset{2, 1}),
                         [](const auto& info) {
                           const int hz = info.param.hz;
                           return "speed" + std::to_string(info.param.speed) +
                                  (hz < 0 ? "_minus" : "_plus") +
                                  std::to_string(hz < 0 ? -hz : hz) + "Hz";
                         });

TEST_P(DecodeOffset, AlphabetDecodesAndAfcSettlesJustAboveTheTransmitter) {
  const auto [speed, hz] = GetParam();
  const std::uint32_t tx = static_cast<std::uint32_t>(1000 + hz);
  const test::Transmission t = test::renderTransmission(speed, tx, test::kAlphabet, 8, 2);
  DecodeOptions o;
  o.speed = speed;
  o.keepHops = true;
  const DecodeResult r = decodeRecording(t.audio, o);
  expectDecoded(t, r);
  // AFC has pulled the receiver onto the transmitter: the tones sit nearer the entry
  // above the expected one, so it comes to rest about 1 Hz above the transmitter's
  // centre (from 1000 Hz that is a pull of up to 7 Hz).
  const std::uint32_t settled = r.hops.back().centre;
  EXPECT_GE(settled, tx - 1);
  EXPECT_LE(settled, tx + 2);
}

TEST(Decode, RetunedReceiverFollowsAnotherCentre) {
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    const test::Transmission t = test::renderTransmission(speed, 1200, test::kAlphabet, 8, 2);
    DecodeOptions o;
    o.speed = speed;
    o.centre = 1200;
    expectDecoded(t, decodeRecording(t.audio, o));
    // Left at 1000 Hz, the receiver's band (956..1044 Hz) never hears it.
    o.centre = 1000;
    o.afc = false;
    const DecodeResult deaf = decodeRecording(t.audio, o);
    EXPECT_EQ(deaf.text.find("ABC"), std::string::npos);
  }
}

TEST(Decode, AfcAndAutoSyncSwitchedOffHoldCentreAndWindow) {
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    const test::Transmission t = test::renderTransmission(speed, 997, test::kAlphabet, 8, 2);
    DecodeOptions o;
    o.speed = speed;
    o.afc = false;
    o.autoSync = false;
    o.keepHops = true;
    const DecodeResult r = decodeRecording(t.audio, o);
    expectDecoded(t, r);
    const std::uint32_t start = speed == 1 ? 2048 : 1024;  // N/4, as reset leaves it
    for (const HopRecord& h : r.hops) {
      ASSERT_EQ(h.centre, 1000u) << h.hop;
      ASSERT_EQ(h.syncPosition, start) << h.hop;
    }
    // The votes keep counting with AFC off: the tones lie low on every hop.
    EXPECT_GT(r.hops.back().afcVotes, 100);
  }
}

TEST(Decode, TestModeAt900PrintsTheTestSequenceOneHopLate) {
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    // The recording only paces the hops; its audio (noise here) is not used.
    const std::vector<std::int16_t> paced =
        test::addNoise(std::vector<std::int16_t>(130 * (speed == 1 ? 8192 : 4096), 1000), 0, 5);
    DecodeOptions o;
    o.speed = speed;
    o.test = true;
    o.centre = 900;
    o.keepHops = true;
    const DecodeResult r = decodeRecording(paced, o);
    ASSERT_EQ(r.hopCount, 130u);  // past the wrap after position 114
    // Once timing has settled (a few hops), hop h prints the symbol of hop h - 1,
    // which used position (h - 2) mod 115.
    for (const HopRecord& h : r.hops) {
      if (h.hop < 5) continue;
      const char want = kSymbolChars[kTestSequence[(h.hop - 2) % 115] - 1];
      ASSERT_EQ(h.printed, std::string(1, want)) << "hop " << h.hop;
    }
  }
}

}  // namespace
}  // namespace qx
