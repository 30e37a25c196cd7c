// The files the station and the file tool write (the settings files, a
// transmission's WAV file, a decode's trace and waterfall picture), written so that
// nothing but a finished file ever appears under the name given, and nothing that
// is not a regular file, or that the user could not write, is ever replaced.
//
// A file is written under a unique temporary name in the target's own folder
// (created exclusively, so no link or FIFO planted there is ever followed), flushed
// to the disk and renamed over the target once complete, and the folder is synced
// so the rename itself survives a power cut. The target must be a regular file the
// user may write (it is replaced, keeping its permissions) or not exist yet; a
// directory, symbolic link, FIFO, device or socket, and a file the user may not
// write, are refused and left alone, as cp would refuse them. The temporary file
// is removed on every failure, when the OutputFile goes away uncommitted, and, once
// removeTemporariesOnSignals() has been called, when SIGINT, SIGTERM or SIGHUP ends
// the program while it exists. "-" names standard output where the caller allows
// it. Used by the set-up panel and settings (replaceFile) and by `quavel-wav`;
// the log of contacts is added to through an AppendFile.
#pragma once

#include <cstddef>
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
  // when `allowStdout`). False with one line in `error` when the target may not be
  // replaced or the folder cannot take a new file.
  bool open(const std::string& path, bool allowStdout, std::string& error);

  // Where the contents go; valid between a successful open() and commit().
  std::FILE* stream() const { return stream_; }
  // True when the contents go to standard output (no seeking back).
  bool toStdout() const { return toStdout_; }

  // Ends the file: flushes it to the disk and renames it over the target (standard
  // output is only flushed). False with one line in `error` when any write failed
  // or the target has meanwhile become something that may not be replaced; the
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

// Writes `text` as the whole file `name` through an OutputFile. False when
// anything failed; the old file is then untouched and no temporary file is left.
bool replaceFile(const std::string& name, const std::string& text);

// A file that only ever grows, a record at a time: the log of contacts. Its path
// is checked as an OutputFile's target is: a directory, symbolic link (a dangling
// one too: nothing is created behind it), FIFO, device or socket, and a file the
// user may not write, are refused and left alone. A missing file is created. While
// the AppendFile is open it holds the file's lock, so two programs adding to the
// same log never mix their records or cut each other's back.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens (or creates) `path` for adding. False with one line in `error`.
  bool open(const std::string& path, std::string& error);
  // Up to `limit` bytes from the file's start, to see what the file is.
  bool readHead(std::size_t limit, std::string& head, std::string& error);
  // Adds all of `text` at the end and waits until the disk holds it (fsync), or
  // nothing: when any of it cannot be written (a full disk) or synced, the file is
  // cut back to its old length, so it stays byte for byte as it was (a file this
  // open created goes again). False with one line in `error`.
  bool append(const std::string& text, std::string& error);

 private:
  void close();

  std::string path_;
  int fd_ = -1;
  bool created_ = false;  // created by open() and nothing appended yet
};

// From now on SIGINT, SIGTERM and SIGHUP remove every temporary file that exists
// and then end the program as the signal would have. A signal the program was
// started with set to be ignored (a background job's SIGINT, nohup's SIGHUP) stays
// ignored. For a command-line program; the window has its own way of ending.
void removeTemporariesOnSignals();

// True when both names lead to the same file (the same device and inode, after
// symbolic links); false when either does not exist.
bool sameFile(const std::string& a, const std::string& b);
// True when writing both names would replace one file: the same file, or neither
// exists yet and both name the same entry of the same folder.
bool sameTarget(const std::string& a, const std::string& b);
// True when `path` is the file open on descriptor `fd` (standard input or output).
bool isOpenOn(const std::string& path, int fd);

}  // namespace qx
