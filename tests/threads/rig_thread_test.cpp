// The rig's own thread with Hamlib's dummy rig (in this process, no port): the
// window's thread keys and unkeys it over and over, waiting for some answers and
// only looking now and then for others, while the rig's thread also reads the
// dial, and every command's answer is the rig's. Under ThreadSanitizer this shows
// the requests and answers passing between the two threads without a data race,
// also while the rig's thread reaches a restarted rigctld again.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/desktop/hamlib_ptt.h"
#include "platform/rig_support.h"

namespace qx {
namespace {

TEST(RigThread, KeysReadsBackAndReadsTheDialWhileItPolls) {
  // Polled every few milliseconds, so the dial readings interleave with the keying.
  HamlibPtt cat(HamlibPtt::Waits{std::chrono::milliseconds(3000), std::chrono::milliseconds(2000),
                                 std::chrono::milliseconds(5)});
  PttChoice dummy;
  dummy.kind = PttChoice::Kind::Cat;
  dummy.rigModel = 1;
  const SerialLines::Handle h = cat.open(dummy);
  ASSERT_NE(h, SerialLines::kInvalidHandle);
  for (int round = 0; round < 50; ++round) {
    const bool on = round % 2 == 0;
    if (round % 4 < 2) {
      ASSERT_TRUE(cat.setLines(h, on)) << round << " " << cat.lastError();
    } else {
      // As the window asks: a request, then a look at its answer now and then.
      SerialLines::Answer answer = cat.request(h, on);
      while (answer == SerialLines::Answer::Waiting) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        answer = cat.answer(h);
      }
      ASSERT_EQ(answer, SerialLines::Answer::Done) << round << " " << cat.lastError();
    }
    EXPECT_EQ(cat.opened(h), SerialLines::Answer::Done);
    EXPECT_EQ(cat.keyed(h), std::optional<bool>(on)) << round;
    cat.refreshDialFrequency(h);
    (void)cat.dialFrequency(h);
  }
  EXPECT_TRUE(cat.setLines(h, false));
  // Unkeyed, the dial is read: the dummy rig reports a frequency of its own.
  bool read = false;
  for (int tries = 0; tries < 100 && !read; ++tries) {
    read = cat.dialFrequency(h).hz > 0;
    if (!read) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(read);
  EXPECT_FALSE(cat.dialFrequency(h).failed);
  cat.close(h);
  EXPECT_TRUE(cat.setLines(h, true));  // closed: a handle not open here is ignored
}

// The rigctld goes away and comes back on the same port while the window's thread
// keeps asking: the rig's thread finds the link lost, reaches the new one, and
// keys it again.
TEST(RigThread, ReachesARestartedRigctldWhileAsked) {
  test::RigctldOnPort daemon;
  ASSERT_TRUE(daemon.startAnswering()) << "rigctld (libhamlib-utils) is needed";
  const std::string& address = daemon.address;
  HamlibPtt cat(HamlibPtt::Waits{std::chrono::milliseconds(3000), std::chrono::milliseconds(1000),
                                 std::chrono::milliseconds(20), std::chrono::milliseconds(50)});
  PttChoice rig;
  rig.kind = PttChoice::Kind::Rigctld;
  rig.rigctldAddress = address;
  const SerialLines::Handle h = cat.open(rig);
  ASSERT_TRUE(test::within5s([&] { return cat.opened(h) == SerialLines::Answer::Done; }));
  // Asked all along: commands, answers and readings from this thread.
  const auto ask = [&] {
    cat.request(h, false);
    (void)cat.answer(h);
    cat.refreshDialFrequency(h);
    return cat.dialFrequency(h);
  };
  daemon.stop();
  ASSERT_TRUE(test::within5s([&] { return ask().lost; }));
  daemon.start();
  ASSERT_TRUE(test::within(10, [&] { return !ask().lost; }));
  EXPECT_TRUE(cat.setLines(h, true)) << cat.lastError();
  EXPECT_EQ(test::readBack(address), std::optional<bool>(true));
  EXPECT_TRUE(cat.setLines(h, false)) << cat.lastError();
  cat.close(h);
}

}  // namespace
}  // namespace qx
