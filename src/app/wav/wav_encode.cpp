// `quavel-wav encode [options] "TEXT" OUT.wav`: a real transmission into a file.
// The station starts up on virtual controls and the virtual sound card, the text
// is typed into the typing area through its key filter, "Tx ON" is pressed, and
// the scheduler runs against the virtual output device on a virtual clock. Every
// frame the device plays, from the first primed buffer on, goes into OUT.wav
// (16-bit mono, 8000 samples per second). The options act as the operator would:
// the speed is chosen before start-up, the centre is a retune right after it,
// --callsign and --ptt-delay are the station's settings, --id presses "CW I/D" and
// --tune presses "Tune Up" as the transmission starts.
//
// In: the text and the options. Out: OUT.wav, written under a unique temporary name
// in its folder and renamed into place, so a failed or interrupted run leaves no
// file behind; only a regular file is replaced; "-" writes to standard output.
// Errors: one line on standard error and a non-zero exit status.
// Called by: quavel-wav's main (runEncode), the end-to-end tests and the
// benchmarks (encodeText).
#include "wav/wav_encode.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/modem.h"
#include "core/transceiver.h"
#include "tx/cw_id.h"
#include "tx/scheduler.h"
#include "ui/main_form.h"
#include "wav/station_runner.h"
#include "wav/tool_options.h"
#include "wav/wav_file.h"
#include "wav/wav_tool.h"

namespace qx {

namespace {

// Nothing is left to send: every later refill is an idle symbol.
bool onlyIdleFollows(const Station& s) {
  return s.form.Memo4->getTextLen() == 0 && s.txQueue.count == 0 && s.txQueue.slots[0] == 0 &&
         !s.modem.cwSending && !s.modem.tuneOn;
}

}  // namespace

EncodeResult encodeText(const std::string& text, const EncodeOptions& options) {
  std::vector<std::int16_t> samples;
  EncodeResult result = encodeStream(text, options, [&](const std::int16_t* frame, std::size_t n) {
    samples.insert(samples.end(), frame, frame + n);
    return true;
  });
  result.samples = std::move(samples);
  return result;
}

EncodeResult encodeStream(const std::string& text, const EncodeOptions& options,
                          const SampleSink& sink) {
  EncodeResult result;
  auto runner = std::make_unique<StationRunner>();
  Station& s = *runner->station;
  // The frames played since the sink last took them: at most one per millisecond.
  std::vector<std::int16_t> played;
  std::uint64_t playedCount = 0;
  runner->setPlaybackSink(&played);

  // The speed is the selector's item when the window opens.
  runner->ui.RadioGroup3.setItemIndex(options.speed == 1 ? 0 : 1);
  runner->start();
  // The station's settings come from the options, not from whatever VELKORAN.INI
  // the working directory holds. The identification is rendered at a retune, so
  // the retune to the chosen centre comes after the callsign is in place.
  s.config.callsign = options.callsign;
  s.config.pttDelay = options.pttDelay ? "ON" : "NONE";
  setCentreFrequency(s, options.centre);

  for (char key : text) runner->ui.Memo4.type(std::string(1, filterKey(key)));

  Button1Click(s);  // "Tx ON"
  if (options.id) {
    Button3Click(s);  // "CW I/D"
    if (!s.modem.cwSending) {
      result.error = "the station refuses to identify with the callsign '" + options.callsign +
                     "' (No Callsign !)";
      return result;
    }
  }
  bool tuning = options.tuneSeconds > 0;
  const auto tuneSamples = static_cast<std::size_t>(std::ceil(options.tuneSeconds * 8000.0));
  if (tuning) Button9Click(s);  // "Tune Up"

  // A bound on the run, far above what the text, the identification and the
  // carrier can take; reaching it means the station stopped sending.
  const std::uint64_t n = s.modem.frameLength;
  const std::uint64_t boundFrames =
      16 + text.size() + options.tail + 2 * kCwAudioLength / n + (tuneSamples + n - 1) / n;
  const std::uint64_t boundMs = boundFrames * (n / 8) + 1000;

  // Buffers written up to and including the last one that is not idle.
  std::size_t lastBusyWritten = 0;
  for (;;) {
    if (tuning && playedCount >= tuneSamples) {
      Button9Click(s);  // "Tune Up Cancel"
      tuning = false;
    }
    if (lastBusyWritten == 0 && !tuning && onlyIdleFollows(s))
      lastBusyWritten = runner->playback.writtenUsers.size();
    if (lastBusyWritten != 0 && runner->framesPlayed() >= lastBusyWritten + options.tail) break;
    if (runner->now() > boundMs) {
      result.error = "the transmission did not finish";
      return result;
    }
    runner->advance(1);
    if (!played.empty()) {
      if (!sink(played.data(), played.size())) return result;
      playedCount += played.size();
      played.clear();
    }
  }
  Button1Click(s);  // "Tx OFF"
  result.frames = static_cast<std::uint32_t>(runner->framesPlayed());
  result.ok = true;
  return result;
}

namespace {

constexpr const char* kName = "quavel-wav encode";

int fail(const std::string& message) {
  return failLine(kName, message);
}
int badOption(const std::string& message) {
  return badOptionLine(kName, message);
}

// A plain decimal number of seconds ("3", "2.5").
bool parseSeconds(const char* text, double& out) {
  if (*text == 0) return false;
  for (const char* p = text; *p; ++p)
    if ((*p < '0' || *p > '9') && *p != '.') return false;
  char* end = nullptr;
  out = std::strtod(text, &end);
  return end != text && *end == 0;
}

// The carrier's sample counter is exact up to 2^24 samples (about 35 minutes).
constexpr double kLongestTune = 1800;
constexpr std::uint64_t kLongestTail = 10000;
constexpr std::size_t kLongestCallsign = 14;

}  // namespace

int runEncode(int argc, char** argv) {
  prepareCommand();
  EncodeOptions options;
  bool haveCallsign = false;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (optionsEnded) {
      positional.push_back(arg);
      continue;
    }
    // The word after an option that takes one, or nullptr when the line ends.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (asksForHelp(arg.c_str())) return printUsage("encode");
    if (arg == "--") {
      optionsEnded = true;  // a text beginning with "--", or the text "-h", follows
    } else if (arg == "--speed") {
      if (!parseSpeed(value(), options.speed)) return badOption(kSpeedHelp);
    } else if (arg == "--centre") {
      if (!parseCentre(value(), options.centre)) return badOption(kCentreHelp);
    } else if (arg == "--ptt-delay") {
      options.pttDelay = true;
    } else if (arg == "--callsign") {
      const char* v = value();
      const std::string call = v ? v : "";
      bool oneWord = !call.empty() && call.size() <= kLongestCallsign;
      for (char c : call) oneWord = oneWord && c > ' ' && c != 127;
      if (!oneWord) return badOption("--callsign takes one word of 1 to 14 characters");
      options.callsign = call;
      haveCallsign = true;
    } else if (arg == "--id") {
      options.id = true;
    } else if (arg == "--tune") {
      const char* v = value();
      double seconds = 0;
      if (!v || !parseSeconds(v, seconds) || !(seconds > 0) || seconds > kLongestTune)
        return badOption("--tune takes a number of seconds above 0 and at most 1800");
      options.tuneSeconds = seconds;
    } else if (arg == "--tail") {
      const char* v = value();
      std::uint64_t k = 0;
      if (!v || !parseWhole(v, kLongestTail, k))
        return badOption("--tail takes a whole number of frames from 0 to 10000");
      options.tail = static_cast<std::uint32_t>(k);
    } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
      return badOption("unknown option '" + arg + "'");
    } else {
      positional.push_back(arg);  // the text may itself begin with '-'
    }
  }
  if (positional.size() < 2) return badOption("give the text and the output file");
  if (positional.size() > 2)
    return badOption("too many arguments: the text goes in quotes as one argument");
  if (options.id && !haveCallsign) return badOption("--id needs --callsign");
  if (options.id && options.tuneSeconds > 0)
    return badOption("--id and --tune cannot be combined: the station tunes or identifies");
  const std::string& text = positional[0];
  const std::string& output = positional[1];
  if (output.empty()) return badOption("the output file name is empty");

  // The output is set up before the run, so a path that cannot be written fails at
  // once; until the rename at the end the file exists only under its temporary name.
  WavOutput out;
  std::string error;
  if (!out.open(output, error)) return fail(error);
  const EncodeResult result = encodeStream(
      text, options, [&](const std::int16_t* frame, std::size_t n) { return out.add(frame, n); });
  if (!result.ok && !result.error.empty()) return fail(result.error);
  // A write that failed ended the run; committing says why.
  if (!out.commit(error)) return fail(error);
  return 0;
}

}  // namespace qx
