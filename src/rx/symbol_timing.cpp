// Symbol timing: the energy profile of the time history in 128 segments, shown on
// the timing scope (Image2, 128 x 64), whose dips between pulses place the symbol
// window. Every pulse rises from and falls back to silence, so the energy dips
// once per symbol period; two dips one period apart, one in each half of the
// history, move syncPosition (the start of the symbol window) to the first.
//
// In: timeHistory, frameLength, syncScopeGain, autoSyncOn, energyRing (kept from
// hop to hop). Out: syncPosition (always within 0 .. 63 * N/128), the scope picture.
// Called by: the receive hop after the time history is updated, resetModem
// (clearSyncScope) and the scope's mouse handler; main thread only.
#include "rx/symbol_timing.h"

#include "rx/draw_util.h"

namespace qx {

namespace {

constexpr std::uint32_t kSegments = kTimingSegments;  // across the two halves of the history
constexpr std::uint32_t kHalfSegments = 64;           // one symbol period
constexpr float kNoDipAbove = 10000.0f;               // a dip must average below this to count
constexpr int kScopeBottom = 64;  // bars rise from just below the scope's last row
constexpr int kMarkerBottom = 63;

constexpr std::uint32_t kSideBySide = 8;  // segments summed together

// energies[k] := the sum of the squares of segment k (`length` samples from
// history + k * length), each square and each new sum rounded to single precision
// in sample order. A sum is a chain of dependent additions, so eight segments
// are summed side by side, each still in its own order.
void segmentEnergies(const float* history, std::uint32_t length, float* energies) {
  for (std::uint32_t k0 = 0; k0 < kSegments; k0 += kSideBySide) {
    const float* seg = history + k0 * length;
    float e[kSideBySide] = {};
    for (std::uint32_t b = 0; b < length; ++b) {
      for (std::uint32_t j = 0; j < kSideBySide; ++j) {
        const float v = seg[j * length + b];
        const float square = v * v;
        e[j] = e[j] + square;
      }
    }
    for (std::uint32_t j = 0; j < kSideBySide; ++j) energies[k0 + j] = e[j];
  }
}

}  // namespace

void clearSyncScope(Station& s) {
  Canvas& scope = *s.form.Image2;
  scope.setBrushColor(clBlack);
  // Outlined with whatever pen the last hop left (green), or the default pen at first.
  scope.rectangle(0, 0, scope.width(), scope.height());
}

void measureSymbolTiming(Receiver& r, std::uint32_t n, float syncScopeGain, int* barEnds) {
  const std::uint32_t segment = n / kSegments;  // L: 64 or 32 decimated samples

  // No dip found yet.
  float minFirst = kNoDipAbove, minSecond = kNoDipAbove;
  std::uint32_t first = 0, second = 0;
  bool firstFound = false, secondFound = false;

  // Segment energies, then the profile segment by segment. The ring index is
  // masked so that no stored value can point outside the ring.
  //
  // The ring takes segment k's energy into slot (index + k) mod 4 and then sums
  // its slots 0..3 in that order. Kept as the energies in the order measured (the
  // previous hop's last three first), slot j at segment k holds the value measured
  // ((index + k - j) mod 4) segments earlier: each sum reads its four values
  // directly instead of through the ring's stores.
  constexpr std::uint32_t kCarried = 3;
  float measured[kCarried + kSegments];
  const std::uint32_t index = r.energyIndex & 3u;
  for (std::uint32_t age = 1; age <= kCarried; ++age)
    measured[kCarried - age] = r.energyRing[(index - age) & 3u];
  segmentEnergies(r.timeHistory.data(), segment, measured + kCarried);
  const auto slot = [&](std::uint32_t k, std::uint32_t j) {
    return measured[kCarried + k - ((index + k - j) & 3u)];
  };
  for (std::uint32_t k = 0; k < kSegments; ++k) {
    // Averaged over the last four segments measured: the three before segment 0 are
    // the previous hop's segments 125..127.
    const float sum = slot(k, 0) + slot(k, 1) + slot(k, 2) + slot(k, 3);
    const float a = sum * 0.25f;
    const float v = a * syncScopeGain;
    // Strict: of equal values the first segment wins.
    if (k < kHalfSegments) {
      if (v < minFirst) {
        minFirst = v;
        first = k;
        firstFound = true;
      }
    } else if (v < minSecond) {
      minSecond = v;
      second = k;
      secondFound = true;
    }
    if (barEnds) barEnds[k] = kScopeBottom - truncForDrawing(v);
  }
  for (std::uint32_t j = 0; j < 4; ++j) r.energyRing[j] = slot(kSegments - 1, j);
  r.energyIndex = (index + kSegments) & 3u;

  // AutoSync: dips 61..67 segments apart (one symbol period is 64), never a dip in
  // segment 0. A half with no value below the threshold reports no dip, and then
  // nothing moves: syncPosition stays within 0 .. 63 * L.
  if (r.autoSyncOn && firstFound && secondFound) {
    const std::uint32_t spacing = second - first;  // second >= 64 > 63 >= first
    if (spacing > 60 && spacing < 68 && first != 0) r.syncPosition = first * segment;
  }
}

void updateSymbolTiming(Station& s) {
  ModemState& m = s.modem;
  int barEnds[kSegments];
  measureSymbolTiming(m, m.frameLength, m.syncScopeGain, barEnds);
  drawSymbolTiming(s, barEnds, m.syncPosition);
}

void drawSymbolTiming(Station& s, const int* barEnds, std::uint32_t markerPosition) {
  const ModemState& m = s.modem;
  Canvas& scope = *s.form.Image2;
  // A black scope and white bars.
  clearSyncScope(s);
  scope.setPenColor(clWhite);
  scope.uprightLines(0, kScopeBottom, barEnds, static_cast<int>(kSegments));

  // Marker at the segment where the symbol window starts.
  const std::uint32_t segment = m.frameLength / kSegments;
  const int x = static_cast<int>(markerPosition / segment);
  scope.moveTo(x, 0);
  scope.setPenColor(clRed);
  scope.lineTo(x, kMarkerBottom);
  // The pen stays green: the next clear outlines the scope in it.
  scope.setPenColor(clGreen);
}

void Image2MouseUp(Station& s, MouseButton button, int x, int /*y*/) {
  // Only the older half of the history can start a symbol window that fits.
  if (button != MouseButton::Left || x < 0 || x >= static_cast<int>(kHalfSegments)) return;
  s.modem.syncPosition = static_cast<std::uint32_t>(x) * (s.modem.frameLength / kSegments);
}

}  // namespace qx
