// The output device's playing core, driven directly as the audio thread would
// drive it: written buffers play back to back in order across callback boundaries,
// each completes exactly once as its last sample is taken, silence fills the gaps,
// and a reset hands back everything still held.
#include "platform/desktop/portaudio_playback.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <vector>

namespace qx {
namespace {

struct Completions {
  std::vector<WaveHeader*> done;
  std::vector<WaveMessage> messages;
  static void record(void* instance, WaveMessage message, WaveHeader* header) {
    auto* self = static_cast<Completions*>(instance);
    self->messages.push_back(message);
    self->done.push_back(header);
  }
};

struct Buffer {
  Buffer(std::uint32_t user, std::size_t length, std::int16_t first) : samples(length) {
    std::iota(samples.begin(), samples.end(), first);
    header.data = samples.data();
    header.length = static_cast<std::uint32_t>(length);
    header.user = user;
  }
  std::vector<std::int16_t> samples;
  WaveHeader header;
};

// A gap on air is silence between two buffers of a transmission; the silence
// before the first buffer and after a drain is none, and one gap counts once
// however many callbacks it lasts.
TEST(BufferPlayer, CountsEachGapBetweenBuffersOnce) {
  BufferPlayer player;
  std::vector<std::int16_t> out(600);
  player.render(out.data(), out.size());  // nothing written yet
  EXPECT_EQ(player.starved(), 0u);
  Buffer b0(0, 1000, 1), b1(1, 1000, 1);
  player.write(&b0.header);
  player.render(out.data(), out.size());
  EXPECT_EQ(player.starved(), 0u);
  player.render(out.data(), out.size());  // b0 ends; nothing waits
  player.render(out.data(), out.size());
  EXPECT_EQ(player.starved(), 1u);
  player.write(&b1.header);
  player.render(out.data(), out.size());
  player.drain();  // Tx OFF: what follows is no gap
  player.render(out.data(), out.size());
  EXPECT_EQ(player.starved(), 1u);
}

TEST(BufferPlayer, PlaysBuffersBackToBackAndCompletesEachAsItsLastSampleGoes) {
  Completions c;
  BufferPlayer player;
  player.setCallback(&Completions::record, &c);
  Buffer b0(0, 1000, 1), b1(1, 1000, 1001);
  ASSERT_TRUE(player.write(&b0.header));
  ASSERT_TRUE(player.write(&b1.header));
  EXPECT_EQ(player.queued(), 2u);

  std::vector<std::int16_t> out;
  std::vector<std::size_t> doneAfter;
  // Callback sizes that never line up with the buffers.
  for (std::size_t chunk : {300u, 300u, 300u, 300u, 700u, 500u}) {
    std::vector<std::int16_t> part(chunk, -1);
    player.render(part.data(), part.size());
    out.insert(out.end(), part.begin(), part.end());
    doneAfter.push_back(c.done.size());
  }
  ASSERT_EQ(out.size(), 2400u);
  for (std::size_t i = 0; i < 2000; ++i) ASSERT_EQ(out[i], static_cast<std::int16_t>(i + 1)) << i;
  for (std::size_t i = 2000; i < 2400; ++i) ASSERT_EQ(out[i], 0) << i;  // silence: none waits
  EXPECT_EQ(doneAfter, (std::vector<std::size_t>{0, 0, 0, 1, 1, 2}));
  EXPECT_EQ(c.done, (std::vector<WaveHeader*>{&b0.header, &b1.header}));
  for (auto m : c.messages) EXPECT_EQ(m, WaveMessage::Done);
}

TEST(BufferPlayer, ABufferWrittenDuringSilencePlaysFromItsFirstSample) {
  Completions c;
  BufferPlayer player;
  player.setCallback(&Completions::record, &c);
  std::vector<std::int16_t> out(64, -1);
  player.render(out.data(), out.size());
  for (auto v : out) EXPECT_EQ(v, 0);

  Buffer b(1, 10, 100);
  player.write(&b.header);
  player.render(out.data(), 16);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(out[i], static_cast<std::int16_t>(100 + i));
  for (std::size_t i = 10; i < 16; ++i) EXPECT_EQ(out[i], 0);
  ASSERT_EQ(c.done.size(), 1u);
  EXPECT_EQ(c.done[0]->user, 1u);
}

TEST(BufferPlayer, DrainHandsBackThePlayingAndEveryWaitingBufferInOrder) {
  Completions c;
  BufferPlayer player;
  player.setCallback(&Completions::record, &c);
  Buffer b0(0, 100, 1), b1(1, 100, 1), b2(0, 100, 1);
  player.write(&b0.header);
  player.write(&b1.header);
  player.write(&b2.header);
  std::vector<std::int16_t> out(150);
  player.render(out.data(), out.size());  // b0 done, b1 half played
  ASSERT_EQ(c.done.size(), 1u);
  player.drain();
  EXPECT_EQ(c.done, (std::vector<WaveHeader*>{&b0.header, &b1.header, &b2.header}));
  EXPECT_EQ(player.queued(), 0u);
  player.drain();  // nothing left: nothing more handed back
  EXPECT_EQ(c.done.size(), 3u);
  player.render(out.data(), out.size());
  for (auto v : out) EXPECT_EQ(v, 0);
}

TEST(BufferPlayer, RefusesBuffersBeyondItsCapacityWithoutLosingTheOthers) {
  BufferPlayer player;
  std::vector<Buffer> buffers;
  buffers.reserve(BufferPlayer::kCapacity + 1);
  for (std::size_t i = 0; i <= BufferPlayer::kCapacity; ++i) buffers.emplace_back(0, 1, 7);
  for (std::size_t i = 0; i < BufferPlayer::kCapacity; ++i)
    EXPECT_TRUE(player.write(&buffers[i].header));
  EXPECT_FALSE(player.write(&buffers.back().header));
  EXPECT_EQ(player.queued(), BufferPlayer::kCapacity);
  std::vector<std::int16_t> out(BufferPlayer::kCapacity + 1, -1);
  player.render(out.data(), out.size());
  for (std::size_t i = 0; i < BufferPlayer::kCapacity; ++i) EXPECT_EQ(out[i], 7);
  EXPECT_EQ(out.back(), 0);
}

}  // namespace
}  // namespace qx
