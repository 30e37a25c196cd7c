// The station with the deep receiver chosen: it feeds what the classic receiver
// feeds (the received text under the same rules, the frequency correction, the
// timing scope's marker and the tone spectrum), its characters come at most two
// symbols after the classic receiver's once it has settled, and its hops allocate
// nothing.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>

#include "core/alphabet.h"
#include "core/transceiver.h"
#include "e2e/decode_support.h"
#include "rx/deep_detection.h"
#include "rx/rx_support.h"
#include "ui/main_form.h"
#include "wav/station_runner.h"

namespace qx {
namespace {

// The hop at which each character of the received text appeared.
struct Copy {
  std::string text;
  std::vector<int> hops;
};

Copy receive(test::RxStation& rx, const std::vector<std::int16_t>& audio) {
  Copy copy;
  const std::uint32_t n = rx.n();
  std::size_t seen = 0;
  int hop = 0;
  for (std::size_t at = 0; at + n <= audio.size(); at += n, ++hop) {
    rx.hopWith(std::vector<std::int16_t>(audio.begin() + at, audio.begin() + at + n));
    const std::string all = rx.ui.Memo1.text();
    for (; seen < all.size(); ++seen) {
      copy.text += all[seen];
      copy.hops.push_back(hop);
    }
  }
  return copy;
}

const std::string kText = "CQ DE Q7KVL Q7KVL PSE K";

TEST(DeepStation, PrintsAndCorrectsTheCentreAsTheOperatorSwitches) {
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    // A call 4 Hz above the receiver.
    const test::Transmission t = test::renderTransmission(speed, 1004, kText, 12, 3, false);
    const auto audio = test::addNoise(t.audio, -8, 1);
    {
      test::RxStation rx(speed);
      chooseReceiver(rx.s(), true);
      const Copy copy = receive(rx, audio);
      EXPECT_NE(copy.text.find(kText), std::string::npos) << "[" << copy.text << "]";
      EXPECT_EQ(rx.m().centreFrequency, 1004u);  // AFC on: the centre follows the call
      // The tone spectrum shows the last symbol's eleven tones (an idle symbol:
      // tones 1 and 6 or 6 and 11), the scope its marker.
      EXPECT_NE(rx.ui.Image3.pixels(), test::RxStation(speed).ui.Image3.pixels());
    }
    {
      test::RxStation rx(speed);
      chooseReceiver(rx.s(), true);
      Button4Click(rx.s());  // AFC Off
      const Copy copy = receive(rx, audio);
      EXPECT_NE(copy.text.find(kText), std::string::npos) << "[" << copy.text << "]";
      EXPECT_EQ(rx.m().centreFrequency, 1000u);  // decoded 4 Hz off, the centre held
    }
    {
      test::RxStation rx(speed);
      chooseReceiver(rx.s(), true);
      Button5Click(rx.s());  // Print Off
      EXPECT_TRUE(receive(rx, audio).text.empty());
    }
  }
}

TEST(DeepStation, ComesAtMostTwoSymbolsAfterTheClassicReceiverOnceSettled) {
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    const std::string text = kText + " " + kText + " " + kText;
    const test::Transmission t = test::renderTransmission(speed, 1000, text, 4, 3, false);
    test::RxStation classicRx(speed), deepRx(speed);
    chooseReceiver(deepRx.s(), true);
    const Copy classic = receive(classicRx, t.audio), deep = receive(deepRx, t.audio);
    // The last copy of the text in each: after the deep receiver has settled.
    const std::size_t c = classic.text.rfind(kText), d = deep.text.rfind(kText);
    ASSERT_NE(c, std::string::npos) << "[" << classic.text << "]";
    ASSERT_NE(d, std::string::npos) << "[" << deep.text << "]";
    for (std::size_t k = 0; k < kText.size(); ++k) {
      EXPECT_LE(deep.hops[d + k], classic.hops[c + k] + 2) << k;
      EXPECT_GE(deep.hops[d + k], classic.hops[c + k] - 2) << k;
    }
  }
}

TEST(DeepStation, TheTestSequenceDecodesAtNineHundredHertz) {
  // Test On in a fresh station, and after a call heard 0.4 of a period later than
  // the test rows' symbols: the sequence is acquired afresh, so the two copy it
  // alike, character for character.
  std::string expected;
  for (int i = 0; i < 115; ++i) expected += kSymbolChars[kTestSequence[i] - 1];
  std::string copies[2];
  for (bool heardCall : {false, true}) {
    SCOPED_TRACE(heardCall);
    test::RxStation rx(2);
    chooseReceiver(rx.s(), true);
    setCentreFrequency(rx.s(), 900);
    if (heardCall) {
      test::Transmission t = test::renderTransmission(2, 900, kText + " " + kText, 4, 0, false);
      t.audio.insert(t.audio.begin(), rx.n() * 2 / 5, std::int16_t{0});
      const Copy call = receive(rx, test::addNoise(t.audio, -5, 4));
      EXPECT_NE(call.text.find(kText), std::string::npos) << "[" << call.text << "]";
      ASSERT_EQ(rx.m().centreFrequency, 900u);
    }
    const std::size_t from = rx.ui.Memo1.text().size();
    Button2Click(rx.s());  // Test On
    for (int hop = 0; hop < 115 + 40; ++hop) rx.hopWithConstant(0);
    copies[heardCall] = rx.ui.Memo1.text().substr(from);
  }
  // The test sequence's own characters, in order, once the receiver has settled.
  EXPECT_NE((copies[0] + copies[0]).find(expected.substr(40, 60)), std::string::npos)
      << "[" << copies[0] << "]";
  EXPECT_EQ(copies[1], copies[0]);
}

TEST(DeepStation, TransmittingEndsOneCallAndTheNextIsCopiedAfresh) {
  // A short call, over before the receiver settles on it, and the operator answers
  // at once: what the receiver holds is printed as the station goes to transmit.
  // The next call comes 5 Hz higher and 0.4 of a period later in the hop; back in
  // receive the deep receiver copies that call whole, and nothing else: neither
  // the symbols it held from before nor any decided through the old lock.
  const std::string first = "TU 73";
  const std::string next = "QRZ? 73 DE 5B4AZ 5B4AZ TNX FER QSO";
  const auto trimmed = [](std::string text) {
    text.erase(0, text.find_first_not_of(' '));
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
  };
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    const test::Transmission a = test::renderTransmission(speed, 1000, first, 4, 1, false);
    test::Transmission b = test::renderTransmission(speed, 1005, next, 4, 4, false);
    const std::uint32_t n = speed == 1 ? 8192 : 4096;
    b.audio.insert(b.audio.begin(), n * 2 / 5, std::int16_t{0});
    const auto callA = test::addNoise(a.audio, -10, 1), callB = test::addNoise(b.audio, -5, 2);

    StationRunner runner;
    runner.ui.RadioGroup3.setItemIndex(speed == 1 ? 0 : 1);
    runner.setCaptureSource(callA.data(), callA.size());
    runner.start();
    Station& s = *runner.station;
    chooseReceiver(s, true);
    while (runner.advanceToNextEvent()) {
    }
    EXPECT_EQ(runner.ui.Memo1.text(), "");  // all of it held

    Button1Click(s);  // Tx ON
    const std::string before = runner.ui.Memo1.text();
    EXPECT_EQ(trimmed(before), first);
    runner.advance(3000);
    Button1Click(s);  // Tx OFF
    ASSERT_FALSE(s.modem.transmitting.load());
    runner.setCaptureSource(callB.data(), callB.size());
    while (runner.advanceToNextEvent()) {
    }
    EXPECT_EQ(trimmed(runner.ui.Memo1.text().substr(before.size())), next);
  }
}

TEST(DeepStation, BandNoiseLeavesTheCentreWhereItWas) {
  // Two minutes of noise with AFC on and the squelch off: it prints (late), but
  // the centre does not follow it.
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    test::RxStation rx(speed);
    chooseReceiver(rx.s(), true);
    std::mt19937 rng(5);
    std::normal_distribution<double> gauss(0, 3000);
    std::vector<std::int16_t> noise(120 * 8000);
    for (std::int16_t& v : noise) v = static_cast<std::int16_t>(std::lround(gauss(rng)));
    receive(rx, noise);
    EXPECT_EQ(rx.m().centreFrequency, 1000u);
    EXPECT_FALSE(rx.ui.Memo1.text().empty());
  }
}

}  // namespace
}  // namespace qx
