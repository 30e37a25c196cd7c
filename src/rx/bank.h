// A bank of receivers over the whole band the receiver hears (centres 44..1956 Hz),
// at one speed, over one shared front end: every signal of the mode in the band
// decoded at once, each with the text the station would print tuned to it.
//
// Receivers are started where the shared spectrum shows a signal's comb of eleven
// tones 7.8125 Hz apart standing out of the noise around it; each runs exactly as
// the station's receiver does with its squelch off, so that it prints, hop for
// hop, what the station tuned there prints. What a receiver printed in a hop is
// reported only when the squelch measure, averaged over the hops around that one
// (kGateBehind before it, kGateAhead after), says a signal of the mode stands out
// there: the bank's squelch looks both ways, so that it lets a call through from
// its first character to its last and a fade no longer than the average does not
// cut it. Its report of a hop therefore comes kGateAhead hops late. Receivers
// whose frequency correction brings them onto one signal are one signal, reported
// once. A receiver that stays closed is released. A bank of deep receivers
// (BankReceiver) differs as told there.
//
// In: capture blocks of 2048 samples at 8000 per second, in order.
// Out: after each hop, the characters printed per signal (events) and the table of
// signals heard (centre, first and last heard, quality, speed, newest text).
// Memory: everything is allocated by the constructor (the held spectra, the largest
// part, 256 KB at two symbols per second and 512 KB at one; in a deep bank, its 48
// deep receivers, 250 KB each, and the input of the held hops instead); nothing per hop.
// Called by `quavel-wav scan` and the Band Activity window's scanner thread.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <vector>

#include "rx/deep/deep_receiver.h"
#include "rx/front_end.h"
#include "rx/receiver.h"

namespace qx {

constexpr std::uint32_t kBankReceivers = 48;      // receivers running at once
constexpr std::uint32_t kBankSignals = 256;       // signals remembered; the oldest silent one goes
constexpr std::uint32_t kSignalRecentText = 96;   // newest characters kept per signal
constexpr std::uint32_t kSplitBlockLetters = 16;  // see BankSignal::blockSplit
// Hops of the band's spectrum held, through which a receiver started on a signal found
// part-way first runs, so that it prints the signal from where the station tuned to
// it would: 8 s at two symbols per second, 16 s at one.
constexpr std::uint32_t kHistoryHops = 16;
// The bank's squelch averages a receiver's squelch measure over the hops from
// kGateBehind before a hop to kGateAhead after it. Over twelve hops band noise
// stays below about 8.3 dB (its measure averages about 6.5 dB); a call the station
// still prints with one character in ten wrong averages 9 dB or more.
constexpr std::uint32_t kGateBehind = 6;
constexpr std::uint32_t kGateAhead = 5;
constexpr std::uint32_t kGateHops = kGateBehind + 1 + kGateAhead;
// The level at which the bank's squelch opens (dB, on the twelve-hop average); it
// closes 2 dB below it.
constexpr float kBankSquelchLevel = 9.5f;
// The bank's receivers: the classic receiver, or the deep receiver started only to
// track the comb the shared spectrum found (deep::startDeepTracking). The deep
// receiver decides a symbol once its pulse is complete and holds its symbols while
// its lock settles, so a hop of it brings none, one or a held batch; the bank's
// squelch then averages over symbols (kGateBehind before one, kGateAhead after)
// rather than hops. Its measure is its own (dB of the chosen pair's metric over the
// median of the pairs sharing no tone with it), with its own level at each speed:
// on band noise its twelve-symbol average is 6.6 dB at two symbols per second and
// 5.0 at one (the halves of the longer pulse add noncoherently, so the best of the
// pairs stands less far above their median), with a spread (sd) of 0.4 dB;
// over 20 minutes, receivers started everywhere reached 8.3 and 6.3 dB at most.
enum class BankReceiver { classic, deep };
constexpr float kDeepBankSquelchLevelAtOne = 7.5f;
constexpr float kDeepBankSquelchLevelAtTwo = 9.0f;
constexpr float bankSquelchLevel(BankReceiver kind, int speed) {
  if (kind == BankReceiver::classic) return kBankSquelchLevel;
  return speed == 1 ? kDeepBankSquelchLevelAtOne : kDeepBankSquelchLevelAtTwo;
}
// Comb bins (0.24 Hz) a deep receiver in the bank searches either side of where it
// was started.
constexpr int kDeepTrackBins = 8;
// Two heard receivers a whole number of tone spacings apart, or whose tones
// overlap, are compared over this many of the hops both have run (see
// mergeReceivers); neither is confirmed before.
constexpr std::uint32_t kComparedHops = 32;
static_assert(kComparedHops >= kGateHops, "the measures the bank's squelch averages are kept");

// Whether hz lies a whole number (1 to 5) of tone spacings from `from`, give or
// take the hertz or so frequency correction dithers by: a receiver there holds
// `from`'s signal with its tones in the wrong slots.
bool tonesShifted(double hz, double from);

struct BankSignal {
  std::uint32_t id = 0;  // 1, 2, ... in the order first heard; 0: the entry is free
  int speed = 2;         // symbols per second
  double centreHz = 0;   // measured centre (tone 6), mean over the hops heard
  std::uint64_t firstHop = 0, lastHop = 0;   // hops of its speed, counted from 1
  double firstSeconds = 0, lastSeconds = 0;  // audio time at the end of those hops
  float qualityDb = 0;                       // mean squelch measure over the hops heard
  std::uint64_t hopsHeard = 0;
  bool receiving = false;  // a receiver is on it now
  bool withdrawn = false;  // another signal heard with its tones shifted, or two signals' tones
  bool contested = false;  // it may yet be (its receiver and another are being compared)
  // ... and so far its receiver does not lead that comparison (ReceiverBank::leads).
  bool trailing = false;
  // Confirmed for kComparedHops hops on end (in a deep bank: or leading the
  // comparisons of its receiver, and not counting the hops it trails them): it is a
  // signal, and a comparison its receiver loses afterwards (a receiver started beside
  // it when a call there began, or between it and a call beside it) releases the
  // receiver and leaves it standing.
  std::uint64_t confirmedHops = 0;
  std::array<char, kSignalRecentText> recent{};  // newest text, oldest first
  std::uint32_t recentLength = 0;
  // Of the letters and digits printed, by the parity of the hop they were printed
  // in: how many, and how many repeat the character printed in the hop before.
  std::array<std::uint64_t, 2> letters{}, repeats{};
  std::uint64_t lastPrintedAt = 0;  // the hop of the newest character (0: none yet)
  std::uint64_t spaces = 0;         // word spaces printed
  // A deep receiver's split (DeepSymbol::split) summed over the letters and digits
  // printed: whether the halves of its pulses hold one character or two.
  double splitSum = 0;
  // ... and its pairSplit by the parity of the hop, in blocks of at least
  // kSplitBlockLetters letters and digits at each parity: the sums of the block
  // under way, and over the blocks closed, the sums of each block's lower and higher
  // parity's mean (a call heard on for hours, one transmission after another, falls
  // on the hops at one parity in one and at the other in the next).
  std::array<double, 2> blockSplit{};
  std::array<std::uint32_t, 2> blockLetters{};
  std::array<double, 2> closedSplit{};  // lower, higher
  std::uint32_t blocks = 0;
  // The lower and the higher parity's mean pairSplit over the blocks closed, or of
  // the block under way while none is; empty while that has fewer than `letters`
  // letters at a parity.
  std::optional<std::array<double, 2>> pairSplits(std::uint32_t letters) const;

  // Heard for long enough to be shown, and not another signal's tones heard
  // shifted: a receiver's squelch can open for a few hops on a comb that is no
  // signal's, and two receivers that hear each other's tones are compared over many
  // hops before one of them goes.
  bool confirmed() const { return hopsHeard >= kGateHops && !withdrawn && !contested; }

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
  // speed: 1 or 2 symbols per second; squelchLevel: the level of the bank's
  // squelch, dB (on its own average: see kBankSquelchLevel).
  // kind: the receivers it runs.
  explicit ReceiverBank(int speed, float squelchLevel = kBankSquelchLevel,
                        BankReceiver kind = BankReceiver::classic);

  // One capture block; runs a hop once a symbol period of blocks has arrived.
  // Returns whether a hop ran (its events and the signal table are then new).
  bool addBlock(const std::int16_t* block);

  // The end of the recording: a deep receiver decides the symbols it holds, the last
  // kGateAhead hops (symbols) of every running receiver are decided on the hops there are, and so
  // is every comparison of two receivers a whole number of tone spacings apart. Its characters are
  // in events() afterwards.
  void finish();

  // Starts a receiver at hz now, as an operator's retune of a freshly started
  // station would (it is released like any other when it stays closed). False when
  // every receiver is busy or hz lies outside 44..1956.
  bool startReceiverAt(std::uint32_t hz);

  const std::vector<BankEvent>& events() const { return events_; }     // of the last hop
  const std::vector<BankSignal>& signals() const { return signals_; }  // entries with id 0 are free
  std::uint64_t hops() const { return hop_; }
  int speed() const { return speed_; }
  BankReceiver kind() const { return kind_; }
  double secondsPerHop() const { return static_cast<double>(n_) / 8000.0; }
  // The centre each running receiver is tuned to, for tests and displays.
  std::vector<std::uint32_t> receiverCentres() const;
  std::uint32_t runningReceivers() const;

 private:
  // One hop of a classic receiver, or one symbol of a deep one, kept until the
  // bank's squelch has decided it (its squelch measure is in the slot's `measures`).
  struct HopNote {
    char printed = 0;      // the character the receiver printed, 0 for none
    bool found = false;    // a pair was found (a lock held) ...
    double centreHz = 0;   // ... which puts tone 6 here
    std::uint64_t at = 0;  // the bank's hop the receiver heard it in
    float split = 0;       // a deep receiver's DeepSymbol::split
    float pairSplit = 0;   // ... and pairSplit
  };
  struct Slot {
    Receiver rx;
    deep::DeepReceiver* deep = nullptr;  // the deep receiver, in a bank of them
    bool running = false;
    std::uint64_t started = 0;    // hop at which it started
    std::uint32_t startedHz = 0;  // ... and where
    std::uint64_t decidedAt = 0;  // hop of its first decided hop (0: none yet)
    // The last hop its squelch let a hop through (0: never); of a deep receiver, the
    // hop its newest note was of then (once heard, its hops are counted by its notes).
    std::uint64_t lastOpen = 0;
    // The latest hop a note of it is of (HopNote::at; an unsettled deep receiver's notes
    // are of the hop they were decided in, those of a held batch of the hops before).
    std::uint64_t decidedTo = 0;
    std::uint32_t signal = 0;                // id of its signal once heard
    std::array<HopNote, kGateHops> notes{};  // the last hops run, by count modulo kGateHops
    // The squelch measures of the last kComparedHops hops run, by count modulo it:
    // the bank's squelch and the comparisons of receivers both read them.
    std::array<float, kComparedHops> measures{};
    std::uint64_t noted = 0;  // hops run
    bool open = false;        // the bank's squelch on this receiver
    bool leading = false;     // open, and no hop of the stretch passed on yet
    bool contested = false;   // being compared with another (see mergeReceivers)
    bool trailing = false;    // ... and not leading it so far (see leads)
  };

  void hop();
  void findCandidates();
  // last: the end of the recording, where every comparison is decided on what there is.
  void mergeReceivers(bool last);
  bool resolveBetween(bool last);
  static bool heardShifted(const Slot& a, const Slot& b);
  bool coveredByOthers(const Slot& x, bool last) const;
  bool heardOverlapping(const Slot& a, const Slot& b) const;
  // Whether receiver a, measuring ma over the hops it shares with b (mb), leads it
  // in a comparison not yet decided: its measure and its comb in the band's spectrum
  // are both the higher (a receiver on a call's tones caught shifted holds only some
  // of them, and near the call's own measure on a strong call).
  bool leads(const Slot& a, float ma, const Slot& b, float mb) const;
  // Of two heard deep receivers a whole number of spacings apart, whether a is the
  // one on the call by the spaces in their text; empty while that does not tell.
  std::optional<bool> spacedLike(const Slot& a, const Slot& b);
  static std::uint64_t sharedHops(std::initializer_list<const Slot*> slots);
  void withdraw(Slot& slot);
  // Whether a receiver a whole number of spacings from x, or whose tones overlap x's,
  // is on a signal confirmed for kComparedHops hops.
  bool besideEstablished(const Slot& x);
  // The comb of eleven tones at centre bin c in this hop's spectrum alone, smoothed as
  // the average's is.
  float combNow(int c) const;
  // One hop of a receiver on hop `at`'s band spectrum (the newest, or one held), or
  // of a deep receiver on that hop's input.
  void runReceiver(Slot& slot, const float* spectrum, std::uint64_t at);
  void runDeepReceiver(Slot& slot, std::uint64_t at);
  // The symbols a deep receiver decided in hop `at`, each a note of its own.
  void noteDeep(Slot& slot, const deep::DeepHopResult& result, std::uint64_t at);
  void note(Slot& slot, const HopNote& note, float measure);
  // Where the receiver is: the classic one's centre, the deep one's tone 6.
  static std::uint32_t centreOf(const Slot& slot);
  // The bank's squelch on note k of the slot, over the notes before `end`; reports
  // the note's character when it lets it through.
  void decide(Slot& slot, std::uint64_t k, std::uint64_t end);
  void report(Slot& slot, const HopNote& note, float quality);
  BankSignal* signalOf(std::uint32_t id);
  BankSignal& newSignal(std::uint64_t firstHop);
  BankSignal* resumedSignal(std::uint32_t centre);
  // Whether a receiver started at hz, on a comb of this strength, would duplicate one running.
  bool blocked(double hz, float comb) const;
  // Of the comb at bin `centre`, the tones outside the spans of the calls at `spans`
  // (Hz): how many, their sum, and how many of them stand over `tone`.
  int outsideSpans(int centre, const double* spans, std::uint32_t count, float& sum, float tone = 0,
                   int* standing = nullptr) const;
  // The mean squelch measure of the slot's last `hops` hops (at most kComparedHops).
  static float recentMeasure(const Slot& slot, std::uint64_t hops);
  // The averaged comb of eleven tones where a receiver tuned to `centre` expects them.
  float combAt(std::uint32_t centre) const;
  // heldHops: first run it through the hops held (a signal found part-way).
  bool start(std::uint32_t hz, bool heldHops);
  float* heldSpectrum(std::uint64_t at);
  // Runs the receiver just started in `slot` through the hops held before this one.
  void catchUp(Slot& slot);

  int speed_;
  BankReceiver kind_;
  std::uint32_t n_;
  std::uint32_t blocksPerHop_;
  float squelchLevel_;
  // Input blocks held: two hops at one symbol per second for the classic receivers;
  // for deep ones, which take the input itself, every hop of the held spectra.
  std::uint32_t ringBlocks_;
  // A candidate's receiver starts this far above its comb: the classic receiver's
  // correction settles about 1 Hz below a signal's tones; the deep one on them.
  double settleOffsetHz_;
  float candidateRatio_;  // how far a comb must stand over the floor to start a receiver
  std::uint64_t hop_ = 0;
  std::uint32_t nextId_ = 1;
  std::uint64_t blocksIn_ = 0;

  std::vector<float> pulseWindow_, symbolWindow_, frameWindow_;
  // A bank of deep receivers searches the spectrum of the last two hops of input
  // as it came (2N samples at 8000 per second, windowed as the frame is): the
  // same bins as the shared front end's, without its average's null at 1600 Hz
  // and the noise it lets in from above 2000 Hz.
  std::vector<float> wideWindow_, wideSpectrum_;
  const float* bandSpectrum_ = nullptr;  // the spectrum searched: bins 0..N/2
  ReceiverSpeed rspeed_;
  std::unique_ptr<FrontEnd> front_;
  std::vector<std::int16_t> ring_;  // ringBlocks_ blocks of input, as a circular run
  std::vector<float> history_;      // the band spectra of the last kHistoryHops hops
  std::vector<float> bandSignal_, normalisedHalf_, symbolSpectrum_;
  std::vector<float> average_, smooth_, comb_, floor_, sortSpace_;
  std::unique_ptr<Slot[]> slots_;
  std::unique_ptr<deep::DeepReceiver[]> deep_;         // a bank of deep receivers only
  std::array<std::uint32_t, kBankReceivers> order_{};  // heard receivers, strongest first
  std::vector<BankSignal> signals_;
  std::vector<BankEvent> events_;
};

}  // namespace qx
