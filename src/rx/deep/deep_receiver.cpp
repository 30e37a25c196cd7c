// The deep receiver's hop (see deep_receiver.h): baseband, comb map, lock, the
// decisions of the symbols complete in the history and the timing they refine.
// Called by the station's receive hop and the receiver bank; nothing is allocated.
#include "rx/deep/deep_receiver.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

#include "core/alphabet.h"
#include "core/modem.h"

namespace qx::deep {

namespace {

// A better comb elsewhere must beat the held lock by this much ...
constexpr float kRelockMargin = 1.15f;
// ... on this many hops in a row before the receiver moves its lock: the map is an
// average, so a real signal elsewhere stays ahead while noise does not.
constexpr std::uint32_t kRelockHops = 3;
// How far from the timing map's start the decided pairs may put it, in baseband
// samples per symbol length: the map is flat near its peak for about as long as the
// pulse takes to rise (L / 8), so it places the start only to a few samples, 16 at
// one symbol per second.
constexpr double kTimingRangePerSample = 1.0 / 32;
// The edge test: a comb a spacing off holds ten of the tones and one empty place,
// so it comes close to the true one, and a lock can settle there. Each period adds
// to two sums, in units of the noise of one bin: the energy a spacing beyond the
// top tone less that of the bottom tone (which grows while the true comb lies a
// spacing up), and the same downwards. Held on the true comb both drift below
// zero (the bottom tone carries the spaces and the figures, the top one the idle
// symbols and a few characters); noise spreads a sum by sqrt(2n) after n periods,
// and the lock moves a spacing once a sum stands kEdgeSpread times that above 0.
constexpr double kEdgeSpread = 4.0;
// Tone 1 in use: plain text puts a space (tone 1 with tone 6) in about every
// sixth character and figures use it too; a comb a spacing low holds only noise
// there. Below kBottomUnused of the time it counts as unused while the lock
// settles. Once the text prints this rule no longer moves the lock: a stretch
// without spaces (the test sequence has one of sixty symbols) would move a true
// lock.
constexpr double kBottomUnused = 0.06;
// Trial starts and comb bins either side of the lock that still count as it.
constexpr int kTrackRows = 1;
constexpr int kTrackBins = 3;
// The held place is looked for this many trial starts either side of the lock, and
// a lock further than kJumpPerSample of the symbol length (6 samples at two symbols
// per second, 12 at one) from where the map puts it is moved there: the decided
// pairs refine a start only within a few samples of the map's. While a tracking
// receiver's lock settles no pair is decided to refine it, and settling wants it
// within a trial step (kRowSpacing) of the map's start: an unsettled lock further
// than that is moved there too. (At one symbol per second a lock 8 to 12 samples
// from the map's start, the map's peak having moved a trial or two over its first
// periods, otherwise waited for the held symbols to leave the hold, 24 s, before it
// could settle. The tuned receiver, searching the whole period, keeps the rule as it
// was: with it, its 10 % point in moderate fading at one symbol per second was
// 0.1 dB worse.)
constexpr int kFollowRows = 2;
constexpr double kJumpPerSample = 3.0 / 64;
// A tracking receiver's trials either side of its lock.
constexpr int kTrackedRows = 3;
// A tracking receiver's edge test moves its centre up to this many spacings above
// where it was started: the finder takes a comb a spacing below a call, which holds
// ten of its tones and nothing where its tone 1 should be. (Up to two, more calls
// lost their first words to a receiver on them moved off and started again.)
constexpr int kTrackSpacings = 1;
// Settling: the held place must stand above the timing map's mean by more than
// band noise lifts the best of the map's places. A place's energy spreads by
// about 0.4 of its mean in one period, and averaging n periods narrows that by
// sqrt(n): noise alone puts its best place about 1 + 1.3 / sqrt(n) times the mean,
// so 1 + 1.8 / sqrt(n) is well clear of it (2.8 after one period, 1.3 after 32) ...
constexpr float kSettleSpread = 1.8f;
// ... on this many hops in a row, with at least kSettleAveraged periods in the map:
// before that a lock a trial start or two beside the pulse can stand out as well.
constexpr std::uint32_t kSettleHops = 3;
constexpr std::uint32_t kSettleAveraged = 8;

struct CombPlace {
  int row = 0, bin = 0;
  float value = -1;
};

float pairMapAt(const DeepReceiver& r, int row, int bin) {
  const int rows = static_cast<int>(r.gridRows);
  row = (row % rows + rows) % rows;
  bin = std::clamp(bin, -kSearchBins, kSearchBins);
  return r.pairMap[row * DeepReceiver::kPlaces + bin + kSearchBins];
}

// The strongest place of the timing map over the rows and bins given (rows taken
// round the period).
CombPlace bestPlace(const DeepReceiver& r, int rowFrom, int rowTo, int binFrom, int binTo) {
  CombPlace best;
  binFrom = std::max(binFrom, -kSearchBins);
  binTo = std::min(binTo, kSearchBins);
  const int rows = static_cast<int>(r.gridRows);
  for (int g = rowFrom; g <= rowTo; ++g) {
    const int row = (g % rows + rows) % rows;
    for (int d = binFrom; d <= binTo; ++d) {
      const float v = pairMapAt(r, row, d);
      if (v > best.value) best = {row, d, v};
    }
  }
  return best;
}

// The lock's start phase (samples, 0 .. L) and tuning error from a place of the
// timing map, refined between rows and between bins.
void refine(const DeepReceiver& r, const CombPlace& c, double& phase, double& offsetHz) {
  const double db =
      parabolicPeak(pairMapAt(r, c.row, c.bin - 1), c.value, pairMapAt(r, c.row, c.bin + 1));
  offsetHz = (c.bin + db) * kCombBinHz;
  const double dg =
      parabolicPeak(pairMapAt(r, c.row - 1, c.bin), c.value, pairMapAt(r, c.row + 1, c.bin));
  const double l = r.symbolLength;
  phase = std::fmod((c.row + dg) * static_cast<int>(kRowSpacing) + l, l);
}

// The row's noise per bin: the median of its bins within +-49 Hz, inside the
// baseband filter's flat part (the bins beyond are the filter's stop band); the
// tones fill a few dozen of those 401.
constexpr int kNoiseBins = 200;
float rowNoise(DeepReceiver& r, const float* p) {
  std::uint32_t count = 0;
  for (int b = -kNoiseBins; b <= kNoiseBins; ++b)
    r.scratch[count++] = p[static_cast<std::uint32_t>(b) & (kCombPoints - 1)];
  auto middle = r.scratch.begin() + count / 2;
  std::nth_element(r.scratch.begin(), middle, r.scratch.begin() + count);
  return *middle;
}

// How much of the time tone 1 of the comb at bin is in use, from the comb map's
// row: its energy above the noise over the energy of one tone sent (the comb holds
// two tones a symbol). 1 when the comb holds nothing above the noise.
double bottomUse(const float* p, int bin, float noise) {
  const double perTone = (combAt(p, bin) - kTones * static_cast<double>(noise)) / 2;
  if (!(perTone > 2 * static_cast<double>(noise))) return 1;
  const int first = bin - 5 * static_cast<int>(kBinsPerTone);
  return (p[static_cast<std::uint32_t>(first) & (kCombPoints - 1)] - noise) / perTone;
}

// The edge test on the comb map's row. Of the places whole tone spacings from bin,
// the one whose eleven tone places hold the most; then, where its tone 1 is hardly
// ever in use while the tone above it is, one spacing up: tone 1 carries the
// spaces and the figures, which every text has, while tone 11 can go unused for a
// long stretch and leave the comb a spacing down as strong as the true one.
// minUse: below this tone 1 counts as unused. The places lie within the tuning
// errors searched. A tracking receiver takes the finder's comb as the strongest
// (beside another call, the comb a spacing off can hold one of that call's tones
// and outweigh the true one) and only moves up, at most kTrackSpacings beyond the
// tuning errors from where it was started.
int trueSpacing(DeepReceiver& r, int row, int bin, double minUse) {
  const float* p = r.map.data() + row * kCombPoints;
  const int spacing = static_cast<int>(kBinsPerTone);
  const int reach = r.searchBins + (r.tracking ? spacing * (kTrackSpacings - r.centreMoved) : 0);
  const float noise = rowNoise(r, p);
  const auto perToneAt = [&](int d) {
    return (combAt(p, d) - kTones * static_cast<double>(noise)) / 2;
  };
  // A tracking receiver moves once the row has averaged as many periods as settling
  // needs (over the first few, tone 1 has often not yet been sent), and only before
  // it first settles: what it has printed since was printed where it is.
  if (r.tracking &&
      (r.firstSettled || r.mapCounts[static_cast<std::uint32_t>(row)] < kSettleAveraged))
    return bin;
  int best = bin;
  float bestValue = combAt(p, bin);
  for (int d = bin - 2 * spacing; d <= bin + 2 * spacing && !r.tracking; d += spacing) {
    if (d < -reach || d > reach) continue;
    const float v = combAt(p, d);
    if (v > bestValue) {
      bestValue = v;
      best = d;
    }
  }
  // Up while tone 1 is unused, as long as the comb loses no more than half a
  // tone's worth on the way (the places it gives up at the top hold little).
  for (int step = 0; step < 2 && best + spacing <= reach; ++step) {
    if (!(bottomUse(p, best, noise) < minUse) ||
        combAt(p, best + spacing) < combAt(p, best) - 0.5 * perToneAt(best) ||
        (r.tracking && !(bottomUse(p, best + spacing, noise) >= minUse)))
      break;
    best += spacing;
  }
  return best;
}

void clearLock(DeepReceiver& r) {
  r.locked = false;
  r.relockVotes = 0;
  r.settled = false;
  r.settledHops = 0;
  r.noteCount = r.noteNext = 0;
  r.decided = 0;
}

void lockAt(DeepReceiver& r, double phase, double offsetHz) {
  const double l = r.symbolLength;
  // The oldest start of that phase still in the history (and after the retune),
  // never one already decided: the symbols held while settling are decided again
  // with this lock.
  const double kept = static_cast<double>(kHistoryHops) * l;
  const double oldest = std::max({static_cast<double>(r.total) - kept, 0.0, r.lastDecided + l / 2});
  clearLock(r);
  r.locked = true;
  r.nextStart = std::ceil((oldest - phase) / l) * l + phase;
  r.offsetHz = offsetHz;
  r.mapPhase = phase;
}

// A tracking receiver's centre moved a whole number of tone spacings, its past
// kept: the history turned as the baseband would have made it around the new
// centre, the comb map's rows moved along by those spacings. The timing map stays:
// it is the same a spacing either way.
void moveCentre(DeepReceiver& r, int spacings) {
  constexpr double kPi = 3.14159265358979323846;
  const double hz = spacings * kToneSpacingHz;
  moveBaseband(r.baseband, r.baseband.mixerHz + hz);
  r.centreMoved += spacings;
  // History entry 0 is baseband output total - kept, made at input 32m + 31.
  const double first = static_cast<double>(r.total) - kHistoryHops * r.symbolLength;
  const double cyclesPerOutput = hz * kDecimation / 8000.0;
  const double cycles = cyclesPerOutput * first + hz * (kDecimation - 1) / 8000.0;
  std::complex<double> turn = std::polar(1.0, -2 * kPi * (cycles - std::floor(cycles)));
  const std::complex<double> step = std::polar(1.0, -2 * kPi * cyclesPerOutput);
  for (Cf& v : r.history) {
    const float c = static_cast<float>(turn.real()), s = static_cast<float>(turn.imag());
    v = {v.re * c - v.im * s, v.re * s + v.im * c};
    turn *= step;
  }
  const auto shift =
      static_cast<std::uint32_t>(spacings * static_cast<int>(kBinsPerTone)) & (kCombPoints - 1);
  for (std::uint32_t g = 0; g < r.gridRows; ++g) {
    float* row = r.map.data() + g * kCombPoints;
    std::rotate(row, row + shift, row + kCombPoints);
  }
}

// A lock at phase and tuning error offsetHz, the comb a whole number of spacings
// over: an acquiring receiver's tuning error takes them, a tracking receiver's
// centre (its tuning errors and timing map stay around the lock).
void lockSpacingsOver(DeepReceiver& r, double phase, double offsetHz, int spacings) {
  if (r.tracking && spacings != 0)
    moveCentre(r, spacings);
  else
    offsetHz += spacings * kToneSpacingHz;
  lockAt(r, phase, offsetHz);
}

// A lock on a place of the timing map, a whole number of spacings over where the
// comb map's edges put the comb.
void lockOnPlace(DeepReceiver& r, const CombPlace& place) {
  double phase = 0, offset = 0;
  refine(r, place, phase, offset);
  const int spacings = (trueSpacing(r, place.row, place.bin, kBottomUnused) - place.bin) /
                       static_cast<int>(kBinsPerTone);
  lockSpacingsOver(r, phase, offset, spacings);
}

// Decides the symbols whose pulses end by decidedBy (baseband samples since the
// retune), refining the start from each; their results go to `result` unless it
// is nullptr (a pass that only refines the timing).
void decideSymbols(DeepReceiver& r, double decidedBy, DeepHopResult* result) {
  const double l = r.symbolLength;
  const double historyStart = static_cast<double>(r.total) - kHistoryHops * l;
  const Cf* history = r.history.data();
  ToneOutputs z;
  while (r.locked && std::floor(r.nextStart) + l + 1 <= decidedBy) {
    double whole = std::floor(r.nextStart);
    if (whole < historyStart) {  // fallen out of the history: the next period
      r.nextStart += l;
      continue;
    }
    const std::uint32_t at = static_cast<std::uint32_t>(whole - historyStart);
    matchedFilters(history + at, r.pulse.data(), l, r.parts, r.offsetHz, r.nextStart - whole, z);
    z.coherence = r.coherence;
    z.pairCoherence = r.pairCoherence;
    const PairDecision d = decidePair(z);
    // The timing evidence takes the pair its tones' energies alone choose: that
    // choice does not depend on the start, so a start a little off cannot make the
    // evidence agree with it (the coherent choice can, and then holds it there).
    z.pairCoherence = 0;
    const PairDecision t = decidePair(z);
    z.pairCoherence = r.pairCoherence;
    if (result && result->symbols < kMaxDecided) {
      DeepSymbol& s = result->symbol[result->symbols++];
      s.character = kSymbolChars[d.entry];
      s.lower = d.lower;
      s.upper = d.upper;
      s.measure = d.measureDb;
      if (r.coherence == 0 && d.metric > 0) s.split = partsBest(z) / d.metric - 1;
      if (std::fabs(r.nextStart - r.lastDecided - l) < l / 2) {
        float joint = 0, lastBest = 0;
        for (int e = 0; e < kValidPairs; ++e) {
          joint = std::max(joint, r.lastMetrics[e] + d.metrics[e]);
          lastBest = std::max(lastBest, r.lastMetrics[e]);
        }
        if (joint > 0) s.pairSplit = (lastBest + d.metric) / joint - 1;
      }
      result->measure = d.measureDb;
      for (int k = 0; k < kTones; ++k) {
        float e = 0;
        for (int q = 0; q < z.parts; ++q)
          e += z.z[k][q].re * z.z[k][q].re + z.z[k][q].im * z.z[k][q].im;
        result->toneMeasures[k] = std::sqrt(e);
      }
      // Where the symbol began in input samples (the FIR's delay taken off),
      // relative to this hop's first input.
      const double inputStart = r.nextStart * kDecimation - kFilterDelayInput -
                                (static_cast<double>(r.total) - l) * kDecimation;
      const double n = r.frameLength;
      result->startInHop = std::fmod(std::fmod(inputStart, n) + n, n);
    }

    // Timing evidence of the decided pair, then the next start.
    TimingNote& note = r.notes[r.noteNext];
    note.product = {};
    for (int q = 0; q < z.parts; ++q) {
      const Cf a = z.z[t.lower][q], b = z.z[t.upper][q];
      note.product.re += b.re * a.re + b.im * a.im;
      note.product.im += b.im * a.re - b.re * a.im;
    }
    note.span = t.upper - t.lower;
    note.phase = r.nextStart - static_cast<double>(r.decided) * l;
    r.lastDecided = r.nextStart;
    r.lastMetrics = d.metrics;
    r.noteNext = (r.noteNext + 1) % kTimingNotes;
    r.noteCount = std::min(r.noteCount + 1, kTimingNotes);
    ++r.decided;
    const double now = note.phase;
    // Centred on the map's start: the decided pairs' phases repeat every few
    // samples, the map's energy does not.
    double towardsMap = r.mapPhase - std::fmod(std::fmod(now, l) + l, l);
    if (towardsMap > l / 2.0) towardsMap -= l;
    if (towardsMap < -(l / 2.0)) towardsMap += l;
    const double correction = estimateTiming(r.notes.data(), static_cast<int>(r.noteCount), now,
                                             towardsMap, kTimingRangePerSample * l);
    r.nextStart += l + correction;
  }
}

// Decides the symbols whose pulses end by decidedBy into `result`, with the lock's
// state. settling: the symbols held are decided with the lock as it stands now, so
// they are first passed over once for their timing alone, then decided from the
// first again with the start they gave.
void decideHeld(DeepReceiver& r, double decidedBy, bool settling, DeepHopResult& result) {
  if (settling) {
    const std::uint64_t decided = r.decided;
    const double lastDecided = r.lastDecided;
    decideSymbols(r, decidedBy, nullptr);
    r.nextStart -= static_cast<double>(r.decided - decided) * r.symbolLength;
    r.decided = decided;
    r.lastDecided = lastDecided;
  }
  decideSymbols(r, decidedBy, &result);
  result.locked = r.locked;
  result.settled = r.settled;
  result.offsetHz = r.offsetHz;
}

}  // namespace

void retuneDeep(DeepReceiver& r, double hz) {
  tuneBaseband(r.baseband, hz);
  r.history.fill({});
  r.total = 0;
  r.map.fill(0.0f);
  r.pairMap.fill(0.0f);
  r.mapCounts.fill(0);
  clearLock(r);
  r.offsetHz = 0;
  r.lastDecided = -1e300;
  r.edgeUp = r.edgeDown = 0;
  r.edgePeriods = 0;
  r.centreMoved = 0;
  r.firstSettled = false;
}

void startDeep(DeepReceiver& r, std::uint32_t n, double hz) {
  r.frameLength = n;
  r.symbolLength = n / kDecimation;
  r.gridRows = r.symbolLength / kRowSpacing;
  r.searchBins = kSearchBins;
  r.tracking = false;
  // The pulse in two halves: a path whose gain turns within a pulse (fading)
  // still adds up in each. Measured through moderate fading (0.5 Hz spread), the
  // halves added noncoherently gain 2.2 dB at one symbol per second and cost
  // nothing in white noise; at two per second, half coherently, 0.3 dB in fading
  // and nothing in white noise. The pair's two tones add partly in phase: paths
  // 1 ms apart turn tones 78 Hz apart by up to half a turn against each other in
  // a fade, where fully coherent adding cancels them (2.8 % of characters lost at
  // 0 dB at one symbol per second). At 0.4 (one per second) that floor goes
  // (0.3 %) and the 10 % point moves from -16.5 to -17.1 dB in fading, at a cost of
  // 0.1 dB in white noise; at two per second 0.7 measured as well as 1 in both.
  const bool slow = n == kMaxFrame;
  r.parts = 2;
  r.coherence = slow ? 0.0f : 0.5f;
  r.pairCoherence = slow ? 0.4f : 0.7f;
  std::vector<float> window(n);  // once per start, never per hop
  buildPulseWindow(n, window.data());
  for (std::uint32_t i = 0; i < r.symbolLength; ++i) r.pulse[i] = window[i * kDecimation];
  retuneDeep(r, hz);
}

void startDeepTracking(DeepReceiver& r, std::uint32_t n, double hz, int trackBins) {
  // A receiver already built for n keeps its pulse: started again, it allocates nothing.
  if (r.frameLength == n)
    retuneDeep(r, hz);
  else
    startDeep(r, n, hz);
  r.searchBins = std::clamp(trackBins, 1, kSearchBins);
  r.tracking = true;
}

DeepHopResult deepHop(DeepReceiver& r, const std::int16_t* run, std::uint32_t runLength,
                      std::uint32_t start) {
  DeepHopResult result;
  const std::uint32_t l = r.symbolLength;
  const std::uint32_t kept = kHistoryHops * l;
  Cf* history = r.history.data();
  std::copy(history + l, history + kept, history);
  basebandHop(r.baseband, r.frameLength, run, runLength, start, history + kept - l);
  r.total += l;

  // The comb map: trial start g of this hop begins 2L + g * spacing into the
  // history, so each trial keeps its phase within the period from hop to hop.
  const int spacing = static_cast<int>(kRowSpacing);
  const int edgeRow =
      r.locked
          ? static_cast<int>(std::lround(std::fmod(std::fmod(r.nextStart, l) + l, l) / spacing)) %
                static_cast<int>(r.gridRows)
          : -1;
  // The trials of the first two periods after a retune reach back into the silence
  // before it (and the filter's start), and would bias the map towards the later
  // starts: the map begins with the third.
  const bool mapped = r.total >= 3 * l;
  // A receiver that only tracks, once settled, keeps the trials around its lock
  // and one more a hop, in turn, and the tuning errors it searches.
  const bool narrow = r.tracking && r.settled;
  const int rows = static_cast<int>(r.gridRows);
  const int span = std::min(kSearchBins, r.searchBins + 1);
  for (std::uint32_t g = 0; mapped && g < r.gridRows; ++g) {
    if (narrow) {
      const int apart = (static_cast<int>(g) - edgeRow + rows) % rows;
      if (std::min(apart, rows - apart) > kTrackedRows && g != r.turnRow) continue;
    }
    combSpectrum(history + kept - 2 * l + g * spacing, r.pulse.data(), l, r.scratch.data(),
                 r.power.data());
    float* row = r.map.data() + g * kCombPoints;
    r.mapCounts[g] = std::min(r.mapCounts[g] + 1, kAverageHops);
    const float weight = 1.0f / static_cast<float>(r.mapCounts[g]);
    for (std::uint32_t b = 0; b < kCombPoints; ++b) row[b] += (r.power[b] - row[b]) * weight;
    if (static_cast<int>(g) == edgeRow) {
      // This period's comb at the held start, centred, for the edge test; its noise
      // per bin is the median (the tones fill a few dozen of the 1024 bins).
      const std::uint32_t mid = kCombPoints / 2;
      for (std::uint32_t b = 0; b < kCombPoints; ++b)
        r.edgePower[(b + mid) & (kCombPoints - 1)] = r.power[b];
      r.edgeNoise = rowNoise(r, row);
    }
    float* places = r.pairMap.data() + g * DeepReceiver::kPlaces;
    for (int d = -span; d <= span; ++d) {
      float first = 0, second = 0;
      for (int k = -5; k <= 5; ++k) {
        const float v = r.power[static_cast<std::uint32_t>(d + static_cast<int>(kBinsPerTone) * k) &
                                (kCombPoints - 1)];
        if (v > first) {
          second = first;
          first = v;
        } else if (v > second) {
          second = v;
        }
      }
      float& place = places[d + kSearchBins];
      place += (first + second - place) * weight;
    }
  }

  r.turnRow = (r.turnRow + 1) % r.gridRows;

  float mapSum = 0;
  for (std::uint32_t g = 0; g < r.gridRows; ++g)
    for (int d = -span; d <= span; ++d)
      mapSum += r.pairMap[g * DeepReceiver::kPlaces + d + kSearchBins];
  const float mapMean = std::max(mapSum / static_cast<float>(r.gridRows * (2 * span + 1)), 1e-30f);

  // Acquisition and the lock.
  const bool wasSettled = r.settled;
  const CombPlace best = narrow ? bestPlace(r, edgeRow - kTrackedRows, edgeRow + kTrackedRows,
                                            -r.searchBins, r.searchBins)
                                : bestPlace(r, 0, rows - 1, -r.searchBins, r.searchBins);
  const int spacingBins = static_cast<int>(kBinsPerTone);
  if (!r.locked) {
    lockOnPlace(r, best);
  } else {
    const double phase = std::fmod(std::fmod(r.nextStart, l) + l, l);
    const int lockRow =
        static_cast<int>(std::lround(phase / spacing)) % static_cast<int>(r.gridRows);
    const int lockBin = static_cast<int>(std::lround(r.offsetHz / kCombBinHz));
    const CombPlace held = bestPlace(r, lockRow - kFollowRows, lockRow + kFollowRows,
                                     lockBin - kTrackBins, lockBin + kTrackBins);
    // The timing map is the same a spacing either way, so a place a whole number
    // of spacings from the held one is the held one.
    const int apart = std::abs(best.bin - held.bin) % spacingBins;
    const int rows = static_cast<int>(r.gridRows);
    const int rowApart =
        std::min((best.row - held.row + rows) % rows, (held.row - best.row + rows) % rows);
    const bool same = rowApart <= kTrackRows && std::min(apart, spacingBins - apart) <= kTrackBins;
    const bool elsewhere = !same && best.value > held.value * kRelockMargin;
    r.relockVotes = elsewhere ? r.relockVotes + 1 : 0;
    if (r.relockVotes >= kRelockHops) {
      // The new place keeps the held lock's choice of spacing where it can: the
      // edge test has settled it over many periods, the moment of a relock not.
      double newPhase = 0, offset = 0;
      refine(r, best, newPhase, offset);
      const double spacings = std::round((r.offsetHz - offset) / kToneSpacingHz);
      const double kept = offset + spacings * kToneSpacingHz;
      if (std::fabs(kept) <= r.searchBins * kCombBinHz) offset = kept;
      lockAt(r, newPhase, offset);
    } else {
      // Tracking: the tuning error follows the timing map at the held start; a
      // start the map puts more than a trial step away is taken from the map (the
      // decided pairs refine a start, they cannot find one).
      double mapPhase = 0, offset = 0;
      refine(r, held, mapPhase, offset);
      r.offsetHz = offset;
      r.mapPhase = mapPhase;
      double apartPhase = std::fabs(mapPhase - phase);
      apartPhase = std::min(apartPhase, l - apartPhase);
      const double jump = kJumpPerSample * l;
      if (apartPhase > (r.settled || !r.tracking ? jump : std::min(jump, double{kRowSpacing}))) {
        lockAt(r, mapPhase, offset);
        r.relockVotes = 0;
      }
      // The edge test, from this period's comb at the held start.
      const int mid = static_cast<int>(kCombPoints / 2);
      auto place = [&](int k) {
        return r.edgePower[static_cast<std::uint32_t>(held.bin + spacingBins * k + mid) &
                           (kCombPoints - 1)];
      };
      // While the symbols are held, the comb map's own choice of spacing stands
      // (a move costs nothing then); once they are printed, only the sums move it.
      int side = 0;
      if (!r.settled) {
        side = (trueSpacing(r, held.row, held.bin, kBottomUnused) - held.bin) / spacingBins;
        r.edgeUp = r.edgeDown = 0;
        r.edgePeriods = 0;
      } else {
        const double noise = std::max(r.edgeNoise, 1e-30f);
        if (!r.edgeTaken[1]) r.edgeUp += (place(6) - place(-5)) / noise;
        if (!r.edgeTaken[0]) r.edgeDown += (place(-6) - place(5)) / noise;
        ++r.edgePeriods;
        const double spread = kEdgeSpread * std::sqrt(2.0 * r.edgePeriods);
        side = r.edgeUp > spread && r.edgeUp >= r.edgeDown ? 1 : r.edgeDown > spread ? -1 : 0;
      }
      if (side != 0) {
        // The symbols held are decided again a spacing over. A tracking receiver's
        // centre moves there while it settles; once settled, its tuning error does
        // (and the receiver bank takes it off: it was on no signal of its own).
        if (!r.settled)
          lockSpacingsOver(r, phase, r.offsetHz, side);
        else
          lockAt(r, phase, r.offsetHz + side * kToneSpacingHz);
        r.edgeUp = r.edgeDown = 0;
        r.edgePeriods = 0;
      }
      // Settled once the held place has stood out of the map, unchallenged, for a
      // few hops; it stays settled until the lock moves.
      r.quality = held.value / mapMean;
      const float averaged = static_cast<float>(r.mapCounts[held.row]);
      const float needed = 1.0f + kSettleSpread / std::sqrt(averaged);
      if (r.locked && r.relockVotes == 0 && side == 0 && r.quality >= needed &&
          apartPhase <= kRowSpacing && r.mapCounts[held.row] >= kSettleAveraged)
        ++r.settledHops;
      else if (!r.settled)
        r.settledHops = 0;
      if (r.settledHops >= kSettleHops) r.settled = r.firstSettled = true;
    }
  }

  // Unsettled, a symbol waits until it is about to leave the hold.
  const double decidedBy = static_cast<double>(r.total) - (r.settled ? 0.0 : kHoldSymbols * l);
  decideHeld(r, decidedBy, r.settled && !wasSettled, result);
  return result;
}

DeepHopResult finishDeep(DeepReceiver& r) {
  DeepHopResult result;
  // Unsettled, the lock may still be one taken before the call stood out of the
  // map (the first is taken on an empty one): the map's best place now is the
  // best lock there is.
  if (!r.settled)
    lockOnPlace(r, bestPlace(r, 0, static_cast<int>(r.gridRows) - 1, -r.searchBins, r.searchBins));
  decideHeld(r, static_cast<double>(r.total), !r.settled, result);
  return result;
}

}  // namespace qx::deep
