// quavel_cer: the receiver's sensitivity as a character error rate. For each
// speed, a fixed text is sent by the station's own transmitter (encodeText), run
// through the radio path of `quavel-wav channel` (applyChannel) at signal-to-noise
// ratios from 0 to -20 dB in 2 dB steps with fixed seeds, decoded by the station's
// own receiver (decodeRecording), and compared with what was sent. Prints a
// Markdown table.
//
// The comparison: the receiver prints one character per hop, including the idle
// symbols around the text (spaces, or whatever noise makes of them) and one hop of
// delay. The sent text is aligned with the decoded stream by edit distance in
// which decoded characters before and after the aligned stretch cost nothing (the
// stream holds only the few hops of the two leading and the trailing idle frames
// beyond the text, so little can hide there). The character error rate is the
// number of substitutions, insertions and deletions divided by the number of
// characters sent.
//
// Usage: quavel_cer [--fading good|moderate|poor] [--offset HZ] [--ppm PPM]
// (the same path added at every ratio). Runs in well under a minute.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cer_support.h"
#include "wav/channel.h"
#include "wav/wav_decode.h"
#include "wav/wav_encode.h"

namespace {

using namespace qx;
using qx::bench::alignedErrors;

// Plain operating text with figures and punctuation: 334 characters, beginning and
// ending with a character other than a space.
const std::string kText =
    "CQ CQ CQ DE Q7KVL Q7KVL PSE K. GM OM, TNX FER CALL. UR RST 559 559 IN LOCATOR "
    "JO62QM. NAME IS ARNE, QTH NR BERLIN. RIG IS 50 W TO A DIPOLE AT 12 M. WX HR "
    "CLOUDY, TEMP 7 C. HW CPY? BK. R R FB OM, ALL OK HR. QSL VIA BURO (OR DIRECT). "
    "PSE QSY 14.095 MHZ + 2 KHZ IF QRM: 73 ES GL! SRI ABT QSB; 99 TNX = 88 #1 '23' "
    "@ 1200Z / BCNU. SK Q7KVL";

constexpr unsigned kSeeds[] = {101, 202, 303};

bool parseFading(const char* word, Fading& out) {
  if (word == nullptr) return false;
  if (std::strcmp(word, "good") == 0) return out = Fading::kGood, true;
  if (std::strcmp(word, "moderate") == 0) return out = Fading::kModerate, true;
  if (std::strcmp(word, "poor") == 0) return out = Fading::kPoor, true;
  return false;
}

bool parseNumber(const char* text, double& out) {
  if (text == nullptr || *text == 0) return false;
  char* end = nullptr;
  out = std::strtod(text, &end);
  return *end == 0;
}

}  // namespace

int main(int argc, char** argv) {
  ChannelOptions path;
  std::string described = "white noise";
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = false;
    if (std::strcmp(argv[i], "--fading") == 0) {
      ok = parseFading(value, path.fading);
    } else if (std::strcmp(argv[i], "--offset") == 0) {
      ok = parseNumber(value, path.offsetHz);
    } else if (std::strcmp(argv[i], "--ppm") == 0) {
      ok = parseNumber(value, path.ppm);
    }
    if (!ok) {
      std::fputs("usage: quavel_cer [--fading good|moderate|poor] [--offset HZ] [--ppm PPM]\n",
                 stderr);
      return 2;
    }
    described += std::string(", ") + argv[i] + " " + value;
    ++i;
  }

  const auto started = std::chrono::steady_clock::now();
  std::vector<double> snrs;
  for (int snr = 0; snr >= -20; snr -= 2) snrs.push_back(snr);
  double rates[2][11] = {};
  for (int speed : {1, 2}) {
    EncodeOptions encode;
    encode.speed = speed;
    const EncodeResult sent = encodeText(kText, encode);
    if (!sent.ok) {
      std::fprintf(stderr, "quavel_cer: %s\n", sent.error.c_str());
      return 1;
    }
    for (std::size_t k = 0; k < snrs.size(); ++k) {
      std::size_t errors = 0, characters = 0;
      for (unsigned seed : kSeeds) {
        ChannelOptions o = path;
        o.snrDb = snrs[k];
        o.seed = seed;
        const ChannelResult received = applyChannel(sent.samples, o);
        if (!received.ok) {
          std::fprintf(stderr, "quavel_cer: %s\n", received.error.c_str());
          return 1;
        }
        DecodeOptions decode;
        decode.speed = speed;
        const DecodeResult r = decodeRecording(received.samples, decode);
        errors += alignedErrors(kText, r.text);
        characters += kText.size();
      }
      rates[speed - 1][k] = static_cast<double>(errors) / static_cast<double>(characters);
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf(
      "Character error rate, %zu characters a point (%zu-character text, %zu seeds), "
      "channel: %s, SNR in 2500 Hz.\n\n",
      kText.size() * std::size(kSeeds), kText.size(), std::size(kSeeds), described.c_str());
  std::printf("| SNR (dB) | 1 symbol/s | 2 symbols/s |\n|---:|---:|---:|\n");
  for (std::size_t k = 0; k < snrs.size(); ++k)
    std::printf("| %+.0f | %.1f %% | %.1f %% |\n", snrs[k], 100 * rates[0][k], 100 * rates[1][k]);
  std::printf("\n(%.0f s)\n", seconds);
  return 0;
}
