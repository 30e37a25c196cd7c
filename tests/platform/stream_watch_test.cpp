// When a running PortAudio stream counts as lost: only when PortAudio ended it, or
// its callbacks stopped and the machine's cards changed, or they stopped for far
// longer than any load holds a thread off; a quiet audio thread alone, as on a
// loaded machine, is no loss.
#include <gtest/gtest.h>

#include <chrono>

#include "platform/desktop/portaudio_session.h"

namespace qx {
namespace {

using std::chrono::milliseconds;

TEST(StreamWatch, LossIsWhatPortAudioOrTheCardsTellNotASilence) {
  const struct {
    const char* what;
    milliseconds silent;  // since the last callback the main thread saw
    bool cardsChanged;
    bool finished;
    bool lost;
  } kCases[] = {
      {"a loaded machine's quiet audio thread", milliseconds(3000), false, false, false},
      {"a quiet thread just short of a hung device", milliseconds(9900), false, false, false},
      {"a device that hangs without going away", milliseconds(10100), false, false, true},
      {"cards changed but the stream still calls back", milliseconds(900), true, false, false},
      {"silent, and a card went away", milliseconds(1100), true, false, true},
      {"PortAudio ended the stream", milliseconds(0), false, true, true},
  };
  for (const auto& c : kCases) {
    StreamWatch watch;
    const auto t0 = StreamWatch::Clock::now();
    watch.started(t0, 7);
    int asked = 0;
    auto cards = [&] {
      ++asked;
      return c.cardsChanged ? 8 : 7;
    };
    watch.beat();  // the first callback
    EXPECT_FALSE(watch.lost(t0 + milliseconds(100), cards)) << c.what;
    if (c.finished) watch.finished();
    EXPECT_EQ(watch.lost(t0 + milliseconds(100) + c.silent, cards), c.lost) << c.what;
    // The cards are looked at only for a stream that has gone quiet.
    if (c.silent <= StreamWatch::kGoneSilence) {
      EXPECT_EQ(asked, 0) << c.what;
    }
  }
}

// A callback after a long quiet spell starts the count again, and a restart
// forgets an earlier end and takes the cards as they are now.
TEST(StreamWatch, ACallbackOrARestartStartsTheCountAgain) {
  StreamWatch watch;
  const auto t0 = StreamWatch::Clock::now();
  auto changed = [] { return std::int64_t{2}; };
  watch.started(t0, 1);
  EXPECT_FALSE(watch.lost(t0 + milliseconds(900), changed));
  watch.beat();
  EXPECT_FALSE(watch.lost(t0 + milliseconds(1500), changed));  // a callback came meanwhile
  EXPECT_FALSE(watch.lost(t0 + milliseconds(2400), changed));
  EXPECT_TRUE(watch.lost(t0 + milliseconds(2600), changed));
  watch.finished();
  watch.started(t0 + milliseconds(3000), 2);
  EXPECT_FALSE(watch.lost(t0 + milliseconds(4500), changed));
}

}  // namespace
}  // namespace qx
