// `quavel-wav decode [options] FILE.wav`: the station's own receiver run over a
// recording. The samples go through the virtual input device, the capture ring and
// the hop's start condition as live audio would; standard output receives exactly
// the characters the received-text area would receive, and nothing else, as each
// hop prints them. Options act as the operator would: the speed is chosen before
// start-up, the centre is a retune right after it, and --no-afc, --no-autosync and
// --test click their switches.
//
// In: a recording (any format libsndfile reads; converted to 8000 per second mono),
// read in small chunks as the station needs them.
// Out: the decoded text on standard output; optionally a per-hop trace and a PNG of
// the waterfall, each written under a temporary name and renamed into place.
// Errors: one line on standard error and a non-zero exit status.
// Called by: quavel-wav's main (runDecode) and the end-to-end tests
// (decodeStream, decodeRecording).
#include "wav/wav_decode.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/modem.h"
#include "platform/output_file.h"
#include "platform/virtual/virtual_controls.h"
#include "rx/deep_detection.h"
#include "ui/main_form.h"
#include "wav/png_writer.h"
#include "wav/station_runner.h"
#include "wav/tool_options.h"
#include "wav/wav_file.h"
#include "wav/wav_tool.h"

namespace qx {

namespace {

// The received-text box of the tool's station: each insertion is passed on to the
// tool rather than kept, as the tool prints it and a recording may be days long.
class PassingTextBox : public VirtualTextBox {
 public:
  using VirtualTextBox::VirtualTextBox;
  void setSelText(const std::string& text) override { inserted += text; }
  std::string inserted;  // insertions not yet collected
};

bool isRedRow(const Colour* row) {
  for (int x = 0; x < kWaterfallWidth; ++x)
    if (row[x] != clRed) return false;
  return true;
}

}  // namespace

StreamSummary decodeStream(SampleSource& source, const DecodeOptions& options,
                           const HopCallback& onHop) {
  StreamSummary summary;
  auto runner = std::make_unique<StationRunner>();
  Station& s = *runner->station;
  PassingTextBox received(runner->ui.focus, runner->ui.clipboard);
  s.form.Memo1 = &received;

  // The speed is the selector's item when the window opens.
  runner->ui.RadioGroup3.setItemIndex(options.speed == 1 ? 0 : 1);
  runner->setCaptureSource(source);
  runner->start();
  // The operator's first actions, before the recording's audio arrives.
  if (options.centre != s.modem.centreFrequency) setCentreFrequency(s, options.centre);
  if (!options.afc) Button4Click(s);
  if (!options.autoSync) Button6Click(s);
  if (options.test) Button2Click(s);
  setSquelch(s, options.squelch, options.squelchLevel);
  s.modem.deepOn = options.deep;

  const Canvas& waterfall = runner->ui.Image1;
  const Colour* newestRow = waterfall.pixels().data() +
                            static_cast<std::size_t>(waterfall.height() - 1) * kWaterfallWidth;
  // After the last block, a few virtual seconds are ample for the transfer and the
  // last hop; the bound only guards against a station that stops consuming.
  constexpr std::uint64_t kDrainMs = 10000;
  std::uint64_t drainUntil = 0;
  HopRecord r;
  std::uint32_t consumed = s.modem.blocksConsumed;
  while (runner->advanceToNextEvent()) {
    if (s.modem.blocksConsumed != consumed) {
      consumed = s.modem.blocksConsumed;
      ++summary.hopCount;
      r.hop = summary.hopCount;
      r.printed = received.inserted;
      r.centre = s.modem.centreFrequency;
      r.syncPosition = s.modem.syncPosition;
      r.afcVotes = s.modem.afcVotes;
      // Overload's one visible effect: the hop's row is red from edge to edge
      // (a normal row is grey with at most three marker pixels).
      r.overload = options.keepHops && isRedRow(newestRow);
      onHop(r, options.keepWaterfall ? newestRow : nullptr);
      received.inserted.clear();
    }
    if (!runner->captureExhausted()) continue;
    if (drainUntil == 0) drainUntil = runner->now() + kDrainMs;
    if (runner->now() >= drainUntil) break;
  }
  // What the deep receiver still holds at the end is decided and printed.
  finishDeepReception(s);
  summary.unattributed = received.inserted;
  return summary;
}

DecodeResult decodeRecording(const std::vector<std::int16_t>& samples,
                             const DecodeOptions& options) {
  DecodeResult result;
  MemorySource source(samples.data(), samples.size());
  const StreamSummary summary =
      decodeStream(source, options, [&](const HopRecord& hop, const Colour* row) {
        result.text += hop.printed;
        if (options.keepHops) result.hops.push_back(hop);
        if (row) result.waterfall.insert(result.waterfall.end(), row, row + kWaterfallWidth);
      });
  result.hopCount = summary.hopCount;
  result.text += summary.unattributed;
  return result;
}

namespace {

constexpr const char* kName = "quavel-wav decode";

int fail(const std::string& message) {
  return failLine(kName, message);
}
int badOption(const std::string& message) {
  return badOptionLine(kName, message);
}

}  // namespace

int runDecode(int argc, char** argv) {
  prepareCommand();
  DecodeOptions options;
  std::string input, tracePath, waterfallPath;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // The word after an option that takes one, or nullptr when the line ends.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (asksForHelp(arg.c_str())) return printUsage("decode");
    if (arg == "--speed") {
      if (!parseSpeed(value(), options.speed)) return badOption(kSpeedHelp);
    } else if (arg == "--centre") {
      if (!parseCentre(value(), options.centre)) return badOption(kCentreHelp);
    } else if (arg == "--receiver") {
      if (!parseReceiver(value(), options.deep)) return badOption(kReceiverHelp);
    } else if (arg == "--no-afc") {
      options.afc = false;
    } else if (arg == "--no-autosync") {
      options.autoSync = false;
    } else if (arg == "--test") {
      options.test = true;
    } else if (arg == "--squelch") {
      options.squelch = true;
      // The next word is the level when it is a number ("7.5", ".5"); any other
      // word ("5.wav") is not.
      if (i + 1 < argc && isPlainDecimal(argv[i + 1]) &&
          !parseSquelchLevel(argv[++i], options.squelchLevel))
        return badOption(kSquelchHelp);
    } else if (arg == "--trace" || arg == "--waterfall") {
      const char* v = value();
      // Standard output carries the text, so "-" is no place for either.
      if (!v || !*v || std::strcmp(v, "-") == 0) return badOption(arg + " takes a file name");
      (arg == "--trace" ? tracePath : waterfallPath) = v;
      (arg == "--trace" ? options.keepHops : options.keepWaterfall) = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return badOption("unknown option '" + arg + "'");
    } else if (!input.empty()) {
      return badOption("more than one recording given ('" + input + "' and '" + arg + "')");
    } else {
      input = arg;
    }
  }
  if (input.empty()) return badOption("no recording given");
  if (!tracePath.empty() && !waterfallPath.empty() && sameTarget(tracePath, waterfallPath))
    return badOption("--trace and --waterfall name the same file");
  // Neither output may replace the recording being read, nor the file standard
  // output goes to, whatever names reach them.
  for (const std::string* out : {&tracePath, &waterfallPath}) {
    if (out->empty()) continue;
    if (input == "-" ? isOpenOn(*out, 0) : sameFile(*out, input))
      return fail("'" + *out + "' is the recording being decoded (left as it is)");
    if (isOpenOn(*out, 1))
      return fail("'" + *out + "' is standard output, where the decoded text goes (left as it is)");
  }

  std::string error;
  RecordingReader reader;
  if (!reader.open(input, error)) return fail(error);

  // The output files are set up before the run, so a bad path fails before any
  // text is printed.
  OutputFile trace, picture;
  PngWriter png;
  if (!tracePath.empty() && !trace.open(tracePath, false, error)) return fail(error);
  if (!waterfallPath.empty()) {
    if (!picture.open(waterfallPath, false, error)) return fail(error);
    if (!png.begin(picture.stream(), kWaterfallWidth, error))
      return fail("cannot write '" + waterfallPath + "': " + error);
  }

  // The text goes out as each hop prints it. Once standard output fails (its
  // reader has gone away, the disk is full) the recording is read no further.
  int textError = 0;
  auto print = [&](const std::string& text) {
    if (text.empty() || textError != 0) return;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0)
      textError = errno != 0 ? errno : EIO;
  };
  StoppableSource source(reader, textError);
  std::array<std::uint8_t, kWaterfallWidth * 3> rgb{};
  const StreamSummary summary =
      decodeStream(source, options, [&](const HopRecord& h, const Colour* row) {
        print(h.printed);
        if (trace.stream()) {
          std::fprintf(trace.stream(), "%u\t%s\t%u\t%u\t%d\t%d\n", h.hop, h.printed.c_str(),
                       h.centre, h.syncPosition, h.afcVotes, h.overload ? 1 : 0);
        }
        if (row) {
          for (int x = 0; x < kWaterfallWidth; ++x) {  // 0x00BBGGRR
            rgb[3 * x] = static_cast<std::uint8_t>(row[x]);
            rgb[3 * x + 1] = static_cast<std::uint8_t>(row[x] >> 8);
            rgb[3 * x + 2] = static_cast<std::uint8_t>(row[x] >> 16);
          }
          png.addRow(rgb.data());
        }
      });
  print(summary.unattributed);

  // Nothing replaces an earlier output until the whole run has succeeded, the text
  // included.
  if (textError != 0)
    return fail(std::string("cannot write the decoded text: ") + std::strerror(textError));
  if (reader.failed()) return fail(reader.error());
  if (reader.samplesRead() == 0) return fail("'" + input + "' holds no audio samples");
  if (!waterfallPath.empty()) {
    if (summary.hopCount == 0)
      return fail("no waterfall to write: '" + input + "' is shorter than one symbol period");
    if (!png.finish(error)) return fail("cannot write '" + waterfallPath + "': " + error);
    if (!picture.commit(error)) return fail(error);
  }
  if (!tracePath.empty() && !trace.commit(error)) return fail(error);
  return 0;
}

}  // namespace qx
