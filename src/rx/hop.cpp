// The receive hop: once a symbol period of captured audio (blocksPerHop blocks of
// 2048 samples) waits in the capture ring, one hop decimates it to 4000 samples per
// second, keeps an N-sample decimated frame advancing by N/2, takes the frame's
// spectrum (which the waterfall shows), keeps only the band of about +-44 Hz around
// the centre, transforms back, normalises the middle half and appends it to the
// two-half time history; symbol timing and detection then work on that history.
//
// In: CaptureRing and the block counters (or, in Test mode, the test rows of the
// symbol bank), FrameWindow, band limits. Out: decimatedFrame, boxcarState,
// frameSpectrum, normalisedHalf, timeHistory, blocksConsumed, testPosition, and
// through the later stages the displays, the received text and the tuning.
// Called by: Timer1 (every 2 ms) on the main thread; nothing is allocated here.
#include "rx/hop.h"

#include <algorithm>

#include "core/alphabet.h"
#include "core/fft.h"
#include "rx/detection.h"
#include "rx/symbol_timing.h"
#include "rx/waterfall.h"

namespace qx {

namespace {

constexpr std::int32_t kOverloadLimit = 32500;  // a decimated sample beyond this is clipping
// Peak floor of the normalisation: silence still gives a positive scale (and an
// all-zero half stays zero instead of dividing by zero).
constexpr float kPeakFloor = 0.01f;
constexpr double kNormalisedPeak = 0.025;  // 1/40: the largest positive value becomes 40
constexpr std::int32_t kTestSequenceLength = 115;

// Five-sample boxcar average and decimation by two of one hop of input into the
// newest half of the decimated frame. x(i) is input sample i (i = 0..N-1); the three
// samples before x(0) come from boxcarState and are left there for the next hop.
template <class Input>
void decimate(ModemState& m, const Input& x) {
  const std::uint32_t half = m.hopLength;
  std::int32_t* out = m.decimatedFrame.data() + half;
  std::int32_t older = m.boxcarState[0];  // x(2k-3)
  std::int32_t old = m.boxcarState[1];    // x(2k-2)
  std::int32_t last = m.boxcarState[2];   // x(2k-1)
  for (std::uint32_t k = 0; k < half; ++k) {
    const std::int32_t even = x(2 * k);
    const std::int32_t odd = x(2 * k + 1);
    // Summed in 32 bits, divided with truncation toward zero (-4 / 5 = 0, -5 / 5 = -1).
    out[k] = (older + old + last + even + odd) / 5;
    older = last;
    old = even;
    last = odd;
  }
  m.boxcarState = {older, old, last};
}

}  // namespace

bool hopDue(const Station& s) {
  const ModemState& m = s.modem;
  // The difference is taken in unsigned 32-bit arithmetic, so wrapped counters still work.
  return m.captureStarted.load() && m.blocksPerHop != 0 &&
         m.blocksWritten - m.blocksConsumed >= m.blocksPerHop;
}

void processHop(Station& s) {
  ModemState& m = s.modem;
  if (!hopDue(s)) return;
  // No hop starts inside this one.
  s.form.Timer1->setEnabled(false);
  m.overload = false;

  const std::uint32_t n = m.frameLength;
  const std::uint32_t half = m.hopLength;

  // Input selection, scroll, frame shift and decimation.
  const std::int16_t* testRow = nullptr;
  if (m.testMode) {
    const std::int32_t k = kTestSequence[m.testPosition];
    testRow = s.bank.testRows[k - 1];
    m.testPosition += 1;
    if (m.testPosition == kTestSequenceLength) m.testPosition = 0;
  }
  scrollWaterfall(s);
  std::copy(m.decimatedFrame.begin() + half, m.decimatedFrame.begin() + n,
            m.decimatedFrame.begin());
  if (testRow) {
    decimate(m, [testRow](std::uint32_t i) { return std::int32_t{testRow[i]}; });
  } else {
    // The hop's blocks lie in consecutive ring slots starting at blocksConsumed mod 8;
    // indexing the ring as one circular run keeps every read inside it regardless.
    const std::int16_t* ring = &s.captureRing.slots[0][0];
    constexpr std::uint32_t kRingMask = kRingSlots * kCaptureBlock - 1;
    const std::uint32_t start = (m.blocksConsumed % kRingSlots) * kCaptureBlock;
    decimate(
        m, [ring, start](std::uint32_t i) { return std::int32_t{ring[(start + i) & kRingMask]}; });
  }

  // Windowing and overload test; FrameWindow carries the 2^-15 input scale.
  float* spectrum = m.frameSpectrum.data();
  bool overload = false;
  for (std::uint32_t j = 0; j < n; ++j) {
    const std::int32_t v = m.decimatedFrame[j];
    overload |= v > kOverloadLimit || v < -kOverloadLimit;
    spectrum[2 * j] = static_cast<float>(v) * m.FrameWindow[j];
    spectrum[2 * j + 1] = 0.0f;
  }
  m.overload = overload;
  // The frame spectrum, shown on the waterfall before it is band-limited.
  fft(spectrum, n, +1);
  drawWaterfallRow(s);

  // Band limiting. Elements are numbered from 1; bandLowIndex .. bandHighIndex stay,
  // everything else of the 2N elements becomes 0. The limits are held inside the
  // spectrum here whatever the tuning.
  const std::uint32_t elements = 2 * n;
  const std::uint32_t keepFrom = std::clamp<std::uint32_t>(m.bandLowIndex, 1, elements + 1);
  const std::uint32_t keepTo = std::min(m.bandHighIndex, elements);
  std::fill(spectrum, spectrum + (keepFrom - 1), 0.0f);  // elements 1 .. lo-1
  if (keepTo < elements) std::fill(spectrum + keepTo, spectrum + elements, 0.0f);  // hi+1 .. 2N

  // Back to the band-limited complex signal.
  fft(spectrum, n, -1);

  // Middle half (real parts of complex values N/4-1 .. 3N/4-2) and its signed peak.
  float peak = kPeakFloor;
  const std::uint32_t quarter = n / 4;
  for (std::uint32_t i = quarter; i < 3 * quarter; ++i) {
    const float v = spectrum[2 * i - 2];  // element 2i - 1
    m.normalisedHalf[i - quarter] = v;
    if (v > peak) peak = v;
  }
  // Normalisation.
  const float scale = static_cast<float>(peak * kNormalisedPeak);
  for (std::uint32_t i = 0; i < half; ++i) m.normalisedHalf[i] = m.normalisedHalf[i] / scale;

  // Time history: the newest half moves to the older half.
  std::copy(m.timeHistory.begin() + half, m.timeHistory.begin() + n, m.timeHistory.begin());
  std::copy(m.normalisedHalf.begin(), m.normalisedHalf.begin() + half,
            m.timeHistory.begin() + half);

  // Timing, then detection on the updated history.
  updateSymbolTiming(s);
  detectSymbol(s);

  // The hop's blocks are used up.
  m.blocksConsumed += m.blocksPerHop;
  s.form.Timer1->setEnabled(true);
}

void Timer1Timer(Station& s) {
  processHop(s);
}

}  // namespace qx
