// No heap allocation on the receive path: a few hundred hops at each speed, fed
// through the capture device and ring with AFC stepping the centre and text
// printing, counted by a replacement of the global allocation functions.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "e2e/decode_support.h"
#include "rx/band_scan.h"
#include "rx/deep_detection.h"
#include "rx/bank.h"
#include "rx/squelch.h"
#include "wav/station_runner.h"

namespace {
std::atomic<bool> gCounting{false};
std::atomic<long> gAllocations{0};

void* countedAllocation(std::size_t n) {
  if (gCounting.load(std::memory_order_relaxed)) gAllocations.fetch_add(1);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(std::size_t n) {
  return countedAllocation(n);
}
void* operator new[](std::size_t n) {
  return countedAllocation(n);
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete[](void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  std::free(p);
}

namespace qx {
namespace {

// The received text without the growing string of the virtual text box: the
// characters go into a fixed buffer, so only the receiver's own allocations count.
class FixedTextBox : public VirtualTextBox {
 public:
  using VirtualTextBox::VirtualTextBox;
  void setSelText(const std::string& text) override {
    for (char c : text)
      if (length < sizeof(buffer)) buffer[length++] = c;
  }
  char buffer[4096] = {};
  std::size_t length = 0;
};

class HopAllocation : public ::testing::TestWithParam<int> {};

INSTANTIATE_TEST_SUITE_P(BothSpeeds, HopAllocation, ::testing::Values(1, 2),
                         [](const auto& info) { return "speed" + std::to_string(info.param); });

// The station at `speed` receiving 150 characters 3 Hz below its centre, so that
// its frequency correction retunes along the way, with the classic or the deep
// receiver chosen: what it did, and how many allocations it made meanwhile.
struct ReceivedRun {
  std::uint32_t hops = 0;
  std::size_t printed = 0;
  std::uint32_t startCentre = 0, endCentre = 0;
  int allocations = 0;
};

ReceivedRun receiveCounting(int speed, bool deep) {
  std::string text;
  while (text.size() < 150) text += test::kAlphabet;
  const test::Transmission t = test::renderTransmission(speed, 997, text, 4, 2);

  auto runner = std::make_unique<StationRunner>();
  FixedTextBox memo(runner->ui.focus, runner->ui.clipboard);
  runner->station->form.Memo1 = &memo;
  runner->ui.RadioGroup3.setItemIndex(speed == 1 ? 0 : 1);
  runner->setCaptureSource(t.audio.data(), t.audio.size());
  runner->start();
  if (deep) chooseReceiver(*runner->station, true);
  ReceivedRun run;
  run.startCentre = runner->station->modem.centreFrequency;

  gAllocations = 0;
  gCounting = true;
  runner->advance(t.audio.size() / 8 + 1000);
  gCounting = false;

  run.allocations = gAllocations.load();
  run.hops = runner->station->modem.blocksConsumed / runner->station->modem.blocksPerHop;
  run.printed = memo.length;
  run.endCentre = runner->station->modem.centreFrequency;
  return run;
}

TEST_P(HopAllocation, HopsAllocateNothing) {
  const ReceivedRun run = receiveCounting(GetParam(), false);
  EXPECT_GE(run.hops, 300u);
  EXPECT_EQ(run.printed, run.hops);  // with Print on, every hop printed one character
  EXPECT_NE(run.endCentre, run.startCentre);  // AFC did retune
  EXPECT_EQ(run.allocations, 0);
}

// The same with the deep receiver chosen: its hops, holding, settling, printing
// and retuning by its frequency correction, allocate nothing.
TEST_P(HopAllocation, DeepReceiverHopsAllocateNothing) {
  const ReceivedRun run = receiveCounting(GetParam(), true);
  EXPECT_GE(run.printed, 280u);  // it printed the text
  EXPECT_EQ(run.endCentre, 997u);  // AFC moved to the call
  EXPECT_EQ(run.allocations, 0);
}

// The receiver bank allocates everything when it is built: its hops, with
// receivers starting, printing, retuning, merging and being released, allocate
// nothing, whether its receivers are classic or deep ones (which also hold their
// symbols while they settle and then print them in one hop).
TEST_P(HopAllocation, BankHopsAllocateNothing) {
  const int speed = GetParam();
  std::string text;
  while (text.size() < 100) text += test::kAlphabet;
  const auto a = test::renderTransmission(speed, 700, text, 4, 20).audio;
  const auto b = test::renderTransmission(speed, 1290, "CQ CQ DE Q7KVL K", 40, 20).audio;
  std::vector<std::int16_t> audio(std::max(a.size(), b.size()), 0);
  for (std::size_t i = 0; i < audio.size(); ++i)
    audio[i] =
        static_cast<std::int16_t>(((i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0)) / 2);
  audio = test::addNoise(audio, 0.0, 9);

  for (const BankReceiver kind : {BankReceiver::classic, BankReceiver::deep}) {
    SCOPED_TRACE(kind == BankReceiver::deep ? "deep" : "classic");
    ReceiverBank bank(speed, bankSquelchLevel(kind, speed), kind);
    std::uint64_t printed = 0;
    gAllocations = 0;
    gCounting = true;
    for (std::size_t at = 0; at + kCaptureBlock <= audio.size(); at += kCaptureBlock)
      if (bank.addBlock(audio.data() + at)) printed += bank.events().size();
    bank.finish();
    gCounting = false;

    EXPECT_GE(bank.hops(), 100u);
    EXPECT_GE(printed, 100u);
    EXPECT_EQ(gAllocations.load(), 0);
  }
}

// The band scanned at both speeds, a call at each: its blocks, and the decisions
// which signals are the other speed's heard at the wrong speed, allocate nothing.
TEST(BandScanHops, AllocateNothingAtBothSpeeds) {
  const auto a = test::renderTransmission(1, 700, "CQ CQ DE Q7ONE K", 4, 6).audio;
  const auto b = test::renderTransmission(2, 1290, "CQ CQ DE Q7TWO Q7TWO K", 20, 20).audio;
  std::vector<std::int16_t> audio(std::max(a.size(), b.size()), 0);
  for (std::size_t i = 0; i < audio.size(); ++i)
    audio[i] =
        static_cast<std::int16_t>(((i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0)) / 2);
  audio = test::addNoise(audio, 6.0, 9);

  for (const BankReceiver kind : {BankReceiver::classic, BankReceiver::deep}) {
    SCOPED_TRACE(kind == BankReceiver::deep ? "deep" : "classic");
    BandScan scan(true, true, std::nullopt, kind);
    std::uint64_t printed = 0, shadowed = 0;
    gAllocations = 0;
    gCounting = true;
    for (std::size_t at = 0; at + kCaptureBlock <= audio.size(); at += kCaptureBlock) {
      scan.addBlock(audio.data() + at, [&](const ReceiverBank& bank) {
        printed += bank.events().size();
        for (const BankSignal& s : bank.signals())
          if (s.id != 0 && scan.shadowed(s)) ++shadowed;
      });
    }
    gCounting = false;

    EXPECT_GE(printed, 40u);
    EXPECT_GT(shadowed, 0u) << "no signal heard at the wrong speed: the case tests less than it says";
    EXPECT_EQ(gAllocations.load(), 0);
  }
}

}  // namespace
}  // namespace qx
