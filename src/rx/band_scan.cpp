// The band scanned at one or both speeds (see band_scan.h).
#include "rx/band_scan.h"

#include <algorithm>
#include <cmath>

namespace qx {

namespace {

// A signal of one speed is heard by the other speed's receivers too, with its
// characters doubled or merged, at its own centre or a whole number of tone
// spacings from it; of two signals of different speeds so placed and heard at the
// same time, the one whose squelch measure is lower is the other heard at the wrong
// speed.
constexpr double kSameSignalHz = 3.0;

bool shadows(const BankSignal& other, const BankSignal& s) {
  return other.speed != s.speed &&
         (std::fabs(other.centreHz - s.centreHz) <= kSameSignalHz ||
          tonesShifted(other.centreHz, s.centreHz)) &&
         other.firstSeconds < s.lastSeconds && s.firstSeconds < other.lastSeconds &&
         other.qualityDb > s.qualityDb;
}

}  // namespace

BandScan::BandScan(bool speed1, bool speed2, float squelchLevel) {
  if (speed1) banks_[count_++] = std::make_unique<ReceiverBank>(1, squelchLevel);
  if (speed2 || count_ == 0) banks_[count_++] = std::make_unique<ReceiverBank>(2, squelchLevel);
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

bool BandScan::shadowed(const BankSignal& s, bool settled) const {
  for (std::uint32_t k = 0; k < count_; ++k) {
    if (banks_[k]->speed() == s.speed) continue;
    for (const BankSignal& other : banks_[k]->signals())
      if (other.id != 0 && !other.withdrawn && (!settled || other.confirmed()) && shadows(other, s))
        return true;
  }
  return false;
}

}  // namespace qx
