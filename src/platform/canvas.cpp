// Pixel-buffer drawing with the conventions the displays rely on (see canvas.h).
// Every drawing call paints exactly the pixels a per-pixel walk with an edge test
// at each pixel would, but works only on the part of the image it touches: a
// display value far off the image costs no more than one inside it.
#include "platform/canvas.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/widest_vectors.h"

namespace qx {

namespace {

// Smallest integer not below p / q, for q > 0 and any sign of p.
std::int64_t ceilDiv(std::int64_t p, std::int64_t q) {
  return p >= 0 ? (p + q - 1) / q : -((-p) / q);
}

// The steps k = 0 .. count - 1 with 0 <= start + dir * k < limit (dir +-1), as
// the half-open range [from, to); empty when to <= from.
void stepsInside(std::int64_t start, int dir, std::int64_t limit, std::int64_t count,
                 std::int64_t& from, std::int64_t& to) {
  if (dir > 0) {
    from = std::max<std::int64_t>(0, -start);
    to = std::min<std::int64_t>(count, limit - start);
  } else {
    from = std::max<std::int64_t>(0, start - (limit - 1));
    to = std::min<std::int64_t>(count, start + 1);
  }
}

// Row y of the upright lines: pixel x takes the pen where top[x] <= y < bottom[x]
// (top[x] <= bottom[x], so one unsigned comparison tells). Written as a select
// over the whole row, which the compiler turns into vector compares and blends,
// as wide as the processor allows.
QX_WIDEST_VECTORS void paintSpansInRow(Colour* __restrict row, const int* __restrict top,
                                       const int* __restrict bottom, int first, int last, int y,
                                       Colour pen) {
  for (int x = first; x < last; ++x) {
    const bool inside =
        static_cast<unsigned>(y - top[x]) < static_cast<unsigned>(bottom[x] - top[x]);
    row[x] = inside ? pen : row[x];
  }
}

// The same over a row of one colour: pixel x is the pen or `base`, written
// without reading the row.
QX_WIDEST_VECTORS void paintSpansOverColour(Colour* __restrict row, const int* __restrict top,
                                            const int* __restrict bottom, int width, int y,
                                            Colour pen, Colour base) {
  for (int x = 0; x < width; ++x) {
    const bool inside =
        static_cast<unsigned>(y - top[x]) < static_cast<unsigned>(bottom[x] - top[x]);
    row[x] = inside ? pen : base;
  }
}

// A run of pixels in one colour, with stores as wide as the processor allows.
QX_WIDEST_VECTORS void fillPixels(Colour* from, Colour* to, Colour c) {
  std::fill(from, to, c);
}

}  // namespace

Canvas::Canvas(int width, int height)
    : width_(width),
      height_(height),
      pixels_(static_cast<std::size_t>(width) * height, clWhite),
      scratch_(pixels_.size()),
      spans_(2 * static_cast<std::size_t>(width)) {}

void Canvas::plot(int x, int y, Colour c) {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
  pixels_[static_cast<std::size_t>(y) * width_ + x] = c;
}

void Canvas::fillRow(int y, int left, int right, Colour c) const {
  if (y < 0 || y >= height_) return;
  left = std::max(left, 0);
  right = std::min(right, width_);
  if (right <= left) return;
  Colour* row = pixels_.data() + static_cast<std::size_t>(y) * width_;
  fillPixels(row + left, row + right, c);
}

void Canvas::paintRectangleRow(int y, const Rect& r, Colour pen, Colour brush) const {
  // Outline rows in the pen colour; inner rows in the brush colour with the pen at
  // both ends (each end only inside the image).
  if (y == r.top || y == r.bottom - 1) {
    fillRow(y, r.left, r.right, pen);
    return;
  }
  fillRow(y, r.left + 1, r.right - 1, brush);
  for (const int x : {r.left, r.right - 1})
    if (x >= 0 && x < width_) pixels_[static_cast<std::size_t>(y) * width_ + x] = pen;
}

void Canvas::settle() const {
  if (!framePending_) return;
  framePending_ = false;
  const Rect whole{0, 0, width_, height_};
  for (int y = 0; y < height_; ++y) paintRectangleRow(y, whole, framePen_, frameBrush_);
}

void Canvas::moveTo(int x, int y) {
  penX_ = x;
  penY_ = y;
}

void Canvas::lineTo(int x, int y) {
  settle();
  // Bresenham from the pen position, the end point itself left unpainted: with
  // a = |dx|, b = |dy| and the error term started at a - b, a line with a >= b
  // steps x at each of its a steps and has taken floor((a/2 + k b) / a) steps in
  // y before step k (a steeper line the same with x and y exchanged). The steps
  // that land inside the image form one run, found by division and walked alone.
  const std::int64_t a = std::abs(static_cast<std::int64_t>(x) - penX_);
  const std::int64_t b = std::abs(static_cast<std::int64_t>(y) - penY_);
  const int sx = penX_ < x ? 1 : -1;
  const int sy = penY_ < y ? 1 : -1;
  const bool xMajor = a >= b;
  // Along the major axis: start, direction, limit, step count; the minor axis
  // advances by `rise` / `steps` per step, starting from `bias` / `steps`.
  const std::int64_t steps = xMajor ? a : b;
  const std::int64_t rise = xMajor ? b : a;
  const std::int64_t bias = steps / 2;
  const std::int64_t majorStart = xMajor ? penX_ : penY_;
  const std::int64_t minorStart = xMajor ? penY_ : penX_;
  const int majorDir = xMajor ? sx : sy;
  const int minorDir = xMajor ? sy : sx;
  const std::int64_t majorLimit = xMajor ? width_ : height_;
  const std::int64_t minorLimit = xMajor ? height_ : width_;

  std::int64_t from = 0, to = 0;
  stepsInside(majorStart, majorDir, majorLimit, steps, from, to);
  if (steps > 0 && from < to) {
    // Minor-axis steps m inside the image, then the major steps that take them:
    // step k has taken floor((bias + k rise) / steps) minor steps.
    std::int64_t mFrom = 0, mTo = 0;
    stepsInside(minorStart, minorDir, minorLimit, rise + 1, mFrom, mTo);
    if (mFrom >= mTo) {
      from = to;
    } else if (rise > 0) {
      // m >= mFrom  <=>  k >= ceil((mFrom steps - bias) / rise);
      // m <  mTo    <=>  k <  ceil((mTo steps - bias) / rise).
      from = std::max(from, ceilDiv(mFrom * steps - bias, rise));
      to = std::min(to, ceilDiv(mTo * steps - bias, rise));
    }
    if (from < to) {
      // The minor position of the first step by division (none needed for a line
      // starting inside the image, such as the displays' upright bars), then step
      // by step.
      const std::int64_t first = bias + from * rise;
      const std::int64_t whole = first < steps ? 0 : first / steps;
      const std::int64_t minor = minorStart + minorDir * whole;
      std::int64_t remainder = first - whole * steps;
      const std::ptrdiff_t majorStride = xMajor ? majorDir : majorDir * std::ptrdiff_t{width_};
      const std::ptrdiff_t minorStride = xMajor ? minorDir * std::ptrdiff_t{width_} : minorDir;
      const std::int64_t px = xMajor ? majorStart + majorDir * from : minor;
      const std::int64_t py = xMajor ? minor : majorStart + majorDir * from;
      std::ptrdiff_t at = py * width_ + px;
      for (std::int64_t k = from; k < to; ++k) {
        pixels_[static_cast<std::size_t>(at)] = pen_;
        at += majorStride;
        remainder += rise;
        if (remainder >= steps) {  // rise <= steps: at most one minor step per step
          remainder -= steps;
          at += minorStride;
        }
      }
    }
  }
  penX_ = x;
  penY_ = y;
  ++revision_;
}

void Canvas::uprightLines(int left, int from, const int* ends, int count) {
  if (count <= 0) return;
  // Each column's painted rows as [top, bottom) inside the image: from `from`
  // toward the end, the end row itself left out (an empty span when they meet).
  const int first = std::max(left, 0);
  const int last = std::min<std::int64_t>(std::int64_t{left} + count, width_);  // one past
  int* top = spans_.data();
  int* bottom = top + width_;
  int lowest = height_, highest = 0;
  for (int x = first; x < last; ++x) {
    const int end = ends[x - left];
    const std::int64_t t = end < from ? std::int64_t{end} + 1 : from;
    const std::int64_t b = end < from ? std::int64_t{from} + 1 : end;
    top[x] = static_cast<int>(std::clamp<std::int64_t>(t, 0, height_));
    bottom[x] = static_cast<int>(std::clamp<std::int64_t>(b, 0, height_));
    if (top[x] < bottom[x]) {
      lowest = std::min(lowest, top[x]);
      highest = std::max(highest, bottom[x]);
    }
  }
  if (framePending_) {
    // The pending clear and the lines in one pass that writes each pixel once: the
    // outline in the clear's pen, its inside in the brush, the lines over both.
    framePending_ = false;
    for (int x = 0; x < width_; ++x)
      if (x < first || x >= last) top[x] = bottom[x] = 0;
    for (int y = 0; y < height_; ++y) {
      Colour* row = pixels_.data() + static_cast<std::size_t>(y) * width_;
      const bool edgeRow = y == 0 || y == height_ - 1;
      paintSpansOverColour(row, top, bottom, width_, y, pen_, edgeRow ? framePen_ : frameBrush_);
      for (const int x : {0, width_ - 1})
        if (x >= 0 && x < width_ && !(top[x] <= y && y < bottom[x])) row[x] = framePen_;
    }
  } else {
    for (int y = lowest; y < highest; ++y)
      paintSpansInRow(pixels_.data() + static_cast<std::size_t>(y) * width_, top, bottom, first,
                      last, y, pen_);
  }
  penX_ = left + count - 1;
  penY_ = ends[count - 1];
  ++revision_;
}

void Canvas::rectangle(int left, int top, int right, int bottom) {
  if (right <= left || bottom <= top) return;
  if (left == 0 && top == 0 && right == width_ && bottom == height_) {
    // Covers every pixel: painted when the pixels are next needed (see settle()).
    framePending_ = true;
    framePen_ = pen_;
    frameBrush_ = brush_;
  } else {
    settle();
    const Rect r{left, top, right, bottom};
    for (int y = std::max(top, 0); y < std::min(bottom, height_); ++y)
      paintRectangleRow(y, r, pen_, brush_);
  }
  ++revision_;
}

void Canvas::copyRect(const Rect& dest, const Rect& source) {
  settle();
  // Same-size copy (the only kind the displays use); overlapping areas move as a
  // whole, and source pixels outside the image read as black.
  const int w = std::min(dest.right - dest.left, source.right - source.left);
  const int h = std::min(dest.bottom - dest.top, source.bottom - source.top);
  if (w <= 0 || h <= 0) return;
  const auto inside = [this](int l, int t, int ww, int hh) {
    return l >= 0 && t >= 0 && l + ww <= width_ && t + hh <= height_;
  };
  if (inside(dest.left, dest.top, w, h) && inside(source.left, source.top, w, h)) {
    // Both areas inside: rows move in the order that reads each source row before
    // it is overwritten.
    const auto rowAt = [this](int l, int t) {
      return pixels_.data() + static_cast<std::size_t>(t) * width_ + l;
    };
    const auto bytes = static_cast<std::size_t>(w) * sizeof(Colour);
    if (w == width_) {
      // Whole rows: one block (the waterfall's scroll).
      std::memmove(rowAt(0, dest.top), rowAt(0, source.top), bytes * static_cast<std::size_t>(h));
    } else if (dest.top <= source.top) {
      for (int y = 0; y < h; ++y)
        std::memmove(rowAt(dest.left, dest.top + y), rowAt(source.left, source.top + y), bytes);
    } else {
      for (int y = h - 1; y >= 0; --y)
        std::memmove(rowAt(dest.left, dest.top + y), rowAt(source.left, source.top + y), bytes);
    }
  } else {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        scratch_[static_cast<std::size_t>(y) * w + x] = pixel(source.left + x, source.top + y);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        plot(dest.left + x, dest.top + y, scratch_[static_cast<std::size_t>(y) * w + x]);
  }
  ++revision_;
}

void Canvas::setPixel(int x, int y, Colour c) {
  settle();
  plot(x, y, c);
  ++revision_;
}

void Canvas::setPixels(int x, int y, const Colour* colours, int count) {
  settle();
  if (y >= 0 && y < height_) {
    const int from = std::max(x, 0);
    const auto to = static_cast<int>(std::min<std::int64_t>(std::int64_t{x} + count, width_));
    if (from < to)
      std::copy(colours + (from - x), colours + (to - x),
                pixels_.data() + static_cast<std::size_t>(y) * width_ + from);
  }
  ++revision_;
}

Colour Canvas::pixel(int x, int y) const {
  settle();
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return clBlack;
  return pixels_[static_cast<std::size_t>(y) * width_ + x];
}

}  // namespace qx
