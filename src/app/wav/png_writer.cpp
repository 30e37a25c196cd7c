// Streaming PNG encoding with stored deflate blocks (see png_writer.h): signature,
// IHDR (height patched at the end), one IDAT per stored block of the zlib stream
// (each scanline led by filter byte 0), IEND. CRC-32 per chunk and Adler-32 over
// the raw data as the format asks.
#include "wav/png_writer.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace qx {

namespace {

constexpr std::size_t kLongestStoredBlock = 65535;
// Where IHDR's height and CRC lie: after the 8-byte signature, the chunk's length
// and type (8 bytes) and the width (4).
constexpr long kHeightAt = 20;
constexpr long kHeaderCrcAt = 29;

std::array<std::uint32_t, 256> makeCrcTable() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[n] = c;
  }
  return table;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t size) {
  static const std::array<std::uint32_t, 256> table = makeCrcTable();
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < size; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

void putBigEndian(std::vector<std::uint8_t>& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

}  // namespace

// Length, type, data, CRC over type and data.
bool PngWriter::putChunk(const char type[5], const std::vector<std::uint8_t>& data) {
  framed_.clear();
  putBigEndian(framed_, static_cast<std::uint32_t>(data.size()));
  framed_.insert(framed_.end(), type, type + 4);
  framed_.insert(framed_.end(), data.begin(), data.end());
  putBigEndian(framed_, crc32(framed_.data() + 4, framed_.size() - 4));
  if (std::fwrite(framed_.data(), 1, framed_.size(), out_) != framed_.size()) failed_ = true;
  return !failed_;
}

bool PngWriter::begin(std::FILE* out, std::uint32_t width, std::string& error) {
  out_ = out;
  width_ = width;
  rows_ = 0;
  adlerA_ = 1;
  adlerB_ = 0;
  zlibHeaderDone_ = false;
  failed_ = false;
  block_.clear();
  block_.reserve(kLongestStoredBlock);
  static const std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<std::uint8_t> header;
  putBigEndian(header, width);
  putBigEndian(header, 0);                       // the height, written by finish()
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, filter 0, no interlace
  if (width == 0 || std::fwrite(kSignature, 1, 8, out) != 8 || !putChunk("IHDR", header)) {
    error = width == 0 ? "the picture has no columns" : std::strerror(errno);
    return false;
  }
  return true;
}

// Writes the raw data gathered so far as one stored block in an IDAT chunk; the
// first also carries the zlib header (deflate, 32K window, check bits), the last
// the Adler-32 of all the raw data.
bool PngWriter::flushBlock(bool last) {
  chunk_.clear();
  if (!zlibHeaderDone_) {
    chunk_.insert(chunk_.end(), {0x78, 0x01});
    zlibHeaderDone_ = true;
  }
  const std::size_t len = block_.size();
  chunk_.push_back(last ? 1 : 0);  // BFINAL, BTYPE 00 (stored)
  chunk_.push_back(static_cast<std::uint8_t>(len));
  chunk_.push_back(static_cast<std::uint8_t>(len >> 8));
  chunk_.push_back(static_cast<std::uint8_t>(~len));
  chunk_.push_back(static_cast<std::uint8_t>(~len >> 8));
  chunk_.insert(chunk_.end(), block_.begin(), block_.end());
  if (last) putBigEndian(chunk_, (adlerB_ << 16) | adlerA_);
  block_.clear();
  return putChunk("IDAT", chunk_);
}

bool PngWriter::addRow(const std::uint8_t* rgb) {
  if (failed_) return false;
  auto put = [this](std::uint8_t byte) {
    if (block_.size() == kLongestStoredBlock) flushBlock(false);
    block_.push_back(byte);
    adlerA_ = (adlerA_ + byte) % 65521;
    adlerB_ = (adlerB_ + adlerA_) % 65521;
  };
  put(0);  // filter type 0 (none)
  for (std::size_t i = 0; i < std::size_t{width_} * 3; ++i) put(rgb[i]);
  ++rows_;
  return !failed_;
}

bool PngWriter::finish(std::string& error) {
  if (rows_ == 0) {
    error = "the picture has no rows";
    return false;
  }
  bool ok = !failed_ && flushBlock(true) && putChunk("IEND", {});
  if (ok) {
    std::vector<std::uint8_t> header;  // IHDR's type and data, for its CRC
    header.insert(header.end(), {'I', 'H', 'D', 'R'});
    putBigEndian(header, width_);
    putBigEndian(header, rows_);
    header.insert(header.end(), {8, 2, 0, 0, 0});
    std::vector<std::uint8_t> crc;
    putBigEndian(crc, crc32(header.data(), header.size()));
    ok = std::fseek(out_, kHeightAt, SEEK_SET) == 0 &&
         std::fwrite(header.data() + 8, 1, 4, out_) == 4 &&
         std::fseek(out_, kHeaderCrcAt, SEEK_SET) == 0 &&
         std::fwrite(crc.data(), 1, 4, out_) == 4 && std::fseek(out_, 0, SEEK_END) == 0;
  }
  if (!ok) error = std::strerror(errno);
  return ok;
}

}  // namespace qx
