// The drawing conventions the displays are written for.
#include "platform/canvas.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace qx {
namespace {

// The drawing calls as a walk over every pixel with an edge test at each, the
// reference the canvas must match pixel for pixel however it gets there.
struct Reference {
  int w, h;
  std::vector<Colour> px;
  Reference(int width, int height) : w(width), h(height), px(width * height, clWhite) {}
  void plot(int x, int y, Colour c) {
    if (x >= 0 && y >= 0 && x < w && y < h) px[y * w + x] = c;
  }
  Colour at(int x, int y) const {
    return (x >= 0 && y >= 0 && x < w && y < h) ? px[y * w + x] : clBlack;
  }
  void line(int x0, int y0, int x, int y, Colour c) {
    const int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
    const int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
    int err = dx + dy;
    while (x0 != x || y0 != y) {
      plot(x0, y0, c);
      const int e2 = 2 * err;
      if (e2 >= dy) {
        err += dy;
        x0 += sx;
      }
      if (e2 <= dx) {
        err += dx;
        y0 += sy;
      }
    }
  }
  void rectangle(int l, int t, int r, int b, Colour pen, Colour brush) {
    for (int y = t; y < b; ++y)
      for (int x = l; x < r; ++x)
        plot(x, y, (y == t || y == b - 1 || x == l || x == r - 1) ? pen : brush);
  }
  void copyRect(const Rect& d, const Rect& s) {
    const int cw = std::min(d.right - d.left, s.right - s.left);
    const int ch = std::min(d.bottom - d.top, s.bottom - s.top);
    if (cw <= 0 || ch <= 0) return;
    std::vector<Colour> staged;
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) staged.push_back(at(s.left + x, s.top + y));
    for (int y = 0; y < ch; ++y)
      for (int x = 0; x < cw; ++x) plot(d.left + x, d.top + y, staged[y * cw + x]);
  }
};

// A canvas and its reference painted with distinct colours per pixel, so that a
// copy from the wrong place shows.
void paintPattern(Canvas& c, Reference& r) {
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x) {
      c.setPixel(x, y, static_cast<Colour>(100 * y + x + 1));
      r.plot(x, y, static_cast<Colour>(100 * y + x + 1));
    }
}

void expectSamePixels(const Canvas& c, const Reference& r, const char* what, int i) {
  for (int y = 0; y < c.height(); ++y)
    for (int x = 0; x < c.width(); ++x)
      ASSERT_EQ(c.pixel(x, y), r.at(x, y)) << what << " case " << i << " at " << x << "," << y;
}

TEST(Canvas, LinesPaintWhatThePerPixelWalkPaintsWhereverTheyLie) {
  // From (x0, y0) to (x1, y1) on a 13 x 7 image: every octant, steep and shallow,
  // lines from far outside (as a saturated display value draws) crossing the image,
  // grazing a corner, running along an edge, or missing it altogether.
  struct Line {
    int x0, y0, x1, y1;
  };
  const Line kLines[] = {
      {3, 64, 3, -4096},     {3, -4096, 3, 64},   {5, 0, 5, 6},      {0, 3, 12, 3},
      {-50, 3, 50, 3},       {50, 6, -50, 6},     {-20, -9, 30, 15}, {30, 15, -20, -9},
      {-3, 40, 9, -37},      {9, -37, -3, 40},    {0, 0, 12, 6},     {12, 6, 0, 0},
      {0, 6, 12, 0},         {-4000, 1, 4000, 5}, {-1, -1, 13, 7},   {13, 7, -1, -1},
      {-5, 2, 2, -5},        {2, -5, -5, 2},      {14, 3, 20, 9},    {-7, -7, -1, -1},
      {6, 3, 6, 3},          {12, -1, 12, 7},     {-1, 0, -1, 6},    {1, 2, 2, 9},
      {0, 0, 1, 0},          {4, 5, 3, 4},        {7, -100, 8, 100}, {-100, 2, 100, 3},
      {11, 1000, -1, -1000}, {-3, 7, 15, -1},     {13, 0, 0, 7},     {6, 6, 6, -4096},
  };
  int i = 0;
  for (const Line& l : kLines) {
    Canvas c(13, 7);
    Reference r(13, 7);
    c.setPenColor(clRed);
    c.moveTo(l.x0, l.y0);
    c.lineTo(l.x1, l.y1);
    r.line(l.x0, l.y0, l.x1, l.y1, clRed);
    expectSamePixels(c, r, "line", i);
    // The pen ends at the end point, inside the image or not.
    c.setPenColor(clAqua);
    c.lineTo(6, 3);
    r.line(l.x1, l.y1, 6, 3, clAqua);
    expectSamePixels(c, r, "line on", i++);
  }
}

TEST(Canvas, RectanglesAndCopiesPaintWhatThePerPixelWalkPaints) {
  struct Box {
    int l, t, r, b;
  };
  const Box kBoxes[] = {{0, 0, 9, 6},   {-3, -2, 4, 3}, {5, 4, 20, 20}, {-5, 2, 15, 4},
                        {2, -9, 3, 30}, {3, 3, 4, 4},   {4, 1, 6, 5},   {7, 2, 7, 5}};
  int i = 0;
  for (const Box& b : kBoxes) {
    Canvas c(9, 6);
    Reference r(9, 6);
    c.setPenColor(clGreen);
    c.setBrushColor(clBlack);
    c.rectangle(b.l, b.t, b.r, b.b);
    r.rectangle(b.l, b.t, b.r, b.b, clGreen, clBlack);
    expectSamePixels(c, r, "rectangle", i++);
  }
  // Copies inside the image up, down, sideways and in place, and copies reaching
  // past its edges.
  const std::pair<Rect, Rect> kCopies[] = {
      {{0, 0, 9, 5}, {0, 1, 9, 6}},    {{0, 1, 9, 6}, {0, 0, 9, 5}},
      {{1, 0, 9, 6}, {0, 0, 8, 6}},    {{0, 0, 8, 6}, {1, 0, 9, 6}},
      {{2, 2, 5, 4}, {2, 2, 5, 4}},    {{0, 0, 4, 3}, {5, 3, 9, 6}},
      {{-2, -1, 5, 4}, {3, 2, 10, 7}}, {{4, 3, 11, 8}, {-1, -2, 6, 3}},
      {{0, 0, 9, 6}, {0, 1, 9, 7}}};
  i = 0;
  for (const auto& [dest, source] : kCopies) {
    Canvas c(9, 6);
    Reference r(9, 6);
    paintPattern(c, r);
    c.copyRect(dest, source);
    r.copyRect(dest, source);
    expectSamePixels(c, r, "copy", i++);
  }
}

TEST(Canvas, UprightLinesPaintWhatTheirLinesOneByOnePaint) {
  // Bars rising from below the image, hanging from its top, from a row inside it,
  // with ends far off either side, equal to the start, and columns off both edges.
  const int kEnds[] = {7, 3, -4096, 0, 6, 4096, 5, -1, 8, 2, 9, 4, 1, -3, 12, 6};
  struct Bars {
    int left, from, count;
  };
  const Bars kBars[] = {{0, 7, 13}, {0, 0, 13}, {0, 3, 16}, {-2, 6, 16}, {5, 4, 12}, {20, 3, 4}};
  int i = 0;
  for (const Bars& b : kBars) {
    Canvas c(13, 7);
    Canvas lines(13, 7);
    Reference unused(13, 7);
    paintPattern(c, unused);
    paintPattern(lines, unused);
    c.setPenColor(clRed);
    lines.setPenColor(clRed);
    c.uprightLines(b.left, b.from, kEnds, b.count);
    for (int k = 0; k < b.count; ++k) {
      lines.moveTo(b.left + k, b.from);
      lines.lineTo(b.left + k, kEnds[k]);
    }
    EXPECT_EQ(c.pixels(), lines.pixels()) << "case " << i;
    // Both pens end at the last line's end.
    c.lineTo(6, 3);
    lines.lineTo(6, 3);
    EXPECT_EQ(c.pixels(), lines.pixels()) << "case " << i << " on";

    // Over a clear of the whole image, as a display draws its bars.
    Canvas display(13, 7);
    Reference r(13, 7);
    display.setPenColor(clGreen);
    display.setBrushColor(clBlack);
    display.rectangle(0, 0, 13, 7);
    r.rectangle(0, 0, 13, 7, clGreen, clBlack);
    display.setPenColor(clWhite);
    display.uprightLines(b.left, b.from, kEnds, b.count);
    for (int k = 0; k < b.count; ++k) r.line(b.left + k, b.from, b.left + k, kEnds[k], clWhite);
    expectSamePixels(display, r, "bars over a clear", i++);
  }
}

TEST(Canvas, PixelRunsPaintWhatTheirPixelsOneByOnePaint) {
  // Runs inside the image, off either edge, past both, and on rows off the image.
  struct Run {
    int x, y, count;
  };
  const Run kRuns[] = {{0, 3, 13}, {-4, 0, 9}, {9, 6, 10}, {-3, 2, 20}, {2, -1, 5}, {2, 7, 5}};
  Colour colours[20];
  for (int k = 0; k < 20; ++k) colours[k] = static_cast<Colour>(0x100 + k);
  int i = 0;
  for (const Run& r : kRuns) {
    Canvas c(13, 7);
    Canvas pixels(13, 7);
    c.setPixels(r.x, r.y, colours, r.count);
    for (int k = 0; k < r.count; ++k) pixels.setPixel(r.x + k, r.y, colours[k]);
    EXPECT_EQ(c.pixels(), pixels.pixels()) << "case " << i++;
  }
}

TEST(Canvas, LineToStopsShortOfItsEndPointAndMovesThePen) {
  Canvas c(8, 8);
  c.setPenColor(clRed);
  c.moveTo(2, 7);
  c.lineTo(2, 3);  // a vertical bar rising from row 7 to row 4
  for (int y = 0; y < 8; ++y) EXPECT_EQ(c.pixel(2, y), (y >= 4 && y <= 7) ? clRed : clWhite) << y;
  c.lineTo(5, 3);  // continues from (2, 3), which the first line left unpainted
  EXPECT_EQ(c.pixel(2, 3), clRed);
  EXPECT_EQ(c.pixel(4, 3), clRed);
  EXPECT_EQ(c.pixel(5, 3), clWhite);
}

TEST(Canvas, RectangleOutlinesWithPenFillsWithBrushAndIsClipped) {
  Canvas c(6, 5);
  c.setPenColor(clGreen);
  c.setBrushColor(clBlack);
  c.rectangle(0, 0, 6, 5);
  EXPECT_EQ(c.pixel(0, 0), clGreen);
  EXPECT_EQ(c.pixel(5, 4), clGreen);  // right - 1, bottom - 1
  EXPECT_EQ(c.pixel(3, 2), clBlack);
  c.setPenColor(clAqua);
  c.moveTo(3, 10);
  c.lineTo(3, -20);  // far outside on both ends: only the inside is painted
  EXPECT_EQ(c.pixel(3, 0), clAqua);
  EXPECT_EQ(c.pixel(3, 4), clAqua);
  c.setPixel(-1, 0, clRed);
  c.setPixel(6, 0, clRed);
  EXPECT_EQ(c.pixel(5, 0), clGreen);
}

TEST(Canvas, CopyRectScrollsRowsUpByOne) {
  Canvas c(3, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 3; ++x) c.setPixel(x, y, static_cast<Colour>(10 * y + x));
  c.copyRect({0, 0, 3, 3}, {0, 1, 3, 4});
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) EXPECT_EQ(c.pixel(x, y), static_cast<Colour>(10 * (y + 1) + x));
  EXPECT_EQ(c.pixel(1, 3), 31u);  // the bottom row keeps its old content
}

}  // namespace
}  // namespace qx
