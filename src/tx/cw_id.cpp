// The Morse identification: "DE " and the station's callsign keyed as a tone at
// the centre frequency, each element shaped by CwRamp, rendered into CwAudio
// before it is sent: a retune only notes the new centre and the callsign in force.
// In: the callsign of StationConfig, CwRamp, the frequency in hertz.
// Out: CwAudio's samples and cwBlockCount; cwFrame hands the scheduler one frame
// with silence past the rendered audio. Called by setCentreFrequency (noting a
// retune), resetModem, startCwId and the transmit refill (rendering what a retune
// left pending, then frames).
#include "tx/cw_id.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace qx {

// ',' (44) .. 'Z' (90). Bit k gives element k (set: dash); the highest element goes first.
const std::uint8_t kMorsePatterns[47] = {51, 0,  21, 18, 31, 15, 7, 3,  1, 0, 16, 24, 28, 30, 5, 10,
                                         33, 17, 22, 12, 0,  1,  8, 10, 4, 0, 2,  6,  0,  0,  7, 5,
                                         4,  3,  2,  7,  6,  13, 2, 0,  1, 1, 1,  3,  9,  11, 12};
const std::int32_t kMorseLengths[47] = {6, 0, 6, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 5,
                                        6, 5, 6, 6, 0, 2, 4, 4, 3, 1, 4, 3, 4, 2, 4, 3,
                                        4, 2, 2, 3, 4, 4, 3, 3, 1, 3, 4, 3, 4, 4, 4};

namespace {

constexpr float kDotSeconds = 0.067f;
constexpr float kDashSeconds = 0.2f;
constexpr float kCharacterGapSeconds = 0.2f;
constexpr float kSpaceSeconds = 0.4f;
constexpr double kSampleRate = 8000;
constexpr float kMorseTwoPi = 6.283185f;  // the Morse tone's own single-precision 2 pi
constexpr double kFullScale = 30000;

// Silences in samples: the single-precision duration times 8000, truncated
// (536 after each element, 1600 after a character, 3200 for a space).
std::uint32_t silenceSamples(float seconds) {
  return static_cast<std::uint32_t>(static_cast<double>(seconds) * kSampleRate);
}

// Samples of one element's tone (536 for a dot, 1600 for a dash).
std::uint32_t toneSamples(float seconds) {
  const float samples = seconds * 8000.0f;
  return static_cast<std::uint32_t>(samples);
}

// Renders one element of duration d seconds at frequency f into out[0..count-1].
// The phase starts one step above zero; the edges follow CwRamp and the last
// sample is forced to zero.
void renderElement(const ModemState& m, float d, float f, std::int16_t* out) {
  const float span = d * 8000.0f;
  const auto count = static_cast<std::uint32_t>(span);
  const double phaseScale = static_cast<double>(kMorseTwoPi) * d * f;
  for (std::uint32_t j = 1; j <= count; ++j) {
    auto x = static_cast<float>(std::sin(phaseScale * (j / static_cast<double>(span))));
    if (j <= 100) x = x * m.CwRamp[j - 1];
    const std::uint32_t k = count - j;
    if (k >= 1 && k <= 100) x = x * m.CwRamp[k - 1];
    if (k == 0) x = 0.0f;
    out[j - 1] = static_cast<std::int16_t>(kFullScale * x);
  }
}

// Samples one character renders to, including its trailing silence; 0 for a
// character with no Morse entry.
std::uint32_t characterLength(std::uint8_t ch) {
  if (ch == ' ') return silenceSamples(kSpaceSeconds);
  const int x = ch - ',';
  std::uint32_t length = silenceSamples(kCharacterGapSeconds);
  for (int k = kMorseLengths[x] - 1; k >= 0; --k) {
    const bool dash = (kMorsePatterns[x] & (1u << k)) != 0;
    length += toneSamples(dash ? kDashSeconds : kDotSeconds) + silenceSamples(kDotSeconds);
  }
  return length;
}

// The character keyed for ch: itself when it has a Morse entry or is a space, its
// upper case for a lower-case letter, 0 (skipped) for anything else.
std::uint8_t morseCharacterOf(char ch) {
  const auto c = static_cast<std::uint8_t>(ch);
  if (c == ' ' || (c >= ',' && c <= 'Z')) return c;
  // Morse has no case: a callsign typed in lower case still identifies the station.
  if (c >= 'a' && c <= 'z') return static_cast<std::uint8_t>(c - 'a' + 'A');
  return 0;
}

// "DE " and `callsign` at `frequency` into cw.
void renderCwId(CwAudio& cw, const ModemState& m, float frequency, const std::string& callsign) {
  std::fill(std::begin(cw.samples), std::end(cw.samples), std::int16_t{0});
  std::uint32_t p = 0;
  // "DE " and the callsign, read in place: the text has no length limit of its own.
  static constexpr char kPrefix[] = "DE ";
  const std::size_t textLength = 3 + callsign.size();
  for (std::size_t i = 0; i < textLength; ++i) {
    const std::uint8_t ch = morseCharacterOf(i < 3 ? kPrefix[i] : callsign[i - 3]);
    if (ch == 0) continue;  // no Morse for it: skipped
    // Only whole characters go out: one that would not fit in the buffer ends the
    // identification there, never cut in the middle of an element or a letter.
    const std::uint32_t length = characterLength(ch);
    if (length > kCwAudioLength - p) break;
    if (ch == ' ') {
      p += length;
      continue;
    }
    const int x = ch - ',';
    for (int k = kMorseLengths[x] - 1; k >= 0; --k) {
      const bool dash = (kMorsePatterns[x] & (1u << k)) != 0;
      const float d = dash ? kDashSeconds : kDotSeconds;
      renderElement(m, d, frequency, cw.samples + p);
      p += toneSamples(d) + silenceSamples(kDotSeconds);
    }
    p += silenceSamples(kCharacterGapSeconds);
  }
  cw.renderedLength = p;
  cw.cwBlockCount = p / kCaptureBlock + 1;
  cw.pending = false;
}

}  // namespace

void buildCwId(Station& s, float frequency) {
  renderCwId(s.cw, s.modem, frequency, s.config.callsign);
}

void invalidateCwId(Station& s, float frequency) {
  s.cw.pending = true;
  s.cw.pendingFrequency = frequency;
  s.cw.pendingCallsign = s.config.callsign;  // reuses its storage: same length, no allocation
}

void prepareCwId(Station& s) {
  CwAudio& cw = s.cw;
  if (cw.pending) renderCwId(cw, s.modem, cw.pendingFrequency, cw.pendingCallsign);
}

void cwFrame(const CwAudio& cw, std::uint32_t frame, std::uint32_t n, std::int16_t* out) {
  const std::uint64_t start = static_cast<std::uint64_t>(frame) * n;
  std::uint32_t copied = 0;
  if (start < kCwAudioLength) {
    copied = static_cast<std::uint32_t>(std::min<std::uint64_t>(kCwAudioLength - start, n));
    std::copy(cw.samples + start, cw.samples + start + copied, out);
  }
  std::fill(out + copied, out + n, std::int16_t{0});
}

// ---- Starting the identification (the "CW I/D" button) ----------------------
// Hands the rendered identification to the transmit scheduler, which plays it frame
// by frame from its next refill and ends it (see scheduler.cpp).

namespace {

// "NOCALL" is what Set Up stores for an empty callsign entry: the station has no
// callsign to identify with. Morse has no case, so "nocall" in a hand-edited file
// would key the same "DE NOCALL": any case is refused.
bool isNoCall(const std::string& callsign) {
  static constexpr char kNoCall[] = "NOCALL";
  if (callsign.size() != sizeof kNoCall - 1) return false;
  for (std::size_t i = 0; i < callsign.size(); ++i) {
    const char c = callsign[i];
    const char upper = (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    if (upper != kNoCall[i]) return false;
  }
  return true;
}

}  // namespace

void startCwId(Station& s) {
  if (isNoCall(s.config.callsign)) {
    s.form.dialogs->warning("No Callsign !\nRun Set Up if you want to Transmit",
                            "Q7KVL Lentoscan Program");
    return;
  }
  prepareCwId(s);  // the length latched here is the rendering's at the current centre
  s.modem.cwSendBlocks = s.cw.cwBlockCount;
  s.modem.cwFrameIndex = 0;
  s.modem.cwSending = true;
  s.form.Button3->setEnabled(false);
  s.form.Button9->setEnabled(false);
  returnFocusToTyping(s);
}

void Button3Click(Station& s) {
  if (!operatorMayAct(s)) return;
  startCwId(s);
}

}  // namespace qx
