// The receiver bank on its own thread (see band_scanner.h). The queue has one
// writer (the window's thread) and one reader (the scanner's thread): the writer
// fills the slot past the last one written and then publishes it by counting
// written_ up; the reader takes the slot of read_ and then hands it back by
// counting read_ up. Neither ever holds a lock the other needs for the queue.
#include "app/window/band_scanner.h"

#include <algorithm>

namespace qx {

BandScanner::BandScanner(bool speed1, bool speed2, std::optional<float> squelchLevel,
                         BankReceiver kind)
    : scan_(speed1, speed2, squelchLevel, kind),
      queue_(std::make_unique<std::int16_t[]>(std::size_t{kQueueBlocks} * kCaptureBlock)) {
  published_.signals.resize(std::size_t{kBankSignals} * scan_.banks());
  staged_.resize(published_.signals.size());
  thread_ = std::thread([this] { run(); });
}

BandScanner::~BandScanner() {
  stopping_.store(true, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_one();
  thread_.join();
}

bool BandScanner::offer(const std::int16_t* block) {
  offered_.fetch_add(1, std::memory_order_relaxed);
  const std::uint64_t w = written_.load(std::memory_order_relaxed);
  if (w - read_.load(std::memory_order_acquire) >= kQueueBlocks) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  std::copy_n(block, kCaptureBlock, queue_.get() + (w % kQueueBlocks) * kCaptureBlock);
  written_.store(w + 1, std::memory_order_release);
  wake_.fetch_add(1, std::memory_order_release);
  wake_.notify_one();
  return true;
}

void BandScanner::takeNewBlock(const Station& s, std::uint32_t blocksBefore) {
  // One tick moves at most one block, into the slot numbered by the count before it.
  if (s.modem.blocksWritten != blocksBefore + 1) return;
  offer(s.captureRing.slots[blocksBefore % kRingSlots]);
}

bool BandScanner::latest(Table& out) {
  std::unique_lock<std::mutex> guard(publishLock_, std::try_to_lock);
  if (!guard.owns_lock() || version_ == versionCopied_) return false;
  out.signals = published_.signals;
  out.seconds = published_.seconds;
  versionCopied_ = version_;
  return true;
}

void BandScanner::run() {
  std::uint64_t r = read_.load(std::memory_order_relaxed);
  for (;;) {
    // Read before looking at the queue: a block queued after this still changes
    // wake_, so the wait below returns at once.
    const std::uint32_t seen = wake_.load(std::memory_order_acquire);
    if (stopping_.load(std::memory_order_acquire)) return;
    if (r == written_.load(std::memory_order_acquire)) {
      wake_.wait(seen, std::memory_order_acquire);
      continue;
    }
    const bool hopped = scan_.addBlock(queue_.get() + (r % kQueueBlocks) * kCaptureBlock);
    read_.store(++r, std::memory_order_release);
    if (!hopped) continue;
    // The table is made up outside the lock and swapped in, so that the window's
    // thread finds the lock taken only for as long as a swap.
    auto to = staged_.begin();
    for (std::uint32_t k = 0; k < scan_.banks(); ++k) {
      for (const BankSignal& s : scan_.bank(k).signals()) {
        *to = s;
        to->withdrawn = s.withdrawn || (s.id != 0 && scan_.shadowed(s));
        ++to;
      }
    }
    std::lock_guard<std::mutex> guard(publishLock_);
    published_.signals.swap(staged_);
    published_.seconds = scan_.seconds();
    ++version_;
  }
}

}  // namespace qx
