// `quavel-wav scan [--speed 1|2|both] [--receiver classic|deep] [--squelch DB] [--json]
// FILE.wav`: every
// signal of the mode in a recording decoded at once by the receiver bank. Standard
// output receives one line per piece of text as it is decoded:
//   SECONDS  CENTRE Hz  Sspeed  QUALITY dB  #ID  TEXT
// and with --json, instead, one JSON array at the end, one object per signal with
// the keys centre_hz, speed, first_s, last_s, quality_db and text.
//
// In: a recording (any format libsndfile reads; converted to 8000 per second mono),
// read in small chunks. Errors: one line on standard error and a non-zero status.
// Called by: quavel-wav's main (runScan) and the end-to-end tests (scanStream).
#include "wav/wav_scan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>

#include "rx/band_scan.h"
#include "wav/tool_options.h"
#include "wav/wav_file.h"

namespace qx {

namespace {

constexpr const char* kName = "quavel-wav scan";
// A piece of text is passed on at the first space after this many characters, so
// that a long over still appears as it is decoded, a few words at a time.
constexpr std::size_t kPieceLength = 24;

struct Tracked {
  ScannedSignal signal;
  BankSignal heard;        // the bank's entry as it stood when last heard
  std::string pending;     // decoded, not yet passed on
  bool withdrawn = false;  // another signal heard shifted: its text is not passed on
  bool confirmed = false;  // heard long enough to be a signal (BankSignal::confirmed)
  // Whether it is another speed's signal heard at the wrong speed, once the scan has
  // decided (kept here: the bank forgets silent signals to make room).
  std::optional<bool> copy;
};

ScannedSignal figuresOf(const BankSignal& b) {
  ScannedSignal s;
  s.centreHz = b.centreHz;
  s.speed = b.speed;
  s.firstSeconds = b.firstSeconds;
  s.lastSeconds = b.lastSeconds;
  s.qualityDb = b.qualityDb;
  return s;
}

}  // namespace

std::vector<ScannedSignal> scanStream(SampleSource& source, const ScanOptions& options,
                                      const ScanTextCallback& onText) {
  BandScan scan(options.speed1, options.speed2, options.squelchLevel, options.receiver);

  // Signals by (speed, id), in the order first heard.
  std::map<std::pair<int, std::uint32_t>, std::size_t> index;
  std::vector<Tracked> tracked;
  std::uint32_t nextId = 1;
  // Text is passed on once its signal is confirmed and is no other speed's signal
  // heard at the wrong speed; while that may still turn out so, it waits.
  const auto copy = [&](const Tracked& t, bool settled) {
    return t.copy ? *t.copy : scan.shadowed(t.heard, settled);
  };
  const auto flush = [&](Tracked& t) {
    if (t.pending.empty() || !t.confirmed || copy(t, false)) return;
    onText(t.signal, t.pending);
    t.pending.clear();
  };

  // What a bank heard in its last hop (or its finish): the figures of the signals
  // heard, their characters, and what the signals that fell silent still hold.
  const auto take = [&](const ReceiverBank& bank) {
    const int k = bank.speed();

    for (const BankSignal& b : bank.signals()) {
      if (b.id == 0) continue;
      auto at = index.find({k, b.id});
      if (b.lastHop == bank.hops()) {  // heard in this hop: its figures as they stand now
        if (at == index.end()) {
          at = index.emplace(std::pair{k, b.id}, tracked.size()).first;
          tracked.emplace_back();
          tracked.back().signal.id = nextId++;
        }
        Tracked& t = tracked[at->second];
        const std::uint32_t id = t.signal.id;
        std::string text = std::move(t.signal.text);
        t.signal = figuresOf(b);
        t.signal.id = id;
        t.signal.text = std::move(text);
        t.heard = b;
        if (b.receiving) t.copy.reset();  // heard again: to be decided again
      }
      if (at != index.end()) tracked[at->second].confirmed = b.confirmed();
    }
    for (const BandScan::Decision& d : scan.decisions()) {
      const auto at = index.find({d.speed, d.id});
      if (at != index.end()) tracked[at->second].copy = d.copy;
    }
    for (const BankEvent& e : bank.events()) {
      Tracked& t = tracked[index.at({k, e.id})];
      t.signal.text += e.character;
      t.pending += e.character;
      if (e.character == ' ' && t.pending.size() >= kPieceLength) flush(t);
    }
    // Signals that fell silent pass on what they still hold.
    for (const BankSignal& b : bank.signals()) {
      if (b.id == 0 || b.receiving) continue;
      const auto at = index.find({k, b.id});
      if (at == index.end()) continue;
      Tracked& t = tracked[at->second];
      t.withdrawn = b.withdrawn;
      if (t.withdrawn) t.pending.clear();
      flush(t);
    }
  };

  std::int16_t block[kCaptureBlock];
  bool ended = false;
  while (!ended) {
    std::size_t got = 0;
    while (got < kCaptureBlock) {
      const std::size_t n = source.read(block + got, kCaptureBlock - got);
      if (n == 0) break;
      got += n;
    }
    if (got == 0) break;
    ended = got < kCaptureBlock;
    std::fill(block + got, block + kCaptureBlock, std::int16_t{0});
    scan.addBlock(block, take);
  }
  // The hops whose report the banks' squelch still held back.
  scan.finish(take);
  std::vector<ScannedSignal> result;
  for (Tracked& t : tracked) {
    if (t.withdrawn || !t.confirmed || copy(t, true)) continue;
    if (!t.pending.empty()) onText(t.signal, t.pending);
    result.push_back(t.signal);
  }
  return result;
}

namespace {

int fail(const std::string& message) {
  return failLine(kName, message);
}
int badOption(const std::string& message) {
  return badOptionLine(kName, message);
}

// The text as a JSON string: quotes, backslashes and control characters escaped.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int runScan(int argc, char** argv) {
  prepareCommand();
  ScanOptions options;
  options.receiver = BankReceiver::deep;
  bool json = false;
  std::string input;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (asksForHelp(arg.c_str())) return printUsage("scan");
    if (arg == "--speed") {
      const char* v = i + 1 < argc ? argv[++i] : nullptr;
      if (v && std::strcmp(v, "both") == 0) {
        options.speed1 = options.speed2 = true;
      } else {
        int speed = 0;
        if (!parseSpeed(v, speed)) return badOption("--speed takes 1, 2 or both");
        options.speed1 = speed == 1;
        options.speed2 = speed == 2;
      }
    } else if (arg == "--receiver") {
      bool deep = false;
      if (!parseReceiver(i + 1 < argc ? argv[++i] : nullptr, deep))
        return badOption(kReceiverHelp);
      options.receiver = deep ? BankReceiver::deep : BankReceiver::classic;
    } else if (arg == "--squelch") {
      float level = 0;
      if (!parseSquelchLevel(i + 1 < argc ? argv[++i] : nullptr, level))
        return badOption(kSquelchHelp);
      options.squelchLevel = level;
    } else if (arg == "--json") {
      json = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return badOption("unknown option '" + arg + "'");
    } else if (!input.empty()) {
      return badOption("more than one recording given ('" + input + "' and '" + arg + "')");
    } else {
      input = arg;
    }
  }
  if (input.empty()) return badOption("no recording given");

  std::string error;
  RecordingReader reader;
  if (!reader.open(input, error)) return fail(error);
  // Once standard output fails (a reader that went away), the recording is read no
  // further and the run fails with one line.
  int textError = 0;
  StoppableSource source(reader, textError);
  const std::vector<ScannedSignal> signals =
      scanStream(source, options, [&](const ScannedSignal& s, const std::string& text) {
        if (json || textError != 0) return;
        errno = 0;
        if (std::printf("%8.1f s %7.1f Hz  S%d %5.1f dB  #%u  %s\n", s.lastSeconds, s.centreHz,
                        s.speed, s.qualityDb, s.id, text.c_str()) < 0 ||
            std::fflush(stdout) != 0)
          textError = errno != 0 ? errno : EIO;
      });
  if (textError != 0)
    return fail(std::string("cannot write the scan: ") + std::strerror(textError));
  if (reader.failed()) return fail(reader.error());
  if (reader.samplesRead() == 0) return fail("'" + input + "' holds no audio samples");
  if (json) {
    std::printf("[");
    for (std::size_t i = 0; i < signals.size(); ++i) {
      const ScannedSignal& s = signals[i];
      std::printf(
          "%s\n  {\"centre_hz\": %.1f, \"speed\": %d, \"first_s\": %.3f, \"last_s\": %.3f, "
          "\"quality_db\": %.1f, \"text\": %s}",
          i == 0 ? "" : ",", s.centreHz, s.speed, s.firstSeconds, s.lastSeconds, s.qualityDb,
          jsonString(s.text).c_str());
    }
    std::printf("%s]\n", signals.empty() ? "" : "\n");
  }
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return fail(std::string("cannot write the scan: ") + std::strerror(errno));
  return 0;
}

}  // namespace qx
