// The receiver bank: a receiver of the bank prints, hop for hop, what the station
// prints tuned to the same centre, and the bank's squelch passes it on whole; the
// bank finds every signal of the mode across the band once, at its centre, with the
// station's text; it reports nothing in band noise; and the band scanned at both
// speeds reports a call at each speed once, at its own. Bands of calls at unequal
// levels (pairs 80 Hz apart, both speeds mixed, fading, no noise at all, a long
// recording): every call listed once at its speed and centre with the text of the
// station tuned to it, and nothing else.
#include "rx/bank.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "../../bench/band_support.h"
#include "../../bench/cer_support.h"
#include "e2e/decode_support.h"
#include "rx/band_scan.h"
#include "wav/channel.h"
#include "wav/sample_source.h"
#include "wav/wav_decode.h"
#include "wav/wav_encode.h"
#include "wav/wav_scan.h"

namespace qx {
namespace {

using test::addNoise;
using test::renderTransmission;

constexpr float kLevel = kBankSquelchLevel;

// Feeds the samples block by block, a partial last block padded with silence as
// the capture device pads it; after each hop `onHop` sees the bank.
template <class OnHop>
void feed(ReceiverBank& bank, const std::vector<std::int16_t>& samples, OnHop onHop) {
  std::int16_t block[kCaptureBlock];
  for (std::size_t at = 0; at < samples.size(); at += kCaptureBlock) {
    const std::size_t count = std::min<std::size_t>(kCaptureBlock, samples.size() - at);
    std::fill(std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), count, block),
              block + kCaptureBlock, std::int16_t{0});
    if (bank.addBlock(block)) onHop();
  }
}

// What a bank made of a recording, its finish included: the text of each signal (by
// id - 1) and the signals it still reports at the end.
struct Heard {
  std::vector<std::string> texts;
  std::vector<const BankSignal*> signals;
};
Heard hear(ReceiverBank& bank, const std::vector<std::int16_t>& samples) {
  Heard h;
  const auto take = [&] {
    for (const BankEvent& e : bank.events()) {
      if (h.texts.size() < e.id) h.texts.resize(e.id);
      h.texts[e.id - 1] += e.character;
    }
  };
  feed(bank, samples, take);
  bank.finish();
  take();
  for (const BankSignal& s : bank.signals())
    if (s.id != 0 && s.confirmed()) h.signals.push_back(&s);
  return h;
}

// Samples of several transmissions added together; each starts `stagger` samples
// after the one before, so that their symbols do not line up.
std::vector<std::int16_t> mix(const std::vector<std::vector<std::int16_t>>& parts,
                              std::size_t stagger, double gain) {
  std::size_t length = 0;
  for (std::size_t i = 0; i < parts.size(); ++i)
    length = std::max(length, parts[i].size() + i * stagger);
  std::vector<double> sum(length, 0.0);
  for (std::size_t i = 0; i < parts.size(); ++i)
    for (std::size_t j = 0; j < parts[i].size(); ++j) sum[j + i * stagger] += parts[i][j];
  std::vector<std::int16_t> out(length);
  for (std::size_t j = 0; j < length; ++j)
    out[j] = static_cast<std::int16_t>(std::clamp(std::lround(sum[j] * gain), -32768L, 32767L));
  return out;
}

// Characters to change to turn the best-matching stretch of `decoded` into `sent`,
// over the length of `sent`: what a receiver prints before and after the call (the
// idle symbols, the noise around it) is free.
double errorRate(const std::string& decoded, const std::string& sent) {
  return static_cast<double>(bench::alignedErrors(sent, decoded)) /
         static_cast<double>(std::max<std::size_t>(1, sent.size()));
}

std::string trimmed(const std::string& s) {
  const auto from = s.find_first_not_of(' ');
  if (from == std::string::npos) return {};
  return s.substr(from, s.find_last_not_of(' ') - from + 1);
}

struct StartedCase {
  int speed;
  std::uint32_t centre;
  double snr;
};

class BankReceiverAsStation : public ::testing::TestWithParam<StartedCase> {};

// A receiver the bank starts at F before the first hop and the station tuned to F
// at start-up: the same centre after every hop, frequency correction included (the
// signal lies 3 Hz below F, so the centre moves), and the bank's squelch passes on
// one unbroken stretch of what the station printed, the whole call in it.
TEST_P(BankReceiverAsStation, PrintsAndTunesHopForHop) {
  const StartedCase c = GetParam();
  const std::string sent = "CQ DE Q7KVL " + test::kAlphabet;
  const auto t = renderTransmission(c.speed, c.centre - 3, sent, 4, 2, false);
  const std::vector<std::int16_t> audio = addNoise(t.audio, c.snr, 11);

  DecodeOptions options;
  options.speed = c.speed;
  options.centre = c.centre;
  options.keepHops = true;
  const DecodeResult station = decodeRecording(audio, options);
  ASSERT_LT(errorRate(station.text, sent), 0.05) << "the station itself must hear the call";

  ReceiverBank bank(c.speed, kLevel);
  ASSERT_TRUE(bank.startReceiverAt(c.centre));
  std::string printed;
  std::vector<std::uint32_t> centres;
  feed(bank, audio, [&] {
    for (const BankEvent& e : bank.events())
      if (e.id == 1) printed += e.character;
    const auto running = bank.receiverCentres();
    centres.push_back(running.empty() ? 0 : running.front());
  });
  bank.finish();
  for (const BankEvent& e : bank.events())
    if (e.id == 1) printed += e.character;

  ASSERT_EQ(centres.size(), station.hops.size());
  bool moved = false;
  for (std::size_t h = 0; h < station.hops.size(); ++h) {
    ASSERT_EQ(centres[h], station.hops[h].centre) << "hop " << h + 1;
    moved |= station.hops[h].centre != c.centre;
  }
  EXPECT_TRUE(moved) << "frequency correction never acted: the case tests less than it says";
  EXPECT_NE(station.text.find(printed), std::string::npos)
      << "bank '" << printed << "', station '" << station.text << "'";
  EXPECT_EQ(bench::alignedErrors(sent, printed), bench::alignedErrors(sent, station.text))
      << "bank '" << printed << "', station '" << station.text << "'";
}

INSTANTIATE_TEST_SUITE_P(Cases, BankReceiverAsStation,
                         ::testing::Values(StartedCase{2, 1000, 0.0}, StartedCase{2, 437, -6.0},
                                           StartedCase{1, 1500, -3.0}));

// Calls at centres across the whole band (near both ends, close neighbours 80 Hz
// apart, centres falling anywhere between the spectrum's bins), mixed and noisy:
// each found exactly once within 1 Hz of its centre, with text as good as the
// station's tuned to it, and nothing else reported.
TEST(ReceiverBank, FindsEveryCallOnceAcrossTheBand) {
  for (int speed : {2, 1}) {
    SCOPED_TRACE(speed);
    const std::vector<std::uint32_t> centres = {93, 517, 597, 1001, 1250, 1333, 1888};
    std::vector<std::vector<std::int16_t>> parts;
    std::vector<std::string> sent;
    for (std::uint32_t f : centres) {
      const std::string text = "CQ CQ DE Q7K" + std::to_string(f) + " K";
      parts.push_back(renderTransmission(speed, f, text, 2, 2, false).audio);
      sent.push_back(text);
    }
    // Well above the noise: the test is of finding and separating, not sensitivity.
    const auto audio = addNoise(mix(parts, 1500, 1.0 / centres.size()), 10.0, 5);

    ReceiverBank bank(speed, kLevel);
    const Heard run = hear(bank, audio);
    const std::vector<std::string>& texts = run.texts;
    const std::vector<const BankSignal*>& heard = run.signals;
    EXPECT_EQ(heard.size(), centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i) {
      SCOPED_TRACE(centres[i]);
      int found = 0;
      for (const BankSignal* s : heard) {
        if (std::fabs(s->centreHz - centres[i]) > 1.0) continue;
        ++found;
        EXPECT_EQ(s->speed, speed);
        EXPECT_GE(s->qualityDb, kLevel);
        EXPECT_LT(s->firstSeconds, s->lastSeconds);
        DecodeOptions options;
        options.speed = speed;
        options.centre = centres[i];
        const std::string station = decodeRecording(audio, options).text;
        const std::string scanned = texts.size() >= s->id ? texts[s->id - 1] : "";
        EXPECT_LE(errorRate(scanned, sent[i]), errorRate(station, sent[i]) + 0.1)
            << "scanned '" << scanned << "', station '" << station << "'";
      }
      EXPECT_EQ(found, 1) << [&] {
        std::string all;
        for (const BankSignal* s : heard) all += std::to_string(s->centreHz) + " ";
        return "heard at " + all;
      }();
    }
  }
}

// Calls that begin while the bank runs (after 24 hops of noise), each with a long
// run of spaces (the same two tones over and over, which fill the combs of several
// centres a tone spacing apart alike): each found once, at its own centre, with text
// as good as the station's tuned to it from the start, its first words included.
TEST(ReceiverBank, FindsCallsBegunPartWayAtTheirCentres) {
  for (int speed : {2, 1}) {
    SCOPED_TRACE(speed);
    const std::vector<std::uint32_t> centres = {413, 800, 1187};
    const std::size_t silence = 8000 * 12 * static_cast<std::size_t>(3 - speed);
    std::vector<std::vector<std::int16_t>> parts;
    std::vector<std::string> sent;
    for (std::size_t i = 0; i < centres.size(); ++i) {
      const std::string text =
          std::string(24, ' ') + "CQ CQ DE Q7K" + std::to_string(centres[i]) + " PSE K";
      std::vector<std::int16_t> part(silence + i * 8000 * 3, 0);
      const auto call = renderTransmission(speed, centres[i], text, 2, 2, false).audio;
      part.insert(part.end(), call.begin(), call.end());
      parts.push_back(std::move(part));
      sent.push_back(trimmed(text));
    }
    const auto audio = addNoise(mix(parts, 0, 1.0 / centres.size()), 10.0, 9);

    ReceiverBank bank(speed, kLevel);
    const Heard run = hear(bank, audio);
    const std::vector<std::string>& texts = run.texts;
    const std::vector<const BankSignal*>& heard = run.signals;
    EXPECT_EQ(heard.size(), centres.size());
    for (std::size_t i = 0; i < centres.size(); ++i) {
      SCOPED_TRACE(centres[i]);
      const auto at = std::find_if(heard.begin(), heard.end(), [&](const BankSignal* s) {
        return std::fabs(s->centreHz - centres[i]) <= 1.0;
      });
      ASSERT_NE(at, heard.end());
      DecodeOptions options;
      options.speed = speed;
      options.centre = centres[i];
      const std::string station = decodeRecording(audio, options).text;
      const std::string scanned = texts.size() >= (*at)->id ? texts[(*at)->id - 1] : "";
      EXPECT_LE(errorRate(scanned, sent[i]), errorRate(station, sent[i]) + 0.05)
          << "scanned '" << scanned << "', station '" << station << "'";
    }
  }
}

// Two calls 80 Hz apart whose symbols line up (both began at once): a receiver
// midway catches the upper tones of one and the lower of the other and measures
// nearly as high as either; it must not be reported, nor take either call's place.
// Four recordings, each with noise of its own.
TEST(ReceiverBank, TwoCallsEightyHertzApartAreTwoSignalsNotThree) {
  const std::vector<std::uint32_t> centres = {960, 1040};
  const std::vector<std::string> sent = {"CQ CQ DE Q7AAK Q7AAK PSE K",
                                         "CQ CQ DE Q7BAL Q7BAL PSE K"};
  std::vector<std::vector<std::int16_t>> parts;
  for (std::size_t i = 0; i < centres.size(); ++i) {
    EncodeOptions options;
    options.centre = centres[i];
    const EncodeResult call = encodeText(sent[i], options);
    ASSERT_TRUE(call.ok) << call.error;
    parts.push_back(call.samples);
  }
  for (const std::uint64_t seed : {11, 111, 211, 311}) {
    SCOPED_TRACE(seed);
    ChannelOptions path;
    path.snrDb = 9.0;  // 6 dB each
    path.seed = seed;
    const ChannelResult band = applyChannel(mix(parts, 0, 0.5), path);
    ASSERT_TRUE(band.ok) << band.error;
    ReceiverBank bank(2, kLevel);
    const Heard run = hear(bank, band.samples);
    ASSERT_EQ(run.signals.size(), centres.size()) << [&] {
      std::string all;
      for (const BankSignal* s : run.signals) all += std::to_string(s->centreHz) + " ";
      return "heard at " + all;
    }();
    for (std::size_t i = 0; i < centres.size(); ++i) {
      const BankSignal* s =
          run.signals[0]->centreHz < run.signals[1]->centreHz ? run.signals[i] : run.signals[1 - i];
      EXPECT_NEAR(s->centreHz, centres[i], 1.0);
      EXPECT_LE(errorRate(run.texts[s->id - 1], sent[i]), 0.05) << run.texts[s->id - 1];
    }
  }
}

// Three minutes of band noise, and one call near overload (the symbols peak at
// 30000), report nothing that is not there.
TEST(ReceiverBank, ReportsNoGhosts) {
  std::mt19937 rng(21);
  std::normal_distribution<double> gauss(0.0, 3000.0);
  std::vector<std::int16_t> hiss(8000 * 180);
  for (std::int16_t& v : hiss) v = static_cast<std::int16_t>(std::lround(gauss(rng)));
  ReceiverBank noise(2, kLevel);
  feed(noise, hiss, [] {});
  for (const BankSignal& s : noise.signals()) EXPECT_EQ(s.id, 0u) << s.centreHz;

  const auto t = renderTransmission(2, 1200, "CQ CQ DE Q7KVL " + test::kAlphabet, 2, 2);
  const auto loud = addNoise(t.audio, 20.0, 3);
  ReceiverBank strong(2, kLevel);
  feed(strong, loud, [] {});
  int heard = 0;
  for (const BankSignal& s : strong.signals()) {
    if (s.id == 0) continue;
    ++heard;
    EXPECT_NEAR(s.centreHz, 1200.0, 1.0);
  }
  EXPECT_EQ(heard, 1);
}

// A call at one symbol per second and one at two, each made as `quavel-wav encode`
// makes it, mixed and passed through `quavel-wav channel`, scanned at both speeds:
// each bank hears the other speed's call too (its characters doubled or merged),
// and the scan reports exactly the two calls, each once, at its own speed and with
// its text.
TEST(BandScan, BothSpeedsReportEachCallOnceAtItsOwnSpeed) {
  struct Call {
    int speed;
    std::uint32_t centre;
    std::string text;
  };
  const std::vector<Call> calls = {{1, 640, "CQ CQ DE Q7ONE Q7ONE K"},
                                   {2, 1230, "QRZ QRZ DE Q7TWO Q7TWO PSE K"}};
  std::vector<std::vector<std::int16_t>> parts;
  for (const Call& c : calls) {
    EncodeOptions options;
    options.speed = c.speed;
    options.centre = c.centre;
    const EncodeResult sent = encodeText(c.text, options);
    ASSERT_TRUE(sent.ok) << sent.error;
    parts.push_back(sent.samples);
  }
  ChannelOptions path;
  path.snrDb = 6.0;
  path.seed = 4;
  const ChannelResult band = applyChannel(mix(parts, 12000, 0.5), path);
  ASSERT_TRUE(band.ok) << band.error;

  BandScan scan(true, true, kLevel);
  std::map<std::pair<int, std::uint32_t>, std::string> texts;  // by speed and id
  const auto take = [&](const ReceiverBank& bank) {
    for (const BankEvent& e : bank.events()) texts[{bank.speed(), e.id}] += e.character;
  };
  std::int16_t block[kCaptureBlock];
  for (std::size_t at = 0; at < band.samples.size(); at += kCaptureBlock) {
    const std::size_t count = std::min<std::size_t>(kCaptureBlock, band.samples.size() - at);
    std::fill(std::copy_n(band.samples.begin() + static_cast<std::ptrdiff_t>(at), count, block),
              block + kCaptureBlock, std::int16_t{0});
    scan.addBlock(block, take);
  }
  scan.finish(take);
  std::size_t heard = 0;
  std::vector<const BankSignal*> reported;
  for (std::uint32_t k = 0; k < scan.banks(); ++k) {
    for (const BankSignal& s : scan.bank(k).signals()) {
      if (s.id == 0 || s.withdrawn) continue;
      ++heard;
      if (s.confirmed() && !scan.shadowed(s, true)) reported.push_back(&s);
    }
  }
  EXPECT_GT(heard, calls.size()) << "neither bank heard the other speed's call";
  EXPECT_EQ(reported.size(), calls.size());
  for (const Call& c : calls) {
    SCOPED_TRACE(c.centre);
    int found = 0;
    for (const BankSignal* s : reported) {
      if (std::fabs(s->centreHz - c.centre) > 1.0) continue;
      ++found;
      EXPECT_EQ(s->speed, c.speed);
      const std::string& text = texts[{s->speed, s->id}];
      EXPECT_LE(errorRate(text, c.text), 0.1) << "scanned '" << text << "'";
    }
    EXPECT_EQ(found, 1);
  }
}

// A call at one symbol per second through a fading path, the band's other calls at
// two: at two symbols per second it comes out doubled ("CCQQ  DDEE") and can
// measure as high as at its own speed or higher; it is listed once, at one.
TEST(BandScan, ACallHeardDoubledAtTwoIsListedAtOne) {
  const std::vector<std::pair<int, std::uint32_t>> calls = {{2, 450},  {2, 530},  {1, 800},
                                                            {2, 1000}, {2, 1250}, {1, 1450}};
  const std::vector<std::string> texts = {
      "CQ CQ DE Q7AAA Q7AAA PSE K", "QRZ DE Q7BBB Q7BBB K",   "CQ DE Q7CCC K",
      "Q7KVL DE Q7DDD UR 599 K",    "CQ CQ DE Q7EEE Q7EEE K", "TEST DE Q7FFF K"};
  std::vector<std::vector<std::int16_t>> parts;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EncodeOptions options;
    options.speed = calls[i].first;
    options.centre = calls[i].second;
    const EncodeResult sent = encodeText(texts[i], options);
    ASSERT_TRUE(sent.ok) << sent.error;
    // After 4 s of silence; the call at 1250 Hz a third as loud as the others.
    std::vector<std::int16_t> part(8000 * 4, 0);
    for (const std::int16_t v : sent.samples)
      part.push_back(static_cast<std::int16_t>(calls[i].second == 1250 ? v / 3 : v));
    part.resize(part.size() + 8000 * 12, 0);
    parts.push_back(std::move(part));
  }
  ChannelOptions path;
  path.snrDb = 8.0;
  path.fading = Fading::kModerate;
  path.seed = 3;
  const ChannelResult band = applyChannel(mix(parts, 0, 0.15), path);
  ASSERT_TRUE(band.ok) << band.error;
  MemorySource source(band.samples.data(), band.samples.size());
  ScanOptions options;
  options.speed1 = true;
  const auto heard = scanStream(source, options, [](const ScannedSignal&, const std::string&) {});
  for (std::size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(calls[i].second);
    int found = 0;
    for (const ScannedSignal& s : heard) {
      if (std::fabs(s.centreHz - calls[i].second) > 1.0) continue;
      ++found;
      EXPECT_EQ(s.speed, calls[i].first) << s.text;
      EXPECT_LE(errorRate(s.text, texts[i]), 0.1) << s.text;
    }
    EXPECT_EQ(found, 1);
  }
}

// What a scan at `speeds` with `receiver`s lists of a band, checked against its
// calls: each listed exactly once, within 3 Hz of its centre and at its own speed,
// with at most 5 points more character errors than the station tuned to it with
// the same receiver; no other row.
void expectEveryCallOnceAndNothingElse(const std::vector<std::int16_t>& audio,
                                       const std::vector<bench::BandCall>& calls, bool speed1,
                                       bool speed2, BankReceiver receiver) {
  MemorySource source(audio.data(), audio.size());
  ScanOptions options;
  options.speed1 = speed1;
  options.speed2 = speed2;
  options.receiver = receiver;
  const auto listed = scanStream(source, options, [](const ScannedSignal&, const std::string&) {});
  std::vector<bool> matched(listed.size(), false);
  for (const bench::BandCall& c : calls) {
    SCOPED_TRACE(std::to_string(c.centre) + " Hz at " + std::to_string(c.speed));
    DecodeOptions tuned;
    tuned.speed = c.speed;
    tuned.centre = c.centre;
    tuned.deep = receiver == BankReceiver::deep;
    const double station = errorRate(decodeRecording(audio, tuned).text, c.text);
    int found = 0;
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const ScannedSignal& s = listed[i];
      if (std::fabs(s.centreHz - c.centre) > 3.0) continue;
      matched[i] = true;
      ++found;
      EXPECT_EQ(s.speed, c.speed) << s.text;
      EXPECT_LE(errorRate(s.text, c.text), station + 0.05) << "scanned '" << s.text << "'";
    }
    EXPECT_EQ(found, 1);
  }
  for (std::size_t i = 0; i < listed.size(); ++i)
    EXPECT_TRUE(matched[i]) << "a row where no call is: " << listed[i].centreHz << " Hz at "
                            << listed[i].speed << ", '" << listed[i].text << "'";
}

struct BandCase {
  const char* name;
  std::vector<bench::BandCall> calls;  // their texts are filled in by the test
  std::uint64_t seed;
  bool noise = true;
  int draws = 1;          // recordings, each with noise of its own
  bool deepOnly = false;  // a band the classic receiver cannot copy
};

// Bands an operator meets: a weak call 80 Hz below one 5 dB stronger, at one speed
// and at two, and one 80 Hz above such a call (deep receivers); calls at both speeds
// mixed; calls through a fading path; calls at very unequal levels in a recording with
// no noise at all (the strong call's products of rounding to 16 bits are no signals).
// Each scanned at its calls' speed and at both speeds at once.
TEST(BandScan, ListsEveryCallOnceAtItsSpeedAndNothingElse) {
  using bench::BandCall;
  std::vector<BandCase> cases = {
      {"weak call 80 Hz below a stronger one, 1/s", {{1, 290, -11}, {1, 370, -6, 1.3}}, 5, true, 4},
      {"weak call 80 Hz below a stronger one, 2/s",
       {{2, 1000, -9}, {2, 1080, -4, 0.7}},
       13,
       true,
       4},
      {"weak call 80 Hz above a stronger one, 2/s", {{2, 600, 0}, {2, 680, -5}}, 57, true, 2, true},
      // The stronger call's tone 10 lies 1.9 Hz from the place a spacing below the
      // weak call's tone 1, and spreads into it: the weak call's receiver took that
      // for the edge of its comb a spacing lower, and went with its signal (also
      // while it trailed its comparisons with receivers between the two calls).
      {"weak call 80 Hz above a stronger one, 1/s",
       {{1, 600, 0, 0.3}, {1, 680, -5, 0.9}},
       103,
       true,
       2,
       true},
      {"both speeds mixed, a pair 80 Hz apart",
       {{2, 860, 0}, {2, 1020, -3, 2.3}, {1, 450, -14, 0.4}, {1, 530, -10}},
       16},
      {"a fading call at one among calls at two",
       {{1, 1811, -7, 0.5, true}, {2, 600, -4, 1.3, true}, {2, 1200, -6, 0.2, true}},
       21},
      // Through a fade a deep receiver's lock can jump and then hold its symbols while it
      // settles again, for longer than the bank lets a heard receiver stay closed.
      {"calls 90 Hz apart through fading, 1/s",
       {{1, 330, -14, 0, true}, {1, 420, -14, 0, true}, {1, 510, -14, 0, true},
        {1, 600, -14, 0, true}},
       20,
       true,
       1,
       true},
      // Near the calls' limit the bank at two hears their tones a few spacings off, and
      // measures them higher than the bank at one measures the calls.
      {"calls 90 Hz apart through fading near their limit, 1/s",
       {{1, 330, -18, 0, true}, {1, 420, -18, 0, true}, {1, 510, -18, 0, true},
        {1, 600, -18, 0, true}},
       42,
       true,
       1,
       true},
      {"no noise at all, levels 0 to -30 dB",
       {{2, 400, 0}, {1, 700, -10, 0.8}, {2, 1000, -20, 1.6}, {1, 1300, -30, 2.4}},
       51,
       false},
      // The strongest call, at two symbols per second, ends half-way through the calls
      // at one: with no noise its comb stands over the floor for a minute as it dies out
      // of the bank's average spectrum.
      {"no noise at all, the strongest call ending first",
       {{2, 549, 0}, {1, 970, -15, 1.0}, {2, 1241, -30, 0.5}, {1, 1731, -45, 2.0}},
       12,
       false},
      {"two calls at one symbol per second near the deep receiver's limit",
       {{1, 960, -20}, {1, 1040, -20}},
       11,
       true,
       2,
       true},
      {"a call where the classic front end is deaf, 1600 Hz",
       {{2, 1600, -8}, {1, 1200, -10, 1.0}},
       61,
       true,
       1,
       true},
      // The comb a spacing below the weak call holds ten of its tones and, where its
      // tone 1 would be, the stronger call's tone 11: the band's spectrum puts the
      // weak call there, and a receiver there prints it with its tones shifted.
      {"a weak call 85 Hz above a stronger one, 1/s",
       {{1, 1000, -12}, {1, 1085, -17}},
       10,
       true,
       1,
       true},
      // At two symbols per second, a receiver ten spacings above the call at 1755 Hz
      // hears each of its spaces in its own tone 11.
      {"calls at one beside a call at two",
       {{2, 1432, -6}, {1, 1533, -16}, {1, 1755, -15}},
       88,
       true,
       2,
       true},
      // A receiver a few spacings off a call, still compared with the call's own when
      // a fade closes both, would stand on its own.
      {"calls at one through fading",
       {{1, 330, -16, 0, true}, {1, 420, -16, 0, true}, {1, 510, -16, 0, true},
        {1, 600, -16, 0, true}},
       136,
       true,
       1,
       true},
      // The combs two to four spacings above the weak call hold most of its tones and,
      // beyond its span, the stronger call's lowest: they outweighed its own comb, and
      // its receiver was started only as that call ended, half a minute in.
      // A settled receiver's edge test looks a spacing beyond its tones 1 and 11, where
      // the tone 11 of a call 87 Hz below and the tone 1 of one 87 Hz above lie: taken
      // for its own, they moved it off its call, and the call's text went with it.
      {"calls at two 87 and 105 Hz apart",
       {{2, 1501, -4}, {2, 1588, -6}, {2, 1693, -12}},
       67,
       true,
       1,
       true},
      {"a weak call at one 95 Hz below a stronger call at two, from its first words",
       {{1, 1300, -19}, {2, 1395, -7, 0.5}},
       3,
       true,
       3,
       true},
  };
  for (BandCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::size_t k = 0; k < c.calls.size(); ++k) c.calls[k].text = bench::callText(c.seed + k);
    bool one = false, two = false;
    for (const BandCall& call : c.calls) (call.speed == 1 ? one : two) = true;
    for (int draw = 0; draw < c.draws; ++draw) {
      SCOPED_TRACE(draw);
      const auto audio = bench::makeBand(c.calls, c.seed + 100 * draw, c.noise);
      for (const BankReceiver receiver : {BankReceiver::classic, BankReceiver::deep}) {
        if (c.deepOnly && receiver == BankReceiver::classic) continue;
        SCOPED_TRACE(receiver == BankReceiver::deep ? "deep receivers" : "classic receivers");
        if (one != two) {
          SCOPED_TRACE("at the calls' speed");
          expectEveryCallOnceAndNothingElse(audio, c.calls, one, two, receiver);
        }
        SCOPED_TRACE("at both speeds");
        expectEveryCallOnceAndNothingElse(audio, c.calls, true, true, receiver);
      }
    }
  }
}

// A weak call's deep receiver can take half a minute to settle, deciding meanwhile
// only the symbols that leave its hold; its row begins where its text does, with the
// call (its first symbol ends a second in), not where the receiver settled.
TEST(BandScan, AWeakCallsRowBeginsWithItsFirstWords) {
  std::vector<bench::BandCall> calls = {{1, 1300, -19}, {2, 1395, -7, 0.5}};
  for (std::size_t k = 0; k < calls.size(); ++k) calls[k].text = bench::callText(4 + k);
  const auto audio = bench::makeBand(calls, 4, true);
  MemorySource source(audio.data(), audio.size());
  ScanOptions options;
  options.speed1 = options.speed2 = true;
  options.receiver = BankReceiver::deep;
  const auto listed = scanStream(source, options, [](const ScannedSignal&, const std::string&) {});
  int found = 0;
  for (const ScannedSignal& s : listed) {
    if (std::fabs(s.centreHz - 1300) > 3.0 || s.speed != 1) continue;
    ++found;
    EXPECT_GE(s.firstSeconds, 0.9);
    EXPECT_LE(s.firstSeconds, 4.0);
    EXPECT_LE(errorRate(s.text, calls[0].text), 0.05) << s.text;
  }
  EXPECT_EQ(found, 1);
}

// A band of two minutes played over and over for an hour, scanned at both speeds:
// the bank at two symbols per second forgets its oldest silent signals to make room
// (its table of 256 is full after about 45 minutes), and a call at one is heard
// there too, its copy at two coming and going. The scan still lists only the calls,
// each at its own speed, and of the first playing the rows a scan of it alone lists,
// with either receiver.
TEST(BandScan, DecidesTheSameAfterAnHourAsAfterMinutes) {
  using bench::BandCall;
  std::vector<BandCall> calls = {{1, 420, -4},       {2, 510, -6, 10.0}, {1, 780, -7, 25.0},
                                 {2, 870, 0, 5.0},   {1, 1230, -3, 40},  {2, 1320, -2, 15.0},
                                 {1, 1770, -5, 30.0}};
  for (std::size_t k = 0; k < calls.size(); ++k) calls[k].text = bench::callText(900 + k);
  const std::vector<std::int16_t> once = bench::makeBand(calls, 77, true);
  std::vector<std::int16_t> hour;
  while (hour.size() < 8000u * 3600) hour.insert(hour.end(), once.begin(), once.end());

  for (const BankReceiver receiver : {BankReceiver::classic, BankReceiver::deep}) {
    SCOPED_TRACE(receiver == BankReceiver::deep ? "deep receivers" : "classic receivers");
    ScanOptions options;
    options.speed1 = true;
    options.receiver = receiver;
    const auto scan = [&](const std::vector<std::int16_t>& audio) {
      MemorySource source(audio.data(), audio.size());
      return scanStream(source, options, [](const ScannedSignal&, const std::string&) {});
    };
    const auto alone = scan(once);
    const auto all = scan(hour);
    std::vector<bool> found(calls.size(), false);
    for (const ScannedSignal& s : all) {
      bool call = false;
      for (std::size_t k = 0; k < calls.size(); ++k) {
        if (std::fabs(s.centreHz - calls[k].centre) > 3.0 || s.speed != calls[k].speed) continue;
        call = true;
        found[k] = true;
      }
      EXPECT_TRUE(call) << "a row where no call is at its speed: " << s.centreHz << " Hz at "
                        << s.speed << " from " << s.firstSeconds << " s";
    }
    for (std::size_t k = 0; k < calls.size(); ++k) EXPECT_TRUE(found[k]) << calls[k].centre;
    const double playing = static_cast<double>(once.size()) / 8000;
    std::vector<const ScannedSignal*> first;
    for (const ScannedSignal& s : all)
      if (s.firstSeconds < playing) first.push_back(&s);
    EXPECT_EQ(first.size(), alone.size());
    for (const ScannedSignal& s : alone) {
      const auto same = std::count_if(first.begin(), first.end(), [&](const ScannedSignal* l) {
        return l->speed == s.speed && std::fabs(l->centreHz - s.centreHz) <= 1.0;
      });
      EXPECT_EQ(same, 1) << "alone: " << s.centreHz << " Hz at " << s.speed;
    }
  }
}

// Three short calls at two symbols per second, strong (about 20 dB in 2500 Hz),
// scanned at both speeds: the bank at one hears each with its symbols merged, its
// deep receivers with a measure as high as the call's own receiver's; each call is
// listed once, at two, with its text, by either receiver, and nothing else.
TEST(BandScan, ShortStrongCallsAtTwoAreListedAtTwo) {
  const std::vector<std::pair<std::uint32_t, std::string>> calls = {
      {850, "CQ CQ CQ DE Q7ABC Q7ABC K"},
      {1000, "Q7KVL Q7KVL DE Q7XYZ UR 599 K"},
      {1400, "QRZ QRZ DE Q7DEF Q7DEF Q7DEF Q7DEF PSE K"}};
  std::vector<std::int16_t> band(8000 * 80, 0);
  for (const auto& [centre, text] : calls) {
    const auto sent = test::renderTransmission(2, centre, text, 10, 4, false).audio;
    for (std::size_t i = 0; i < sent.size() && i < band.size(); ++i)
      band[i] = static_cast<std::int16_t>(band[i] + sent[i] / 3);
  }
  band = test::addNoise(band, 20.0, 5);
  for (const BankReceiver receiver : {BankReceiver::classic, BankReceiver::deep}) {
    SCOPED_TRACE(receiver == BankReceiver::deep ? "deep receivers" : "classic receivers");
    ScanOptions options;
    options.speed1 = true;
    options.receiver = receiver;
    MemorySource source(band.data(), band.size());
    const auto listed =
        scanStream(source, options, [](const ScannedSignal&, const std::string&) {});
    EXPECT_EQ(listed.size(), calls.size());
    for (const auto& [centre, text] : calls) {
      SCOPED_TRACE(centre);
      int found = 0;
      for (const ScannedSignal& s : listed) {
        if (std::fabs(s.centreHz - centre) > 3.0) continue;
        ++found;
        EXPECT_EQ(s.speed, 2) << s.text;
        EXPECT_NE(s.text.find(text), std::string::npos) << s.text;
      }
      EXPECT_EQ(found, 1);
    }
  }
}

// Strong calls at two beside a weaker one at one, scanned at both speeds by deep
// receivers: receivers started on a strong call's tones caught a spacing or two off
// keep its own compared for as long as it lasts and can outmeasure it (once it has
// ended, the last of them, hearing the call at one's tones, did); the call's merged
// copy at one was then listed in its place. Each call at two is listed at two, none
// at one, over 40 noise draws.
TEST(BandScan, CallsAtTwoBesideACallAtOneAreListedAtTwo) {
  using bench::BandCall;
  std::vector<BandCall> calls = {{2, 900, -6}, {1, 980, -12}, {2, 1060, -6}};
  for (std::uint64_t seed = 701; seed <= 740; ++seed) {
    SCOPED_TRACE(seed);
    for (std::size_t k = 0; k < calls.size(); ++k) {
      calls[k].text = bench::callText(seed * 3 + k);
      calls[k].startSeconds = static_cast<double>((seed * (k + 3)) % 31) / 10.0;
    }
    const auto audio = bench::makeBand(calls, seed, true);
    MemorySource source(audio.data(), audio.size());
    ScanOptions options;
    options.speed1 = true;
    options.receiver = BankReceiver::deep;
    const auto listed =
        scanStream(source, options, [](const ScannedSignal&, const std::string&) {});
    for (const std::uint32_t centre : {900u, 1060u}) {
      SCOPED_TRACE(centre);
      int atTwo = 0;
      for (const ScannedSignal& s : listed) {
        if (std::fabs(s.centreHz - centre) > 3.0) continue;
        EXPECT_EQ(s.speed, 2) << s.text;
        atTwo += s.speed == 2 ? 1 : 0;
      }
      EXPECT_EQ(atTwo, 1);
    }
  }
}

// A recording that ends a few seconds into calls at one symbol per second, scanned
// at both speeds by deep receivers: a call's own signal at one is too short to be
// confirmed, and its copy at two, its characters doubled, was listed instead. That
// copy's pulses alternate between one character over two and two: it is no row.
TEST(BandScan, CallsAtOneCutShortAreNotListedAtTwo) {
  using bench::BandCall;
  std::vector<BandCall> calls;
  for (std::uint32_t k = 0; k < 10; ++k)
    calls.push_back({static_cast<int>(1 + k % 2), 170 + 150 * k, -3.0 * (k % 3)});
  for (std::size_t k = 0; k < calls.size(); ++k) calls[k].text = bench::callText(40 + k);
  int copies = 0;
  for (std::uint64_t seed : {31, 32, 33, 34}) {
    std::vector<std::int16_t> audio = bench::makeBand(calls, seed, true);
    audio.resize(8000 * 9);
    MemorySource source(audio.data(), audio.size());
    ScanOptions scan;
    scan.speed1 = true;
    scan.receiver = BankReceiver::deep;
    for (const ScannedSignal& s :
         scanStream(source, scan, [](const ScannedSignal&, const std::string&) {}))
      for (const BandCall& c : calls)
        if (c.speed == 1 && s.speed == 2 && std::fabs(s.centreHz - c.centre) <= 3.0) {
          ADD_FAILURE() << seed << ": " << s.centreHz << " Hz at two, '" << s.text << "'";
          ++copies;
        }
  }
  EXPECT_EQ(copies, 0);
}

}  // namespace
}  // namespace qx
