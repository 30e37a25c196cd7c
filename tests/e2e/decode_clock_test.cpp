// The decode's clock passes over idle milliseconds: every hop must come out exactly
// as when the clock is advanced one millisecond at a time, at both speeds, with
// AFC retuning, with a partial last block, and with the test sequence.
#include <gtest/gtest.h>

#include <memory>

#include "core/modem.h"
#include "e2e/decode_support.h"
#include "ui/main_form.h"
#include "wav/station_runner.h"
#include "wav/wav_decode.h"

namespace qx {
namespace {

struct Hop {
  std::string printed;
  std::uint32_t centre, sync;
  std::int32_t votes;
  std::vector<Colour> row;
  bool operator==(const Hop&) const = default;
};

class NotingTextBox : public VirtualTextBox {
 public:
  using VirtualTextBox::VirtualTextBox;
  void setSelText(const std::string& text) override { inserted += text; }
  std::string inserted;
};

// The station run one millisecond at a time until well after the audio ends.
std::vector<Hop> stepEveryMillisecond(const std::vector<std::int16_t>& audio, int speed,
                                      bool test) {
  auto runner = std::make_unique<StationRunner>();
  Station& s = *runner->station;
  NotingTextBox memo(runner->ui.focus, runner->ui.clipboard);
  s.form.Memo1 = &memo;
  runner->ui.RadioGroup3.setItemIndex(speed == 1 ? 0 : 1);
  runner->setCaptureSource(audio.data(), audio.size());
  runner->start();
  if (test) Button2Click(s);
  std::vector<Hop> hops;
  const std::vector<Colour>& pixels = runner->ui.Image1.pixels();
  const std::uint64_t end = audio.size() / 8 + 5000;
  while (runner->now() < end) {
    const std::uint32_t before = s.modem.blocksConsumed;
    runner->advance(1);
    if (s.modem.blocksConsumed == before) continue;
    hops.push_back({memo.inserted, s.modem.centreFrequency, s.modem.syncPosition, s.modem.afcVotes,
                    std::vector<Colour>(pixels.end() - kWaterfallWidth, pixels.end())});
    memo.inserted.clear();
  }
  return hops;
}

TEST(DecodeClock, SkippingIdleMillisecondsChangesNoHop) {
  const struct {
    int speed;
    std::uint32_t centre;
    bool test;
  } cases[] = {{1, 997, false}, {2, 1004, false}, {2, 1000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    std::vector<std::int16_t> audio =
        test::renderTransmission(c.speed, c.centre, "SKIP 73", 3, 2).audio;
    audio.resize(audio.size() + 1000);  // a partial last block
    const std::vector<Hop> reference = stepEveryMillisecond(audio, c.speed, c.test);
    DecodeOptions o;
    o.speed = c.speed;
    o.test = c.test;
    o.keepHops = o.keepWaterfall = true;
    const DecodeResult r = decodeRecording(audio, o);
    ASSERT_EQ(r.hops.size(), reference.size());
    ASSERT_GT(reference.size(), 10u);
    for (std::size_t i = 0; i < reference.size(); ++i) {
      const Hop got{r.hops[i].printed, r.hops[i].centre, r.hops[i].syncPosition, r.hops[i].afcVotes,
                    std::vector<Colour>(r.waterfall.begin() + i * kWaterfallWidth,
                                        r.waterfall.begin() + (i + 1) * kWaterfallWidth)};
      ASSERT_EQ(got, reference[i]) << "hop " << i + 1;
    }
  }
}

}  // namespace
}  // namespace qx
