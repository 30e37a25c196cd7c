// A bank of receivers over the whole band the receiver hears (centres 44..1956 Hz),
// at one speed, over one shared front end: every signal of the mode in the band
// decoded at once, each with the text the station would print tuned to it.
//
// Receivers are started where the shared spectrum shows a signal's comb of eleven
// tones 7.8125 Hz apart standing out of the noise around it; each runs exactly as
// the station's receiver does with its squelch on, so only an open receiver
// reports. Receivers whose frequency correction brings them onto one signal are
// one signal, reported once. A receiver that stays closed is released.
//
// In: capture blocks of 2048 samples at 8000 per second, in order.
// Out: after each hop, the characters printed per signal (events) and the table of
// signals heard (centre, first and last heard, quality, speed, newest text).
// Memory: everything is allocated by the constructor (the held spectra, the largest
// part, 256 KB at two symbols per second and 512 KB at one); nothing per hop.
// Called by `quavel-wav scan` and the Band Activity window's scanner thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "rx/front_end.h"
#include "rx/receiver.h"

namespace qx {

constexpr std::uint32_t kBankReceivers = 48;     // receivers running at once
constexpr std::uint32_t kBankSignals = 256;      // signals remembered; the oldest silent one goes
constexpr std::uint32_t kSignalRecentText = 96;  // newest characters kept per signal
// Hops of the band's spectrum held, through which a receiver started on a signal found
// part-way first runs, so that it prints the signal from where the station tuned to
// it would: 8 s at two symbols per second, 16 s at one.
constexpr std::uint32_t kHistoryHops = 16;

struct BankSignal {
  std::uint32_t id = 0;  // 1, 2, ... in the order first heard; 0: the entry is free
  int speed = 2;         // symbols per second
  double centreHz = 0;   // measured centre (tone 6), mean over the hops heard
  std::uint64_t firstHop = 0, lastHop = 0;   // hops of its speed, counted from 1
  double firstSeconds = 0, lastSeconds = 0;  // audio time at the end of those hops
  float qualityDb = 0;                       // mean squelch measure over the hops heard
  float lastQualityDb = 0;                   // the squelch measure of the newest hop heard
  std::uint64_t hopsHeard = 0;
  bool receiving = false;  // a receiver is on it now
  bool withdrawn = false;  // it was another signal heard with its tones shifted
  std::array<char, kSignalRecentText> recent{};  // newest text, oldest first
  std::uint32_t recentLength = 0;

  // Accumulated for the means.
  double centreSum = 0;
  std::uint64_t centreCount = 0;
  double qualitySum = 0;
};

// One character a receiver printed in a hop, for signal `id`.
struct BankEvent {
  std::uint32_t id = 0;
  char character = 0;
};

class ReceiverBank {
 public:
  // speed: 1 or 2 symbols per second; squelchLevel: the receivers' squelch, dB.
  ReceiverBank(int speed, float squelchLevel);

  // One capture block; runs a hop once a symbol period of blocks has arrived.
  // Returns whether a hop ran (its events and the signal table are then new).
  bool addBlock(const std::int16_t* block);

  // Starts a receiver at hz now, as an operator's retune of a freshly started
  // station would (it is released like any other when it stays closed). False when
  // every receiver is busy or hz lies outside 44..1956.
  bool startReceiverAt(std::uint32_t hz);

  const std::vector<BankEvent>& events() const { return events_; }     // of the last hop
  const std::vector<BankSignal>& signals() const { return signals_; }  // entries with id 0 are free
  std::uint64_t hops() const { return hop_; }
  int speed() const { return speed_; }
  double secondsPerHop() const { return static_cast<double>(n_) / 8000.0; }
  // The centre each running receiver is tuned to, for tests and displays.
  std::vector<std::uint32_t> receiverCentres() const;
  std::uint32_t runningReceivers() const;

 private:
  struct Slot {
    Receiver rx;
    bool running = false;
    std::uint64_t started = 0;   // hop at which it started
    std::uint64_t lastOpen = 0;  // last hop it acted (0: never)
    std::uint32_t signal = 0;    // id of its signal once heard
  };

  void hop();
  void findCandidates();
  void mergeReceivers();
  // One hop of a receiver on hop `at`'s band spectrum (the newest, or one held).
  void runReceiver(Slot& slot, const float* spectrum, std::uint64_t at);
  BankSignal* signalOf(std::uint32_t id);
  BankSignal& newSignal(std::uint64_t firstHop);
  BankSignal* resumedSignal(std::uint32_t centre);
  // Whether a receiver started at hz, on a comb of this strength, would duplicate one running.
  bool blocked(double hz, float comb) const;
  // The averaged comb of eleven tones where a receiver tuned to `centre` expects them.
  float combAt(std::uint32_t centre) const;
  // heldHops: first run it through the hops held (a signal found part-way).
  bool start(std::uint32_t hz, bool heldHops);
  float* heldSpectrum(std::uint64_t at);
  // Runs the receiver just started in `slot` through the hops held before this one.
  void catchUp(Slot& slot);

  int speed_;
  std::uint32_t n_;
  std::uint32_t blocksPerHop_;
  float squelchLevel_;
  std::uint64_t hop_ = 0;
  std::uint32_t nextId_ = 1;
  std::uint64_t blocksIn_ = 0;

  std::vector<float> pulseWindow_, symbolWindow_, frameWindow_;
  ReceiverSpeed rspeed_;
  std::unique_ptr<FrontEnd> front_;
  std::vector<std::int16_t> ring_;  // kRingBlocks blocks of input, as a circular run
  std::vector<float> history_;      // the band spectra of the last kHistoryHops hops
  std::vector<float> bandSignal_, normalisedHalf_, symbolSpectrum_;
  std::vector<float> average_, smooth_, comb_, floor_, sortSpace_;
  std::unique_ptr<Slot[]> slots_;
  std::vector<BankSignal> signals_;
  std::vector<BankEvent> events_;
};

}  // namespace qx
