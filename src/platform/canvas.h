// A small drawing surface with the conventions the displays are written for:
// colours are 0x00BBGGRR words, LineTo stops one pixel short of its end point,
// Rectangle(l, t, r, b) covers columns l..r-1 and rows t..b-1 (outline in the pen
// colour, inside in the brush colour), and everything outside the image is clipped.
// The receiver draws the waterfall, timing scope and tone spectrum on these; the
// desktop shows the pixels in a widget and tests read them back.
#pragma once

#include <cstdint>
#include <vector>

namespace qx {

using Colour = std::uint32_t;  // 0x00BBGGRR: blue in the high byte, red in the low byte

constexpr Colour clBlack = 0x000000;
constexpr Colour clWhite = 0xFFFFFF;
constexpr Colour clRed = 0x0000FF;
constexpr Colour clGreen = 0x008000;
constexpr Colour clAqua = 0xFFFF00;

struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

class Canvas {
 public:
  // The pen starts black and the brush white, as on a freshly created image.
  Canvas(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }

  Colour penColor() const { return pen_; }
  void setPenColor(Colour c) { pen_ = c; }
  Colour brushColor() const { return brush_; }
  void setBrushColor(Colour c) { brush_ = c; }

  void moveTo(int x, int y);
  void lineTo(int x, int y);  // draws from the pen position up to, not including, (x, y)
  // Upright lines in the columns left .. left + count - 1, line k from row `from`
  // up to, not including, row ends[k]: the pixels of moveTo(left + k, from),
  // lineTo(left + k, ends[k]) for every k, painted a row at a time (a bar chart).
  // The pen ends where the last line ends.
  void uprightLines(int left, int from, const int* ends, int count);
  void rectangle(int left, int top, int right, int bottom);
  void copyRect(const Rect& dest, const Rect& source);  // within this canvas, source copy
  void setPixel(int x, int y, Colour c);
  // setPixel(x + k, y, colours[k]) for k = 0 .. count - 1, as one call.
  void setPixels(int x, int y, const Colour* colours, int count);

  Colour pixel(int x, int y) const;  // clBlack outside the image
  const std::vector<Colour>& pixels() const {
    settle();
    return pixels_;
  }
  // Grows by one at every drawing call, so a viewer can tell when to repaint.
  std::uint64_t revision() const { return revision_; }

 private:
  void plot(int x, int y, Colour c);
  void fillRow(int y, int left, int right, Colour c) const;  // columns left..right-1, clipped
  void paintRectangleRow(int y, const Rect& r, Colour pen, Colour brush) const;
  // Paints a rectangle over the whole image that is still pending (see rectangle()).
  void settle() const;

  int width_, height_;
  // The pixels are painted on demand: a rectangle over the whole image (a display
  // cleared before it is drawn again) waits until the next call that needs the
  // pixels, which the upright lines paint in the same pass over each row.
  mutable std::vector<Colour> pixels_;
  mutable bool framePending_ = false;
  Colour framePen_ = clBlack, frameBrush_ = clBlack;
  std::vector<Colour> scratch_;  // copyRect's staging rows, sized once
  std::vector<int> spans_;       // uprightLines' painted rows per column, sized once
  Colour pen_ = clBlack;
  Colour brush_ = clWhite;
  int penX_ = 0, penY_ = 0;
  std::uint64_t revision_ = 0;
};

}  // namespace qx
