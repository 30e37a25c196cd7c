// The receiver run over a recording: the samples are captured by the virtual sound
// card in 2048-sample blocks, one every 256 ms of a virtual clock, and reach the
// receive hop through the capture ring and its start condition, exactly as live
// audio does. Used by `quavel-wav decode` (runDecode) and the end-to-end tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/canvas.h"
#include "rx/squelch.h"
#include "wav/sample_source.h"

namespace qx {

struct DecodeOptions {
  int speed = 2;                // symbols per second: 1 or 2 (the window's default)
  std::uint32_t centre = 1000;  // hertz; applied after start-up, as an operator's retune
  bool afc = true;              // false: as if "AFC Off" had been clicked after start-up
  bool autoSync = true;         // false: as if "AutoSync Off" had been clicked
  bool test = false;            // true: as if "Test On" had been clicked (test sequence)
  bool deep = false;             // true: the deep receiver instead of the classic one
  bool squelch = false;         // true: the squelch on at squelchLevel (dB)
  float squelchLevel = kDefaultSquelchLevel;
  bool keepHops = false;        // note each hop's overload (and fill DecodeResult::hops)
  bool keepWaterfall = false;   // hand out each hop's waterfall row (fill DecodeResult::waterfall)
};

// What one receive hop left behind.
struct HopRecord {
  std::uint32_t hop = 0;     // 1 for the first hop
  std::string printed;       // the text the hop inserted into the received text (0 to 2 characters)
  std::uint32_t centre = 0;  // centre frequency after the hop, hertz
  std::uint32_t syncPosition = 0;
  std::int32_t afcVotes = 0;
  bool overload = false;  // the hop drew the red overload row
};

struct DecodeResult {
  std::string text;  // every character inserted into the received text, in order
  std::uint32_t hopCount = 0;
  std::vector<HopRecord> hops;    // when keepHops
  std::vector<Colour> waterfall;  // when keepWaterfall: 320 pixels per hop, oldest row first
};

constexpr int kWaterfallWidth = 320;

// Runs a freshly started station over the samples `source` delivers until the input
// has ended and every complete hop of it has been processed. A partial last block
// is padded with silence; audio short of a whole hop at the end is never
// processed, as live. After every hop `onHop` receives what the hop left behind
// and, when options.keepWaterfall, the waterfall row it drew (kWaterfallWidth
// pixels; nullptr otherwise). The samples are pulled as the input device needs
// them, so the memory used does not depend on the recording's length.
using HopCallback = std::function<void(const HopRecord& hop, const Colour* waterfallRow)>;
struct StreamSummary {
  std::uint32_t hopCount = 0;
  std::string unattributed;  // text inserted after the last hop (none in receive)
};
StreamSummary decodeStream(SampleSource& source, const DecodeOptions& options,
                           const HopCallback& onHop);

// decodeStream over samples in memory; the hops and waterfall rows are kept in the
// result as the options ask.
DecodeResult decodeRecording(const std::vector<std::int16_t>& samples,
                             const DecodeOptions& options);

}  // namespace qx
