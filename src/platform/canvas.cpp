// Pixel-buffer drawing with the conventions the displays rely on (see canvas.h).
#include "platform/canvas.h"

#include <algorithm>
#include <cstdlib>

namespace qx {

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * height, clWhite),
      scratch_(pixels_.size()) {}

void Canvas::plot(int x, int y, Colour c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<std::size_t>(y) * width_ + x] = c;
}

void Canvas::moveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void Canvas::lineTo(int x, int y) {
  // Bresenham from the pen position; the end point itself is left unpainted.
  int x0 = penX_, y0 = penY_;
  const int dx = std::abs(x - x0), sx = x0 < x ? 1 : -1;
  const int dy = -std::abs(y - y0), sy = y0 < y ? 1 : -1;
  int err = dx + dy;
  while (x0 != x || y0 != y) {
    plot(x0, y0, pen_);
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
  penX_ = x;
  penY_ = y;
  ++revision_;
}

void Canvas::rectangle(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  for (int y = top; y < bottom; ++y) {
    for (int x = left; x < right; ++x) {
      const bool edge = y == top || y == bottom - 1 || x == left || x == right - 1;
      plot(x, y, edge ? pen_ : brush_);
    }
  }
  ++revision_;
}

void Canvas::copyRect(const Rect& dest, const Rect& source) {
  // Same-size copy (the only kind the displays use), staged so overlapping areas
  // move as a whole.
  const int w = std::min(dest.right - dest.left, source.right - source.left);
  const int h = std::min(dest.bottom - dest.top, source.bottom - source.top);
  if (w <= 0 || h <= 0) return;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      scratch_[static_cast<std::size_t>(y) * w + x] = pixel(source.left + x, source.top + y);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      plot(dest.left + x, dest.top + y, scratch_[static_cast<std::size_t>(y) * w + x]);
  ++revision_;
}

void Canvas::setPixel(int x, int y, Colour c) {
  plot(x, y, c);
  ++revision_;
}

Colour Canvas::pixel(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return clBlack;
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

}  // namespace qx
