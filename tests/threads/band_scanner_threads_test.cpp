// The band scanner beside the station: the station runs its receive path on a
// recording of two calls, one at each speed, once without the scanner and once
// with the scanner (at the station's speed, and at both speeds) fed every block the
// station moves into its ring, and its printed text and its receiver's state come
// out the same to the bit, while the scanner, on its own thread, finds the calls of
// the speeds it scans, each once at its own speed. And a window's thread that offers blocks faster
// than the scanner can take them never waits: what it cannot queue is dropped and counted. Part of
// the ThreadSanitizer run (label `threads`).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "e2e/decode_support.h"
#include "app/window/band_scanner.h"
#include "rx/squelch.h"
#include "wav/station_runner.h"

namespace qx {
namespace {

const std::string kNear = "CQ CQ DE Q7KVL Q7KVL K";
const std::string kFar = "QRZ DE Q7ABC PSE K";

// Two calls: one at two symbols per second on the station's own centre, one at one
// symbol per second far from it, staggered, in noise; then noise for as long as the
// scanner's squelch holds back a hop at one symbol per second, and one hop more.
std::vector<std::int16_t> twoCalls() {
  const auto a = test::renderTransmission(2, 1000, kNear, 4, 6).audio;
  const auto b = test::renderTransmission(1, 1375, kFar, 5, 3).audio;
  std::vector<std::int16_t> mixed(std::max(a.size(), b.size()) + (kGateAhead + 1) * 8192, 0);
  for (std::size_t i = 0; i < mixed.size(); ++i)
    mixed[i] =
        static_cast<std::int16_t>(((i < a.size() ? a[i] : 0) + (i < b.size() ? b[i] : 0)) / 2);
  return test::addNoise(mixed, 10.0, 17);
}

// The letters of a text: the receiver prints every symbol, the idle symbol after
// each character as a space.
std::string letters(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

// Waits until the scanner has taken in every block it queued.
void drain(const BandScanner& scanner) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (scanner.processed() + scanner.dropped() < scanner.offered() &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

template <class T, std::size_t N>
bool sameBits(const std::array<T, N>& a, const std::array<T, N>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(T) * N) == 0;
}

bool sameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// What the station printed and where its receiver stands, to the bit.
struct Heard {
  std::string printed;
  FrontEnd front;
  Receiver rx;
  std::uint32_t blocksWritten = 0, blocksConsumed = 0;
};

Heard runStation(const std::vector<std::int16_t>& audio, BandScanner* scanner) {
  auto runner = std::make_unique<StationRunner>();
  runner->setCaptureSource(audio.data(), audio.size());
  runner->start();
  const std::uint64_t end = audio.size() / 8 + 2000;
  while (runner->now() < end) {
    // One millisecond holds at most one Timer3 tick, so at most one transfer.
    const std::uint32_t before = runner->station->modem.blocksWritten;
    runner->advance(1);
    if (scanner == nullptr) continue;
    // The virtual clock runs far faster than the air: wait for room in the queue as
    // real time would leave it (a block every 256 ms), so that nothing is dropped.
    while (scanner->offered() - scanner->dropped() - scanner->processed() >=
           BandScanner::kQueueBlocks)
      std::this_thread::yield();
    scanner->takeNewBlock(*runner->station, before);
  }
  Heard h;
  h.printed = runner->ui.Memo1.text();
  const ModemState& m = runner->station->modem;
  h.front = m;
  h.rx = m;
  h.blocksConsumed = m.blocksConsumed;
  h.blocksWritten = m.blocksWritten;
  return h;
}

TEST(BandScannerThreads, MainReceiverBitIdenticalWithScannerOnAndOff) {
  const std::vector<std::int16_t> audio = twoCalls();
  const Heard off = runStation(audio, nullptr);
  ASSERT_NE(letters(off.printed).find(letters(kNear)), std::string::npos) << off.printed;
  for (const bool both : {false, true}) {
    SCOPED_TRACE(both ? "both speeds" : "the station's speed");
    BandScanner scanner(both, true, kBankSquelchLevel);
    const Heard on = runStation(audio, &scanner);
    EXPECT_EQ(on.printed, off.printed);
    EXPECT_EQ(off.blocksWritten, on.blocksWritten);
    EXPECT_EQ(off.blocksConsumed, on.blocksConsumed);
    EXPECT_TRUE(sameBits(off.front.decimatedFrame, on.front.decimatedFrame));
    EXPECT_TRUE(sameBits(off.front.boxcarState, on.front.boxcarState));
    EXPECT_TRUE(sameBits(off.front.frameSpectrum, on.front.frameSpectrum));
    const Receiver &a = off.rx, &b = on.rx;
    EXPECT_EQ(a.centreFrequency, b.centreFrequency);
    EXPECT_EQ(a.bandLowIndex, b.bandLowIndex);
    EXPECT_EQ(a.bandHighIndex, b.bandHighIndex);
    EXPECT_TRUE(sameBits(a.timeHistory, b.timeHistory));
    EXPECT_EQ(a.syncPosition, b.syncPosition);
    EXPECT_TRUE(sameBits(a.energyRing, b.energyRing));
    EXPECT_EQ(a.energyIndex, b.energyIndex);
    EXPECT_TRUE(sameBits(a.toneSpectrum, b.toneSpectrum));
    EXPECT_EQ(std::string(a.lastCharacter, 2), std::string(b.lastCharacter, 2));
    EXPECT_EQ(a.afcVotes, b.afcVotes);
    EXPECT_TRUE(sameBits(a.squelchRecent, b.squelchRecent));
    EXPECT_TRUE(sameBits(a.squelchAverage, b.squelchAverage));

    // Every block the station moved reached the scanner, which heard the calls.
    drain(scanner);
    EXPECT_EQ(scanner.offered(), on.blocksWritten);
    EXPECT_EQ(scanner.dropped(), 0u);
    BandScanner::Table table;
    ASSERT_TRUE(scanner.latest(table));
    EXPECT_FALSE(scanner.latest(table)) << "nothing new since the last copy";
    struct Call {
      double centre;
      int speed;
      const std::string& text;
    };
    for (const Call& call : {Call{1000.0, 2, kNear}, Call{1375.0, 1, kFar}}) {
      // At two symbols per second alone, the call at one is heard only doubled.
      if (!both && call.speed == 1) continue;
      int found = 0;
      for (const BankSignal& s : table.signals) {
        if (s.id == 0 || s.withdrawn || std::fabs(s.centreHz - call.centre) > 2.0) continue;
        ++found;
        EXPECT_EQ(s.speed, call.speed) << call.centre;
        // Its start may go unheard while the comb builds up in the bank's spectrum.
        const std::string recent = letters(std::string(s.recent.data(), s.recentLength));
        EXPECT_NE(recent.find(letters(call.text.substr(8))), std::string::npos)
            << call.centre << ": " << recent;
      }
      // The call at one symbol per second is heard, doubled, by the bank at two as
      // well: a scanner at both speeds reports it once, at its own.
      EXPECT_EQ(found, 1) << "signals at " << call.centre;
    }
  }
}

// A window's thread offering blocks back to back, far faster than the bank's hops
// take them: it never waits, the queue never holds more than it can, and every
// block is either taken by the scanner or counted as dropped.
TEST(BandScannerThreads, OfferNeverWaitsAndCountsWhatItDrops) {
  const std::vector<std::int16_t> audio = twoCalls();
  BandScanner scanner(true, false, kBankSquelchLevel);
  constexpr std::uint64_t kOffers = 2000;
  std::uint64_t refused = 0;
  BandScanner::Table table;
  for (std::uint64_t k = 0; k < kOffers; ++k) {
    const std::size_t at = (k * kCaptureBlock) % (audio.size() - kCaptureBlock);
    if (!scanner.offer(audio.data() + at)) ++refused;
    if (k % 100 == 0) scanner.latest(table);  // copying out meanwhile, as the window does
  }
  EXPECT_EQ(scanner.offered(), kOffers);
  EXPECT_EQ(scanner.dropped(), refused);
  EXPECT_GT(refused, 0u) << "the scanner kept up with blocks offered back to back";
  drain(scanner);
  EXPECT_EQ(scanner.processed() + scanner.dropped(), kOffers);
}

}  // namespace
}  // namespace qx
