// The deep receiver end to end: a transmission made by the station's own
// transmitter (quavel-wav encode), through the radio path of quavel-wav channel
// with seeded noise, decoded by the station with the deep receiver chosen, at both
// speeds. Lower bounds on what must decode where the classic receiver loses most
// of the text (weaker, at 1600 Hz, tuned off), upper bounds on what noise prints.
#include <gtest/gtest.h>

#include <string>

#include "../bench/cer_support.h"
#include "rx/deep/deep_receiver.h"
#include "wav/channel.h"
#include "wav/wav_decode.h"
#include "wav/wav_encode.h"

namespace qx {
namespace {

const std::string kText =
    "CQ CQ DE Q7KVL Q7KVL PSE K. GM OM, TNX FER CALL. UR RST 559 559 IN JO62QM. "
    "NAME IS ARNE (QTH BERLIN). HW? 73 = K";

struct DeepCase {
  const char* name;
  int speed;
  std::uint32_t centre;  // the call's and the receiver's
  double offsetHz;       // the call above where the receiver is tuned
  double snrDb;
  double atMost;          // character error rate, deep receiver
  double classicAtLeast;  // the classic receiver on the same recordings
};

class DeepDecode : public ::testing::TestWithParam<DeepCase> {};

// Measured (quavel_cer, 4000 characters a point): the deep receiver reaches 10 %
// errors at -19.5 dB (two symbols per second) and -22 dB (one), the classic one at
// -16.4 and -19.2 dB; at 1600 Hz and tuned 7 Hz high the classic receiver copies
// nothing. The bounds leave room for two seeds of a 110-character text.
INSTANTIATE_TEST_SUITE_P(
    Calls, DeepDecode,
    ::testing::Values(DeepCase{"TwoPerSecondWeak", 2, 1000, 0, -18, 0.10, 0.15},
                      DeepCase{"OnePerSecondWeak", 1, 1000, 0, -21, 0.10, 0.15},
                      DeepCase{"At1600Hz", 2, 1600, 0, -12, 0.03, 0.60},
                      DeepCase{"Tuned7HzLow", 2, 1000, 7, -12, 0.03, 0.60},
                      DeepCase{"Tuned9HzHigh", 1, 1000, -9, -12, 0.03, 0.60}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_P(DeepDecode, CopiesWhatTheClassicReceiverLoses) {
  const DeepCase c = GetParam();
  EncodeOptions encode;
  encode.speed = c.speed;
  encode.centre = c.centre;
  const EncodeResult sent = encodeText(kText, encode);
  ASSERT_TRUE(sent.ok) << sent.error;
  for (unsigned seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    ChannelOptions path;
    path.snrDb = c.snrDb;
    path.offsetHz = c.offsetHz;
    path.seed = seed;
    const ChannelResult received = applyChannel(sent.samples, path);
    ASSERT_TRUE(received.ok) << received.error;
    DecodeOptions decode;
    decode.speed = c.speed;
    decode.centre = c.centre;
    decode.deep = true;
    const DecodeResult deep = decodeRecording(received.samples, decode);
    const double deepRate = static_cast<double>(bench::alignedErrors(kText, deep.text)) /
                            static_cast<double>(kText.size());
    EXPECT_LE(deepRate, c.atMost) << "[" << deep.text << "]";
    decode.deep = false;
    const DecodeResult classic = decodeRecording(received.samples, decode);
    const double classicRate = static_cast<double>(bench::alignedErrors(kText, classic.text)) /
                               static_cast<double>(kText.size());
    EXPECT_GE(classicRate, c.classicAtLeast) << "[" << classic.text << "]";
  }
}

TEST(DeepDecodeShortCall, PrintsWhatItHeldWhenTheRecordingEnds) {
  // A call shorter than the receiver's hold (ten symbols with the idle ones around
  // it): the recording ends before the lock settles, and what is held is decided
  // then, on the map's best place (the lock held may still be one taken before the
  // call stood out: deciding with it garbled 5 of these 24 recordings). The whole
  // call comes out, and nothing but the idle symbols' spaces around it.
  const std::string text = "TU 73";
  for (int speed : {1, 2}) {
    EncodeOptions encode;
    encode.speed = speed;
    const EncodeResult sent = encodeText(text, encode);
    ASSERT_TRUE(sent.ok) << sent.error;
    ASSERT_LT(sent.samples.size(), deep::kHoldSymbols * (speed == 1 ? 8192u : 4096u));
    for (double snr : {0.0, -14.0}) {
      for (unsigned seed = 1; seed <= 6; ++seed) {
        SCOPED_TRACE(::testing::Message() << speed << "/s, " << snr << " dB, seed " << seed);
        ChannelOptions path;
        path.snrDb = snr;
        path.seed = seed;
        const ChannelResult received = applyChannel(sent.samples, path);
        ASSERT_TRUE(received.ok) << received.error;
        DecodeOptions decode;
        decode.speed = speed;
        decode.deep = true;
        std::string got = decodeRecording(received.samples, decode).text;
        got.erase(0, got.find_first_not_of(' '));
        got.erase(got.find_last_not_of(' ') + 1);
        EXPECT_EQ(got, text);
      }
    }
  }
}

TEST(DeepDecodeNoise, NoiseDecodesToNothingAndTheSquelchKeepsItQuiet) {
  // A call buried 30 dB below the noise: what the receiver prints has nothing of
  // the text beyond chance; with the squelch on at its default level it prints
  // nothing at all, and at -14 dB it prints the call.
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    EncodeOptions encode;
    encode.speed = speed;
    const EncodeResult sent = encodeText(kText, encode);
    ASSERT_TRUE(sent.ok) << sent.error;
    for (double snr : {-30.0, -14.0}) {
      ChannelOptions path;
      path.snrDb = snr;
      path.seed = 3;
      const ChannelResult received = applyChannel(sent.samples, path);
      ASSERT_TRUE(received.ok);
      DecodeOptions decode;
      decode.speed = speed;
      decode.deep = true;
      const DecodeResult open = decodeRecording(received.samples, decode);
      decode.squelch = true;
      const DecodeResult squelched = decodeRecording(received.samples, decode);
      const auto rate = [](const std::string& text) {
        return static_cast<double>(bench::alignedErrors(kText, text)) /
               static_cast<double>(kText.size());
      };
      if (snr < -20) {
        EXPECT_GE(rate(open.text), 0.8) << "[" << open.text << "]";
        EXPECT_LE(squelched.text.size(), 3u) << "[" << squelched.text << "]";
      } else {
        EXPECT_LE(rate(squelched.text), 0.06) << "[" << squelched.text << "]";
      }
    }
  }
}

}  // namespace
}  // namespace qx
