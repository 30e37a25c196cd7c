// Non-blocking reading of regular files (see regular_file.h).
#include "platform/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace qx {

RegularFileReader::RegularFileReader(const std::string& name) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer. The check that follows
  // is on what was opened, not on the name.
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    missing_ = errno == ENOENT;
    return;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return;
  }
  fd_ = fd;
}

RegularFileReader::~RegularFileReader() {
  if (fd_ >= 0) ::close(fd_);
}

bool RegularFileReader::fill() {
  if (fd_ < 0 || failed_) return false;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer_, sizeof buffer_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed_ = true;
    if (n <= 0) return false;
    length_ = static_cast<std::size_t>(n);
    position_ = 0;
    return true;
  }
}

int RegularFileReader::get() {
  if (position_ == length_ && !fill()) return -1;
  return buffer_[position_++];
}

}  // namespace qx
