// The receiver bank (rx/bank.h) on a thread of its own, beside the station's main
// receiver: every signal of the mode in the band decoded while the window's thread
// goes on with its hops, transfers and transmissions undisturbed.
//
// In: copies of the capture blocks the station moves into its ring, offered by the
// window's thread right after each transfer. They wait in a queue of fixed size;
// when the scanner falls behind, a block that finds the queue full is dropped and
// counted, so the window's thread never waits for the scanner. The main receiver
// is not touched: the scanner reads only its own copies.
// Out: after each hop of the bank, the table of signals heard, published for the
// window's thread to copy when it likes (it never waits for that either).
// Memory: the queue, the bank and the published table are allocated when the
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
#include "rx/bank.h"

namespace qx {

class BandScanner {
 public:
  // Blocks the queue holds: 64 blocks are 16 s of audio, far more than a hop of the
  // bank takes even on a loaded machine.
  static constexpr std::uint32_t kQueueBlocks = 64;

  // What the window's thread copies out: the bank's signal table (entries with id 0
  // are free) and the audio time the scanner has reached, in seconds.
  struct Table {
    std::vector<BankSignal> signals;
    double seconds = 0;
    std::uint64_t hops = 0;
  };

  // speed: 1 or 2 symbols per second; squelchLevel: the receivers' squelch, dB.
  // Starts the scanner's thread.
  BandScanner(int speed, float squelchLevel);
  // Stops the thread; blocks still queued are left undone.
  ~BandScanner();
  BandScanner(const BandScanner&) = delete;
  BandScanner& operator=(const BandScanner&) = delete;

  int speed() const { return speed_; }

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

  const int speed_;
  ReceiverBank bank_;                      // the scanner's thread's alone once started
  std::unique_ptr<std::int16_t[]> queue_;  // kQueueBlocks blocks
  std::atomic<std::uint64_t> written_{0};  // blocks put in the queue (window's thread)
  std::atomic<std::uint64_t> read_{0};     // blocks taken out (scanner's thread)
  std::atomic<std::uint64_t> offered_{0}, dropped_{0};
  // Counted up at every block queued and at the stop: what the scanner's thread
  // sleeps on while the queue is empty (32 bits: a futex of the kernel's own).
  std::atomic<std::uint32_t> wake_{0};
  std::atomic<bool> stopping_{false};

  std::mutex publishLock_;  // guards published_ and version_
  Table published_;
  std::uint64_t version_ = 0;
  std::uint64_t versionCopied_ = 0;  // window's thread

  std::thread thread_;  // last: started once everything above exists
};

}  // namespace qx
