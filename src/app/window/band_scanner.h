// The band scan (rx/band_scan.h: a receiver bank at one or both speeds) on a thread
// of its own, beside the station's main receiver: every signal of the mode in the
// band decoded while the window's thread goes on with its hops, transfers and
// transmissions undisturbed.
//
// In: copies of the capture blocks the station moves into its ring, offered by the
// window's thread right after each transfer. They wait in a queue of fixed size;
// when the scanner falls behind, a block that finds the queue full is dropped and
// counted, so the window's thread never waits for the scanner. The main receiver
// is not touched: the scanner reads only its own copies.
// Out: after each hop of a bank, the table of signals heard at every speed scanned,
// published for the window's thread to copy when it likes (it never waits for
// that either).
// Memory: the queue, the banks and the published table are allocated when the
// scanner starts; nothing afterwards.
// Used by: the Band Activity window; the thread tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/station.h"
#include "rx/band_scan.h"

namespace qx {

class BandScanner {
 public:
  // Blocks the queue holds: 64 blocks are 16 s of audio, far more than a hop of the
  // bank takes even on a loaded machine.
  static constexpr std::uint32_t kQueueBlocks = 64;

  // What the window's thread copies out: the banks' signal tables one after the
  // other (entries with id 0 are free; a signal of one speed heard at the wrong
  // speed is marked withdrawn, as one heard with its tones shifted is) and the
  // audio time the scanner has reached, in seconds.
  struct Table {
    std::vector<BankSignal> signals;
    double seconds = 0;
  };

  // speed1, speed2: scan at one, at two symbols per second, or both (neither: two);
  // squelchLevel: the banks' squelch, dB (unset: each bank's own, bankSquelchLevel);
  // kind: the banks' receivers. Starts the scanner's thread.
  BandScanner(bool speed1, bool speed2, std::optional<float> squelchLevel,
              BankReceiver kind = BankReceiver::classic);
  // Stops the thread; blocks still queued are left undone.
  ~BandScanner();
  BandScanner(const BandScanner&) = delete;
  BandScanner& operator=(const BandScanner&) = delete;

  // Whether it scans at `speed` symbols per second (fixed when it starts, so any
  // thread may ask).
  bool runs(int speed) const { return scan_.runs(speed); }

  // Window's thread: a copy of one block of kCaptureBlock samples. Never waits;
  // false when the queue was full and the block was dropped.
  bool offer(const std::int16_t* block);
  // Window's thread, right after Timer3Timer: offers the block that transfer moved
  // into the station's ring, if it moved one (blocksBefore: the station's
  // blocksWritten before the tick).
  void takeNewBlock(const Station& s, std::uint32_t blocksBefore);

  // Window's thread: copies the newest table into `out` when the scanner has
  // published one since the last copy and is not publishing at this moment;
  // otherwise false, `out` unchanged.
  bool latest(Table& out);

  std::uint64_t offered() const { return offered_.load(std::memory_order_relaxed); }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Blocks the bank has taken in.
  std::uint64_t processed() const { return read_.load(std::memory_order_acquire); }

 private:
  void run();

  BandScan scan_;                          // the scanner's thread's alone once started
  std::unique_ptr<std::int16_t[]> queue_;  // kQueueBlocks blocks
  std::atomic<std::uint64_t> written_{0};  // blocks put in the queue (window's thread)
  std::atomic<std::uint64_t> read_{0};     // blocks taken out (scanner's thread)
  std::atomic<std::uint64_t> offered_{0}, dropped_{0};
  // Counted up at every block queued and at the stop: what the scanner's thread
  // sleeps on while the queue is empty (32 bits: a futex of the kernel's own).
  std::atomic<std::uint32_t> wake_{0};
  std::atomic<bool> stopping_{false};

  std::vector<BankSignal> staged_;  // the next table to publish (scanner's thread)
  std::mutex publishLock_;          // guards published_ and version_
  Table published_;
  std::uint64_t version_ = 0;
  std::uint64_t versionCopied_ = 0;  // window's thread

  std::thread thread_;  // last: started once everything above exists
};

}  // namespace qx
