// The file tool's encode and channel hold the same memory for a long input as for
// a short one: every heap allocation made while they run is counted (this program
// replaces operator new and delete), and the most held at once is compared.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "wav/channel.h"
#include "wav/wav_encode.h"

namespace {

std::atomic<bool> gCounting{false};
std::atomic<long long> gHeld{0}, gMostHeld{0};

void noteHeld(long long change) {
  const long long now = gHeld += change;
  long long most = gMostHeld.load();
  while (now > most && !gMostHeld.compare_exchange_weak(most, now)) {
  }
}

// Every form of operator new and delete below comes to these two, so that each
// block goes from malloc to free.
void* take(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  if (gCounting.load()) noteHeld(static_cast<long long>(malloc_usable_size(p)));
  return p;
}

void give(void* p) noexcept {
  if (p != nullptr && gCounting.load()) noteHeld(-static_cast<long long>(malloc_usable_size(p)));
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) {
  return take(size);
}
void operator delete(void* p) noexcept {
  give(p);
}
void operator delete(void* p, std::size_t) noexcept {
  give(p);
}
void* operator new[](std::size_t size) {
  return take(size);
}
void operator delete[](void* p) noexcept {
  give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  give(p);
}

namespace qx {
namespace {

// The most heap memory `run` holds at once, in bytes, beyond what it started with.
template <typename Run>
long long mostHeld(Run run) {
  gHeld = 0;
  gMostHeld = 0;
  gCounting = true;
  run();
  gCounting = false;
  return gMostHeld.load();
}

bool discard(const std::int16_t*, std::size_t) {
  return true;
}

TEST(StreamMemory, EncodeHoldsTheSameMemoryForALongText) {
  const std::string phrase = "CQ DE Q7KVL ";
  std::string shortText, longText;
  while (shortText.size() < 24) shortText += phrase;
  while (longText.size() < 480) longText += phrase;  // four minutes at two a second
  std::uint32_t frames = 0;
  const long long shortRun = mostHeld([&] { encodeStream(shortText, EncodeOptions{}, discard); });
  const long long longRun =
      mostHeld([&] { frames = encodeStream(longText, EncodeOptions{}, discard).frames; });
  ASSERT_GT(frames, 480u);
  // The samples alone would be 4 MB; the text typed in and shown as sent is about
  // 1 KB, the list of buffers played 2 KB.
  EXPECT_LT(longRun - shortRun, 64 * 1024) << shortRun << " bytes against " << longRun;
}

TEST(StreamMemory, ChannelHoldsTheSameMemoryForALongRecording) {
  // Half a minute and three minutes of a tone that comes and goes.
  auto recording = [](std::size_t seconds) {
    std::vector<std::int16_t> x(seconds * 8000);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = (i / 4000) % 2 ? static_cast<std::int16_t>((i * 7919) % 20000 - 10000) : 0;
    return x;
  };
  const std::vector<std::int16_t> shortOne = recording(30), longOne = recording(180);
  ChannelOptions o;
  o.snrDb = 3;
  o.ppm = 120;
  o.offsetHz = 4;
  o.fading = Fading::kPoor;
  auto run = [&](const std::vector<std::int16_t>& x) {
    std::uint64_t out = 0;
    const long long held = mostHeld([&] {
      const ChannelResult r =
          streamChannel([&] { return std::make_unique<MemorySource>(x.data(), x.size()); }, o,
                        [&](const std::int16_t*, std::size_t n) {
                          out += n;
                          return true;
                        });
      EXPECT_TRUE(r.ok) << r.error;
    });
    EXPECT_GE(out, x.size());
    return held;
  };
  const long long shortRun = run(shortOne), longRun = run(longOne);
  // Two and a half more minutes as floats alone would be 4.8 MB.
  EXPECT_LT(longRun - shortRun, 64 * 1024) << shortRun << " bytes against " << longRun;
}

}  // namespace
}  // namespace qx
