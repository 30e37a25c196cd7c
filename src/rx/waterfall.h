// The scrolling spectrogram from about 800 to 1112 Hz, its markers, its
// sensitivity, the pointer readout and click tuning.
#pragma once

#include <cstdint>

#include "core/fft.h"
#include "core/station.h"

namespace qx {

void scrollWaterfall(Station& s);
void drawWaterfallRow(Station& s);
// The values of the frame spectrum that drawWaterfallRow reads.
FftSpan waterfallBins(const Station& s);
void applyWaterfallSensitivity(Station& s);
void TrackBar1Change(Station& s);
// The frequency in hertz that the mouse handlers assign to column x.
std::uint32_t frequencyAtPixel(const Station& s, int x);
void Image1MouseMove(Station& s, int x, int y);
void FormMouseMove(Station& s);
void Image1MouseUp(Station& s, MouseButton button, int x, int y);

}  // namespace qx
