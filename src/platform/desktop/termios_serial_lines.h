// The desktop serial lines: the PTT port's DTR and RTS lines through the Linux
// tty modem-control ioctls. The station names a port by its configured word; only
// "COM1".."COM4" are accepted, each mapped to one fixed device path, so an operator
// always knows which device keys the radio:
//
//   COM1 -> /dev/ttyUSB0   COM2 -> /dev/ttyUSB1   COM3 -> /dev/ttyUSB2   COM4 -> /dev/ttyUSB3
//
// (USB serial adapters, the usual PTT interface today, appear as /dev/ttyUSBn in
// the order they are plugged in.) Any other word fails exactly like a missing port.
//
// The station's settings word (see serial.h) is composed on reading: the DTR field
// (bits 4-5) and the RTS field (bits 12-13) show the lines as the driver reports
// them (TIOCMGET), every other bit is the word last written for this port, kept
// here. Writing sets a line whose field is 1 (TIOCMBIS) and clears it otherwise
// (TIOCMBIC). A device without modem lines (ENOTTY) keeps the written word
// unchanged and keys nothing.
//
// Used by: the desktop window, which plugs it into the station's Form.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

#include "platform/serial.h"

namespace qx {

class TermiosSerialLines : public SerialLines {
 public:
  using PathTable = std::array<std::string, 4>;  // device paths of COM1..COM4
  static const PathTable kDefaultPaths;

  explicit TermiosSerialLines(PathTable paths = kDefaultPaths) : paths_(std::move(paths)) {}
  ~TermiosSerialLines() override;
  TermiosSerialLines(const TermiosSerialLines&) = delete;
  TermiosSerialLines& operator=(const TermiosSerialLines&) = delete;

  // The device path of a port word, or empty when the word names no port.
  std::string devicePathFor(const std::string& portWord) const;

  // Opens the mapped device read-write, not as the controlling terminal, without
  // blocking, for this program alone (TIOCEXCL, and at most once here), and
  // clears DTR and RTS at once so the open itself never keys the transmitter.
  // kInvalidHandle when the word names no port or the device cannot be opened.
  Handle open(const std::string& portWord) override;
  std::uint32_t getCommState(Handle handle) override;
  void setCommState(Handle handle, std::uint32_t flags) override;
  void close(Handle handle) override;

 protected:
  // The modem-line ioctls (TIOCMGET, TIOCMBIS, TIOCMBIC) on `fd`; 0 on success,
  // -1 with errno set on failure. A test may stand in for the driver here.
  virtual int modemLines(int fd, unsigned long request, int* bits);

 private:
  struct OpenPort {
    std::string word;
    std::uint32_t kept = 0;  // the settings word last written
  };

  PathTable paths_;
  std::map<Handle, OpenPort> open_;
};

}  // namespace qx
