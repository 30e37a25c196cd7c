// The drawing conventions the displays are written for.
#include "platform/canvas.h"

#include <gtest/gtest.h>

namespace qx {
namespace {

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
