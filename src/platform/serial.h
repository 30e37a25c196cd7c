// The serial port whose DTR and RTS lines key the transmitter. The port's settings
// are read and written as one flags word in which bits 4-5 hold the DTR control
// and bits 12-13 the RTS control (0: line off, 1: line on); every other bit is
// the port's own and is written back unchanged.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

constexpr std::uint32_t kDtrControlShift = 4;
constexpr std::uint32_t kRtsControlShift = 12;
constexpr std::uint32_t kLineControlMask = 3;
constexpr std::uint32_t kLineDisable = 0;
constexpr std::uint32_t kLineEnable = 1;

class SerialLines {
 public:
  using Handle = int;
  static constexpr Handle kInvalidHandle = -1;

  virtual ~SerialLines() = default;
  // Opens the port named by its configured word ("COM1".."COM4"); kInvalidHandle on failure.
  virtual Handle open(const std::string& portWord) = 0;
  virtual std::uint32_t getCommState(Handle handle) = 0;  // 0 for an invalid handle
  virtual void setCommState(Handle handle, std::uint32_t flags) = 0;  // no effect on an invalid one
  virtual void close(Handle handle) = 0;
};

}  // namespace qx
