// Reading the station's own files ("VELKORAN.INI", the settings file, the text
// files) without ever blocking: only a regular file is read, whatever its name
// points at. A FIFO, a device such as /dev/zero behind a symbolic link, or a
// folder is treated like a file that cannot be read. The file is opened first and
// then checked, so nothing can swap it for a FIFO between the check and the open,
// and it is read byte by byte on demand, so the caller reads only what it uses.
#pragma once

#include <cstddef>
#include <string>

namespace qx {

class RegularFileReader {
 public:
  explicit RegularFileReader(const std::string& name);
  ~RegularFileReader();
  RegularFileReader(const RegularFileReader&) = delete;
  RegularFileReader& operator=(const RegularFileReader&) = delete;

  // True when the name was opened and is a regular file.
  bool isOpen() const { return fd_ >= 0; }
  // True when nothing of that name exists.
  bool missing() const { return missing_; }
  // The next byte (0..255), or -1 at the end of the file or after a read error.
  int get();
  // True after a read error.
  bool failed() const { return failed_; }

 private:
  bool fill();

  int fd_ = -1;
  bool failed_ = false;
  bool missing_ = false;
  unsigned char buffer_[512];
  std::size_t length_ = 0, position_ = 0;
};

}  // namespace qx
