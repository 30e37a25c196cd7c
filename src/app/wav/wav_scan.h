// The receiver bank run over a recording: every signal of the mode in the band,
// with its centre, when it was heard, its quality and its text. Used by
// `quavel-wav scan` (runScan) and the end-to-end tests.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "rx/bank.h"
#include "wav/sample_source.h"

namespace qx {

struct ScanOptions {
  bool speed1 = false;  // scan at one symbol per second
  bool speed2 = true;   // scan at two symbols per second (the station's default)
  // The banks' receivers (`quavel-wav scan` runs deep ones unless told otherwise).
  BankReceiver receiver = BankReceiver::classic;
  // The level of the banks' squelch, dB; unset: the level for the receivers run.
  std::optional<float> squelchLevel;
};

// One signal as reported at the end of a scan.
struct ScannedSignal {
  std::uint32_t id = 0;
  double centreHz = 0;
  int speed = 2;
  double firstSeconds = 0, lastSeconds = 0;
  float qualityDb = 0;
  std::string text;  // every character its receiver printed while open
};

// Text as it is decoded: `text` of signal `signal` (its figures as they stand).
using ScanTextCallback = std::function<void(const ScannedSignal& signal, const std::string& text)>;

// Scans the samples `source` delivers (8000 per second, mono) in 2048-sample blocks,
// a partial last block padded with silence. Each signal's text reaches `onText`
// in pieces, a word at a time or when the signal falls silent; the signals heard
// are returned, in the order first heard. Memory: the banks' (fixed at start) plus
// the text decoded.
std::vector<ScannedSignal> scanStream(SampleSource& source, const ScanOptions& options,
                                      const ScanTextCallback& onText);

int runScan(int argc, char** argv);

}  // namespace qx
