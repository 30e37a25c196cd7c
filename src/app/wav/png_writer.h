// A minimal streaming PNG writer for the file tool's waterfall pictures: 8-bit RGB,
// no interlace, the image data in stored (uncompressed) deflate blocks, so it needs
// no compression library. Rows are written as they arrive, holding at most one
// block (64 KiB) in memory; the height goes into the header at the end, so the
// file must be seekable. Called by `quavel-wav decode --waterfall`.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace qx {

class PngWriter {
 public:
  // Starts a picture `width` (>= 1) pixels wide on `out`, which stays the caller's.
  // False with the reason in `error` when a write fails.
  bool begin(std::FILE* out, std::uint32_t width, std::string& error);
  // Appends one row: width * 3 bytes, red, green, blue per pixel. False when a
  // write fails (finish() then says why).
  bool addRow(const std::uint8_t* rgb);
  // Ends the picture (at least one row) and writes its height into the header.
  // False with the reason in `error` otherwise.
  bool finish(std::string& error);
  std::uint32_t rows() const { return rows_; }

 private:
  bool putChunk(const char type[5], const std::vector<std::uint8_t>& data);
  bool flushBlock(bool last);

  std::FILE* out_ = nullptr;
  std::uint32_t width_ = 0, rows_ = 0;
  std::uint32_t adlerA_ = 1, adlerB_ = 0;
  bool zlibHeaderDone_ = false, failed_ = false;
  std::vector<std::uint8_t> block_;  // raw data of the stored block being filled
  std::vector<std::uint8_t> chunk_;  // one IDAT chunk's data, reused
  std::vector<std::uint8_t> framed_;
};

}  // namespace qx
