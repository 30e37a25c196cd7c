// A real transmission into memory: text typed into the typing area of a station on
// the virtual sound card, "Tx ON" pressed, and every frame the output device plays
// collected in order from the first primed buffer on. Used by `quavel-wav encode`
// (runEncode), the end-to-end tests and the benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "wav/sample_source.h"

namespace qx {

struct EncodeOptions {
  int speed = 2;                // symbols per second: 1 or 2 (the window's default)
  std::uint32_t centre = 1000;  // hertz; a retune right after start-up
  bool pttDelay = false;        // true: the delay word "ON", one frame of silence first
  std::string callsign;         // the station's callsign (replaces VELKORAN.INI's)
  bool id = false;              // "CW I/D" pressed as the transmission starts
  double tuneSeconds = 0;       // > 0: "Tune Up" pressed as the transmission starts and
                                // "Tune Up Cancel" once that much audio has played
  std::uint32_t tail = 2;       // idle frames played after the last text, carrier or ID frame
};

struct EncodeResult {
  bool ok = false;
  std::string error;                  // one line when !ok
  std::vector<std::int16_t> samples;  // 8000 per second, mono; whole frames of N samples
  std::uint32_t frames = 0;           // frames played
};

// Runs a freshly started station: `text` is typed key by key through the typing
// area's key filter (lower case becomes upper case), then the transmission runs
// until the typing area is empty, the queue has drained, the identification and the
// carrier are over, and `tail` further idle frames have played. Fails (ok false)
// when the station refuses the identification (callsign "NOCALL").
EncodeResult encodeText(const std::string& text, const EncodeOptions& options);

// The same run with every frame handed to `sink` as it plays and kept nowhere, so
// memory does not grow with the text (`samples` stays empty). A sink that returns
// false ends the run (ok false, error empty: the sink knows why).
EncodeResult encodeStream(const std::string& text, const EncodeOptions& options,
                          const SampleSink& sink);

}  // namespace qx
