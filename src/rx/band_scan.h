// The band scanned at one or both speeds at once: a receiver bank per speed over
// the same capture blocks, and the one place that decides which of their signals
// is a signal of the other speed heard at the wrong speed.
//
// A call at one symbol per second is heard by the two-symbol bank too (each symbol
// lasts two of its hops, so its characters come out doubled), and a call at two by
// the one-symbol bank (two symbols merge into one). Both banks report it; only one
// of the two reports is the call.
//
// In: capture blocks of 2048 samples at 8000 per second, in order.
// Out: each bank's events and signal table, as ReceiverBank gives them, and for any
// signal whether it is another speed's signal heard at the wrong speed.
// Memory: the banks', allocated by the constructor; nothing per block.
// Called by `quavel-wav scan` and the Band Activity window's scanner thread.
#pragma once

#include <cstdint>
#include <memory>

#include "rx/bank.h"

namespace qx {

class BandScan {
 public:
  // speed1, speed2: whether the bank at one and at two symbols per second runs
  // (neither: two, the station's default); squelchLevel: the banks' squelch, dB.
  BandScan(bool speed1, bool speed2, float squelchLevel);

  // One capture block to every bank, one symbol per second first; right after each
  // bank that ran a hop, before the next bank takes the block, afterHop(bank) (the
  // bank's events and table are new then). Returns whether any bank hopped.
  template <class AfterHop>
  bool addBlock(const std::int16_t* block, AfterHop&& afterHop) {
    bool hopped = false;
    for (std::uint32_t k = 0; k < count_; ++k) {
      if (!banks_[k]->addBlock(block)) continue;
      hopped = true;
      afterHop(static_cast<const ReceiverBank&>(*banks_[k]));
    }
    return hopped;
  }
  bool addBlock(const std::int16_t* block) {
    return addBlock(block, [](const ReceiverBank&) {});
  }

  // The end of the recording (see ReceiverBank::finish): each bank's last hops
  // decided, then afterHop(bank).
  template <class AfterHop>
  void finish(AfterHop&& afterHop) {
    for (std::uint32_t k = 0; k < count_; ++k) {
      banks_[k]->finish();
      afterHop(static_cast<const ReceiverBank&>(*banks_[k]));
    }
  }

  std::uint32_t banks() const { return count_; }
  const ReceiverBank& bank(std::uint32_t k) const { return *banks_[k]; }
  bool runs(int speed) const;
  // The audio time the scan has reached: the end of the newest hop of any bank.
  double seconds() const;

  // Whether `s` (a signal of one bank, its figures as they stood when it was last
  // heard) is, or may yet turn out to be, a signal of another bank's table heard at
  // the wrong speed: a signal of the other speed, not withdrawn, heard at the same
  // time within 3 Hz of it (the call, as the text at two symbols per second shows:
  // doubled characters are a call at one) or a whole number of tone spacings from
  // it and heard stronger on average. settled: only such a signal that is confirmed (at
  // the end of a recording, where nothing is still to be decided).
  bool shadowed(const BankSignal& s, bool settled = false) const;

 private:
  std::unique_ptr<ReceiverBank> banks_[2];
  std::uint32_t count_ = 0;
};

}  // namespace qx
