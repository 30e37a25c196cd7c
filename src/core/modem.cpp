// Modem state: the two speed profiles, resetModem, which rebuilds every window
// and table for the speed selected in RadioGroup3, and setCentreFrequency, which
// retunes receiver and transmitter together (band limits, waterfall markers,
// idle symbols, identification audio, tuning carrier step).
// In: the station's controls (speed selector, track bar, canvases) and its
// capture device. Out: ModemState, the symbol bank and the identification audio.
// Called by the start-up sequence, the speed selector, waterfall clicks and the
// frequency correction, always on the main thread while receiving.
#include "core/modem.h"

#include <algorithm>
#include <cmath>

#include "rx/capture.h"
#include "rx/deep_detection.h"
#include "rx/detection.h"
#include "rx/symbol_timing.h"
#include "rx/waterfall.h"
#include "tx/cw_id.h"
#include "tx/symbol_bank.h"

namespace qx {

const SpeedProfile kSpeedProfiles[2] = {
    // "1 Quavel/sec": 8192 samples per symbol, four capture blocks per hop.
    {8192, 4, 1, 2048, 0.001f, 0.0005f},
    // "2 Quavel/sec": 4096 samples per symbol, two capture blocks per hop.
    {4096, 2, 2, 1024, 0.002f, 0.001f},
};

namespace {

constexpr double kTwoPi = 6.2831852;            // the modem's 2 pi for windows, symbols and carrier
constexpr float kInputScale = 1.0f / 32768;     // 2^-15: full-scale 16-bit input becomes about 1
constexpr std::uint32_t kWaterfallLowHz = 800;  // frequency at the waterfall's left edge
constexpr std::uint32_t kFirstCentre = 1000;

// Attack and decay of a Morse element: a raised cosine over 100 samples (12.5 ms).
void buildCwRamp(ModemState& m) {
  for (int i = 0; i < 100; ++i) {
    m.CwRamp[i] = static_cast<float>((1.0 - std::cos((i + 1) * kTwoPi * 0.005)) * 0.5);
  }
}

// Waterfall column + 1 of frequency f, in unsigned 32-bit arithmetic: frequencies
// below 800 Hz wrap to values far past the 320 columns, and their marker is not drawn.
std::uint32_t markerOf(std::uint32_t f) {
  return (f - kWaterfallLowHz) * 320u / 311u;
}

}  // namespace

void buildPulseWindow(std::uint32_t n, float* window) {
  const std::uint32_t p = n / 8;
  for (std::uint32_t i = 0; i <= 2 * p; ++i) {
    window[i] = static_cast<float>((1.0 - std::cos(i * kTwoPi / (2.0 * p))) * 0.5);
  }
  for (std::uint32_t k = 0; k < p; ++k) window[n - p + k] = window[p + k];
  for (std::uint32_t i = p; i <= n - p - 1; ++i) window[i] = 1.0f;
}

void buildSymbolWindow(std::uint32_t n, const float* pulseWindow, float* window) {
  for (std::uint32_t j = 0; j < n / 2; ++j) window[j] = 3.0f * pulseWindow[2 * j];
}

void buildFrameWindow(std::uint32_t n, float* window) {
  const std::uint32_t q = n / 4;
  const std::uint32_t h = n / 2;
  for (std::uint32_t k = 1; k <= h; ++k) {
    window[k - 1] = static_cast<float>((1.0 - std::cos(k * kTwoPi / h)) * 0.5 * (1.0 / 32768));
  }
  for (std::uint32_t k = q; k <= h; ++k) window[h + k - 1] = window[k - 1];
  for (std::uint32_t i = q - 1; i <= 3 * q - 2; ++i) window[i] = kInputScale;
}

ReceiverSpeed receiverSpeedOf(const ModemState& m) {
  return {m.frameLength,   m.speedCode,        static_cast<std::uint32_t>(m.indexDivisor),
          m.syncScopeGain, m.toneSpectrumGain, m.SymbolWindow.data()};
}

void resetModem(Station& s) {
  ModemState& m = s.modem;
  // Pause capture while the tables change under it.
  if (m.captureRunning) s.form.capture->stop();
  // Speed profile; the selector always holds 0 or 1, anything else is treated
  // as the window's default, two symbols per second.
  const int item = s.form.RadioGroup3->itemIndex();
  const SpeedProfile& profile = kSpeedProfiles[item == 0 ? 0 : 1];
  m.frameLength = profile.frameLength;
  m.syncPosition = profile.syncPosition;
  m.speedCode = profile.speedCode;
  m.syncScopeGain = profile.syncScopeGain;
  m.blocksPerHop = profile.blocksPerHop;
  m.hopLength = m.frameLength / 2;
  // Forget buffers that completed before the stop.
  clearCaptureQueue(s);
  // Tone spectrum scale of the speed.
  m.toneSpectrumGain = (m.speedCode == 1) ? 0.0005f : 0.001f;
  // The ring starts empty.
  m.blocksWritten = 0;
  m.blocksConsumed = 0;
  // Switched on without touching their buttons.
  m.afcOn = true;
  m.autoSyncOn = true;
  m.transmitting = false;
  // Sample rate and the divisor that turns hertz times N into a spectrum index.
  m.sampleRate = 8000;
  m.indexDivisor = 2000;
  // Blank displays and the track bar's sensitivity.
  clearSyncScope(s);
  clearToneSpectrum(s);
  applyWaterfallSensitivity(s);
  // The waterfall scrolls up one row per hop.
  const int w = s.form.Image1->width();
  const int h = s.form.Image1->height();
  m.waterfallScrollSource = Rect{0, 1, w, h};
  m.waterfallScrollDest = Rect{0, 0, w, h - 1};
  // Grey levels RGB(i, i, i).
  for (std::uint32_t i = 0; i < 256; ++i) m.greyPalette[i] = i * 0x010101u;
  // Windows before the retune: idle symbols and identification use them.
  buildCwRamp(m);
  buildPulseWindow(m.frameLength, m.PulseWindow.data());
  buildSymbolWindow(m.frameLength, m.PulseWindow.data(), m.SymbolWindow.data());
  buildFrameWindow(m.frameLength, m.FrameWindow.data());
  // Start-up tunes to 1000 Hz; a speed change keeps the current tuning.
  if (m.firstRun) {
    setCentreFrequency(s, kFirstCentre);
    m.firstRun = false;
  } else {
    setCentreFrequency(s, m.centreFrequency);
  }
  // The deep receiver starts over at the speed and centre.
  restartDeepReceiver(m);
  // Test rows for the new frame length; the idle symbols and the identification
  // too, so that a reset leaves nothing to render.
  buildTestBank(s);
  synthesiseSymbol(s, 0);
  synthesiseSymbol(s, 1);
  prepareCwId(s);
  // The carrier is switched off without touching Button9's caption.
  m.tuneOn = false;
  m.nextBuffer = 0;
  m.captureStarted = false;
  m.bufferDone[0] = false;
  m.bufferDone[1] = false;
  // Receiving: "Tx ON" available, identification and tuning not; typing has the focus.
  s.form.Button1->setEnabled(true);
  s.form.Button3->setEnabled(false);
  s.form.Button9->setEnabled(false);
  returnFocusToTyping(s);
  // The last decoded character itself is kept; its text stays terminated.
  m.printOn = true;
  m.lastCharacter[1] = '\0';
  // Resume capture.
  if (m.captureRunning) {
    queueCaptureBuffers(s);
    s.form.capture->start();
  }
}

void setCentreFrequency(Station& s, std::uint32_t hz) {
  ModemState& m = s.modem;
  const std::uint32_t n = m.frameLength;
  const auto divisor = static_cast<std::uint32_t>(m.indexDivisor);
  tuneReceiver(m, hz, n, divisor);
  m.markerLowX = markerOf(m.bandLowHz);
  m.markerHighX = markerOf(m.bandHighHz);
  m.markerCentreX = markerOf(m.centreFrequency);
  // Every transmit row and the identification belong to the old centre now. The
  // frequency correction may retune at every hop, so they are rendered when next
  // sent (the idle symbols too), with the samples a rendering here would give.
  std::fill(std::begin(s.bank.rowGenerated), std::end(s.bank.rowGenerated), false);
  invalidateCwId(s, static_cast<float>(m.centreFrequency));
  // 2 pi hz / 8000 with the modem's 2 pi, worked out in extended precision.
  m.tuneStep = static_cast<float>(static_cast<long double>(hz) * static_cast<long double>(kTwoPi) *
                                  static_cast<long double>(0.000125));
}

}  // namespace qx
