// A card that runs at another rate than the station: the station's frames go out
// through the output's conversion and come back through the input's, and must be
// the frames that were sent, sample for sample within a few counts, in order and
// without a gap, whatever the callbacks' lengths. The input level is the card's.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <vector>

#include "platform/desktop/portaudio_capture.h"
#include "platform/desktop/portaudio_playback.h"

namespace qx {
namespace {

struct Completions {
  std::vector<std::uint32_t> users;
  static void record(void* instance, WaveMessage message, WaveHeader* header) {
    if (message == WaveMessage::Done)
      static_cast<Completions*>(instance)->users.push_back(header->user);
  }
};

class RateFeed : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(RateFeed, FramesComeBackAsSentThroughACardAtItsOwnRate) {
  const std::uint32_t cardRate = GetParam();
  constexpr std::uint32_t kFrame = 4096, kFrames = 6, kBlock = 2048;
  // Two tones near the middle of the band at the transmitter's full level.
  std::vector<std::int16_t> sent(kFrame * kFrames);
  for (std::size_t i = 0; i < sent.size(); ++i)
    sent[i] = static_cast<std::int16_t>(15000 * std::sin(2 * M_PI * 992.1875 * i / 8000.0) +
                                        15000 * std::sin(2 * M_PI * 1031.25 * i / 8000.0));
  std::vector<WaveHeader> out(kFrames);
  BufferPlayer player;
  Completions played;
  player.setCallback(&Completions::record, &played);
  for (std::uint32_t k = 0; k < kFrames; ++k) {
    out[k].data = sent.data() + k * kFrame;
    out[k].length = kFrame;
    out[k].user = k;
    ASSERT_TRUE(player.write(&out[k]));
  }
  PlaybackFeed playback(player);
  playback.configure(8000, cardRate);

  const std::uint32_t blocks = kFrame * kFrames / kBlock;
  std::vector<std::int16_t> heard(kBlock * blocks, 0);
  std::vector<WaveHeader> in(blocks);
  BufferRecorder recorder;
  Completions recorded;
  recorder.setCallback(&Completions::record, &recorded);
  for (std::uint32_t k = 0; k < blocks; ++k) {
    in[k].data = heard.data() + k * kBlock;
    in[k].length = kBlock;
    in[k].user = k;
    ASSERT_TRUE(recorder.add(&in[k]));
  }
  CaptureFeed capture(recorder);
  capture.configure(cardRate, 8000);

  // The card's callbacks, of any length; a second and a half more than the frames
  // last, for the conversions' delay.
  std::mt19937 rng(7);
  std::uniform_int_distribution<std::size_t> len(1, 3000);
  std::vector<std::int16_t> card(3000);
  std::int16_t cardPeak = 0;
  const std::size_t total = (sent.size() + 12000) * cardRate / 8000;
  for (std::size_t done = 0; done < total;) {
    const std::size_t n = len(rng);
    playback.render(card.data(), n);
    for (std::size_t i = 0; i < n; ++i)
      cardPeak = std::max<std::int16_t>(cardPeak, static_cast<std::int16_t>(std::abs(card[i])));
    capture.feed(card.data(), n);
    done += n;
  }

  std::vector<std::uint32_t> inOrder(kFrames);
  for (std::uint32_t k = 0; k < kFrames; ++k) inOrder[k] = k;
  EXPECT_EQ(played.users, inOrder);
  ASSERT_EQ(recorded.users.size(), blocks);
  int worst = 0;
  for (std::size_t i = 400; i + 400 < heard.size();
       ++i)  // away from where the tones start and stop
    worst = std::max(worst, std::abs(heard[i] - sent[i]));
  EXPECT_LE(worst, 40) << "out of 30000";
  const float peak = capture.takePeak();
  EXPECT_FLOAT_EQ(peak, cardPeak / 32768.0f);
  EXPECT_GT(peak, 0.85f);
  EXPECT_EQ(capture.takePeak(), 0.0f);  // taken: the next reading starts afresh
}

INSTANTIATE_TEST_SUITE_P(CardRates, RateFeed, ::testing::Values(48000u, 44100u, 8000u));

}  // namespace
}  // namespace qx
