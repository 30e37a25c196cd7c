// The desktop serial lines: the PTT port's DTR and RTS lines through the Linux
// tty modem-control ioctls. A port is chosen either by the configuration file's
// port word, each of "COM1".."COM4" mapped to one fixed device path so that an
// operator always knows which device keys the radio:
//
//   COM1 -> /dev/ttyUSB0   COM2 -> /dev/ttyUSB1   COM3 -> /dev/ttyUSB2   COM4 -> /dev/ttyUSB3
//
// (any other word fails exactly like a missing port), or by any device path with
// the lines that key the transmitter: DTR, RTS or both. Keying sets the chosen
// lines (TIOCMBIS); unkeying clears both (TIOCMBIC). A device without modem lines
// (ENOTTY, as a pseudo-terminal) opens, but refuses every keying and unkeying.
//
// Used by: the desktop devices, which plug it into the station's Form.
#pragma once

#include <array>
#include <map>
#include <string>
#include <vector>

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

  // Opens the device of a PortWord or SerialPath choice read-write, not as the
  // controlling terminal, without blocking, for this program alone (TIOCEXCL, and
  // at most once here), and clears DTR and RTS at once so the open itself never
  // keys the transmitter. kInvalidHandle for any other choice, a word that names
  // no port, or a device that cannot be opened.
  Handle open(const PttChoice& choice) override;
  bool setLines(Handle handle, bool on) override;
  void close(Handle handle) override;

  // The serial devices an operator is likely to key with: /dev/serial/by-id/*,
  // /dev/ttyUSB* and /dev/ttyACM*, sorted within each group.
  static std::vector<std::string> candidatePorts();

 protected:
  // The modem-line ioctls (TIOCMGET, TIOCMBIS, TIOCMBIC) on `fd`; 0 on success,
  // -1 with errno set on failure. A test may stand in for the driver here.
  virtual int modemLines(int fd, unsigned long request, int* bits);

 private:
  struct OpenPort {
    std::string path;
    int keyed = 0;  // the TIOCM_ bits set when keying
  };

  PathTable paths_;
  std::map<Handle, OpenPort> open_;
};

}  // namespace qx
