// Refilling the output allocates nothing: a counting global operator new watches
// many refills of each source (carrier, identification, queued symbols including
// their first rendering, idle) with characters flowing from the typing area to the
// sent-text area through the clipboard.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "tx/cw_id.h"
#include "tx/scheduler.h"
#include "tx_station.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};
}  // namespace

// The replacements pair malloc with free; GCC cannot see that once they are inlined
// into library code and would warn about a mismatch that is not there.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
#pragma GCC diagnostic pop

namespace qx {
namespace {

using testing::TxStation;

// Plays `frames` frames with refills, counting allocations only around the refill
// itself (the virtual device's own recording of the played samples is not the
// station's).
long allocationsOverRefills(TxStation& t, int frames) {
  long total = 0;
  for (int k = 0; k < frames; ++k) {
    if (!t.playback.playNext(nullptr)) return -1;
    gAllocations = 0;
    gCounting = true;
    Timer2Timer(t.s());
    gCounting = false;
    total += gAllocations.load();
  }
  return total;
}

TEST(RefillAllocation, TheCounterSeesAnAllocation) {
  gAllocations = 0;
  gCounting = true;
  auto* p = new std::string(100, 'x');  // longer than any in-place string
  gCounting = false;
  EXPECT_GE(gAllocations.load(), 1);
  delete p;
}

TEST(RefillAllocation, NoRefillSourceAllocates) {
  for (int speed : {0, 1}) {
    SCOPED_TRACE(speed);
    TxStation t(speed, "T");
    // Room set aside before counting: the sent-text area grows as characters arrive
    // and the fake device records every buffer handed to it.
    t.ui.Memo5.setSelText(std::string(4096, 'x'));
    t.ui.Memo5.clear();
    t.playback.writtenUsers.reserve(4096);
    const std::string text = "CQ CQ DE T ABCDEFGHIJKLMNOPQRSTUVWXYZ 0123456789 ,.'/)(#\"+-;:?!@=";
    t.ui.Memo4.type(text);
    Button1Click(t.s());

    Button9Click(t.s());  // carrier, while five characters queue up
    EXPECT_EQ(allocationsOverRefills(t, 20), 0);
    EXPECT_EQ(t.s().txQueue.count, 5u);
    Button9Click(t.s());

    Button3Click(t.s());  // identification
    EXPECT_EQ(allocationsOverRefills(t, 8), 0);
    EXPECT_FALSE(t.s().modem.cwSending);

    // Queued symbols, each rendered on first use, then idle once the text is out.
    EXPECT_EQ(allocationsOverRefills(t, static_cast<int>(text.size()) + 20), 0);
    EXPECT_EQ(t.ui.Memo5.text(), text);
    EXPECT_EQ(t.s().txQueue.count, 0u);
    EXPECT_EQ(allocationsOverRefills(t, 20), 0);
  }
}

}  // namespace
}  // namespace qx
