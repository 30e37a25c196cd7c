// quavel_cer_scan: the scan's sensitivity against the single receiver's, and its
// ghosts.
//
// Sensitivity: calls sent by the station's own transmitter (encodeText), each with
// a text of its own and a level of its own, added together and run through the
// radio path of `quavel-wav channel` (applyChannel) with white noise, or each
// through a moderate fading path first (bench/band_support.h); then each call's
// character error rate as the station prints it tuned to its centre
// (decodeRecording), and as `quavel-wav scan` reports it at the call's speed and at
// both speeds at once (scanStream: the text of every signal reported within 3 Hz
// of the centre at the call's own speed). Bands: 20 calls 90 Hz apart from 150 to
// 1860 Hz; two calls 80 Hz apart; two pairs 80 Hz apart whose calls are 5 dB apart;
// calls from 1490 to 1700 Hz; 8 calls 90 Hz apart through moderate fading; each at
// both speeds; 10 calls of both speeds mixed at levels 0 to -6 dB, and a call at one
// symbol per second 95 Hz below one at two 12 dB stronger, scanned at both speeds.
// SNRs from +6 to -26 dB in 1 dB steps, kTrials recordings each; the SNR given is
// each call's own, in 2500 Hz. Prints, per band and speed, the mean error
// rates (every 2 dB), then per call the SNR at which its error rate reaches 10 %
// tuned to it and in the scans, how far the scans are behind on the worst call, and
// the rows the scans listed where no call is (none within 3 Hz at the row's speed).
// With --receiver deep the banks run deep receivers and the station tuned to each
// call the deep receiver, from +2 to -30 dB (the deep receiver reaches 10 % about
// 3 dB lower).
//
// Ghosts (--ghosts, with the banks of --receiver): 30 minutes of white noise, and
// two minutes of one call near full scale (peaks at 95 % of it) in noise 20 dB below
// it, scanned at each speed: the signals reported, which must be none and one.
//
// Usage: quavel_cer_scan [--ghosts] [--threads N] [--receiver classic|deep]
// [--bands 1,2,...]. The classic tables take about an hour of one core; --threads N
// runs N SNRs at once; --bands runs only the bands of those numbers (1: 20 calls,
// 2: the pair, 3: the unequal pairs, 4: 1490 to 1700 Hz, 5: fading, 6: mixed speeds,
// 7: the call beside a stronger one at the other speed).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "band_support.h"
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

// A band: its calls (speed 0: the speed of the run), each at a level in dB against
// the band's strongest.
struct Band {
  std::string name;
  struct Call {
    std::uint32_t centre;
    int speed;
    double levelDb;
  };
  std::vector<Call> calls;
  bool fading = false;
};

// One band at one speed (0: its calls' own, mixed), with the receivers of `receiver`
// (the station tuned to each call runs the same kind).
struct Job {
  const Band* band;
  int speed;
  BankReceiver receiver;
  std::vector<bench::BandCall> calls;
  std::vector<double> snrs;  // falling
  // Error rates by SNR, then by call: tuned, scanned at the speed, scanned at both
  // speeds at once; the recordings on which the scan at both missed a call; and the
  // rows both scans listed where no call is (none within 3 Hz at that speed).
  std::vector<std::vector<double>> tuned, atSpeed, atBoth;
  std::vector<int> missed, ghosts;
};

Job makeJob(const Band& band, int speed, BankReceiver receiver) {
  Job job{&band, speed, receiver, {}, {}, {}, {}, {}, {}, {}};
  for (std::size_t k = 0; k < band.calls.size(); ++k) {
    const Band::Call& c = band.calls[k];
    job.calls.emplace_back(c.speed != 0 ? c.speed : speed, c.centre, c.levelDb, 0.0, band.fading);
    job.calls.back().text = textOf(k);
  }
  // The deep receiver reaches 10 % about 3 dB lower than the classic one.
  const int highest = receiver == BankReceiver::deep ? 2 : 6;
  const int lowest = receiver == BankReceiver::deep ? -30 : -26;
  for (int snr = highest; snr >= lowest; --snr) job.snrs.push_back(snr);
  const std::size_t m = job.snrs.size(), n = job.calls.size();
  job.tuned.assign(m, std::vector<double>(n, 0.0));
  job.atSpeed = job.tuned;
  job.atBoth = job.tuned;
  job.missed.assign(m, 0);
  job.ghosts.assign(m, 0);
  return job;
}

// The job's kTrials recordings at its k-th SNR: each call's error rate tuned to it,
// in the scan at the job's speed and in the scan at both speeds at once.
void runSnr(Job& job, std::size_t k) {
  const std::vector<bench::BandCall>& calls = job.calls;
  const bool mixed = job.speed == 0;
  for (int trial = 0; trial < kTrials; ++trial) {
    const std::uint64_t seed = 11 + k + 100 * static_cast<std::uint64_t>(trial);
    double share = 1;
    const std::vector<std::int16_t> clean = bench::mixBand(calls, seed, &share);
    double loudest = -1e9;
    for (const bench::BandCall& c : calls) loudest = std::max(loudest, c.snrDb);
    const std::vector<std::int16_t> heard =
        bench::addBandNoise(clean, share, job.snrs[k] + loudest, seed);
    const auto scanAt = [&](bool one, bool two) {
      MemorySource source(heard.data(), heard.size());
      ScanOptions o;
      o.speed1 = one;
      o.speed2 = two;
      o.receiver = job.receiver;
      return scanStream(source, o, [](const ScannedSignal&, const std::string&) {});
    };
    const auto both = scanAt(true, true);
    const auto single = mixed ? both : scanAt(job.speed == 1, job.speed == 2);
    for (const auto* listed : {&both, &single}) {
      if (listed == &single && mixed) break;
      for (const ScannedSignal& s : *listed) {
        bool call = false;
        for (const bench::BandCall& c : calls)
          call = call || (std::fabs(s.centreHz - c.centre) <= 3.0 && s.speed == c.speed);
        if (!call) ++job.ghosts[k];
      }
    }
    for (std::size_t c = 0; c < calls.size(); ++c) {
      const auto rate = [&](const std::string& got) {
        return std::min(1.0, static_cast<double>(alignedErrors(calls[c].text, got)) /
                                 static_cast<double>(calls[c].text.size()));
      };
      // The scan's text at the call's centre and speed (a copy at the other speed
      // or another centre is no copy of the call).
      const auto textAt = [&](const std::vector<ScannedSignal>& listed) {
        std::string text;
        for (const ScannedSignal& s : listed)
          if (std::fabs(s.centreHz - calls[c].centre) <= 3.0 && s.speed == calls[c].speed)
            text += s.text;
        return text;
      };
      DecodeOptions decode;
      decode.speed = calls[c].speed;
      decode.centre = calls[c].centre;
      decode.deep = job.receiver == BankReceiver::deep;
      job.tuned[k][c] += rate(decodeRecording(heard, decode).text) / kTrials;
      job.atSpeed[k][c] += rate(textAt(single)) / kTrials;
      const std::string b = textAt(both);
      if (b.empty()) ++job.missed[k];
      job.atBoth[k][c] += rate(b) / kTrials;
    }
  }
}

// The job's tables: the mean error rates (every 2 dB), then per call the SNR (its
// own) at which each reaches kCrossing.
std::string report(const Job& job) {
  const Band& band = *job.band;
  const std::vector<bench::BandCall>& calls = job.calls;
  const std::vector<double>& snrs = job.snrs;
  const bool mixed = job.speed == 0;
  const std::size_t n = calls.size();
  std::string out;
  char line[256];
  std::snprintf(line, sizeof line, "\n%s, %s%s: mean character error rate per call\n\n",
                band.name.c_str(),
                mixed ? "both speeds mixed" : (job.speed == 1 ? "1 symbol/s" : "2 symbols/s"),
                band.fading ? ", moderate fading" : "");
  out += line;
  out +=
      mixed
          ? "| SNR (dB) | single receiver | scan at both speeds | missed | no call there |\n"
            "|---:|---:|---:|---:|---:|\n"
          : "| SNR (dB) | single receiver | scan | scan at both speeds | missed (both) | no call "
            "there |\n|---:|---:|---:|---:|---:|---:|\n";
  for (std::size_t k = 0; k < snrs.size(); ++k) {
    double t = 0, a = 0, b = 0;
    for (std::size_t c = 0; c < n; ++c) {
      t += job.tuned[k][c] / n;
      a += job.atSpeed[k][c] / n;
      b += job.atBoth[k][c] / n;
    }
    const double missed = static_cast<double>(job.missed[k]) / kTrials;
    const double ghosts = static_cast<double>(job.ghosts[k]) / kTrials;
    if (static_cast<int>(snrs[k]) % 2 == 0) {
      if (mixed)
        std::snprintf(line, sizeof line, "| %+.0f | %.1f %% | %.1f %% | %.2f | %.2f |\n", snrs[k],
                      100 * t, 100 * b, missed, ghosts);
      else
        std::snprintf(line, sizeof line, "| %+.0f | %.1f %% | %.1f %% | %.1f %% | %.2f | %.2f |\n",
                      snrs[k], 100 * t, 100 * a, 100 * b, missed, ghosts);
      out += line;
    }
  }
  std::snprintf(line, sizeof line, "\n%.0f %% error rate reached, per call (its own SNR):\n\n",
                100 * kCrossing);
  out += line;
  out += mixed ? "| call (Hz) | speed | single receiver (dB) | scan at both (dB) | behind (dB) |\n"
                 "|---:|---:|---:|---:|---:|\n"
               : "| call (Hz) | level (dB) | single receiver (dB) | scan (dB) | behind | "
                 "scan at both (dB) | behind |\n|---:|---:|---:|---:|---:|---:|---:|\n";
  // One call's rates by SNR.
  const auto ofCall = [&](const std::vector<std::vector<double>>& rates, std::size_t c) {
    std::vector<double> r;
    for (const std::vector<double>& atSnr : rates) r.push_back(atSnr[c]);
    return smoothed(r);
  };
  double worst[2] = {-1e9, -1e9}, sum[2] = {0, 0};
  int compared[2] = {0, 0}, missed[2] = {0, 0};
  for (std::size_t c = 0; c < n; ++c) {
    const double level = calls[c].snrDb;
    const double x = crossing(snrs, ofCall(job.tuned, c)) + level;
    const double a = crossing(snrs, ofCall(job.atSpeed, c)) + level;
    const double b = crossing(snrs, ofCall(job.atBoth, c)) + level;
    if (std::isnan(x)) {
      std::snprintf(line, sizeof line, "| %u | %s | never below %.0f %% tuned | | |\n",
                    calls[c].centre,
                    mixed ? std::to_string(calls[c].speed).c_str()
                          : std::to_string(static_cast<int>(level)).c_str(),
                    100 * kCrossing);
      out += line;
      continue;
    }
    if (mixed)
      std::snprintf(line, sizeof line, "| %u | %d | %.1f | %.1f | %+.1f |\n", calls[c].centre,
                    calls[c].speed, x, b, b - x);
    else
      std::snprintf(line, sizeof line, "| %u | %+.0f | %.1f | %.1f | %+.1f | %.1f | %+.1f |\n",
                    calls[c].centre, level, x, a, a - x, b, b - x);
    out += line;
    // A call the scan never brings below kCrossing counts as missed, apart.
    const double scanned[2] = {a, b};
    for (int m = 0; m < 2; ++m) {
      if (std::isnan(scanned[m])) {
        ++missed[m];
        continue;
      }
      worst[m] = std::max(worst[m], scanned[m] - x);
      sum[m] += scanned[m] - x;
      ++compared[m];
    }
  }
  for (int m = mixed ? 1 : 0; m < 2; ++m) {
    if (compared[m] == 0) continue;
    std::snprintf(line, sizeof line,
                  "%sthe scan %s at most %.1f dB behind the single receiver on any call, %+.2f dB "
                  "on average; %d call%s never below %.0f %% in it\n",
                  m == (mixed ? 1 : 0) ? "\n" : "", m == 0 ? "at its speed" : "at both speeds",
                  worst[m], sum[m] / compared[m], missed[m], missed[m] == 1 ? "" : "s",
                  100 * kCrossing);
    out += line;
  }
  int ghosts = 0;
  for (const int g : job.ghosts) ghosts += g;
  std::snprintf(line, sizeof line,
                "rows where no call is (at the speed and at both speeds): %d in %zu recordings\n",
                ghosts, snrs.size() * kTrials);
  out += line;
  return out;
}

// The bands (all, or those whose number from 1 in the order printed is in `only`),
// each SNR of each band on one of `threads` threads.
void sensitivity(unsigned threads, BankReceiver receiver, const std::vector<int>& only) {
  Band busy{"20 calls 90 Hz apart", {}};
  for (std::uint32_t f = 150; f <= 1860; f += 90) busy.calls.push_back({f, 0, 0});
  const Band pair{"2 calls 80 Hz apart", {{960, 0, 0}, {1040, 0, 0}}};
  const Band unequal{"pairs 80 Hz apart, 5 dB apart",
                     {{600, 0, 0}, {680, 0, -5}, {1200, 0, -5}, {1280, 0, 0}}};
  const Band upper{"calls from 1490 to 1700 Hz", {{1500, 0, 0}, {1590, 0, 0}, {1680, 0, 0}}};
  Band faded{"8 calls 90 Hz apart", {}, true};
  for (std::uint32_t f = 330; f <= 960; f += 90) faded.calls.push_back({f, 0, 0});
  Band mixed{"10 calls, every second at the other speed, levels 0 to -6 dB", {}};
  for (std::uint32_t k = 0; k < 10; ++k)
    mixed.calls.push_back({170 + 150 * k, static_cast<int>(1 + k % 2), -3.0 * (k % 3)});
  const Band beside{"a call at one 95 Hz below one at two 12 dB stronger",
                    {{1300, 1, -12}, {1395, 2, 0}}};
  const std::vector<const Band*> bands{&busy, &pair, &unequal, &upper, &faded, &mixed, &beside};
  std::vector<Job> jobs;
  for (std::size_t i = 0; i < bands.size(); ++i) {
    if (!only.empty() && std::find(only.begin(), only.end(), static_cast<int>(i + 1)) == only.end())
      continue;
    if (bands[i] == &mixed || bands[i] == &beside)
      jobs.push_back(makeJob(*bands[i], 0, receiver));
    else
      for (int speed : {2, 1}) jobs.push_back(makeJob(*bands[i], speed, receiver));
  }
  // The units of work, the slowest (the bands of most calls) first.
  std::vector<std::pair<std::size_t, std::size_t>> units;
  for (std::size_t j = 0; j < jobs.size(); ++j)
    for (std::size_t k = 0; k < jobs[j].snrs.size(); ++k) units.emplace_back(j, k);
  std::stable_sort(units.begin(), units.end(), [&](const auto& x, const auto& y) {
    return jobs[x.first].calls.size() > jobs[y.first].calls.size();
  });
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> pool;
  for (unsigned t = 0; t < std::max(1u, threads); ++t)
    pool.emplace_back([&] {
      for (std::size_t u; (u = next++) < units.size();)
        runSnr(jobs[units[u].first], units[u].second);
    });
  for (std::thread& t : pool) t.join();
  for (const Job& job : jobs) std::fputs(report(job).c_str(), stdout);
}

void ghosts(BankReceiver receiver) {
  std::mt19937 rng(7);
  std::normal_distribution<double> gauss(0.0, 3000.0);
  std::vector<std::int16_t> noise(30 * 60 * 8000);
  for (auto& v : noise)
    v = static_cast<std::int16_t>(std::clamp(std::lround(gauss(rng)), -32768L, 32767L));
  for (int speed : {1, 2}) {
    ScanOptions o;
    o.speed1 = speed == 1;
    o.speed2 = speed == 2;
    o.receiver = receiver;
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
  const auto usage = [] {
    std::fputs(
        "usage: quavel_cer_scan [--ghosts] [--threads N] [--receiver classic|deep] "
        "[--bands 1,2,...]\n",
        stderr);
    return 2;
  };
  {
    unsigned threads = 1;
    BankReceiver receiver = BankReceiver::classic;
    std::vector<int> only;
    bool ghostsOnly = false;
    for (int i = 1; i < argc; i += 2) {
      if (std::strcmp(argv[i], "--ghosts") == 0) {
        ghostsOnly = true;
        --i;
        continue;
      }
      if (i + 1 >= argc) return usage();
      const std::string option = argv[i], value = argv[i + 1];
      if (option == "--threads" && std::atoi(value.c_str()) > 0) {
        threads = static_cast<unsigned>(std::atoi(value.c_str()));
      } else if (option == "--receiver" && (value == "classic" || value == "deep")) {
        receiver = value == "deep" ? BankReceiver::deep : BankReceiver::classic;
      } else if (option == "--bands") {
        for (std::size_t p = 0; p < value.size();) {
          const int b = std::atoi(value.c_str() + p);
          if (b < 1 || b > 7) return usage();
          only.push_back(b);
          const std::size_t comma = value.find(',', p);
          p = comma == std::string::npos ? value.size() : comma + 1;
        }
      } else {
        return usage();
      }
    }
    if (ghostsOnly)
      ghosts(receiver);
    else
      sensitivity(threads, receiver, only);
  }
  std::printf("\n(%.0f s)\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  return 0;
}
