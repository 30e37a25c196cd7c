// The desktop serial lines over termios (see termios_serial_lines.h).
#include "platform/desktop/termios_serial_lines.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

namespace qx {

const TermiosSerialLines::PathTable TermiosSerialLines::kDefaultPaths = {
    "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB2", "/dev/ttyUSB3"};

TermiosSerialLines::~TermiosSerialLines() {
  for (const auto& [fd, port] : open_) {
    int both = TIOCM_DTR | TIOCM_RTS;
    modemLines(fd, TIOCMBIC, &both);
    ::close(fd);
  }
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

SerialLines::Handle TermiosSerialLines::open(const PttChoice& choice) {
  std::string path;
  int keyed = TIOCM_DTR | TIOCM_RTS;
  if (choice.kind == PttChoice::Kind::PortWord) {
    path = devicePathFor(choice.portWord);
  } else if (choice.kind == PttChoice::Kind::SerialPath) {
    path = choice.serialPath;
    keyed = (choice.dtr ? TIOCM_DTR : 0) | (choice.rts ? TIOCM_RTS : 0);
  }
  if (path.empty()) return kInvalidHandle;
  for (const auto& [fd, port] : open_)
    if (port.path == path) return kInvalidHandle;  // no sharing, not even with ourselves
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return kInvalidHandle;
  if (::ioctl(fd, TIOCEXCL) != 0 && errno != ENOTTY) {
    ::close(fd);
    return kInvalidHandle;
  }
  // The driver raises DTR and RTS on open; drop them before anything else.
  int both = TIOCM_DTR | TIOCM_RTS;
  modemLines(fd, TIOCMBIC, &both);
  open_[fd] = OpenPort{path, keyed};
  return fd;
}

bool TermiosSerialLines::setLines(Handle handle, bool on) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return true;
  // Unkeying always clears both lines, whatever keys this port.
  int bits = on ? it->second.keyed : (TIOCM_DTR | TIOCM_RTS);
  if (bits == 0) return true;
  // Any refusal is a failure, ENOTTY included: a device without modem lines (a
  // pseudo-terminal, a wrong path) keys nothing, and a transmission must not
  // start as if it had.
  return modemLines(handle, on ? TIOCMBIS : TIOCMBIC, &bits) == 0;
}

void TermiosSerialLines::close(Handle handle) {
  const auto it = open_.find(handle);
  if (it == open_.end()) return;
  int both = TIOCM_DTR | TIOCM_RTS;
  modemLines(handle, TIOCMBIC, &both);
  ::close(handle);
  open_.erase(it);
}

std::vector<std::string> TermiosSerialLines::candidatePorts() {
  namespace fs = std::filesystem;
  std::vector<std::string> found;
  auto collect = [&](const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> group;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.rfind(prefix, 0) == 0) group.push_back(it->path().string());
    }
    std::sort(group.begin(), group.end());
    found.insert(found.end(), group.begin(), group.end());
  };
  collect("/dev/serial/by-id", "");
  collect("/dev", "ttyUSB");
  collect("/dev", "ttyACM");
  return found;
}

}  // namespace qx
