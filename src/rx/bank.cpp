// The receiver bank (see bank.h). Per hop: the shared front end (decimation,
// window, one forward transform over the whole band), the search for signals in
// that spectrum, every running receiver's own hop from it, the merging of
// receivers that reached one signal and the release of those that stay closed.
#include "rx/bank.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/fft.h"
#include "core/modem.h"

namespace qx {

namespace {

constexpr std::uint32_t kRingBlocks = 8;  // input blocks held for the classic receivers
constexpr double kToneSpacingHz = 7.8125;
constexpr int kTonesEachSide = 5;  // tones 1..5 below tone 6, 7..11 above
// The spectrum's power is averaged over about eight hops: a signal of the mode
// fills its eleven tones over a few characters, noise averages out.
constexpr float kAverageWeight = 0.125f;
constexpr std::uint64_t kSettleHops = 4;  // hops before the average is searched
// A comb of eleven tones must stand this far above the noise floor around it (in
// power, about 3 dB) for a receiver to be started there; the bank's squelch then
// decides whether anything is reported, so this only keeps receivers off plain
// noise.
constexpr float kCandidateRatio = 2.0f;
// The deep receiver copies calls whose comb stands only 1.3 to 1.8 times over that
// (at one symbol per second, -22 dB): a bank of them starts receivers lower. Over
// 30 minutes of band noise the band's strongest comb stood 1.30 (1.37 at two) times
// over the floor in the median hop, and 1.40 (1.49) in one hop of a hundred; a
// receiver started on noise is released unheard.
constexpr float kDeepCandidateRatioAtOne = 1.5f;
constexpr float kDeepCandidateRatioAtTwo = 1.6f;
// Where there is no noise, the floor that counts is what the strongest signal of
// the band puts everywhere: 70 dB below its comb (its products lie 90 dB or more
// below it), so that a call 70 dB weaker than the strongest is still found.
constexpr float kProductsShare = 1e-7f;
// A deep bank starts no receiver on a comb whose own hop holds less than this share
// of its average: the signal there has ended, and its comb dies out of the average
// over some tens of hops. Without noise it stands far over the floor all that time,
// and a receiver started on it heard what the band's other calls spread there, its
// measure (relative to the pairs beside the one it decides) over the squelch level.
constexpr float kLiveShare = 0.25f;
// A comb shifted from a signal's own by a few tones still holds most of its tones,
// and a receiver there would lock on the signal with its tones in the wrong
// slots. A receiver therefore starts only at a comb stronger than those one to
// four tone spacings either side of it, not on a running receiver's signal, and
// not a whole number of spacings (up to five) from a receiver that has been heard
// (and is not still being compared) unless its comb is the stronger. Five spacings
// away is not
// compared at the start: between two signals 80 Hz apart, the comb 40 Hz from each
// catches the upper tones of one and the lower of the other and may outweigh
// either. Should two receivers still be heard a whole number of spacings apart,
// one holds the other's signal with its tones shifted: the one whose squelch
// measure over the same kComparedHops hops is lower goes, and its signal is
// withdrawn (the first kTimingHops hops of each are left out); until then neither
// is confirmed. A receiver between two signals 80 Hz apart catches the upper tones
// of one and the lower of the other and measures about 2 dB below either (the pair
// it finds is often of one tone of each, or one tone and noise); over fewer hops,
// or over hops not the same, that difference is lost in the measure's spread, and
// of weak calls the call's own receiver would go as often as not.
constexpr int kShiftedTones = 4;
constexpr std::uint64_t kTimingHops = 6;
// Two signals whose eleven tones overlap (centres less than ten tone spacings apart)
// each put tones into the other's receiver. A receiver between two signals not a
// whole number of spacings from either catches tones of both and prints nonsense
// with a squelch measure near the level; one that measures this far below a
// neighbour so close is taken for that: its signal is withdrawn. A weak call that
// close to a much stronger one is lost with it.
constexpr double kOverlapHz = 10 * kToneSpacingHz;
constexpr float kOverlapMarginDb = 3.0f;
// In a deep bank, ten spacings apart (within this) as well: the one's tone 11 is the
// other's tone 1. A receiver that far from a strong call hears in its tone 11 each
// space the call sends, far over the noise, and prints nonsense over the squelch
// level; two calls 80 Hz apart are not compared.
constexpr double kSharedToneHz = 1.0;
// A heard signal eleven spacings from a deep receiver (within this) has its tone 1
// or 11 where the receiver's edge test looks for its own tones a spacing over: the
// test there would take that tone for its own and move the receiver off its call.
constexpr double kEdgeApartHz = (2 * kTonesEachSide + 1) * kToneSpacingHz;
constexpr double kEdgeToneHz = 2.0;
// A receiver whose signal was withdrawn is not started there again for this many
// hops: one started there at once would run through the same held hops and be
// withdrawn again. Should the comparison have withdrawn the signal's own receiver,
// the one started afterwards runs through the hops held, and of the signal only
// what came before them is lost.
constexpr std::uint64_t kWithdrawnHops = 8;
constexpr int kMergedShifts = 5;
// Early in a call, or through a run of one character, its few tones fill the combs
// of centres a spacing or more below its own alike (a comb one spacing low loses
// only tone 11, which few characters use). Combs within this many tones' worth of
// noise of each other are told apart by their lowest tone: on the signal's own
// centre it is tone 1 (a space uses it) over nothing a spacing below; on a centre
// below, it is nothing.
constexpr float kTieTones = 2.0f;
// A comb is not taken for the comb k spacings beside it caught shifted when its k
// tones that one lacks hold, per tone, at least this share of what its other tones
// hold: they are a signal's, not noise's, nor a weaker call's tones beside it. (A
// weak call 80 Hz below a stronger one: the comb 4 spacings above the weak call
// holds 7 of its tones and 4 of the strong one's, and outweighs the call's own.)
constexpr float kHeldShare = 0.5f;
// ... and each of those tones must stand this far above the noise floor (in power,
// about 5 dB): near a call's limit the noise of a tone's place now and then reaches
// twice the floor, and a receiver started a few spacings off a weak call there costs
// the call's own receiver its comparison as often as not.
constexpr float kHeldTone = 3.0f;
// A deep bank: a weak call 80 Hz above a stronger one is outweighed by the combs a
// few spacings below it, which hold most of its tones and some of the strong call's,
// while its highest tones, the ones those combs lack, are the ones the alphabet uses
// least and seldom stand out over the spectrum's average. So beside a stronger call
// whose tones reach into a comb's, the combs are compared over the tones outside that
// call's span (its eleven tones and half a spacing either side), where only the
// weaker call's own lie: a comb a few spacings towards the call does not outweigh
// this one when it holds no more there. The stronger call is one heard (a receiver
// on it measures above every receiver it is being compared with) whose comb is the
// strongest within ten spacings of it and stands kCallOverHalf times over the combs
// five spacings either side (between two calls as strong, the comb holding half of
// each is as strong as either, and so are they), kBesideStronger times this comb.
// This comb must keep kBesideTones tones outside the span, more than half of them
// kBesideTone times over the noise floor and all of them together standing out as a
// comb must; and its tone nearest the span's edge, which the call's own tone beside
// it spreads into, must hold kBesideMirror times what that tone puts as far on its
// other side (the call alone: a comb one spacing below a weak call 85 Hz above a
// strong one holds only that there).
constexpr double kBesideSpanHz = (kTonesEachSide + 0.5) * kToneSpacingHz;
constexpr float kCallOverHalf = 1.25f;
constexpr float kBesideStronger = 2.0f;
constexpr int kBesideTones = 6;
constexpr float kBesideTone = 2.0f;
constexpr float kBesideMirror = 2.0f;
// A deep bank at one symbol per second: a settled deep receiver's edge test moves its
// lock a spacing once the place a spacing beyond its comb's edge has held more than
// its edge tone on the other side, summed over the periods (and the bank then takes
// it off: see hop()). Beside a stronger call that place can lie a hertz or two from
// one of that call's tones, whose spread fills it: a weak call 80 Hz above one 5 dB
// stronger has the strong call's tone 10 1.9 Hz from the place below its tone 1, and
// its receiver's lock slid a spacing down some 20 periods after it settled, before
// the call had used its tone 11 (the other side of that sum), and went with its
// signal. So of a heard receiver (leading its comparisons or not: the weak call's own
// trails those with receivers between the two calls for a while), an edge whose place
// beyond lies within the span (kBesideSpanHz) of a heard receiver whose comb is
// kFilledStronger times its own, and more than kOnGridHz from that receiver's tones,
// is marked taken (DeepReceiver::edgeTaken), and the deep receiver keeps no sum
// there. (A place on one of those tones is that call's: a receiver a whole number of
// spacings from the call, on nothing of its own, still slides and goes.) Not at two
// symbols per second: on the same pair the sum stood at a third of its threshold when
// the call's tone 11 reset it, and there the rule kept receivers between two calls,
// or beside a call at one heard at two, running (see the README).
constexpr float kFilledStronger = 2.0f;
constexpr double kOnGridHz = 0.5;
// A comb clear of the span of a stronger signal (one a receiver runs on, its comb
// kBesideStronger times this one, its centre under kClearReachHz away) is outweighed by
// the combs a few spacings towards it, whose tones reach into that span and catch
// the signal's nearest tones: a weak call 90 to 100 Hz from a stronger one went
// unheard for tens of seconds while the comb two to four spacings towards the
// stronger one stood 1.1 to 1.6 times over its own. Such a comb is compared with
// this one per tone, over its tones outside the span (this comb's are all outside
// it). The stronger signal need not be heard yet: a call at two is heard late by
// the bank at one, whose receiver measures it low. A comb whose own tones reach into
// the span of any signal stronger than it that a receiver runs on is not compared so
// (it may hold that signal's edge tone: between two calls, 78 Hz above one, a comb of
// noise and that call's tone 11 was started and listed).
constexpr double kClearReachHz =
    kBesideSpanHz + (kTonesEachSide + kShiftedTones + 1) * kToneSpacingHz;
constexpr double kShiftToleranceHz = 1.5;  // centres move by whole hertz, AFC dithers by one
// A deep bank tells which of two receivers a whole number of spacings apart is on
// the call by the spaces in their text, before their measures: a word space is a pair
// with tone 1, which a receiver above the call does not hear and one below it hears
// in another slot, so that only the call's own receiver prints the call's spaces
// (beside a call, a receiver a few spacings off catches tones of the call beside it
// too, and can outmeasure the call's own). Of kSpacedCharacters or more printed,
// kCallSpaces or more of them spaces, and kSpacesOver times the other's share.
constexpr std::uint64_t kSpacedCharacters = 16;
constexpr double kCallSpaces = 0.08;
constexpr double kSpacesOver = 2.0;

// Receivers whose frequency correction brought them within this distance are on
// the same signal: less than half a tone spacing.
constexpr double kSameSignalHz = 3.0;
// A receiver whose squelch has not let a hop through for this many decided hops is
// released: soon when it never opened (it was started on noise or on a comb that
// is no signal's own), later once it has been heard, so that a fade does not end
// the signal. Once a deep receiver has been heard, its hops are counted by its notes
// (the hops its decided symbols are placed in), not by the bank's: when its lock moves
// (in a fade the timing map's peak wanders further than the lock follows, and the
// lock jumps) it holds its symbols while it settles again, often for longer than
// this; counted in the bank's hops it was released with them undecided, and the call
// lost those characters, or, being compared with the call's own receiver and
// trailing it, it stood on its own as a signal. (Counted so before it is heard too, a
// receiver that settled on a weak call with a batch of symbols, its squelch not yet
// open over those from before the call began, went at once, and a weak call 80 Hz
// above a stronger one was not started again.)
constexpr std::uint64_t kReleaseUnheardHops = 6;
constexpr std::uint64_t kReleaseHops = 16;
// A receiver opening within kSameSignalHz of a signal heard within this many hops
// continues that signal: about a minute at two symbols per second, two at one.
constexpr std::uint64_t kResumeHops = 120;
// A signal's tones lie about 1 Hz above the centre a receiver settles on, where
// its votes balance: candidates start there.
constexpr double kSettleOffsetHz = 1.0;
// Once open, the bank's squelch closes this far below its level.
constexpr float kGateClosingMargin = 2.0f;
// The average opens on a call a few hops before it begins, when the hops after
// take it over the level: of a stretch, the hops before the first whose own
// measure comes within this of the level are noise and are not passed on. (A
// receiver's measure in band noise reaches that in about one hop in ten.) The
// stretch's end is left as it is: there a fade and the call's end look alike.
constexpr float kLeadingMarginDb = 1.0f;

std::uint32_t clampCentre(double hz) {
  const double held = std::clamp(hz, double{kLowestCentre}, double{kHighestCentre});
  return static_cast<std::uint32_t>(std::lround(held));
}

}  // namespace

namespace {

// The lower and the higher parity's mean pairSplit of a signal's block under way.
std::array<double, 2> blockMeans(const BankSignal& s) {
  const double a = s.blockSplit[0] / s.blockLetters[0], b = s.blockSplit[1] / s.blockLetters[1];
  return {std::min(a, b), std::max(a, b)};
}

}  // namespace

std::optional<std::array<double, 2>> BankSignal::pairSplits(std::uint32_t letters) const {
  if (blocks > 0) return std::array<double, 2>{closedSplit[0] / blocks, closedSplit[1] / blocks};
  if (std::min(blockLetters[0], blockLetters[1]) < letters) return std::nullopt;
  return blockMeans(*this);
}

bool tonesShifted(double hz, double from) {
  const double apart = std::fabs(hz - from);
  const double nearest = std::round(apart / kToneSpacingHz);
  return nearest >= 1 && nearest <= kMergedShifts &&
         std::fabs(apart - nearest * kToneSpacingHz) <= kShiftToleranceHz;
}

ReceiverBank::ReceiverBank(int speed, float squelchLevel, BankReceiver kind)
    : speed_(speed == 1 ? 1 : 2),
      kind_(kind),
      n_(speed_ == 1 ? 8192 : 4096),
      blocksPerHop_(n_ / kCaptureBlock),
      squelchLevel_(squelchLevel),
      ringBlocks_(kind == BankReceiver::deep ? kHistoryHops * blocksPerHop_ : kRingBlocks),
      settleOffsetHz_(kind == BankReceiver::deep ? 0.0 : kSettleOffsetHz),
      candidateRatio_(kind == BankReceiver::classic ? kCandidateRatio
                      : speed_ == 1                 ? kDeepCandidateRatioAtOne
                                                    : kDeepCandidateRatioAtTwo),
      pulseWindow_(n_),
      symbolWindow_(n_ / 2),
      frameWindow_(n_),
      front_(std::make_unique<FrontEnd>()),
      ring_(ringBlocks_ * kCaptureBlock),
      history_(kind == BankReceiver::deep ? 0 : kHistoryHops * (n_ + 2)),
      bandSignal_(2 * n_),
      normalisedHalf_(n_ / 2),
      symbolSpectrum_(2 * kSymbolFftSize),
      average_(n_ / 2 + 1),
      smooth_(n_ / 2 + 1),
      comb_(n_ / 2 + 1),
      floor_(n_ / 2 + 1),
      sortSpace_(n_ / 2 + 1),
      slots_(std::make_unique<Slot[]>(kBankReceivers)),
      signals_(kBankSignals) {
  buildPulseWindow(n_, pulseWindow_.data());
  buildSymbolWindow(n_, pulseWindow_.data(), symbolWindow_.data());
  buildFrameWindow(n_, frameWindow_.data());
  const auto& profile = kSpeedProfiles[speed_ == 1 ? 0 : 1];
  rspeed_ = {
      n_, speed_, 2000, profile.syncScopeGain, profile.toneSpectrumGain, symbolWindow_.data()};
  // Each classic receiver prints at most one character a hop, held hops included; a
  // deep one at most a held batch a hop.
  const std::uint32_t perHop = kind_ == BankReceiver::deep ? deep::kMaxDecided : 1;
  events_.reserve(kBankReceivers * (kHistoryHops + 1) * perHop);
  bandSpectrum_ = front_->frameSpectrum.data();
  if (kind_ == BankReceiver::deep) {
    wideWindow_.resize(2 * n_);
    buildFrameWindow(2 * n_, wideWindow_.data());
    wideSpectrum_.resize(4 * n_);
    bandSpectrum_ = wideSpectrum_.data();
    deep_ = std::make_unique<deep::DeepReceiver[]>(kBankReceivers);
    for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
      slots_[i].deep = &deep_[i];
      deep::startDeepTracking(deep_[i], n_, 1000, kDeepTrackBins);  // built for n_ once
    }
  }
}

bool ReceiverBank::addBlock(const std::int16_t* block) {
  std::memcpy(&ring_[(blocksIn_ % ringBlocks_) * kCaptureBlock], block,
              sizeof(std::int16_t) * kCaptureBlock);
  ++blocksIn_;
  if (blocksIn_ - hop_ * blocksPerHop_ < blocksPerHop_) return false;
  hop();
  return true;
}

void ReceiverBank::finish() {
  events_.clear();
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
    Slot& slot = slots_[i];
    if (!slot.running) continue;
    // A deep receiver decides what it still holds (all of it, when it never settled).
    if (slot.deep) noteDeep(slot, deep::finishDeep(*slot.deep), hop_);
    const std::uint64_t end = slot.noted;
    const std::uint64_t from = end > kGateAhead ? end - kGateAhead : 0;
    for (std::uint64_t k = from; k < end; ++k) decide(slot, k, end);
  }
  mergeReceivers(true);
}

bool ReceiverBank::startReceiverAt(std::uint32_t hz) {
  if (hz < kLowestCentre || hz > kHighestCentre) return false;
  return start(hz, false);
}

// The hops held before this one, oldest first, from the first hop the bank ran. A
// receiver whose frequency correction brings it onto a running receiver's signal
// was started beside that signal: it goes, and whatever it printed on the way is
// withdrawn.
void ReceiverBank::catchUp(Slot& slot) {
  const std::uint64_t from = hop_ > kHistoryHops ? hop_ - kHistoryHops + 1 : 1;
  for (std::uint64_t at = from; at < hop_; ++at) {
    runReceiver(slot, slot.deep ? nullptr : heldSpectrum(at), at);
    for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
      const Slot& other = slots_[i];
      if (&other == &slot || !other.running) continue;
      const double hz = centreOf(slot), there = centreOf(other);
      if (std::fabs(hz - there) > kSameSignalHz) continue;
      slot.running = false;
      if (BankSignal* s = signalOf(slot.signal)) {
        s->receiving = false;
        s->withdrawn = true;
      }
      return;
    }
  }
}

// Bins 0..N/2 of hop `at`'s band spectrum, as the forward transform leaves them.
float* ReceiverBank::heldSpectrum(std::uint64_t at) {
  return history_.data() + ((at - 1) % kHistoryHops) * (n_ + 2);
}

bool ReceiverBank::start(std::uint32_t hz, bool heldHops) {
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
    Slot& slot = slots_[i];
    if (slot.running) continue;
    if (slot.deep)
      deep::startDeepTracking(*slot.deep, n_, hz, kDeepTrackBins);
    else
      startReceiver(slot.rx, rspeed_, hz, false, squelchLevel_);
    slot.running = true;
    slot.started = hop_;
    slot.startedHz = hz;
    slot.decidedAt = 0;
    slot.lastOpen = 0;
    slot.decidedTo = 0;
    slot.signal = 0;
    slot.noted = 0;
    slot.open = false;
    slot.leading = false;
    if (heldHops) catchUp(slot);
    return true;
  }
  return false;
}

std::vector<std::uint32_t> ReceiverBank::receiverCentres() const {
  std::vector<std::uint32_t> centres;
  for (std::uint32_t i = 0; i < kBankReceivers; ++i)
    if (slots_[i].running) centres.push_back(centreOf(slots_[i]));
  return centres;
}

std::uint32_t ReceiverBank::runningReceivers() const {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) count += slots_[i].running ? 1 : 0;
  return count;
}

void ReceiverBank::hop() {
  const std::uint32_t start = static_cast<std::uint32_t>((hop_ * blocksPerHop_) % ringBlocks_);
  ++hop_;
  events_.clear();

  if (kind_ == BankReceiver::deep) {
    // The last two hops of input, windowed, and their spectrum, 0 .. 2000 Hz.
    const std::uint32_t mask = ringBlocks_ * kCaptureBlock - 1;
    const std::uint32_t from = start * kCaptureBlock + ringBlocks_ * kCaptureBlock - n_;
    for (std::uint32_t i = 0; i < 2 * n_; ++i) {
      wideSpectrum_[2 * i] = static_cast<float>(ring_[(from + i) & mask]) * wideWindow_[i];
      wideSpectrum_[2 * i + 1] = 0;
    }
    fft(wideSpectrum_.data(), 2 * n_, +1, FftUse{.read = {{0, n_ / 2 + 1}}});
  } else {
    // The shared front end: the whole band's spectrum, 0 .. 2000 Hz.
    decimateHop(*front_, n_, ring_.data(), ringBlocks_ * kCaptureBlock, start * kCaptureBlock);
    windowFrame(*front_, n_, frameWindow_.data());
    fft(front_->frameSpectrum.data(), n_, +1, FftUse{.read = {{0, n_ / 2 + 1}}});
    std::copy_n(front_->frameSpectrum.data(), n_ + 2, heldSpectrum(hop_));
  }

  findCandidates();
  for (std::uint32_t i = 0; i < kBankReceivers; ++i)
    if (slots_[i].running) runReceiver(slots_[i], front_->frameSpectrum.data(), hop_);
  mergeReceivers(false);

  // A deep receiver is started on a comb the spectrum found, within a hertz or so of
  // its signal's tones; one whose lock slides further is on no signal of its own (on
  // a call's tones caught a few spacings off, it follows them along) and goes.
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
    Slot& slot = slots_[i];
    if (slot.running && slot.deep && std::fabs(slot.deep->offsetHz) > kSameSignalHz)
      withdraw(slot);
  }

  // Receivers that stay closed are released; their signals stay in the table, and
  // one that was being compared with another stands on its own, as it was heard. In a
  // deep bank only one that leads its comparisons, none of them with an established
  // signal (BankSignal::confirmedHops): a receiver between two calls, or on a call's
  // tones caught a few spacings off, goes quiet with the call (at its end, or in a
  // fade) before their comparison is decided; it is withdrawn.
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
    Slot& slot = slots_[i];
    if (!slot.running) continue;
    const std::uint64_t patience = slot.signal != 0 ? kReleaseHops : kReleaseUnheardHops;
    const std::uint64_t closed = slot.deep && slot.lastOpen != 0
                                     ? slot.decidedTo - slot.lastOpen
                                     : hop_ - std::max(slot.decidedAt, slot.lastOpen);
    if (slot.decidedAt != 0 && closed > patience) {
      if (kind_ == BankReceiver::deep && slot.contested &&
          (slot.trailing || besideEstablished(slot))) {
        withdraw(slot);
        continue;
      }
      slot.running = false;
      if (BankSignal* s = signalOf(slot.signal)) {
        s->receiving = false;
        s->contested = false;
      }
    }
  }
}

float ReceiverBank::combNow(int c) const {
  const int width = static_cast<int>(n_ / 4096);
  const int last = static_cast<int>(n_ / 2);
  const int spacing = static_cast<int>(n_ / 512);
  float sum = 0;
  for (int k = -kTonesEachSide; k <= kTonesEachSide; ++k)
    for (int d = -width; d <= width; ++d) {
      const auto b = static_cast<std::size_t>(std::clamp(c + k * spacing + d, 0, last));
      const float re = bandSpectrum_[2 * b], im = bandSpectrum_[2 * b + 1];
      sum += re * re + im * im;
    }
  return sum;
}

bool ReceiverBank::besideEstablished(const Slot& x) {
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
    const Slot& y = slots_[i];
    if (&y == &x || !(heardShifted(x, y) || heardOverlapping(x, y))) continue;
    if (const BankSignal* s = signalOf(y.signal); s && s->confirmedHops >= kComparedHops)
      return true;
  }
  return false;
}

// The average power spectrum, smoothed over a tone's width; the comb of eleven
// tones at every centre; the noise floor around it; receivers started at combs
// that stand out and are the strongest around them.
void ReceiverBank::findCandidates() {
  const std::uint32_t bins = n_ / 2 + 1;
  const float* spectrum = bandSpectrum_;
  for (std::uint32_t b = 0; b < bins; ++b) {
    const float re = spectrum[2 * b], im = spectrum[2 * b + 1];
    const float power = re * re + im * im;
    average_[b] += (power - average_[b]) * kAverageWeight;
  }
  if (hop_ < kSettleHops) return;

  // A tone spreads over about three bins at two symbols per second, five at one.
  const int width = static_cast<int>(n_ / 4096);
  const int last = static_cast<int>(bins) - 1;
  for (int b = 0; b <= last; ++b) {
    float sum = 0;
    for (int d = -width; d <= width; ++d) sum += average_[std::clamp(b + d, 0, last)];
    smooth_[b] = sum;
  }

  // The floor: in blocks of about 31 Hz, the lower quartile of the smoothed power
  // (the bins between a signal's tones are noise); around each block the median of
  // five such quartiles, so that a block full of tones does not raise it.
  const std::uint32_t block = 32 * (n_ / 4096);
  const std::uint32_t blocks = (bins + block - 1) / block;
  float* quartile = sortSpace_.data() + bins - blocks;  // the tail of the sort space
  for (std::uint32_t k = 0; k < blocks; ++k) {
    const std::uint32_t from = k * block, to = std::min(bins, from + block);
    float* space = sortSpace_.data();
    std::copy(smooth_.begin() + from, smooth_.begin() + to, space);
    float* q = space + (to - from) / 4;
    std::nth_element(space, q, space + (to - from));
    quartile[k] = *q;
  }
  for (std::uint32_t k = 0; k < blocks; ++k) {
    float five[5];
    int count = 0;
    for (int d = -2; d <= 2; ++d) {
      const int j = static_cast<int>(k) + d;
      if (j >= 0 && j < static_cast<int>(blocks)) five[count++] = quartile[j];
    }
    std::nth_element(five, five + count / 2, five + count);
    floor_[k] = five[count / 2];
  }

  const double binHz = 4000.0 / n_;
  const int spacing = static_cast<int>(n_ / 512);  // bins per tone spacing: 8 or 16
  const int first = static_cast<int>(std::ceil(kLowestCentre / binHz));
  const int lastCentre = static_cast<int>(std::floor(kHighestCentre / binHz));
  for (int c = first; c <= lastCentre; ++c) {
    float sum = 0;
    for (int k = -kTonesEachSide; k <= kTonesEachSide; ++k)
      sum += smooth_[std::clamp(c + k * spacing, 0, last)];
    comb_[c] = sum;
  }
  // What the strongest signal alone puts everywhere in the band, its products of
  // rounding to 16 bits among them: about 90 dB below its comb. Without noise above
  // that, they stand out of the floor like combs of their own.
  float loudest = 0;
  for (int c = first; c <= lastCentre; ++c) loudest = std::max(loudest, comb_[c]);
  const float products = loudest * kProductsShare;
  const int reach = spacing / 2;
  // A deep bank: the stronger calls beside which combs are compared over the tones
  // outside their spans (see kBesideSpanHz), and their combs.
  std::array<double, kBankReceivers> callHz{};
  std::array<float, kBankReceivers> callComb{};
  std::uint32_t calls = 0;
  const int around = 2 * kTonesEachSide * spacing;
  for (std::uint32_t i = 0; i < kBankReceivers && kind_ == BankReceiver::deep; ++i) {
    const Slot& slot = slots_[i];
    if (!slot.running || slot.signal == 0) continue;
    const double hz = centreOf(slot);
    const int at = static_cast<int>(std::lround((hz - settleOffsetHz_) / binHz));
    const float comb = combAt(centreOf(slot));
    bool top = true;
    for (const int side : {-1, 1}) {
      const int half = std::clamp(at + side * kTonesEachSide * spacing, 0, last);
      top = top && comb > kCallOverHalf * comb_[half];
    }
    for (int j = std::max(first, at - around); j <= std::min(lastCentre, at + around) && top; ++j)
      top = std::abs(j - at) <= reach || comb_[j] <= comb;
    for (std::uint32_t j = 0; j < kBankReceivers && top; ++j) {
      const Slot& other = slots_[j];
      if (&other == &slot || (!heardShifted(slot, other) && !heardOverlapping(slot, other)))
        continue;
      const std::uint64_t shared = sharedHops({&slot, &other});
      top = shared > 0 && recentMeasure(slot, shared) > recentMeasure(other, shared);
    }
    if (!top) continue;
    callHz[calls] = hz;
    callComb[calls++] = comb;
  }
  // ... and every running receiver's centre and comb (see kClearReachHz).
  std::array<double, kBankReceivers> runningHz{};
  std::array<float, kBankReceivers> runningComb{};
  std::uint32_t running = 0;
  for (std::uint32_t i = 0; i < kBankReceivers && kind_ == BankReceiver::deep; ++i) {
    if (!slots_[i].running) continue;
    runningHz[running] = centreOf(slots_[i]);
    runningComb[running++] = combAt(centreOf(slots_[i]));
  }
  for (int c = first; c <= lastCentre; ++c) {
    const float noise = std::max(floor_[c / block] * (2 * kTonesEachSide + 1), products);
    if (!(comb_[c] > candidateRatio_ * noise)) continue;
    // The strongest within half a tone spacing (of equal combs the lowest wins) ...
    bool strongest = true;
    for (int d = -reach; d <= reach && strongest; ++d) {
      const int j = c + d;
      if (d == 0 || j < first || j > lastCentre) continue;
      strongest = d < 0 ? comb_[c] > comb_[j] : comb_[c] >= comb_[j];
    }
    // (Of such a comb, in a deep bank: the stronger calls whose tones reach into it, not
    // a whole number of spacings from it, which are its signal caught shifted or it
    // theirs; its tones outside their spans; and its tone nearest their edges against
    // what the call's own tone there puts as far on its other side. See kBesideSpanHz.)
    std::array<double, kBankReceivers> beside;  // the first `besides` are set
    std::uint32_t besides = 0;
    for (std::uint32_t k = 0; k < calls && strongest; ++k) {
      const double apart = std::fabs(callHz[k] - c * binHz);
      if (callComb[k] > kBesideStronger * comb_[c] && apart > kSameSignalHz &&
          apart < (2 * kTonesEachSide + 1) * kToneSpacingHz && !tonesShifted(c * binHz, callHz[k]))
        beside[besides++] = callHz[k];
    }
    float own = 0;
    int standing = 0;
    const int ownTones = besides > 0 ? outsideSpans(c, beside.data(), besides, own,
                                                    kBesideTone * floor_[c / block], &standing)
                                     : 0;
    // (And, where this comb's tones reach into the span of no signal stronger than it
    // that a receiver runs on, those far stronger whose spans a comb a few spacings
    // towards them reaches: see kClearReachHz.)
    std::array<double, kBankReceivers> clearOf;  // the first `clears` are set
    std::uint32_t clears = 0;
    bool clear = true;
    for (std::uint32_t k = 0; k < running && strongest && clear; ++k) {
      const double apart = std::fabs(runningHz[k] - c * binHz);
      if (!(runningComb[k] > comb_[c]) || apart <= kSameSignalHz || apart >= kClearReachHz)
        continue;
      clear = apart > kBesideSpanHz + kTonesEachSide * kToneSpacingHz;
      if (runningComb[k] > kBesideStronger * comb_[c]) clearOf[clears++] = runningHz[k];
    }
    if (!clear) clears = 0;
    float edgeTone = 0, mirrored = 0;
    double farthest = -1;
    for (int t = -kTonesEachSide; t <= kTonesEachSide && ownTones > 0; ++t) {
      const int bin = c + t * spacing;
      for (std::uint32_t k = 0; k < besides; ++k) {
        const double apart = std::fabs(bin * binHz - beside[k]);
        if (apart > kBesideSpanHz || apart <= farthest) continue;
        farthest = apart;
        edgeTone = smooth_[std::clamp(bin, 0, last)];
        const double nearest = std::clamp(std::round((bin * binHz - beside[k]) / kToneSpacingHz),
                                          -1.0 * kTonesEachSide, 1.0 * kTonesEachSide);
        const double tone = beside[k] + nearest * kToneSpacingHz;
        mirrored =
            smooth_[std::clamp(static_cast<int>(std::lround(2 * tone / binHz)) - bin, 0, last)];
      }
    }
    const bool ownBeside = ownTones >= kBesideTones && ownTones < 2 * kTonesEachSide + 1 &&
                           2 * standing > ownTones && edgeTone > kBesideMirror * mirrored &&
                           own > candidateRatio_ * floor_[c / block] * static_cast<float>(ownTones);
    // ... and than the combs a few tone spacings away, give or take a tone's width;
    // of two within a tone's noise of each other, the one whose lowest tone stands
    // higher over the tone spacing below it.
    const auto edge = [&](int j) {
      return smooth_[std::clamp(j - kTonesEachSide * spacing, 0, last)] -
             smooth_[std::clamp(j - (kTonesEachSide + 1) * spacing, 0, last)];
    };
    const float tie = kTieTones * floor_[c / block];
    const float ownEdge = edge(c);
    for (int k = 1; k <= kShiftedTones && strongest; ++k) {
      // The k tones of this comb that the comb k spacings below (above) lacks: its
      // highest (lowest). Where they hold a signal's tones, this comb is not that
      // comb's signal caught shifted (a stronger call beside it fills the other).
      // Each of them must stand out of the noise: a call's tone beside this comb's
      // edge, spread by the other speed's shorter pulses, is not this comb's signal.
      float below = 0, above = 0, leastBelow = comb_[c], leastAbove = comb_[c];
      for (int t = 0; t < k; ++t) {
        const float high = smooth_[std::clamp(c + (kTonesEachSide - t) * spacing, 0, last)];
        const float low = smooth_[std::clamp(c - (kTonesEachSide - t) * spacing, 0, last)];
        below += high;
        above += low;
        leastBelow = std::min(leastBelow, high);
        leastAbove = std::min(leastAbove, low);
      }
      const float noise = kHeldTone * floor_[c / block];
      const float shared = static_cast<float>(k) / static_cast<float>(2 * kTonesEachSide + 1 - k);
      const auto held = [&](float own, float least) {
        return least > noise && own > kHeldShare * shared * (comb_[c] - own);
      };
      const bool heldBelow = held(below, leastBelow), heldAbove = held(above, leastAbove);
      for (int d = -width; d <= width && strongest; ++d) {
        for (const int side : {-1, 1}) {
          const int j = c + side * k * spacing + d;
          if (j < first || j > lastCentre || (side < 0 ? heldBelow : heldAbove)) continue;
          // Beside a stronger call: compared over the tones outside its span.
          float theirs = 0;
          if (ownBeside && (outsideSpans(j, beside.data(), besides, theirs), theirs <= own))
            continue;
          // Reaching into the span of a stronger signal this comb is clear of: compared
          // per tone, over its tones outside that span.
          if (clears > 0) {
            const int outside = outsideSpans(j, clearOf.data(), clears, theirs);
            if (outside < 2 * kTonesEachSide + 1 &&
                theirs * (2 * kTonesEachSide + 1) <= comb_[c] * static_cast<float>(outside))
              continue;
          }
          if (comb_[j] > comb_[c] + tie || (comb_[j] >= comb_[c] - tie && edge(j) > ownEdge))
            strongest = false;
        }
      }
    }
    if (!strongest) continue;
    const double hz = c * binHz + settleOffsetHz_;
    if (blocked(hz, comb_[c])) continue;
    if (kind_ == BankReceiver::deep && !(combNow(c) >= kLiveShare * comb_[c])) continue;
    if (!start(clampCentre(hz), true)) return;  // every receiver busy
    if (kind_ == BankReceiver::deep && running < kBankReceivers) {
      runningHz[running] = clampCentre(hz);
      runningComb[running++] = combAt(clampCentre(hz));
    }
  }
}

int ReceiverBank::outsideSpans(int centre, const double* spans, std::uint32_t count, float& sum,
                               float tone, int* standing) const {
  const double binHz = 4000.0 / n_;
  const int spacing = static_cast<int>(n_ / 512);
  const int last = static_cast<int>(smooth_.size()) - 1;
  int tones = 0;
  sum = 0;
  for (int t = -kTonesEachSide; t <= kTonesEachSide; ++t) {
    const int bin = centre + t * spacing;
    bool free = true;
    for (std::uint32_t k = 0; k < count && free; ++k)
      free = std::fabs(bin * binHz - spans[k]) > kBesideSpanHz;
    if (!free) continue;
    const float power = smooth_[std::clamp(bin, 0, last)];
    sum += power;
    ++tones;
    if (standing && power > tone) ++*standing;
  }
  return tones;
}

bool ReceiverBank::blocked(double hz, float comb) const {
  for (const BankSignal& s : signals_) {
    if (s.id == 0 || !s.withdrawn || hop_ - s.lastHop > kWithdrawnHops) continue;
    if (std::fabs(s.centreHz + settleOffsetHz_ - hz) <= kSameSignalHz) return true;
  }
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
    const Slot& slot = slots_[i];
    if (!slot.running) continue;
    const double at = centreOf(slot);
    if (std::fabs(at - hz) <= kSameSignalHz) return true;
    // A deep receiver whose comb lay a spacing above where it was started has moved
    // there: one started there again would follow it.
    if (slot.deep && std::fabs(slot.startedHz - hz) <= kSameSignalHz) return true;
    // One still being compared with another (perhaps the signal here) blocks nothing.
    if (slot.signal == 0 || slot.contested || !tonesShifted(hz, at)) continue;
    if (combAt(centreOf(slot)) >= comb) return true;
  }
  return false;
}

float ReceiverBank::recentMeasure(const Slot& slot, std::uint64_t hops) {
  float sum = 0;
  for (std::uint64_t j = slot.noted - hops; j < slot.noted; ++j)
    sum += slot.measures[j % kComparedHops];
  return sum / static_cast<float>(hops);
}

float ReceiverBank::combAt(std::uint32_t centre) const {
  const double binHz = 4000.0 / n_;
  const auto bin = static_cast<std::size_t>(std::lround((centre - settleOffsetHz_) / binHz));
  return bin < comb_.size() ? comb_[bin] : 0.0f;
}

std::uint32_t ReceiverBank::centreOf(const Slot& slot) {
  if (!slot.deep) return slot.rx.centreFrequency;
  return clampCentre(slot.deep->baseband.mixerHz + slot.deep->offsetHz);
}

void ReceiverBank::runReceiver(Slot& slot, const float* spectrum, std::uint64_t at) {
  if (slot.deep) return runDeepReceiver(slot, at);
  Receiver& r = slot.rx;
  // Where its tone spectrum begins before the hop (frequency correction may move it).
  const std::uint32_t lo = speed_ == 1 ? r.symbolBandLowIndex : r.bandLowIndex;
  const std::uint32_t firstBin = (std::max(lo, 1u) - 1) / 2;
  const ReceiverHopResult result = receiverHop(
      r, rspeed_, spectrum, {bandSignal_.data(), normalisedHalf_.data(), symbolSpectrum_.data()});
  HopNote hop{result.action.printed, result.found, 0, at};
  if (result.found) {
    // The detected lower tone's frequency, less its offset from tone 6.
    const std::uint32_t bin = firstBin + 8 * static_cast<std::uint32_t>(result.lower) +
                              static_cast<std::uint32_t>(result.offset);
    hop.centreHz = bin * (4000.0 / kSymbolFftSize) - (result.lower - 5) * kToneSpacingHz;
  }
  note(slot, hop, result.measure);
}

// The symbols a deep receiver decided in hop `at`, each a note of its own: the
// symbols of a held batch are placed in the hops before, one a hop, as they were
// sent. Unsettled, it decides a symbol only as the symbol leaves its hold, which
// holds the last kHoldSymbols: that one ended in the hop that many before (a weak
// call's receiver can take half a minute to settle, and its signal was heard from
// then, though its text began with the call's first words).
void ReceiverBank::runDeepReceiver(Slot& slot, std::uint64_t at) {
  deep::DeepReceiver& r = *slot.deep;
  // The sides where the edge tone of a heard signal as strong lies on the edge test's
  // place (not one that trails a comparison: it may be a call's tones caught a
  // spacing off; nor a weaker one: a receiver on a call's tones caught a spacing off
  // and one eleven spacings from it kept each other from being moved back). At one
  // symbol per second also the sides where the place lies among the tones of a heard
  // signal kFilledStronger times as strong, off them (see kFilledStronger).
  r.edgeTaken = {};
  const auto tone6 = [](const Slot& s) { return s.deep->baseband.mixerHz + s.deep->offsetHz; };
  const double hz = tone6(slot);
  const float comb = combAt(centreOf(slot));
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
    const Slot& other = slots_[i];
    if (&other == &slot || !other.running || other.signal == 0) continue;
    const double apart = static_cast<double>(centreOf(other)) - centreOf(slot);
    if (!other.trailing && std::fabs(std::fabs(apart) - kEdgeApartHz) <= kEdgeToneHz &&
        combAt(centreOf(other)) >= comb)
      r.edgeTaken[apart > 0] = true;
    if (speed_ != 1 || slot.signal == 0 || !(combAt(centreOf(other)) > kFilledStronger * comb))
      continue;
    const double there = tone6(other);
    for (const int side : {-1, 1}) {
      const double beyond = hz + side * (kTonesEachSide + 1) * kToneSpacingHz;
      const double spacings = (beyond - there) / kToneSpacingHz;
      const double offGrid = std::fabs(spacings - std::round(spacings)) * kToneSpacingHz;
      if (std::fabs(beyond - there) <= kBesideSpanHz && offGrid > kOnGridHz)
        r.edgeTaken[side > 0] = true;
    }
  }
  const auto start = static_cast<std::uint32_t>((((at - 1) * blocksPerHop_) % ringBlocks_) *
                                                kCaptureBlock);
  const deep::DeepHopResult result =
      deep::deepHop(r, ring_.data(), static_cast<std::uint32_t>(ring_.size()), start);
  const std::uint64_t held = result.settled ? 0 : deep::kHoldSymbols;
  noteDeep(slot, result, at > held ? at - held : 1);
}

void ReceiverBank::noteDeep(Slot& slot, const deep::DeepHopResult& result, std::uint64_t at) {
  const double centre = slot.deep->baseband.mixerHz + result.offsetHz;
  for (int i = 0; i < result.symbols; ++i) {
    const deep::DeepSymbol& symbol = result.symbol[static_cast<std::size_t>(i)];
    const auto back = static_cast<std::uint64_t>(result.symbols - 1 - i);
    note(slot,
         {symbol.character, result.locked, centre, at > back ? at - back : 1, symbol.split,
          symbol.pairSplit},
         symbol.measure);
  }
}

void ReceiverBank::note(Slot& slot, const HopNote& hop, float measure) {
  slot.decidedTo = std::max(slot.decidedTo, hop.at);
  slot.notes[slot.noted % kGateHops] = hop;
  slot.measures[slot.noted % kComparedHops] = measure;
  ++slot.noted;
  if (slot.noted > kGateAhead) decide(slot, slot.noted - 1 - kGateAhead, slot.noted);
}

void ReceiverBank::decide(Slot& slot, std::uint64_t k, std::uint64_t end) {
  const std::uint64_t from = k > kGateBehind ? k - kGateBehind : 0;
  const std::uint64_t to = std::min(end, k + kGateAhead + 1);
  float sum = 0;
  for (std::uint64_t j = from; j < to; ++j) sum += slot.measures[j % kComparedHops];
  const float average = sum / static_cast<float>(to - from);
  if (slot.decidedAt == 0) slot.decidedAt = hop_;
  if (average >= squelchLevel_) {
    slot.leading = slot.leading || !slot.open;
    slot.open = true;
  } else if (average < squelchLevel_ - kGateClosingMargin) {
    slot.open = false;
  }
  if (!slot.open) return;
  const HopNote& note = slot.notes[k % kGateHops];
  if (slot.leading && slot.measures[k % kComparedHops] < squelchLevel_ - kLeadingMarginDb) return;
  slot.leading = false;
  report(slot, note, average);
}

// A hop the bank's squelch let through: the receiver's signal is heard, and was
// heard in the hop the note is of (one held, or one kGateAhead hops back).
void ReceiverBank::report(Slot& slot, const HopNote& note, float quality) {
  slot.lastOpen = slot.deep ? slot.decidedTo : hop_;
  BankSignal* s = signalOf(slot.signal);
  if (!s) s = resumedSignal(centreOf(slot));
  if (!s) s = &newSignal(note.at);
  slot.signal = s->id;
  s->receiving = true;
  s->lastHop = hop_;
  s->lastSeconds = note.at * secondsPerHop();
  s->qualitySum += quality;
  ++s->hopsHeard;
  s->qualityDb = static_cast<float>(s->qualitySum / static_cast<double>(s->hopsHeard));
  if (note.found) {
    s->centreSum += note.centreHz;
    ++s->centreCount;
    s->centreHz = s->centreSum / static_cast<double>(s->centreCount);
  }
  if (note.printed != 0) {
    events_.push_back({s->id, note.printed});
    if (s->recentLength == kSignalRecentText) {
      std::memmove(s->recent.data(), s->recent.data() + 1, kSignalRecentText - 1);
      --s->recentLength;
    }
    if (note.printed == ' ') ++s->spaces;
    if (note.printed != ' ') {
      const std::uint64_t parity = note.at % 2;
      ++s->letters[parity];
      s->splitSum += note.split;
      s->blockSplit[parity] += note.pairSplit;
      ++s->blockLetters[parity];
      if (std::min(s->blockLetters[0], s->blockLetters[1]) >= kSplitBlockLetters) {
        const std::array<double, 2> means = blockMeans(*s);
        s->closedSplit[0] += means[0];
        s->closedSplit[1] += means[1];
        ++s->blocks;
        s->blockSplit = {};
        s->blockLetters = {};
      }
      if (s->recentLength > 0 && s->lastPrintedAt + 1 == note.at &&
          s->recent[s->recentLength - 1] == note.printed)
        ++s->repeats[note.at % 2];
    }
    s->recent[s->recentLength++] = note.printed;
    s->lastPrintedAt = note.at;
  }
}

// Two running receivers on one signal: the younger goes, and the signal it was
// reporting is the older one's from now on when the older had not been heard.
// Two heard a whole number of tone spacings apart: the one whose signal was heard
// weaker on average goes with its signal (over a few hops, a receiver whose tone
// slots catch only some of a signal's tones can measure as high as its own).
void ReceiverBank::mergeReceivers(bool last) {
  for (std::uint32_t i = 0; i < kBankReceivers; ++i)
    slots_[i].contested = slots_[i].trailing = false;
  // Receivers on one signal: the younger goes.
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
    Slot& a = slots_[i];
    for (std::uint32_t j = i + 1; j < kBankReceivers && a.running; ++j) {
      Slot& b = slots_[j];
      if (!b.running || std::fabs(static_cast<double>(centreOf(a)) -
                                  static_cast<double>(centreOf(b))) > kSameSignalHz)
        continue;
      const bool aOlder = a.started < b.started || (a.started == b.started && i < j);
      Slot& keep = aOlder ? a : b;
      Slot& drop = aOlder ? b : a;
      if (keep.signal == 0) {
        keep.signal = drop.signal;
      } else if (BankSignal* s = signalOf(drop.signal)) {
        s->receiving = false;
      }
      drop.running = false;
    }
  }
  while (resolveBetween(last)) {
  }
  // A heard receiver every one of whose tones lies among the tones of other heard
  // receivers (none a whole number of spacings from it, which are compared by their
  // measures below) hears nothing of its own: between two calls it catches the upper
  // tones of one and the lower of the other, and prints nonsense. It goes.
  std::uint32_t between = 0;
  for (std::uint32_t i = 0; i < kBankReceivers; ++i)
    if (coveredByOthers(slots_[i], last)) order_[between++] = i;
  for (std::uint32_t k = 0; k < between; ++k) withdraw(slots_[order_[k]]);
  // Two heard a whole number of tone spacings apart: the weaker goes. Two whose
  // tones overlap otherwise: the one measuring far below the other goes. They are
  // settled strongest first, so that a receiver is withdrawn only beside one that
  // stays: a receiver on a strong call's tones caught shifted measures above a
  // weaker call beside it, and would otherwise take that call with it.
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < kBankReceivers; ++i)
    if (slots_[i].running && slots_[i].signal != 0) order_[count++] = i;
  const auto level = [&](std::uint32_t i) {
    const Slot& slot = slots_[i];
    return recentMeasure(slot, std::min<std::uint64_t>(slot.noted, kComparedHops));
  };
  std::sort(order_.begin(), order_.begin() + count, [&](std::uint32_t i, std::uint32_t j) {
    const float li = level(i), lj = level(j);
    return li > lj || (li == lj && i < j);
  });
  for (std::uint32_t x = 0; x < count; ++x) {
    Slot& a = slots_[order_[x]];
    for (std::uint32_t y = x + 1; y < count && a.running; ++y) {
      Slot& b = slots_[order_[y]];
      const bool shifted = heardShifted(a, b);
      if (!shifted && !heardOverlapping(a, b)) continue;
      const std::uint64_t shared = sharedHops({&a, &b});
      const float ma = shared > 0 ? recentMeasure(a, shared) : 0.0f;
      const float mb = shared > 0 ? recentMeasure(b, shared) : 0.0f;
      if (shared < kComparedHops && !last) {
        a.contested = b.contested = true;
        const std::optional<bool> spaced = shifted ? spacedLike(a, b) : std::nullopt;
        a.trailing = a.trailing || (spaced ? !*spaced : !leads(a, ma, b, mb));
        b.trailing = b.trailing || (spaced ? *spaced : !leads(b, mb, a, ma));
        continue;
      }
      // At the end of a recording, too few hops to compare: the younger goes.
      const bool aYounger =
          a.started > b.started || (a.started == b.started && order_[x] > order_[y]);
      const std::optional<bool> spaced = shifted ? spacedLike(a, b) : std::nullopt;
      if (spaced)
        withdraw(*spaced ? b : a);
      else if (shifted || shared == 0)
        withdraw((shared > 0 ? ma < mb : aYounger) ? a : b);
      else if (std::fabs(ma - mb) > kOverlapMarginDb)
        withdraw(ma < mb ? a : b);
    }
  }
  // A deep receiver decides nothing while its lock settles, and then the symbols
  // held meanwhile at once: a heard one a whole number of spacings from it, or
  // whose tones overlap its, waits for it to be heard (or not) before it is confirmed;
  // meanwhile it trails when the settling one's comb is the stronger (a receiver on
  // a call's tones caught shifted beside the call's own, still settling).
  for (std::uint32_t i = 0; i < kBankReceivers && !last; ++i) {
    Slot& x = slots_[i];
    if (!x.running || x.signal == 0) continue;
    for (std::uint32_t j = 0; j < kBankReceivers; ++j) {
      const Slot& y = slots_[j];
      if (!y.running || !y.deep || y.noted != 0) continue;
      const double apart = std::fabs(static_cast<double>(centreOf(x)) - centreOf(y));
      if (!tonesShifted(centreOf(x), centreOf(y)) && apart >= kOverlapHz - kShiftToleranceHz)
        continue;
      x.contested = true;
      x.trailing = x.trailing || !leads(x, 0.0f, y, 0.0f);
    }
  }
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
    const Slot& slot = slots_[i];
    if (BankSignal* s = slot.running ? signalOf(slot.signal) : nullptr) {
      s->contested = slot.contested;
      s->trailing = slot.trailing;
      // In a deep bank the count goes on while its receiver leads the comparisons it
      // is in, and pauses while it trails: beside a strong call, receivers started on
      // its tones caught a spacing or two off (their combs in the spectrum near its
      // own) kept it compared every few seconds for as long as it lasted, and once it
      // had ended, the last of them, hearing a neighbour's tones, outmeasured it.
      const bool deep = kind_ == BankReceiver::deep;
      if (s->confirmed() || (deep && s->contested && !s->trailing && s->hopsHeard >= kGateHops))
        ++s->confirmedHops;
      else if (s->confirmedHops < kComparedHops && !(deep && s->contested))
        s->confirmedHops = 0;
    }
  }
}

// A heard receiver with heard receivers a whole number of tone spacings below and
// above it is either a signal with its tones caught shifted either side (each of
// those holds half its tones and measures far below it) or a receiver between two
// signals (it measures below both). It stays only when it measures above both; the
// one measuring furthest below a neighbour is settled first. Says whether one was.
bool ReceiverBank::resolveBetween(bool last) {
  Slot* middle = nullptr;
  Slot* below = nullptr;
  Slot* above = nullptr;
  float lowest = 0;
  for (std::uint32_t i = 0; i < kBankReceivers; ++i) {
    Slot& x = slots_[i];
    if (!x.running || x.signal == 0) continue;
    Slot* l = nullptr;
    Slot* u = nullptr;
    for (std::uint32_t j = 0; j < kBankReceivers; ++j) {
      Slot& y = slots_[j];
      if (&y == &x || !heardShifted(x, y)) continue;
      Slot*& side = centreOf(y) < centreOf(x) ? l : u;
      if (!side || std::abs(static_cast<int>(centreOf(y)) -
                            static_cast<int>(centreOf(x))) <
                       std::abs(static_cast<int>(centreOf(*side)) -
                                static_cast<int>(centreOf(x))))
        side = &y;
    }
    if (!l || !u) continue;
    const std::uint64_t shared = sharedHops({&x, l, u});
    if (shared < kComparedHops && !last) {
      x.contested = l->contested = u->contested = true;
      const float m = shared > 0 ? recentMeasure(x, shared) : 0.0f;
      if (leads(x, m, *l, shared > 0 ? recentMeasure(*l, shared) : 0.0f) &&
          leads(x, m, *u, shared > 0 ? recentMeasure(*u, shared) : 0.0f))
        l->trailing = u->trailing = true;
      else
        x.trailing = true;
      continue;
    }
    if (shared == 0) continue;  // the pairs are settled by age
    const float score =
        recentMeasure(x, shared) - std::min(recentMeasure(*l, shared), recentMeasure(*u, shared));
    if (!middle || score < lowest) {
      middle = &x;
      below = l;
      above = u;
      lowest = score;
    }
  }
  if (!middle) return false;
  const std::uint64_t shared = sharedHops({middle, below, above});
  const float m = recentMeasure(*middle, shared);
  if (m > recentMeasure(*below, shared) && m > recentMeasure(*above, shared)) {
    withdraw(*below);
    withdraw(*above);
  } else {
    withdraw(*middle);
  }
  return true;
}

bool ReceiverBank::coveredByOthers(const Slot& x, bool last) const {
  if (!x.running || x.signal == 0) return false;
  const double half = kToneSpacingHz / 2;
  std::uint32_t covered = 0;
  for (int t = -kTonesEachSide; t <= kTonesEachSide; ++t) {
    const double tone = centreOf(x) + t * kToneSpacingHz;
    for (std::uint32_t j = 0; j < kBankReceivers; ++j) {
      const Slot& y = slots_[j];
      if (&y == &x || !y.running || y.signal == 0 || tonesShifted(centreOf(x), centreOf(y)) ||
          (!last && sharedHops({&x, &y}) < kComparedHops))
        continue;
      if (std::fabs(tone - centreOf(y)) <= kTonesEachSide * kToneSpacingHz + half) {
        ++covered;
        break;
      }
    }
  }
  return covered == 2 * kTonesEachSide + 1;
}

std::optional<bool> ReceiverBank::spacedLike(const Slot& a, const Slot& b) {
  const BankSignal* sa = signalOf(a.signal);
  const BankSignal* sb = signalOf(b.signal);
  if (kind_ != BankReceiver::deep || !sa || !sb) return std::nullopt;
  const auto share = [](const BankSignal& s) {
    const std::uint64_t all = s.spaces + s.letters[0] + s.letters[1];
    return all < kSpacedCharacters ? -1.0 : static_cast<double>(s.spaces) / all;
  };
  const double ia = share(*sa), ib = share(*sb);
  if (ia < 0 || ib < 0) return std::nullopt;
  if (ia >= kCallSpaces && ia > kSpacesOver * ib) return true;
  if (ib >= kCallSpaces && ib > kSpacesOver * ia) return false;
  return std::nullopt;
}

bool ReceiverBank::leads(const Slot& a, float ma, const Slot& b, float mb) const {
  return ma >= mb && combAt(centreOf(a)) >= combAt(centreOf(b));
}

bool ReceiverBank::heardOverlapping(const Slot& a, const Slot& b) const {
  const double reach =
      kind_ == BankReceiver::deep ? kOverlapHz + kSharedToneHz : kOverlapHz - kShiftToleranceHz;
  return a.running && b.running && a.signal != 0 && b.signal != 0 &&
         std::fabs(static_cast<double>(centreOf(a)) - static_cast<double>(centreOf(b))) < reach;
}

bool ReceiverBank::heardShifted(const Slot& a, const Slot& b) {
  return a.running && b.running && a.signal != 0 && b.signal != 0 &&
         tonesShifted(centreOf(a), centreOf(b));
}

// Hops all have run, a receiver's first ones (before its timing has found the
// symbols) left out, at most kComparedHops.
std::uint64_t ReceiverBank::sharedHops(std::initializer_list<const Slot*> slots) {
  std::uint64_t settled = kComparedHops + kTimingHops;
  for (const Slot* slot : slots) settled = std::min(settled, slot->noted);
  return settled > kTimingHops ? settled - kTimingHops : 0;
}

void ReceiverBank::withdraw(Slot& slot) {
  if (BankSignal* s = signalOf(slot.signal)) {
    s->receiving = false;
    s->withdrawn = s->confirmedHops < kComparedHops;
    s->contested = false;
  }
  slot.running = false;
}

BankSignal* ReceiverBank::signalOf(std::uint32_t id) {
  if (id == 0) return nullptr;
  for (BankSignal& s : signals_)
    if (s.id == id) return &s;
  return nullptr;
}

// A signal heard lately on this centre whose receiver was released in a fade: the
// receiver now opening there continues it.
BankSignal* ReceiverBank::resumedSignal(std::uint32_t centre) {
  for (BankSignal& s : signals_) {
    if (s.id == 0 || s.receiving || s.withdrawn || hop_ - s.lastHop > kResumeHops) continue;
    if (std::fabs(s.centreHz + settleOffsetHz_ - centre) <= kSameSignalHz) return &s;
  }
  return nullptr;
}

BankSignal& ReceiverBank::newSignal(std::uint64_t firstHop) {
  // A free entry, else the one silent longest that no receiver is on.
  BankSignal* pick = nullptr;
  for (BankSignal& s : signals_) {
    if (s.id == 0) {
      pick = &s;
      break;
    }
    if (!s.receiving && (!pick || s.lastHop < pick->lastHop)) pick = &s;
  }
  if (!pick) pick = &signals_.front();  // cannot happen: more entries than receivers
  *pick = BankSignal{};
  pick->id = nextId_++;
  pick->speed = speed_;
  pick->firstHop = firstHop;
  pick->firstSeconds = firstHop * secondsPerHop();
  return *pick;
}

}  // namespace qx
