// The deep receiver: a second receiver for the same on-air signal, which copies
// calls a few dB weaker than the classic receiver and copes with any tuning error
// up to about +-12 Hz. Per hop (one symbol period of 8000-per-second input) it
//   - takes a clean complex baseband around its centre (baseband.h),
//   - keeps, for trial symbol starts every 32 ms across a period, the spectrum of
//     the pulse starting there (0.24 Hz bins) averaged over the last 32 periods,
//     and locks on the start and tuning error whose two strongest tone places hold
//     the most (refined between bins and between starts), over more than a tone
//     spacing either side; the edge test then tells the comb's true place from
//     those a spacing off (which hold ten of the tones and an empty place),
//   - holds the symbols while that lock settles, then decides them with it,
//   - decides each symbol once its pulse is complete: the matched filter of every
//     tone against the transmitted pulse, then the valid pair with the largest
//     pair metric (|z_a + z_b|^2, over two halves of the pulse; tone_filters.h),
//   - refines the start from the decided pairs: the two tones of a character start
//     in phase, so their phase difference tells the start error.
// It gives per symbol what the classic receiver gives: a character, the centre,
// the symbol start, the eleven tone measures and a squelch measure in dB.
//
// Everything lives in the value; nothing is allocated after start.
#pragma once

#include <array>
#include <cstdint>

#include "rx/deep/baseband.h"
#include "rx/deep/tone_filters.h"

namespace qx::deep {

// Trial starts every 8 baseband samples (32 ms): 16 a period at two symbols per
// second, 32 at one.
constexpr std::uint32_t kRowSpacing = 8;
constexpr std::uint32_t kMaxGridRows = kMaxSymbol / kRowSpacing;
constexpr std::uint32_t kAverageHops = 32;  // periods the comb map averages over
constexpr std::uint32_t kTimingNotes = 32;  // decided characters the timing is taken from
constexpr int kSearchBins = 51;             // +-12.45 Hz of tuning error searched
// Symbols held undecided while the lock settles: a weak call's comb map needs a
// few seconds to stand out, and the symbols heard meanwhile are decided again with
// the lock it settles on. A receiver that never settles (band noise) prints this
// many symbols late.
constexpr std::uint32_t kHoldSymbols = 24;
constexpr std::uint32_t kHistoryHops = kHoldSymbols + 4;  // symbol periods of baseband kept
constexpr int kMaxDecided = kHistoryHops;                 // symbols one hop can decide

struct DeepSymbol {
  char character = 0;        // always a character of the alphabet
  int lower = 0, upper = 0;  // tone slots 0..10
  float measure = 0;         // dB
  // How far the pulse's halves' own best pairs outweigh the chosen pair together:
  // partsBest / metric - 1 (tone_filters.h), at one symbol per second only (0 at
  // two). A few hundredths on a call at the receiver's speed, 0.34 or more on one at
  // twice it whose characters fill a half each.
  float split = 0;
  // How far this pulse and the one before hold different characters: the sum of
  // their own best pair metrics over the best of a pair's metrics in both, less 1
  // (0 for one character held over both; 0 when no pulse was decided just before).
  float pairSplit = 0;
};

struct DeepHopResult {
  // Decided this hop, oldest first: usually 1; 0 or 2 where the clocks slip a
  // period; 0 while the lock settles, then all the symbols held meanwhile.
  int symbols = 0;
  std::array<DeepSymbol, kMaxDecided> symbol{};
  bool locked = false;   // a start and tuning error are held
  bool settled = false;  // ... and symbols are decided as they complete
  double offsetHz = 0;   // tone 6 relative to the receiver's centre
  // Where the newest decided symbol began, in input samples after the start of
  // this hop's input, less whole periods (0 .. N).
  double startInHop = 0;
  std::array<float, kTones> toneMeasures{};  // of the newest symbol: sqrt of sum |z|^2
  float measure = 0;                         // of the newest symbol, dB (0 when none was decided)
};

struct DeepReceiver {
  std::uint32_t frameLength = 0;   // N: 8192 or 4096
  std::uint32_t symbolLength = 0;  // L = N / 32 baseband samples, also one hop's
  std::uint32_t gridRows = 0;      // trial starts per period: L / kRowSpacing
  // Parts of the pulse combined noncoherently: a path whose gain changes within a
  // long pulse still adds up in each part.
  int parts = 1;
  float coherence = 0;      // ToneOutputs::coherence
  float pairCoherence = 1;  // ToneOutputs::pairCoherence
  // Trial starts and tuning errors searched: the whole period and +-kSearchBins
  // when acquiring; a receiver that only tracks (started where a signal was found)
  // searches trackBins around its lock.
  int searchBins = kSearchBins;

  Baseband baseband;
  std::array<Cf, kHistoryHops * kMaxSymbol> history{};  // the last kHistoryHops periods
  std::uint64_t total = 0;                              // baseband samples since the retune
  std::array<float, kMaxSymbol> pulse{};

  // The comb map: per trial start, the comb spectrum averaged over up to
  // kAverageHops periods.
  std::array<float, kMaxGridRows * kCombPoints> map{};
  std::array<std::uint32_t, kMaxGridRows> mapCounts{};
  // The timing map: per trial start and tuning error (bin d, entry d + kSearchBins),
  // the energy of the two strongest tone places, averaged like the comb map. A
  // window on the pulse holds one character's two tones whole; one across a
  // boundary splits them over two characters' four, while the comb's total stays
  // almost the same (tone 6 of the idle symbols runs on unbroken).
  static constexpr int kPlaces = 2 * kSearchBins + 1;
  std::array<float, kMaxGridRows * kPlaces> pairMap{};
  std::array<float, 2 * kCombPoints> scratch{};
  std::array<float, kCombPoints> power{};

  bool locked = false;
  double nextStart = 0;         // baseband samples since the retune: the next symbol's start
  double offsetHz = 0;          // tone 6 relative to the centre
  double mapPhase = 0;          // the start's phase (0 .. L) as the timing map puts it
  bool tracking = false;        // started where a signal was found (startDeepTracking)
  int centreMoved = 0;          // ... and the spacings its centre has moved since
  std::uint32_t turnRow = 0;    // the trial a tracking receiver refreshes this hop
  std::uint64_t decided = 0;    // symbols decided since the lock
  double lastDecided = -1e300;  // start of the last symbol decided since the retune
  bool settled = false;         // the lock stands out: symbols are decided as they complete
  bool firstSettled = false;    // it has settled since the retune
  std::uint32_t settledHops = 0;
  float quality = 0;  // the held place of the timing map over the map's mean
  std::uint32_t relockVotes = 0;
  // The edge test's sums since the last move of the lock by a spacing, in units
  // of the noise of one bin, and this period's comb at the held start (tone 6's
  // bin at entry 512) with its noise.
  double edgeUp = 0, edgeDown = 0;
  std::uint32_t edgePeriods = 0;
  // Below and above: a tone of another signal lies on the place a spacing beyond this
  // one's edge (set by a receiver bank, hop by hop); that side's sum is not kept.
  std::array<bool, 2> edgeTaken{};
  std::array<float, kCombPoints> edgePower{};
  float edgeNoise = 0;
  std::array<float, kValidPairs> lastMetrics{};  // the pair metrics of the last symbol decided
  std::array<TimingNote, kTimingNotes> notes{};
  std::uint32_t noteCount = 0, noteNext = 0;
};

// A receiver for frame length n (8192 or 4096) around hz.
void startDeep(DeepReceiver& r, std::uint32_t n, double hz);
// Around hz from now on; the past is forgotten.
void retuneDeep(DeepReceiver& r, double hz);
// A receiver started where a signal was found (its tone 6 at hz, as the band's
// shared spectrum places a comb), which searches only +-trackBins comb bins (0.24 Hz
// each) around it and once settled keeps only the trial starts around its lock (and
// one other a hop): a few comb spectra a hop instead of 16 or 32. Of the edge test
// it makes only the move up (the finder's comb counts as the strongest): before it
// first settles, where its tone 1 is unused its centre moves a spacing up, once.
// Started again at the same n it allocates nothing.
void startDeepTracking(DeepReceiver& r, std::uint32_t n, double hz, int trackBins);
// One hop: the N input samples at `start` of the circular run `run` (runLength a
// power of two of at least N).
DeepHopResult deepHop(DeepReceiver& r, const std::int16_t* run, std::uint32_t runLength,
                      std::uint32_t start);
// The end of the input (a recording's, or the station's going to transmit): every
// symbol whose pulse the input holds whole and that is not yet decided is decided
// now. A settled receiver decides with its lock; an unsettled one first locks on
// the timing map's best place (the lock it held may have been taken before the
// call stood out) and decides the symbols held as on settling. `settled` says
// whether it had settled. A hop after it goes on from the last symbol decided.
DeepHopResult finishDeep(DeepReceiver& r);

}  // namespace qx::deep
