// Reading the station's own files ("VELKORAN.INI", the settings file, the text
// files) without ever blocking: only a regular file is read, whatever its name
// points at. A FIFO, a device such as /dev/zero behind a symbolic link, or a
// folder is treated like a file that cannot be read. The file is opened first and
// then checked, so nothing can swap it for a FIFO between the check and the open,
// and it is read byte by byte on demand, so the caller reads only what it uses.
// Writing replaces the whole file by renaming a finished new one over it.
#pragma once

#include <cstddef>
#include <string>

namespace qx {

// Writes `text` as the whole file `name`: into "<name>.new" first, renamed over
// the old file only once every byte is written and closed, so a crash or a full
// disk never leaves a truncated file behind. False (and no "<name>.new" left)
// when anything failed; the old file is then untouched.
bool replaceFile(const std::string& name, const std::string& text);

// Adds `text` at the end of the file `name` (created when missing, a regular file
// only) and waits until the disk holds it (fsync), so that a record appended just
// before a crash or a power cut is not lost. False when anything failed; what was
// in the file before is never touched.
bool appendToFileSynced(const std::string& name, const std::string& text);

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
