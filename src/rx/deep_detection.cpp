// The station's deep detection (see deep_detection.h).
//
// In: the hop's input, the station's centre, flags and squelch. Out: Memo1, the
// centre (through setCentreFrequency), lastCharacter, the timing scope and the
// tone spectrum. Called by the receive hop, the station's restarts of reception
// and the file tool at a recording's end; main thread only, nothing allocated
// (but by a restart at a new speed).
#include "rx/deep_detection.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/modem.h"
#include "rx/detection.h"
#include "rx/draw_util.h"
#include "rx/squelch.h"
#include "rx/symbol_timing.h"

namespace qx {

namespace {

constexpr float kToneLineScale = 96.0f;  // rows per unit of measure per baseband sample

}  // namespace

void deepToneLines(const float* toneMeasures, std::uint32_t symbolLength, int* lineEnds,
                   std::uint32_t& count) {
  count = 8 * deep::kTones;
  std::fill(lineEnds, lineEnds + count, 0);
  const float scale = kToneLineScale / static_cast<float>(std::max(symbolLength, 1u));
  for (int k = 0; k < deep::kTones; ++k) {
    const int end = truncForDrawing(toneMeasures[k] * scale);
    for (int c = 4; c <= 6; ++c) lineEnds[8 * k + c] = end;
  }
}

void restartDeepReceiver(ModemState& m) {
  if (m.deep.frameLength != m.frameLength)
    deep::startDeep(m.deep, m.frameLength, m.centreFrequency);
  else
    deep::retuneDeep(m.deep, m.centreFrequency);
  m.deepCentre = m.centreFrequency;
}

void chooseReceiver(Station& s, bool deep) {
  ModemState& m = s.modem;
  if (deep && !m.deepOn && m.frameLength != 0) restartDeepReceiver(m);
  m.deepOn = deep;
}

namespace {

// The squelch on each decided symbol's measure in turn (the symbols held while the
// lock settled come together), then the text of those it lets through. True when
// the squelch was open on the last.
bool printDeepSymbols(Station& s, const deep::DeepHopResult& result) {
  ModemState& m = s.modem;
  char text[deep::kMaxDecided + 1] = {};
  int printed = 0;
  bool open = false;
  for (int i = 0; i < result.symbols; ++i) {
    open = updateSquelch(m, result.symbol[i].measure);
    if (!open) continue;
    text[printed++] = result.symbol[i].character;
    m.lastCharacter[0] = result.symbol[i].character;
    m.lastCharacter[1] = 0;
  }
  // In pieces short enough to live inside the string (no allocation per hop).
  constexpr int kPiece = 8;
  for (int from = 0; m.printOn && from < printed; from += kPiece)
    s.form.Memo1->appendText(std::string(text + from, std::min(kPiece, printed - from)));
  return open;
}

}  // namespace

void finishDeepReception(Station& s) {
  if (s.modem.deepOn) printDeepSymbols(s, deep::finishDeep(s.modem.deep));
}

void detectSymbolDeep(Station& s, const std::int16_t* run, std::uint32_t runLength,
                      std::uint32_t start) {
  ModemState& m = s.modem;
  const std::uint32_t n = m.frameLength;
  // A centre moved by anything but the deep receiver's own correction retunes it.
  if (m.centreFrequency != m.deepCentre || m.deep.frameLength != n) restartDeepReceiver(m);
  const deep::DeepHopResult result = deep::deepHop(m.deep, run, runLength, start);

  // The timing scope: the classic profile, the deep receiver's symbol start on
  // the history's scale (history entry j holds the input 2.5 N - 2j samples before
  // the end of this hop).
  int barEnds[kTimingSegments];
  measureSymbolTiming(m, n, m.syncScopeGain, barEnds);
  const double half = n / 2.0;
  const double marker = std::fmod(result.startInHop / 2 + n / 4.0, half);
  drawSymbolTiming(s, barEnds,
                   result.symbols > 0 ? static_cast<std::uint32_t>(marker) : m.syncPosition);

  // The tone spectrum: the eleven tone measures.
  int lineEnds[8 * deep::kTones];
  std::uint32_t count = 0;
  deepToneLines(result.toneMeasures.data(), m.deep.symbolLength, lineEnds, count);
  if (result.symbols > 0) {
    clearToneSpectrum(s);
    s.form.Image3->setPenColor(clGreen);
    s.form.Image3->uprightLines(0, 0, lineEnds, static_cast<int>(count));
  }
  if (result.symbols == 0) return;

  // The text, then the correction. Only a settled lock steers: band noise never
  // settles, so the centre stays where the operator put it instead of wandering
  // after noise.
  const bool open = printDeepSymbols(s, result);
  if (open && m.afcOn && result.settled) {
    const double wanted = m.deep.baseband.mixerHz + result.offsetHz;
    const auto target = static_cast<std::uint32_t>(std::clamp(
        std::lround(wanted), static_cast<long>(kLowestCentre), static_cast<long>(kHighestCentre)));
    if (target != m.centreFrequency) {
      const std::uint32_t next =
          target > m.centreFrequency ? m.centreFrequency + 1 : m.centreFrequency - 1;
      setCentreFrequency(s, next);
      m.deepCentre = next;
    }
  }
}

}  // namespace qx
