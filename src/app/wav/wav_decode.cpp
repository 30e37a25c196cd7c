// `quavel-wav decode [options] FILE.wav`: the station's own receiver run over a
// recording. The samples go through the virtual input device, the capture ring and
// the hop's start condition as live audio would; standard output receives exactly
// the characters the received-text area would receive, and nothing else. Options
// act as the operator would: the speed is chosen before start-up, the centre is a
// retune right after it, and --no-afc, --no-autosync and --test click their switches.
//
// In: a recording (any format libsndfile reads; converted to 8000 per second mono).
// Out: the decoded text on standard output; optionally a per-hop trace and a PNG of
// the waterfall. Errors: one line on standard error and a non-zero exit status.
// Called by: quavel-wav's main (runDecode) and the end-to-end tests (decodeRecording).
#include "wav/wav_decode.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "core/modem.h"
#include "ui/main_form.h"
#include "wav/png_writer.h"
#include "wav/station_runner.h"
#include "wav/tool_options.h"
#include "wav/wav_file.h"
#include "wav/wav_tool.h"

namespace qx {

namespace {

// The received-text box as the station sees it, noting every insertion on its way
// to the window's own box.
class CapturingTextBox : public TextBox {
 public:
  explicit CapturingTextBox(TextBox& inner) : inner_(inner) {}

  bool enabled() const override { return inner_.enabled(); }
  void setEnabled(bool on) override { inner_.setEnabled(on); }
  bool visible() const override { return inner_.visible(); }
  void setVisible(bool on) override { inner_.setVisible(on); }
  void setFocus() override { inner_.setFocus(); }
  std::string text() const override { return inner_.text(); }
  void setSelText(const std::string& text) override {
    inserted += text;
    inner_.setSelText(text);
  }
  std::string selText() const override { return inner_.selText(); }
  std::size_t selStart() const override { return inner_.selStart(); }
  void setSelStart(std::size_t pos) override { inner_.setSelStart(pos); }
  std::size_t selLength() const override { return inner_.selLength(); }
  void setSelLength(std::size_t length) override { inner_.setSelLength(length); }
  std::size_t getSelTextBuf(char* buf, std::size_t size) const override {
    return inner_.getSelTextBuf(buf, size);
  }
  std::size_t getTextLen() const override { return inner_.getTextLen(); }
  void clear() override { inner_.clear(); }
  void selectAll() override { inner_.selectAll(); }
  void cutToClipboard() override { inner_.cutToClipboard(); }
  void copyToClipboard() override { inner_.copyToClipboard(); }
  void pasteFromClipboard() override {
    // A paste inserts the clipboard's text at the caret like any insertion.
    const std::size_t before = inner_.getTextLen() - inner_.selLength();
    const std::size_t at = inner_.selStart();
    inner_.pasteFromClipboard();
    const std::size_t added = inner_.getTextLen() - before;
    inserted += inner_.text().substr(at, added);
  }

  std::string inserted;  // insertions not yet collected

 private:
  TextBox& inner_;
};

bool isRedRow(const Canvas& c, int row) {
  for (int x = 0; x < c.width(); ++x)
    if (c.pixel(x, row) != clRed) return false;
  return true;
}

}  // namespace

DecodeResult decodeRecording(const std::vector<std::int16_t>& samples,
                             const DecodeOptions& options) {
  DecodeResult result;
  auto runner = std::make_unique<StationRunner>();
  Station& s = *runner->station;
  CapturingTextBox received(runner->ui.Memo1);
  s.form.Memo1 = &received;

  // The speed is the selector's item when the window opens.
  runner->ui.RadioGroup3.setItemIndex(options.speed == 1 ? 0 : 1);
  runner->setCaptureSource(samples.data(), samples.size());
  runner->start();
  // The operator's first actions, before the recording's audio arrives.
  if (options.centre != s.modem.centreFrequency) setCentreFrequency(s, options.centre);
  if (!options.afc) Button4Click(s);
  if (!options.autoSync) Button6Click(s);
  if (options.test) Button2Click(s);
  setSquelch(s, options.squelch, options.squelchLevel);

  const Canvas& waterfall = runner->ui.Image1;
  const int bottom = waterfall.height() - 1;
  // After the last block, a few virtual seconds are ample for the transfer and the
  // last hop; the bound only guards against a station that stops consuming.
  constexpr std::uint64_t kDrainMs = 10000;
  std::uint64_t drainUntil = 0;
  for (;;) {
    const std::uint32_t consumedBefore = s.modem.blocksConsumed;
    runner->advance(1);
    if (s.modem.blocksConsumed != consumedBefore) {
      ++result.hopCount;
      result.text += received.inserted;
      if (options.keepHops) {
        HopRecord r;
        r.hop = result.hopCount;
        r.printed = received.inserted;
        r.centre = s.modem.centreFrequency;
        r.syncPosition = s.modem.syncPosition;
        r.afcVotes = s.modem.afcVotes;
        // Overload's one visible effect: the hop's row is red from edge to edge
        // (a normal row is grey with at most three marker pixels).
        r.overload = isRedRow(waterfall, bottom);
        result.hops.push_back(std::move(r));
      }
      if (options.keepWaterfall) {
        for (int x = 0; x < waterfall.width(); ++x)
          result.waterfall.push_back(waterfall.pixel(x, bottom));
      }
      received.inserted.clear();
    }
    if (!runner->captureExhausted()) continue;
    if (drainUntil == 0) drainUntil = runner->now() + kDrainMs;
    bool pending = false;
    {
      std::lock_guard<std::mutex> guard(s.captureQueue.lock);
      pending = s.captureQueue.q[0] != 0;
    }
    if (!pending && s.modem.blocksWritten - s.modem.blocksConsumed < s.modem.blocksPerHop) break;
    if (runner->now() >= drainUntil) break;
  }
  // Anything inserted outside a hop (nothing in receive, but never lose a character).
  result.text += received.inserted;
  s.form.Memo1 = &runner->ui.Memo1;
  return result;
}

namespace {

constexpr const char* kName = "quavel-wav decode";

int fail(const std::string& message) { return failLine(kName, message); }
int badOption(const std::string& message) { return badOptionLine(kName, message); }

struct FileCloser {
  std::FILE* f = nullptr;
  ~FileCloser() {
    if (f) std::fclose(f);
  }
};

}  // namespace

int runDecode(int argc, char** argv) {
  DecodeOptions options;
  std::string input, tracePath, waterfallPath;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    // The word after an option that takes one, or nullptr when the line ends.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--speed") {
      if (!parseSpeed(value(), options.speed)) return badOption(kSpeedHelp);
    } else if (arg == "--centre") {
      if (!parseCentre(value(), options.centre)) return badOption(kCentreHelp);
    } else if (arg == "--no-afc") {
      options.afc = false;
    } else if (arg == "--no-autosync") {
      options.autoSync = false;
    } else if (arg == "--test") {
      options.test = true;
    } else if (arg == "--squelch") {
      options.squelch = true;
      // The next word is the level when it begins with a digit.
      if (i + 1 < argc && argv[i + 1][0] >= '0' && argv[i + 1][0] <= '9' &&
          !parseSquelchLevel(argv[++i], options.squelchLevel))
        return badOption(kSquelchHelp);
    } else if (arg == "--trace") {
      const char* v = value();
      if (!v || !*v) return badOption("--trace takes a file name");
      tracePath = v;
      options.keepHops = true;
    } else if (arg == "--waterfall") {
      const char* v = value();
      if (!v || !*v) return badOption("--waterfall takes a file name");
      waterfallPath = v;
      options.keepWaterfall = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return badOption("unknown option '" + arg + "'");
    } else if (!input.empty()) {
      return badOption("more than one recording given ('" + input + "' and '" + arg + "')");
    } else {
      input = arg;
    }
  }
  if (input.empty()) return badOption("no recording given");

  std::vector<std::int16_t> samples;
  std::string error;
  if (!readWavFile(input, samples, error)) return fail(error);

  // The trace file is opened before the run, so a bad path fails before any output.
  FileCloser trace;
  if (!tracePath.empty()) {
    trace.f = std::fopen(tracePath.c_str(), "w");
    if (!trace.f) return fail("cannot write '" + tracePath + "': " + std::strerror(errno));
  }

  const DecodeResult result = decodeRecording(samples, options);

  if (trace.f) {
    for (const HopRecord& h : result.hops) {
      std::fprintf(trace.f, "%u\t%s\t%u\t%u\t%d\t%d\n", h.hop, h.printed.c_str(), h.centre,
                   h.syncPosition, h.afcVotes, h.overload ? 1 : 0);
    }
    const bool ok = std::fflush(trace.f) == 0 && !std::ferror(trace.f);
    const bool closed = std::fclose(trace.f) == 0;
    trace.f = nullptr;
    if (!ok || !closed) return fail("cannot write '" + tracePath + "': " + std::strerror(errno));
  }

  if (!waterfallPath.empty()) {
    if (result.hopCount == 0)
      return fail("no waterfall to write: '" + input + "' is shorter than one symbol period");
    std::vector<std::uint8_t> rgb;
    rgb.reserve(result.waterfall.size() * 3);
    for (Colour c : result.waterfall) {  // 0x00BBGGRR
      rgb.push_back(static_cast<std::uint8_t>(c));
      rgb.push_back(static_cast<std::uint8_t>(c >> 8));
      rgb.push_back(static_cast<std::uint8_t>(c >> 16));
    }
    if (!writePng(waterfallPath, kWaterfallWidth, result.hopCount, rgb, error)) return fail(error);
  }
  // The text last, once every file has been written: a failure above leaves
  // standard output empty.
  if (!result.text.empty()) std::fwrite(result.text.data(), 1, result.text.size(), stdout);
  if (std::fflush(stdout) != 0 || std::ferror(stdout))
    return fail(std::string("cannot write the decoded text: ") + std::strerror(errno));
  return 0;
}

}  // namespace qx
