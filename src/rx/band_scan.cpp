// The band scanned at one or both speeds (see band_scan.h).
#include "rx/band_scan.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace qx {

namespace {

// A signal of one speed is heard by the other speed's receivers too, with its
// characters doubled or merged, at its own centre or a whole number of tone
// spacings from it. Of two signals of different speeds on one centre and heard at
// the same time, which is the call tells itself in the text at two symbols per
// second: a call at one holds each symbol for two of its hops, so its characters
// come out doubled ("CCQQ  DDEE"). Where that text is too short to tell, and for
// two a whole number of spacings apart, the one whose squelch measure is lower is
// the other heard at the wrong speed.
constexpr double kSameSignalHz = 3.0;
// Doubled: the characters of a call at one symbol per second fall on pairs of hops
// at two, so that a character repeats the one printed in the hop before at every
// second hop, of one parity (of either, over calls whose symbols fall differently
// on the banks' hops). Of the letters and digits printed in hops of one parity, at
// least this share repeat the one before. A call's own text repeats a character
// now and then ("SS", "EE"), in hops of either parity alike; a call at the wrong
// speed in hops of one, also where errors break up one pair in two. Doubled text
// shows itself in a few letters (kJudgedLetters at each parity); that text is not
// doubled takes more (kUndoubledLetters): a receiver at two that opened on a weak
// stretch of a call at one breaks up most pairs for a while.
constexpr std::uint64_t kJudgedLetters = 4;
constexpr std::uint64_t kUndoubledLetters = 16;
constexpr double kDoubledShare = 0.3;
// Deep receivers tell it better by how the call's pulses divide. The receiver at
// one symbol per second decides each pulse whole and in halves: on a call at one
// the halves' own best pairs outweigh the pair decided by a share
// (DeepSymbol::split) of a few hundredths, also at the weakest it copies (at most
// 0.1 seen); on a call at two, whose characters fill one half each, by 0.34 or more
// as long as its bank prints the call at all. Where that receiver locked a quarter
// of its period off, on a strong call at two, one character of two is central to
// its pulse and the share falls to about 0.2; there the receiver at two tells: of
// two pulses on end (DeepSymbol::pairSplit), on a call at two at either parity
// 0.45 to 0.8 on strong calls (0.3 on the weakest), on a call at one 0.27 at most
// at one parity. The text at two is no guide here: near the limit of the receiver
// at one, the one at two, with half the energy a pulse, breaks up most pairs.
constexpr std::uint64_t kSplitLetters = 4;
constexpr double kSplitAtTwo = 0.2;
constexpr double kPairSplitAtTwo = 0.35;
// A signal at two whose pulses hold one character over two at one parity and two
// at the other (under kAlternatesBelow at one, kAlternatesAbove or more at the
// other; on strong calls at one 0.0 and 0.7) is a call at one on its own evidence:
// at the end of a short recording, or in the first seconds of a call, the call's own
// signal at one may not yet be confirmed. No call at two was seen below 0.3 at
// either parity.
constexpr double kAlternatesBelow = 0.15;
constexpr double kAlternatesAbove = 0.45;

// Whether the text of a signal at two symbols per second shows each character
// twice (the call is at one); empty when there are too few letters to tell.
std::optional<bool> doubled(const BankSignal& s) {
  const std::uint64_t fewer = std::min(s.letters[0], s.letters[1]);
  if (fewer < kJudgedLetters) return std::nullopt;
  const auto share = [&](int p) {
    return static_cast<double>(s.repeats[p]) / static_cast<double>(s.letters[p]);
  };
  if (std::max(share(0), share(1)) >= kDoubledShare) return true;
  if (fewer < kUndoubledLetters) return std::nullopt;
  return false;
}

// Where the measures decide, a copy is one heard while its call is: most of its
// time lies within the call's. A signal heard for a few seconds while the other was
// heard for minutes (a receiver that opened in a lull of the call, or on its last
// words) is no reason to take that other for a copy.
constexpr double kWithinShare = 0.5;

// Whether the halves of the pulses of a deep bank's signal at one symbol per second
// hold a character each, as a call at two does; empty while too few letters were
// printed to tell.
std::optional<bool> halvesSplit(const BankSignal& atOne) {
  const std::uint64_t letters = atOne.letters[0] + atOne.letters[1];
  if (letters < kSplitLetters) return std::nullopt;
  return atOne.splitSum / static_cast<double>(letters) >= kSplitAtTwo;
}

// Whether a call a deep bank heard at both speeds (atOne and atTwo) is at one
// symbol per second, by how its pulses divide; empty while too few letters were
// printed to tell.
std::optional<bool> splitAtOne(const BankSignal& atOne, const BankSignal& atTwo) {
  if (const auto splits = atTwo.pairSplits(kJudgedLetters);
      splits && (*splits)[0] >= kPairSplitAtTwo)
    return false;
  if (const std::optional<bool> split = halvesSplit(atOne)) return !*split;
  return std::nullopt;
}

// Where the measures decide, each is taken over its own bank's level: a deep
// receiver's measure at one symbol per second stands lower than at two on the same
// noise (band noise averages 5.0 dB at one and 6.6 at two), and so on a call at one
// and its tones caught shifted by the bank at two (a receiver there, a few spacings
// from the call's centre, measured 0.2 to 1.5 dB above the call's own receiver at
// one through fading near the calls' limit).
bool shadows(const BankSignal& other, const BankSignal& s, BankReceiver kind) {
  const double together = std::min(other.lastSeconds, s.lastSeconds) -
                          std::max(other.firstSeconds, s.firstSeconds);
  if (other.speed == s.speed || !(together > 0)) return false;
  const bool deep = kind == BankReceiver::deep;
  // How far the other's bank's level stands above this one's (the classic banks share one).
  const float above = bankSquelchLevel(kind, other.speed) - bankSquelchLevel(kind, s.speed);
  const bool outweighs = other.qualityDb - above > s.qualityDb &&
                         together >= kWithinShare * (s.lastSeconds - s.firstSeconds);
  if (std::fabs(other.centreHz - s.centreHz) <= kSameSignalHz) {
    // Whether the call is at one symbol per second.
    const std::optional<bool> atOne =
        deep ? splitAtOne(s.speed == 1 ? s : other, s.speed == 2 ? s : other)
             : doubled(s.speed == 2 ? s : other);
    if (atOne) return s.speed == 2 ? *atOne : !*atOne;
    return outweighs;
  }
  return tonesShifted(other.centreHz, s.centreHz) && outweighs;
}

}  // namespace

BandScan::BandScan(bool speed1, bool speed2, std::optional<float> squelchLevel,
                   BankReceiver kind) {
  const auto bank = [&](int speed) {
    return std::make_unique<ReceiverBank>(
        speed, squelchLevel.value_or(bankSquelchLevel(kind, speed)), kind);
  };
  if (speed1) banks_[count_++] = bank(1);
  if (speed2 || count_ == 0)
    banks_[count_++] = bank(2);
  decisions_.reserve(std::size_t{kBankSignals} * count_);
}

bool BandScan::runs(int speed) const {
  for (std::uint32_t k = 0; k < count_; ++k)
    if (banks_[k]->speed() == speed) return true;
  return false;
}

double BandScan::seconds() const {
  double seconds = 0;
  for (std::uint32_t k = 0; k < count_; ++k)
    seconds =
        std::max(seconds, static_cast<double>(banks_[k]->hops()) * banks_[k]->secondsPerHop());
  return seconds;
}

bool BandScan::copyOf(const BankSignal& s, bool settled) const {
  const bool deep = banks_[0]->kind() == BankReceiver::deep;
  // A deep bank's signal at one whose pulses divide as a call at two's do is that
  // call heard at the wrong speed, whether or not the bank at two lists it (its
  // receiver there may have lost a comparison with a copy of it a spacing off); and
  // one at two whose pulses alternate as a call at one's do (kAlternatesBelow).
  if (deep && s.speed == 1 && runs(2) && halvesSplit(s).value_or(false)) return true;
  if (deep && s.speed == 2 && runs(1)) {
    if (const auto splits = s.pairSplits(kJudgedLetters);
        splits && (*splits)[0] < kAlternatesBelow && (*splits)[1] >= kAlternatesAbove)
      return true;
  }
  for (std::uint32_t k = 0; k < count_; ++k) {
    if (banks_[k]->speed() == s.speed) continue;
    for (const BankSignal& other : banks_[k]->signals())
      if (other.id != 0 && !other.withdrawn && (!settled || other.confirmed()) &&
          shadows(other, s, banks_[0]->kind()))
        return true;
  }
  return false;
}

// Silent, and so is every signal of the other speed heard with it on its centre or
// a whole number of spacings from it, unless that one is confirmed already.
bool BandScan::decidable(const BankSignal& s) const {
  if (s.receiving) return false;
  for (std::uint32_t k = 0; k < count_; ++k) {
    if (banks_[k]->speed() == s.speed) continue;
    for (const BankSignal& other : banks_[k]->signals()) {
      if (other.id == 0 || !other.receiving || other.confirmed() || other.withdrawn) continue;
      if (!(other.firstSeconds < s.lastSeconds)) continue;
      if (std::fabs(other.centreHz - s.centreHz) <= kSameSignalHz ||
          tonesShifted(other.centreHz, s.centreHz))
        return false;
    }
  }
  return true;
}

void BandScan::settle(bool last) {
  decisions_.clear();
  for (std::uint32_t k = 0; k < count_; ++k) {
    const std::vector<BankSignal>& table = banks_[k]->signals();
    for (std::size_t i = 0; i < table.size(); ++i) {
      Verdict& v = verdicts_[k][i];
      const BankSignal& s = table[i];
      // A signal heard again (its receiver opened on it anew) is decided anew.
      if (v.id != s.id || s.receiving) v = {s.id, false, false};
      if (s.id == 0 || v.decided || !(last || decidable(s))) continue;
      v.decided = true;
      v.copy = copyOf(s, true);
      decisions_.push_back({s.speed, s.id, v.copy});
    }
  }
}

std::optional<bool> BandScan::verdict(const BankSignal& s) const {
  for (std::uint32_t k = 0; k < count_; ++k) {
    if (banks_[k]->speed() != s.speed) continue;
    const std::vector<BankSignal>& table = banks_[k]->signals();
    for (std::size_t i = 0; i < table.size(); ++i) {
      const Verdict& v = verdicts_[k][i];
      if (table[i].id == s.id && v.id == s.id && v.decided) return v.copy;
    }
  }
  return std::nullopt;
}

bool BandScan::shadowed(const BankSignal& s, bool settled) const {
  if (const std::optional<bool> kept = verdict(s)) return *kept;
  return copyOf(s, settled);
}

}  // namespace qx
