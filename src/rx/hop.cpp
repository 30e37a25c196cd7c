// The receive hop: once a symbol period of captured audio (blocksPerHop blocks of
// 2048 samples) waits in the capture ring, the front end decimates it to 4000
// samples per second into an N-sample frame advancing by N/2 and takes the frame's
// spectrum (which the waterfall shows); the main receiver keeps only the band of
// about +-44 Hz around the centre, transforms back, normalises the middle half and
// appends it to the two-half time history; symbol timing and detection then work
// on that history.
//
// In: CaptureRing and the block counters (or, in Test mode, the test rows of the
// symbol bank), FrameWindow, band limits. Out: decimatedFrame, boxcarState,
// frameSpectrum (working space: afterwards only the middle half's real parts are
// meaningful), normalisedHalf, timeHistory, blocksConsumed, testPosition, and
// through the later stages the displays, the received text and the tuning.
// Called by: Timer1 (every 2 ms) on the main thread; nothing is allocated here.
#include "rx/hop.h"

#include <algorithm>

#include "core/alphabet.h"
#include "core/fft.h"
#include "rx/deep_detection.h"
#include "rx/detection.h"
#include "rx/front_end.h"
#include "rx/receiver.h"
#include "rx/symbol_timing.h"
#include "rx/waterfall.h"

namespace qx {

namespace {

constexpr std::int32_t kTestSequenceLength = 115;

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

  // Input selection, scroll, frame shift and decimation.
  const std::int16_t* testRow = nullptr;
  if (m.testMode) {
    const std::int32_t k = kTestSequence[m.testPosition];
    testRow = s.bank.testRows[k - 1];
    m.testPosition += 1;
    if (m.testPosition == kTestSequenceLength) m.testPosition = 0;
  }
  scrollWaterfall(s);
  // The hop's input: the test row, or the blocks in consecutive ring slots starting
  // at blocksConsumed mod 8.
  const std::int16_t* run = testRow ? testRow : &s.captureRing.slots[0][0];
  const std::uint32_t runLength = testRow ? kMaxFrame : kRingSlots * kCaptureBlock;
  const std::uint32_t runStart = testRow ? 0 : (m.blocksConsumed % kRingSlots) * kCaptureBlock;
  decimateHop(m, n, run, runLength, runStart);

  // Windowing and overload test, then the frame spectrum, shown on the waterfall
  // before it is band-limited; only the waterfall's bins and the band are read.
  windowFrame(m, n, m.FrameWindow.data());
  fft(m.frameSpectrum.data(), n, +1, FftUse{.read = {waterfallBins(s), receiverBand(m, n)}});
  drawWaterfallRow(s);

  // The main receiver works in place in the frame spectrum.
  bandToHistory(m, n, m.frameSpectrum.data(),
                {m.frameSpectrum.data(), m.normalisedHalf.data(), m.symbolSpectrum.data()});

  // Timing, then detection on the updated history; or the deep receiver's own.
  if (m.deepOn) {
    detectSymbolDeep(s, run, runLength, runStart);
  } else {
    updateSymbolTiming(s);
    detectSymbol(s);
  }

  // The hop's blocks are used up.
  m.blocksConsumed += m.blocksPerHop;
  s.form.Timer1->setEnabled(true);
}

void Timer1Timer(Station& s) {
  processHop(s);
}

}  // namespace qx
