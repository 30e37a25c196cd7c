// quavel_cer: the receivers' sensitivity as a character error rate. For each
// speed, a fixed text is sent by the station's own transmitter (encodeText), run
// through the radio path of `quavel-wav channel` (applyChannel) at signal-to-noise
// ratios in 1 dB steps with fixed seeds, decoded by the station's own receiver
// (decodeRecording), classic and deep, each over the same recordings, and compared
// with what was sent. Prints a Markdown table and the SNR at which each receiver
// reaches 10 % character errors (interpolated between the two points around it).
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
//                   [--centre HZ] [--from DB] [--to DB] [--seeds N] [--threads N]
//                   [--speed 1|2] [--receiver classic|deep]
// (the same path added at every ratio). The defaults (0 to -26 dB, 12 seeds: 4008
// characters a point, both speeds and receivers) take a few minutes on 8 threads.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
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

// The SNR at which the rates (at snrs, falling) first reach 10 %, interpolated
// linearly between the two points around it; NaN when they never do.
double tenPercentPoint(const std::vector<double>& snrs, const std::vector<double>& rates) {
  for (std::size_t k = 1; k < snrs.size(); ++k) {
    if (rates[k] >= 0.1 && rates[k - 1] < 0.1) {
      const double t = (0.1 - rates[k - 1]) / (rates[k] - rates[k - 1]);
      return snrs[k - 1] + t * (snrs[k] - snrs[k - 1]);
    }
  }
  return std::nan("");
}

}  // namespace

int main(int argc, char** argv) {
  ChannelOptions path;
  std::string described = "white noise";
  double from = 0, to = -26, seedCount = 12, threadCount = 8, centre = 1000;
  std::vector<int> speeds = {1, 2};
  std::vector<bool> receivers = {false, true};  // deep?
  for (int i = 1; i < argc; ++i) {
    const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
    bool ok = false, describe = false;
    if (std::strcmp(argv[i], "--fading") == 0) {
      ok = parseFading(value, path.fading);
      describe = true;
    } else if (std::strcmp(argv[i], "--offset") == 0) {
      ok = parseNumber(value, path.offsetHz);
      describe = true;
    } else if (std::strcmp(argv[i], "--ppm") == 0) {
      ok = parseNumber(value, path.ppm);
      describe = true;
    } else if (std::strcmp(argv[i], "--centre") == 0) {
      ok = parseNumber(value, centre) && centre >= 44 && centre <= 1956;
      describe = true;
    } else if (std::strcmp(argv[i], "--from") == 0) {
      ok = parseNumber(value, from);
    } else if (std::strcmp(argv[i], "--to") == 0) {
      ok = parseNumber(value, to);
    } else if (std::strcmp(argv[i], "--seeds") == 0) {
      ok = parseNumber(value, seedCount) && seedCount >= 1;
    } else if (std::strcmp(argv[i], "--threads") == 0) {
      ok = parseNumber(value, threadCount) && threadCount >= 1;
    } else if (std::strcmp(argv[i], "--speed") == 0) {
      double s = 0;
      ok = parseNumber(value, s) && (s == 1 || s == 2);
      speeds = {static_cast<int>(s)};
    } else if (std::strcmp(argv[i], "--receiver") == 0) {
      ok = value && (std::strcmp(value, "classic") == 0 || std::strcmp(value, "deep") == 0);
      if (ok) receivers = {std::strcmp(value, "deep") == 0};
    }
    if (!ok || to > from) {
      std::fputs(
          "usage: quavel_cer [--fading good|moderate|poor] [--offset HZ] [--ppm PPM] [--centre HZ]\n"
          "                  [--from DB] [--to DB] [--seeds N] [--threads N] [--speed 1|2]\n"
          "                  [--receiver classic|deep]\n",
          stderr);
      return 2;
    }
    if (describe) described += std::string(", ") + argv[i] + " " + value;
    ++i;
  }

  const auto started = std::chrono::steady_clock::now();
  std::vector<double> snrs;
  for (double snr = from; snr >= to - 1e-9; snr -= 1) snrs.push_back(snr);
  const auto seeds = static_cast<unsigned>(seedCount);

  // One task a speed, ratio and seed: the channel once, every receiver over it.
  struct Task {
    int speed;
    std::size_t point;
    unsigned seed;
  };
  std::vector<Task> tasks;
  for (int speed : speeds)
    for (std::size_t k = 0; k < snrs.size(); ++k)
      for (unsigned s = 0; s < seeds; ++s) tasks.push_back({speed, k, 101 * (s + 1)});
  std::vector<EncodeResult> sent(3);
  for (int speed : speeds) {
    EncodeOptions encode;
    encode.speed = speed;
    encode.centre = static_cast<std::uint32_t>(centre);
    sent[speed] = encodeText(kText, encode);
    if (!sent[speed].ok) {
      std::fprintf(stderr, "quavel_cer: %s\n", sent[speed].error.c_str());
      return 1;
    }
  }
  // errors[speed][receiver][point]
  std::vector<std::size_t> errors(3 * 2 * snrs.size(), 0);
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  std::string failure;
  auto work = [&] {
    for (std::size_t t; (t = next++) < tasks.size();) {
      const Task& task = tasks[t];
      ChannelOptions o = path;
      o.snrDb = snrs[task.point];
      o.seed = task.seed;
      const ChannelResult received = applyChannel(sent[task.speed].samples, o);
      if (!received.ok) {
        std::lock_guard<std::mutex> hold(lock);
        failure = received.error;
        return;
      }
      for (bool deep : receivers) {
        DecodeOptions decode;
        decode.speed = task.speed;
        decode.centre = static_cast<std::uint32_t>(centre);
        decode.deep = deep;
        const DecodeResult r = decodeRecording(received.samples, decode);
        const std::size_t e = alignedErrors(kText, r.text);
        std::lock_guard<std::mutex> hold(lock);
        errors[(task.speed * 2 + (deep ? 1 : 0)) * snrs.size() + task.point] += e;
      }
    }
  };
  std::vector<std::thread> pool;
  for (int i = 0; i < static_cast<int>(threadCount); ++i) pool.emplace_back(work);
  for (auto& th : pool) th.join();
  if (!failure.empty()) {
    std::fprintf(stderr, "quavel_cer: %s\n", failure.c_str());
    return 1;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

  std::printf(
      "Character error rate, %zu characters a point (%zu-character text, %u seeds), "
      "channel: %s, SNR in 2500 Hz.\n\n",
      kText.size() * seeds, kText.size(), seeds, described.c_str());
  std::string header = "| SNR (dB) |", rule = "|---:|";
  for (int speed : speeds)
    for (bool deep : receivers) {
      header += std::string(" ") + (speed == 1 ? "1 symbol/s" : "2 symbols/s") + ", " +
                (deep ? "deep" : "classic") + " |";
      rule += "---:|";
    }
  std::printf("%s\n%s\n", header.c_str(), rule.c_str());
  const double characters = static_cast<double>(kText.size() * seeds);
  auto rateOf = [&](int speed, bool deep, std::size_t k) {
    return static_cast<double>(errors[(speed * 2 + (deep ? 1 : 0)) * snrs.size() + k]) / characters;
  };
  for (std::size_t k = 0; k < snrs.size(); ++k) {
    std::printf("| %+.0f |", snrs[k]);
    for (int speed : speeds)
      for (bool deep : receivers) std::printf(" %.1f %% |", 100 * rateOf(speed, deep, k));
    std::printf("\n");
  }
  std::printf("| 10 %% at |");
  for (int speed : speeds)
    for (bool deep : receivers) {
      std::vector<double> rates;
      for (std::size_t k = 0; k < snrs.size(); ++k) rates.push_back(rateOf(speed, deep, k));
      const double at = tenPercentPoint(snrs, rates);
      if (std::isnan(at))
        std::printf(" not reached |");
      else
        std::printf(" %+.1f dB |", at);
    }
  std::printf("\n\n(%.0f s)\n", seconds);
  return 0;
}
