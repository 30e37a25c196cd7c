// Bands of calls for the scan's benchmarks and tests: calls sent by the station's own
// transmitter (encodeText), each at its own centre, speed, level and start, through a
// fading path of its own where asked, added together, and then white noise of
// `quavel-wav channel` (applyChannel) over the whole band.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wav/channel.h"
#include "wav/wav_encode.h"

namespace qx::bench {

struct BandCall {
  BandCall(int speed, std::uint32_t centre, double snrDb, double startSeconds = 0,
           bool fading = false)
      : speed(speed), centre(centre), snrDb(snrDb), startSeconds(startSeconds), fading(fading) {}
  int speed;
  std::uint32_t centre;
  double snrDb;         // its own SNR in 2500 Hz, against the band's noise
  double startSeconds;  // when it begins
  bool fading;          // through a moderate fading path of its own
  std::string text;     // what it sends
};

// A call's text, different for every k: a CQ with a callsign, a report and words.
inline std::string callText(std::uint64_t k) {
  static const char* const kWords[] = {"UR",   "RST", "599",  "579", "NAME", "QTH",   "TNX",
                                       "FER",  "73",  "WX",   "RIG", "ANT",  "HR",    "ES",
                                       "GM",   "BK",  "OSLO", "SUN", "RAIN", "DIPOLE", "5W"};
  std::uint64_t x = k * 0x9E3779B97F4A7C15ull + 1;
  const auto next = [&] {
    x ^= x >> 31;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 29;
    return x;
  };
  // Appended rather than "Q" + std::to_string(...), which GCC 12 at -O3 warns of falsely.
  std::string call = "Q";
  call += std::to_string(1 + next() % 9);
  for (int i = 0; i < 3; ++i) call += static_cast<char>('A' + next() % 26);
  std::string text = "CQ CQ DE " + call + " " + call;
  for (int i = 0; i < 8; ++i) text += std::string(" ") + kWords[next() % std::size(kWords)];
  return text + " DE " + call + " K";
}

// The calls added together, each scaled to its level against the strongest, the sum
// kept below full scale; no noise. `share`: the band's power in units of the
// strongest call's, for the noise (see addBandNoise).
inline std::vector<std::int16_t> mixBand(const std::vector<BandCall>& calls, std::uint64_t seed,
                                         double* share = nullptr) {
  double loudest = -1e9;
  for (const BandCall& c : calls) loudest = std::max(loudest, c.snrDb);
  std::vector<double> sum;
  double power = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    const BandCall& c = calls[k];
    EncodeOptions o;
    o.speed = c.speed;
    o.centre = c.centre;
    const EncodeResult sent = encodeText(c.text, o);
    if (!sent.ok) {
      std::fprintf(stderr, "band: %s\n", sent.error.c_str());
      std::abort();
    }
    std::vector<std::int16_t> samples = sent.samples;
    if (c.fading) {
      ChannelOptions path;
      path.fading = Fading::kModerate;
      path.seed = seed * 31 + k;
      samples = applyChannel(samples, path).samples;
    }
    const double gain = std::pow(10.0, (c.snrDb - loudest) / 20);
    power += gain * gain;
    const auto at = static_cast<std::size_t>(c.startSeconds * 8000);
    sum.resize(std::max(sum.size(), at + samples.size()), 0.0);
    for (std::size_t i = 0; i < samples.size(); ++i) sum[at + i] += gain * samples[i];
  }
  double peak = 1;
  for (const double v : sum) peak = std::max(peak, std::fabs(v));
  const double scale = std::min(1.0, 30000.0 / peak);
  std::vector<std::int16_t> band(sum.size());
  for (std::size_t i = 0; i < sum.size(); ++i)
    band[i] = static_cast<std::int16_t>(std::lround(sum[i] * scale));
  if (share) *share = power;
  return band;
}

// White noise over a band mixed by mixBand, so that its strongest call stands at
// `loudestSnrDb` in 2500 Hz (and every other at its level below that).
inline std::vector<std::int16_t> addBandNoise(const std::vector<std::int16_t>& band, double share,
                                              double loudestSnrDb, std::uint64_t seed) {
  ChannelOptions channel;
  channel.snrDb = loudestSnrDb + 10 * std::log10(share);
  channel.seed = seed;
  return applyChannel(band, channel).samples;
}

// The band at the SNRs its calls give, with noise unless !noise.
inline std::vector<std::int16_t> makeBand(const std::vector<BandCall>& calls, std::uint64_t seed,
                                          bool noise = true) {
  double share = 1;
  const std::vector<std::int16_t> band = mixBand(calls, seed, &share);
  if (!noise) return band;
  double loudest = -1e9;
  for (const BandCall& c : calls) loudest = std::max(loudest, c.snrDb);
  return addBandNoise(band, share, loudest, seed);
}

}  // namespace qx::bench
