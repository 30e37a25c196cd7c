// quavel_cer_scan: the scan's sensitivity against the single receiver's, and its
// ghosts.
//
// Sensitivity: calls sent by the station's own transmitter (encodeText) at several
// centres, each with a text of its own, added together and run through the radio
// path of `quavel-wav channel` (applyChannel) with white noise; then each call's
// character error rate as the station prints it tuned to its centre
// (decodeRecording), and as `quavel-wav scan` reports it (scanStream: the text of
// every signal reported within 4 Hz of the centre, in the order first heard). Two
// bands: 20 calls 90 Hz apart from 150 to 1860 Hz, and two calls 80 Hz apart (960
// and 1040 Hz); both speeds; SNRs from +6 to -26 dB in 1 dB steps, kTrials
// recordings each. The SNR given is
// each call's own, in 2500 Hz (the mix's is 10 log10(calls) dB higher). Prints, a
// speed and band, the mean error rates (every 2 dB), then per call the SNR at
// which its error rate reaches 10 % tuned to it and in the scan, and how far the
// scan is behind on the worst call.
//
// Ghosts (--ghosts): 30 minutes of white noise, and two minutes of one call near
// full scale (peaks at 95 % of it) in noise 20 dB below it, scanned at each speed:
// the signals reported, which must be none and one.
//
// Usage: quavel_cer_scan [--ghosts]. The table takes a few minutes on one core.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cer_support.h"
#include "wav/channel.h"
#include "wav/sample_source.h"
#include "wav/wav_decode.h"
#include "wav/wav_encode.h"
#include "wav/wav_scan.h"

namespace {

using namespace qx;
using qx::bench::alignedErrors;

constexpr double kCrossing = 0.10;  // the error rate whose SNR is compared
// Recordings per SNR, each with noise of its own: a call's error rate at one SNR
// is the mean over them (a scan receiver started a hertz away from the call's
// centre makes its errors in other hops than the station's).
constexpr int kTrials = 8;

std::string textOf(std::size_t k) {
  char call[8];
  std::snprintf(call, sizeof call, "Q7%c%c%c", 'A' + static_cast<int>(k % 26),
                'A' + static_cast<int>((k / 3) % 26), 'K' + static_cast<int>(k % 7));
  const std::string c = call;
  return "CQ CQ DE " + c + " " + c + " PSE K. UR 599 IN JO62, NAME ARNE. 73 DE " + c + " SK";
}

std::vector<std::int16_t> mixCalls(const std::vector<std::uint32_t>& centres, int speed,
                                   std::vector<std::string>& texts) {
  std::vector<double> sum;
  texts.clear();
  for (std::size_t k = 0; k < centres.size(); ++k) {
    EncodeOptions o;
    o.speed = speed;
    o.centre = centres[k];
    texts.push_back(textOf(k));
    const EncodeResult sent = encodeText(texts.back(), o);
    if (!sent.ok) {
      std::fprintf(stderr, "quavel_cer_scan: %s\n", sent.error.c_str());
      std::exit(1);
    }
    sum.resize(std::max(sum.size(), sent.samples.size()), 0.0);
    for (std::size_t i = 0; i < sent.samples.size(); ++i) sum[i] += sent.samples[i];
  }
  // Scaled so that the sum never clips.
  double peak = 1;
  for (double v : sum) peak = std::max(peak, std::fabs(v));
  const double gain = std::min(1.0, 30000.0 / peak);
  std::vector<std::int16_t> out(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i)
    out[i] = static_cast<std::int16_t>(std::lround(sum[i] * gain));
  return out;
}

// A call's error rates, each the mean of itself and its neighbours 1 dB either side:
// near 10 % a call's rate changes little from one dB to the next, and the noise of
// eight recordings of one short call would otherwise move its crossing by a dB or
// two either way.
std::vector<double> smoothed(const std::vector<double>& rates) {
  std::vector<double> out(rates.size());
  for (std::size_t k = 0; k < rates.size(); ++k) {
    const std::size_t from = k == 0 ? 0 : k - 1, to = std::min(rates.size(), k + 2);
    double sum = 0;
    for (std::size_t j = from; j < to; ++j) sum += rates[j];
    out[k] = sum / static_cast<double>(to - from);
  }
  return out;
}

// The SNR at which `rates` (in order of `snrs`, falling) first reaches kCrossing,
// interpolated; NAN when it is not below it at the highest SNR.
double crossing(const std::vector<double>& snrs, const std::vector<double>& rates) {
  if (rates.empty() || rates[0] >= kCrossing) return NAN;
  for (std::size_t k = 1; k < snrs.size(); ++k) {
    if (rates[k - 1] < kCrossing && rates[k] >= kCrossing) {
      const double f = (kCrossing - rates[k - 1]) / (rates[k] - rates[k - 1]);
      return snrs[k - 1] + f * (snrs[k] - snrs[k - 1]);
    }
  }
  return snrs.back();  // below it down to the lowest SNR tried
}

void sensitivity() {
  struct Band {
    const char* name;
    std::vector<std::uint32_t> centres;
  };
  std::vector<std::uint32_t> busy;
  for (std::uint32_t f = 150; f <= 1860; f += 90) busy.push_back(f);
  const Band bands[] = {{"20 calls 90 Hz apart", busy}, {"2 calls 80 Hz apart", {960, 1040}}};
  std::vector<double> snrs;
  for (int snr = 6; snr >= -26; --snr) snrs.push_back(snr);

  for (int speed : {2, 1}) {
    for (const Band& band : bands) {
      std::vector<std::string> texts;
      const std::vector<std::int16_t> clean = mixCalls(band.centres, speed, texts);
      const double calls = static_cast<double>(band.centres.size());
      // Error rates by call, then by SNR.
      std::vector<std::vector<double>> single(band.centres.size()), scanned(band.centres.size());
      std::printf("\n%d symbol%s/s, %s: mean character error rate per call\n\n", speed,
                  speed == 1 ? "" : "s", band.name);
      std::printf(
          "| SNR per call (dB) | single receiver | scan | calls missed by the scan (mean) |\n");
      std::printf("|---:|---:|---:|---:|\n");
      for (std::size_t k = 0; k < snrs.size(); ++k) {
        for (std::size_t c = 0; c < band.centres.size(); ++c) {
          single[c].push_back(0);
          scanned[c].push_back(0);
        }
        int missed = 0;
        for (int trial = 0; trial < kTrials; ++trial) {
          ChannelOptions channel;
          channel.snrDb = snrs[k] + 10 * std::log10(calls);
          channel.seed = 11 + k + 100 * static_cast<std::uint64_t>(trial);
          const ChannelResult heard = applyChannel(clean, channel);
          MemorySource source(heard.samples.data(), heard.samples.size());
          ScanOptions scanOptions;
          scanOptions.speed1 = speed == 1;
          scanOptions.speed2 = speed == 2;
          const auto reported =
              scanStream(source, scanOptions, [](const ScannedSignal&, const std::string&) {});
          for (std::size_t c = 0; c < band.centres.size(); ++c) {
            DecodeOptions decode;
            decode.speed = speed;
            decode.centre = band.centres[c];
            const DecodeResult r = decodeRecording(heard.samples, decode);
            const auto rate = [&](const std::string& got) {
              return std::min(1.0, static_cast<double>(alignedErrors(texts[c], got)) /
                                       static_cast<double>(texts[c].size()));
            };
            std::string scanText;
            for (const ScannedSignal& s : reported)
              if (std::fabs(s.centreHz - band.centres[c]) <= 4.0) scanText += s.text;
            if (scanText.empty()) ++missed;
            single[c].back() += rate(r.text) / kTrials;
            scanned[c].back() += rate(scanText) / kTrials;
          }
        }
        double singleSum = 0, scanSum = 0;
        for (std::size_t c = 0; c < band.centres.size(); ++c) {
          singleSum += single[c].back();
          scanSum += scanned[c].back();
        }
        if (static_cast<int>(snrs[k]) % 2 == 0)
          std::printf("| %+.0f | %.1f %% | %.1f %% | %.2f |\n", snrs[k], 100 * singleSum / calls,
                      100 * scanSum / calls, static_cast<double>(missed) / kTrials);
        std::fflush(stdout);
      }
      // Each call on its own: the SNR at which its error rate (smoothed) reaches
      // kCrossing, tuned to it and in the scan.
      std::printf("\n%.0f %% error rate reached, per call:\n\n", 100 * kCrossing);
      std::printf("| call (Hz) | single receiver (dB) | scan (dB) | scan behind (dB) |\n");
      std::printf("|---:|---:|---:|---:|\n");
      double worst = -1e9, behindSum = 0;
      int compared = 0;
      for (std::size_t c = 0; c < band.centres.size(); ++c) {
        const double a = crossing(snrs, smoothed(single[c])), b = crossing(snrs, smoothed(scanned[c]));
        if (std::isnan(a)) {
          std::printf("| %u | never below %.0f %% | | |\n", band.centres[c], 100 * kCrossing);
          continue;
        }
        std::printf("| %u | %.1f | %.1f | %+.1f |\n", band.centres[c], a, b, b - a);
        worst = std::max(worst, std::isnan(b) ? 1e9 : b - a);
        if (!std::isnan(b)) {
          behindSum += b - a;
          ++compared;
        }
      }
      std::printf(
          "\nthe scan at most %.1f dB behind the single receiver on any call, %+.2f dB on "
          "average\n",
          worst, compared > 0 ? behindSum / compared : 0.0);
    }
  }
}

void ghosts() {
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0.0, 3000.0);
  std::vector<std::int16_t> noise(30 * 60 * 8000);
  for (auto& v : noise)
    v = static_cast<std::int16_t>(std::clamp(std::lround(gauss(rng)), -32768L, 32767L));
  for (int speed : {1, 2}) {
    ScanOptions o;
    o.speed1 = speed == 1;
    o.speed2 = speed == 2;
    MemorySource source(noise.data(), noise.size());
    const auto reported = scanStream(source, o, [](const ScannedSignal&, const std::string&) {});
    std::printf("30 min of white noise, %d symbol%s/s: %zu signals reported\n", speed,
                speed == 1 ? "" : "s", reported.size());
    for (const ScannedSignal& s : reported)
      std::printf("  %.1f Hz, %.0f..%.0f s, %.1f dB: %s\n", s.centreHz, s.firstSeconds,
                  s.lastSeconds, s.qualityDb, s.text.c_str());

    // One loud call, peaks at 95 % of full scale, noise 20 dB below it.
    std::string loud;
    while (loud.size() < (speed == 1 ? 110u : 220u)) loud += "CQ CQ DE Q7KVL Q7KVL PSE K ";
    EncodeOptions e;
    e.speed = speed;
    e.centre = 1200;
    const EncodeResult sent = encodeText(loud, e);
    std::vector<std::int16_t> near(sent.samples.size());
    for (std::size_t i = 0; i < near.size(); ++i)
      near[i] = static_cast<std::int16_t>(std::lround(sent.samples[i] * (0.95 * 32767 / 30000)));
    ChannelOptions c;
    c.snrDb = 20;
    const ChannelResult heard = applyChannel(near, c);
    MemorySource loudSource(heard.samples.data(), heard.samples.size());
    const auto loudReported =
        scanStream(loudSource, o, [](const ScannedSignal&, const std::string&) {});
    std::printf("one call at 1200 Hz near overload, %.0f s, %d symbol%s/s: %zu signals reported\n",
                static_cast<double>(heard.samples.size()) / 8000, speed, speed == 1 ? "" : "s",
                loudReported.size());
    for (const ScannedSignal& s : loudReported)
      std::printf("  %.1f Hz, %.1f dB\n", s.centreHz, s.qualityDb);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const auto started = std::chrono::steady_clock::now();
  if (argc == 2 && std::strcmp(argv[1], "--ghosts") == 0) {
    ghosts();
  } else if (argc == 1) {
    sensitivity();
  } else {
    std::fputs("usage: quavel_cer_scan [--ghosts]\n", stderr);
    return 2;
  }
  std::printf("\n(%.0f s)\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return 0;
}
