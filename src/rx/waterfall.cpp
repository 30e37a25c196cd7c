// The waterfall (Image1, 320 x 20): a spectrogram from about 800 to 1112 Hz at
// 0.977 Hz per column, scrolled up one row per receive hop, with a new bottom row
// drawn from the frame spectrum and three marker pixels (band edges red, centre
// aqua); an overloaded frame paints a red row instead. Also its sensitivity from
// the track bar, the pointer-frequency readout and click tuning.
//
// In: frameSpectrum right after the forward transform, overload, waterfallGain,
// greyPalette, the marker columns, the speed selector. Out: Image1's pixels, Label7,
// Panel2, and the centre frequency through setCentreFrequency on a click.
// Called by: the receive hop (scrollWaterfall, drawWaterfallRow), resetModem
// (applyWaterfallSensitivity) and the window's handlers; main thread only.
#include "rx/waterfall.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string>

#include "core/modem.h"
#include "platform/widest_vectors.h"

namespace qx {

namespace {

constexpr int kRow = 19;  // the bottom row of the 20-row waterfall
constexpr int kColumns = 320;
// First bin of column 0: 800.78 Hz at 4000/N Hz per bin.
constexpr std::uint32_t kFirstBinSlow = 1640;  // N = 8192: two bins per column
constexpr std::uint32_t kFirstBinFast = 820;   // N = 4096: one bin per column

// The columns follow the speed chosen in the selector (item 0: one symbol per second).
bool slowColumns(const Station& s) {
  return s.form.RadioGroup3->itemIndex() == 0;
}

double magnitude(const float* spectrum, std::uint32_t bin) {
  const double re = spectrum[2 * bin];
  const double im = spectrum[2 * bin + 1];
  return std::sqrt(re * re + im * im);
}

// The columns' magnitudes from the frame spectrum: one bin per column, or (slow) the
// sum of two. Each speed in a loop of its own, which vectorises, in vectors as wide
// as the processor has.
QX_WIDEST_VECTORS void columnMagnitudes(const float* spectrum, bool slow, float* values) {
  constexpr auto kCount = static_cast<std::uint32_t>(kColumns);
  if (slow) {
    for (std::uint32_t x = 0; x < kCount; ++x)
      values[x] = static_cast<float>(magnitude(spectrum, kFirstBinSlow + 2 * x) +
                                     magnitude(spectrum, kFirstBinSlow + 1 + 2 * x));
  } else {
    for (std::uint32_t x = 0; x < kCount; ++x)
      values[x] = static_cast<float>(magnitude(spectrum, kFirstBinFast + x));
  }
}

// A marker drawn one column left of its value; values outside the image (including
// the far-off values of frequencies below 800 Hz) paint nothing.
void drawMarker(Canvas& c, std::uint32_t value, Colour colour) {
  const std::uint32_t column = value - 1;  // 0 wraps far past the image
  if (column < static_cast<std::uint32_t>(kColumns))
    c.setPixel(static_cast<int>(column), kRow, colour);
}

}  // namespace

void scrollWaterfall(Station& s) {
  // Source copy of rows 1..H-1 onto rows 0..H-2; the bottom row keeps its old
  // pixels until drawWaterfallRow paints it.
  s.form.Image1->copyRect(s.modem.waterfallScrollDest, s.modem.waterfallScrollSource);
}

void drawWaterfallRow(Station& s) {
  ModemState& m = s.modem;
  Canvas& c = *s.form.Image1;
  if (m.overload) {
    // Clipping input: a red row and no markers.
    Colour red[kColumns];
    std::fill(std::begin(red), std::end(red), clRed);
    c.setPixels(0, kRow, red, kColumns);
    m.overload = false;
    return;
  }
  float values[kColumns];
  columnMagnitudes(m.frameSpectrum.data(), slowColumns(s), values);
  Colour row[kColumns];
  for (int x = 0; x < kColumns; ++x) {
    const float scaled = values[x] * m.waterfallGain;
    // Truncated toward zero and held in 0..255 (tested before converting, so any
    // value converts safely).
    int level = 0;
    if (scaled >= 256.0f) {
      level = 255;
    } else if (scaled >= 1.0f) {
      level = static_cast<int>(scaled);
    }
    // Silence white, strong signals dark.
    row[x] = m.greyPalette[255 - level];
  }
  c.setPixels(0, kRow, row, kColumns);
  drawMarker(c, m.markerLowX, clRed);
  drawMarker(c, m.markerHighX, clRed);
  drawMarker(c, m.markerCentreX, clAqua);
}

FftSpan waterfallBins(const Station& s) {
  return slowColumns(s) ? FftSpan{kFirstBinSlow, kFirstBinSlow + 2 * kColumns}
                        : FftSpan{kFirstBinFast, kFirstBinFast + kColumns};
}

void applyWaterfallSensitivity(Station& s) {
  switch (s.form.TrackBar1->position()) {
    case 1:
      s.modem.waterfallGain = 0.5f;
      break;
    case 2:
      s.modem.waterfallGain = 1.0f;
      break;
    case 3:
      s.modem.waterfallGain = 10.0f;
      break;
    case 4:
      s.modem.waterfallGain = 20.0f;
      break;
    case 5:
      s.modem.waterfallGain = 40.0f;
      break;
    default:
      break;  // any other position leaves the sensitivity as it was
  }
}

void TrackBar1Change(Station& s) {
  applyWaterfallSensitivity(s);
  returnFocusToTyping(s);
}

std::uint32_t frequencyAtPixel(const Station& s, int x) {
  // 311 Hz across the image from 802 Hz, integer arithmetic truncating toward zero;
  // a column left of the image gives a lower frequency (X = -10: 793 Hz), and a
  // negative result wraps like any unsigned tuning value.
  const std::int64_t width = s.form.Image1->width();
  const std::int64_t hz = 311 * static_cast<std::int64_t>(x) / width + 802;
  return static_cast<std::uint32_t>(hz);
}

void Image1MouseMove(Station& s, int x, int /*y*/) {
  s.form.Label7->setCaption(std::to_string(static_cast<std::int32_t>(frequencyAtPixel(s, x))));
  s.form.Panel2->setVisible(true);
}

void FormMouseMove(Station& s) {
  s.form.Panel2->setVisible(false);
}

void Image1MouseUp(Station& s, MouseButton /*button*/, int x, int /*y*/) {
  // Any button; X as reported, also when released beside the image.
  setCentreFrequency(s, frequencyAtPixel(s, x));
}

}  // namespace qx
