// The desktop serial lines over termios (see termios_serial_lines.h).
#include "platform/desktop/termios_serial_lines.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace qx {

namespace {

constexpr std::uint32_t kFieldMask =
    (kLineControlMask << kDtrControlShift) | (kLineControlMask << kRtsControlShift);

std::uint32_t field(std::uint32_t flags, std::uint32_t shift) {
  return (flags >> shift) & kLineControlMask;
}

}  // namespace

const TermiosSerialLines::PathTable TermiosSerialLines::kDefaultPaths = {
    "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"};

TermiosSerialLines::~TermiosSerialLines() {
  for (const auto& [fd, port] : open_) ::close(fd);
}

std::string TermiosSerialLines::devicePathFor(const std::string& portWord) const {
  static const char* const kWords[4] = {"COM1", "COM2", "COM3", "COM4"};
  for (std::size_t i = 0; i < 4; ++i)
    if (portWord == kWords[i]) return paths_[i];
  return {};
}

int TermiosSerialLines::modemLines(int fd, unsigned long request, int* bits) {
  return ::ioctl(fd, request, bits);
}

SerialLines::Handle TermiosSerialLines::open(const std::string& portWord) {
  const std::string path = devicePathFor(portWord);
  if (path.empty()) return kInvalidHandle;
  for (const auto& [fd, port] : open_)
    if (port.word == portWord) return kInvalidHandle;  // no sharing, not even with ourselves
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kInvalidHandle;
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    ::close(fd);
    return kInvalidHandle;
  }
  // The driver raises DTR and RTS on open; drop them before anything else.
  int both = TIOCM_DTR | TIOCM_RTS;
  modemLines(fd, TIOCMBIC, &both);
  open_[fd] = OpenPort{portWord, 0};
  return fd;
}

std::uint32_t TermiosSerialLines::getCommState(Handle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return 0;
  std::uint32_t flags = it->second.kept;
  int lines = 0;
  if (modemLines(handle, TIOCMGET, &lines) == 0) {
    flags &= ~kFieldMask;
    if (lines & TIOCM_DTR) flags |= kLineEnable << kDtrControlShift;
    if (lines & TIOCM_RTS) flags |= kLineEnable << kRtsControlShift;
  }
  return flags;
}

void TermiosSerialLines::setCommState(Handle handle, std::uint32_t flags) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return;
  it->second.kept = flags;
  // A field of 1 turns its line on; 0 (and the handshake values 2 and 3, which
  // this station never writes) turn it off.
  int on = 0, off = 0;
  (field(flags, kDtrControlShift) == kLineEnable ? on : off) |= TIOCM_DTR;
  (field(flags, kRtsControlShift) == kLineEnable ? on : off) |= TIOCM_RTS;
  if (on != 0) modemLines(handle, TIOCMBIS, &on);
  if (off != 0) modemLines(handle, TIOCMBIC, &off);
}

void TermiosSerialLines::close(Handle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return;
  ::close(handle);
  open_.erase(it);
}

}  // namespace qx
