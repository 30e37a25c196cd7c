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

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "rx/bank.h"

namespace qx {

class BandScan {
 public:
  // speed1, speed2: whether the bank at one and at two symbols per second runs
  // (neither: two, the station's default); squelchLevel: the banks' squelch, dB
  // (unset: each bank's own, bankSquelchLevel); kind: the banks' receivers.
  BandScan(bool speed1, bool speed2, std::optional<float> squelchLevel,
           BankReceiver kind = BankReceiver::classic);

  // One capture block to every bank, one symbol per second first; right after each
  // bank that ran a hop, before the next bank takes the block, afterHop(bank) (the
  // bank's events and table are new then). Returns whether any bank hopped.
  template <class AfterHop>
  bool addBlock(const std::int16_t* block, AfterHop&& afterHop) {
    bool hopped = false;
    for (std::uint32_t k = 0; k < count_; ++k) {
      if (!banks_[k]->addBlock(block)) continue;
      hopped = true;
      settle(false);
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
    for (std::uint32_t k = 0; k < count_; ++k) banks_[k]->finish();
    settle(true);
    for (std::uint32_t k = 0; k < count_; ++k) afterHop(static_cast<const ReceiverBank&>(*banks_[k]));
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
  // Once a signal and every signal of the other speed that might be its copy (or it
  // theirs) are silent or confirmed, the decision is taken and kept with the signal's
  // entry for as long as the bank keeps it (afterwards its owner keeps it: see
  // verdict), so that what the bank forgets later, to make room, changes nothing.
  bool shadowed(const BankSignal& s, bool settled = false) const;
  // The decision kept for `s`, once taken: whether it is a copy of another speed's
  // signal. Empty while it may still change.
  std::optional<bool> verdict(const BankSignal& s) const;
  // The decisions taken in the newest hop (or the finish), for an owner that keeps
  // its signals longer than the banks do.
  struct Decision {
    int speed = 0;
    std::uint32_t id = 0;
    bool copy = false;
  };
  const std::vector<Decision>& decisions() const { return decisions_; }

 private:
  struct Verdict {
    std::uint32_t id = 0;  // the signal the entry of that place holds
    bool decided = false;
    bool copy = false;
  };
  // Takes the decisions that can be taken now (last: the end of the recording,
  // where every one is).
  void settle(bool last);
  bool decidable(const BankSignal& s) const;
  bool copyOf(const BankSignal& s, bool settled) const;

  std::unique_ptr<ReceiverBank> banks_[2];
  std::uint32_t count_ = 0;
  // Per bank, per entry of its signal table.
  std::array<std::array<Verdict, kBankSignals>, 2> verdicts_{};
  std::vector<Decision> decisions_;
};

}  // namespace qx
