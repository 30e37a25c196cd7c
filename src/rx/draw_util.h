// Pixel heights for the receiver's displays. A display value is truncated toward
// zero like every float-to-integer conversion of the modem; values far beyond any
// image (strong or pathological input) are held at +-kDrawLimit first, which draws
// the same clipped line and keeps the conversion defined.
#pragma once

namespace qx {

constexpr int kDrawLimit = 4096;  // larger than every image, so clipping looks the same

inline int truncForDrawing(float v) {
  if (v >= static_cast<float>(kDrawLimit)) return kDrawLimit;
  if (v <= static_cast<float>(-kDrawLimit)) return -kDrawLimit;
  if (v != v) return 0;  // NaN draws nothing
  return static_cast<int>(v);
}

}  // namespace qx
