// The output device's playing core with a real audio-thread stand-in: one thread
// renders as fast as it can, completing buffers into flags; the main thread
// refills each finished buffer and writes it again, as the station's refill does.
// Every buffer's samples must come out whole and in order, and (under
// ThreadSanitizer) without a data race between the two sides.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/desktop/portaudio_playback.h"

namespace qx {
namespace {

struct Flags {
  std::array<std::atomic<bool>, 2> done{};
  static void record(void* instance, WaveMessage message, WaveHeader* header) {
    if (message == WaveMessage::Done && header != nullptr && header->user < 2)
      static_cast<Flags*>(instance)->done[header->user] = true;
  }
};

TEST(BufferPlayerThreads, RefilledBuffersPlayWholeAndInOrderAcrossThreads) {
  constexpr std::size_t kLength = 512;
  constexpr int kFrames = 400;
  std::array<std::array<std::int16_t, kLength>, 2> data{};
  std::array<WaveHeader, 2> headers;
  Flags flags;
  BufferPlayer player;
  player.setCallback(&Flags::record, &flags);

  int nextFrame = 1;  // frame numbers 1..kFrames, written into every sample
  auto fill = [&](int b) {
    data[b].fill(static_cast<std::int16_t>(nextFrame++));
    headers[b].data = data[b].data();
    headers[b].length = kLength;
    headers[b].user = static_cast<std::uint32_t>(b);
    player.write(&headers[b]);
  };
  fill(0);
  fill(1);

  std::atomic<bool> stop{false};
  std::vector<std::int16_t> heard;  // non-silent samples, audio thread only until joined
  heard.reserve(kLength * kFrames);
  std::thread audio([&] {
    std::array<std::int16_t, 173> chunk;  // an awkward callback size
    while (!stop.load()) {
      player.render(chunk.data(), chunk.size());
      for (auto v : chunk)
        if (v != 0) heard.push_back(v);
    }
  });

  int b = 0;
  while (nextFrame <= kFrames) {
    if (!flags.done[b].load()) {
      std::this_thread::yield();
      continue;
    }
    flags.done[b] = false;
    fill(b);
    b = 1 - b;
  }
  // Wait for the last two buffers to finish.
  while (!(flags.done[0].load() && flags.done[1].load())) std::this_thread::yield();
  stop = true;
  audio.join();

  ASSERT_EQ(heard.size(), kLength * kFrames);
  for (std::size_t i = 0; i < heard.size(); ++i)
    ASSERT_EQ(heard[i], static_cast<std::int16_t>(i / kLength + 1)) << i;
}

}  // namespace
}  // namespace qx
