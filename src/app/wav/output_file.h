// The files the tool writes (a transmission's WAV file, a decode's trace and
// waterfall picture), written so that nothing but a finished file ever appears
// under the name the operator gave, and nothing that is not a regular file is
// ever replaced.
//
// A file is written under a unique temporary name in the target's own folder and
// renamed over the target once complete. The target must be a regular file (it is
// replaced, keeping its permissions) or not exist yet; a directory, symbolic link,
// FIFO, device or socket is refused and left alone. The temporary file is removed
// on every failure, when the OutputFile goes away uncommitted, and when SIGINT or
// SIGTERM ends the program while it exists. "-" names standard output where the
// caller allows it. Used by `quavel-wav encode` and `quavel-wav decode`.
#pragma once

#include <cstdio>
#include <string>

namespace qx {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Checks `path` and creates the temporary file (or takes standard output for "-"
  // when `allowStdout`). False with one line in `error` when the target is not a
  // regular file or the folder cannot take a new file.
  bool open(const std::string& path, bool allowStdout, std::string& error);

  // Where the contents go; valid between a successful open() and commit().
  std::FILE* stream() const { return stream_; }
  // True when the contents go to standard output (no seeking back).
  bool toStdout() const { return toStdout_; }

  // Ends the file: flushes it and renames it over the target (standard output is
  // only flushed). False with one line in `error` when any write failed or the
  // target has meanwhile become something other than a regular file; the
  // temporary file is then removed and the target left as it was.
  bool commit(std::string& error);

 private:
  void discard();

  std::string path_, temporary_;
  std::FILE* stream_ = nullptr;
  bool toStdout_ = false;
  int slot_ = -1;  // entry in the list of temporary files removed on a signal
  unsigned mode_ = 0;
};

// True when both names lead to the same file (the same device and inode, after
// symbolic links); false when either does not exist.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace qx
