// A minimal PNG writer for the file tool's waterfall pictures: 8-bit RGB, no
// interlace, the image data in stored (uncompressed) deflate blocks, so it needs no
// compression library. Called by `quavel-wav decode --waterfall`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qx {

// Writes a width x height picture; rgb holds width * height * 3 bytes, rows top to
// bottom, red, green, blue per pixel. width and height must be at least 1.
// Returns true on success; on failure false with one line in `error`.
bool writePng(const std::string& path, std::uint32_t width, std::uint32_t height,
              const std::vector<std::uint8_t>& rgb, std::string& error);

}  // namespace qx
