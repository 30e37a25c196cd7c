// Rendering of the Morse identification: the Morse tables element by element,
// the lengths and block count of "DE T", the shaped edges of every element at
// 1000 Hz, characters without elements, silence between words, callsigns too long
// for the buffer, characters without Morse, and frames read past the end.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/modem.h"
#include "core/station.h"
#include "platform/virtual/virtual_form.h"
#include "tx/cw_id.h"

namespace qx {
namespace {

struct Bench {
  VirtualForm ui;
  std::unique_ptr<Station> s = std::make_unique<Station>(ui.form(nullptr, nullptr, nullptr));
  Bench() {
    s->modem.firstRun = true;
    resetModem(*s);  // 1000 Hz
  }
  const CwAudio& render(const std::string& callsign, float hz = 1000.0f) {
    s->config.callsign = callsign;
    buildCwId(*s, hz);
    return s->cw;
  }
};

// Elements in sending order for ',' .. 'Z', written out as an operator reads them.
const char* const kElements[47] = {
    "--..--", "",      ".-.-.-", "-..-.", "-----",  ".----", "..---",  "...--", "....-",  ".....",
    "-....",  "--...", "---..",  "----.", "...-.-", ".-.-.", "-....-", "-...-", ".-.--.", "..--..",
    "",       ".-",    "-...",   "-.-.",  "-..",    ".",     "..-.",   "--.",   "....",   "..",
    ".---",   "-.-",   ".-..",   "--",    "-.",     "---",   ".--.",   "--.-",  ".-.",    "...",
    "-",      "..-",   "...-",   ".--",   "-..-",   "-.--",  "--.."};

TEST(MorseTables, PatternsAndLengthsGiveTheElements) {
  for (int x = 0; x < 47; ++x) {
    std::string elements;
    for (int k = kMorseLengths[x] - 1; k >= 0; --k) {
      elements += (kMorsePatterns[x] & (1u << k)) ? '-' : '.';
    }
    EXPECT_EQ(elements, kElements[x]) << char(',' + x);
  }
}

// Alternating tone and silence, as (is tone, length) from the start. A tone
// crosses zero now and then (its fourth sample is 0), so only a run of at least
// 100 zero samples counts as silence.
std::vector<std::pair<bool, std::uint32_t>> runs(const CwAudio& cw, std::uint32_t length) {
  std::vector<std::pair<bool, std::uint32_t>> out;
  std::uint32_t i = 0;
  while (i < length) {
    std::uint32_t j = i;
    while (j < length && cw.samples[j] == 0) ++j;
    const bool silence = (j - i) >= 100 || j == length;
    if (j > i) {
      if (silence) {
        out.push_back({false, j - i});
      } else if (!out.empty() && out.back().first) {
        out.back().second += j - i;
      } else {
        out.push_back({true, j - i});
      }
    }
    i = j;
    while (j < length && cw.samples[j] != 0) ++j;
    if (j > i) {
      if (!out.empty() && out.back().first) {
        out.back().second += j - i;
      } else {
        out.push_back({true, j - i});
      }
    }
    i = j;
  }
  return out;
}

TEST(CwRendering, DeTRendersFifteenThousandFourHundredEightyEightSamples) {
  Bench b;
  const CwAudio& cw = b.render("T");
  // D 5880, E 2672, space 3200, T 3736.
  EXPECT_EQ(cw.renderedLength, 15488u);
  EXPECT_EQ(cw.cwBlockCount, 8u);
  for (std::uint32_t i = cw.renderedLength; i < kCwAudioLength; ++i)
    ASSERT_EQ(cw.samples[i], 0) << i;
  // Element starts: D = dash at 0, dots at 2136 and 3208; E at 5880; T at 11752.
  const std::uint32_t starts[] = {0, 2136, 3208, 5880, 11752};
  const std::uint32_t lengths[] = {1600, 536, 536, 536, 1600};
  for (int e = 0; e < 5; ++e) {
    const std::int16_t* el = cw.samples + starts[e];
    const std::uint32_t n = lengths[e];
    SCOPED_TRACE(e);
    EXPECT_EQ(std::vector<int>(el, el + 6), (std::vector<int>{5, 29, 47, 0, -130, -265}));
    EXPECT_EQ(std::vector<int>(el + n - 4, el + n), (std::vector<int>{-47, -29, -5, 0}));
    if (starts[e] > 0) {
      EXPECT_EQ(cw.samples[starts[e] - 1], 0);
    }
    EXPECT_EQ(*std::max_element(el, el + n), 30000);
    EXPECT_EQ(*std::min_element(el, el + n), -30000);
  }
  // Between the last element of "DE" and the first of "T": the element's forced
  // last zero, then 536 + 1600 + 3200 = 5336 samples of silence.
  const auto r = runs(cw, cw.renderedLength);
  ASSERT_GE(r.size(), 3u);
  EXPECT_EQ(r[r.size() - 3].second, 5337u);
  EXPECT_FALSE(r[r.size() - 3].first);
}

TEST(CwRendering, CharactersWithoutElementsGiveOnlyTheCharacterGap) {
  Bench b;
  const std::uint32_t base = b.render("").renderedLength;
  EXPECT_EQ(base, 11752u);  // "DE " alone
  for (const char* call : {"-", "@"}) {
    const CwAudio& cw = b.render(call);
    EXPECT_EQ(cw.renderedLength, base + 1600) << call;
    // E's last element is the last tone: its forced zero, 536 after the element,
    // 1600 after E, 3200 for the space and 1600 for the empty character.
    const auto r = runs(cw, cw.renderedLength);
    EXPECT_EQ(r.back().second, 1u + 536 + 1600 + 3200 + 1600) << call;
  }
}

TEST(CwRendering, TooLongForTheBufferStopsAtTheLastWholeCharacter) {
  Bench b;
  // Twelve zeros would need 159112 samples; nine fit whole (11752 + 9 * 12280).
  const CwAudio& cw = b.render("000000000000");
  EXPECT_EQ(cw.renderedLength, 122272u);
  EXPECT_EQ(cw.cwBlockCount, 122272u / 2048 + 1);
  const auto r = runs(cw, kCwAudioLength);
  int tones = 0;
  for (const auto& [tone, length] : r) tones += tone;
  EXPECT_EQ(tones, 3 + 1 + 9 * 5);  // D, E and nine whole zeros
  EXPECT_FALSE(r.back().first);
  // The longest callsigns the set-up allows, and longer ones, stay inside too.
  for (const char* call : {"0000000000000Q", "0Q0Q0Q0Q0Q0Q0Q0Q0Q0Q0Q0Q0Q0Q", "ABCDEFGHIJKLMN"}) {
    const CwAudio& c = b.render(call);
    EXPECT_LE(c.renderedLength, kCwAudioLength) << call;
    EXPECT_EQ(c.cwBlockCount, c.renderedLength / 2048 + 1) << call;
  }
  // Fourteen characters that fit are all rendered: nothing cuts the text at 12.
  const CwAudio& c = b.render("EEEEEEEEEEEEEE");
  EXPECT_EQ(c.renderedLength, 11752u + 14 * 2672);
}

TEST(CwRendering, EachRenderingStartsFromSilence) {
  Bench b;
  b.render("0000000000");
  const CwAudio& cw = b.render("T");
  for (std::uint32_t i = cw.renderedLength; i < kCwAudioLength; ++i)
    ASSERT_EQ(cw.samples[i], 0) << i;
}

TEST(CwRendering, LowerCaseIsKeyedAsUpperCaseAndOtherUnknownsAreSkipped) {
  Bench b;
  const std::vector<std::int16_t> upper(b.render("DL1ABC").samples,
                                        b.render("DL1ABC").samples + kCwAudioLength);
  const CwAudio& lower = b.render("dl1abc");
  EXPECT_TRUE(std::equal(upper.begin(), upper.end(), lower.samples));
  const std::vector<std::int16_t> tt(b.render("TT").samples,
                                     b.render("TT").samples + kCwAudioLength);
  for (const char* call : {"T$T", "T[]T", "T\tT", "T\x80T", "*T*T*"}) {
    const CwAudio& cw = b.render(call);
    EXPECT_TRUE(std::equal(tt.begin(), tt.end(), cw.samples)) << call;
    EXPECT_EQ(cw.renderedLength, 11752u + 2 * 3736) << call;
  }
}

// A retune renders nothing itself; the rendering when first needed is the one the
// retune's frequency and callsign give.
TEST(CwRendering, FollowsTheCentreFrequency) {
  Bench b;
  b.s->config.callsign = "T";
  setCentreFrequency(*b.s, 1000);
  prepareCwId(*b.s);
  const std::vector<std::int16_t> at1000(b.s->cw.samples, b.s->cw.samples + 15488);
  setCentreFrequency(*b.s, 900);
  b.s->config.callsign = "W1AW";
  EXPECT_TRUE(std::equal(at1000.begin(), at1000.end(), b.s->cw.samples));
  prepareCwId(*b.s);
  EXPECT_EQ(b.s->cw.renderedLength, 15488u);
  EXPECT_FALSE(std::equal(at1000.begin(), at1000.end(), b.s->cw.samples));
  Bench eager;
  EXPECT_TRUE(std::equal(std::begin(b.s->cw.samples), std::end(b.s->cw.samples),
                         eager.render("T", 900.0f).samples));
  EXPECT_TRUE(std::equal(at1000.begin(), at1000.end(), b.render("T", 1000.0f).samples));
}

TEST(CwFrames, FramesPastTheBufferReadAsSilence) {
  Bench b;
  CwAudio& cw = b.s->cw;
  std::fill(std::begin(cw.samples), std::end(cw.samples), std::int16_t{9});
  std::vector<std::int16_t> frame(8192, -1);
  cwFrame(cw, 0, 8192, frame.data());
  EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](auto v) { return v == 9; }));
  // 128000 = 15 * 8192 + 5120: frame 15 holds 5120 samples and then silence.
  cwFrame(cw, 15, 8192, frame.data());
  EXPECT_TRUE(std::all_of(frame.begin(), frame.begin() + 5120, [](auto v) { return v == 9; }));
  EXPECT_TRUE(std::all_of(frame.begin() + 5120, frame.end(), [](auto v) { return v == 0; }));
  for (std::uint32_t k : {16u, 17u, 1000000u, 0xFFFFFFFFu}) {
    std::fill(frame.begin(), frame.end(), std::int16_t{-1});
    cwFrame(cw, k, 8192, frame.data());
    EXPECT_TRUE(std::all_of(frame.begin(), frame.end(), [](auto v) { return v == 0; })) << k;
  }
  cwFrame(cw, 31, 4096, frame.data());  // 31 * 4096 = 126976: 1024 samples left
  EXPECT_EQ(frame[1023], 9);
  EXPECT_EQ(frame[1024], 0);
}

}  // namespace
}  // namespace qx
