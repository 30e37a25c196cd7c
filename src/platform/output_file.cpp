// Safe output files (see output_file.h): a unique temporary file beside the target,
// flushed and renamed into place when complete, removed on failure and on the
// signals that end a command-line run; and a log's records added whole or not at all.
#include "platform/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace qx {

namespace {

// The temporary files that exist right now, for the signal handler to remove. A
// slot's path is complete before it is marked used, and the handler only reads
// paths and calls unlink, which is safe inside a handler.
constexpr int kSlots = 8;
constexpr std::size_t kLongestPath = 4096;
// The longest name one folder entry may have on the file systems Linux mounts.
constexpr std::size_t kLongestName = 255;
struct PendingSlot {
  std::atomic<bool> used{false};
  char path[kLongestPath] = {};
};
PendingSlot gPending[kSlots];

constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removePendingAndExit(int signal) {
  for (PendingSlot& slot : gPending)
    if (slot.used.load()) ::unlink(slot.path);
  // Then end as the signal would have ended the program.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

int registerPending(const std::string& path) {
  if (path.size() >= kLongestPath) return -1;
  for (int i = 0; i < kSlots; ++i) {
    PendingSlot& slot = gPending[i];
    if (slot.used.load()) continue;
    std::memcpy(slot.path, path.c_str(), path.size() + 1);
    slot.used.store(true);
    return i;
  }
  return -1;
}

void unregisterPending(int slot) {
  if (slot >= 0) gPending[slot].used.store(false);
}

const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string folderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

std::string baseOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr const char* kLeftAsItIs = " (left as it is)";

// Empty when `path` may be written (a regular file the user may write, or nothing
// yet): replaced when `replacing`, else added to; otherwise why not.
std::string refusal(const std::string& path, mode_t* existingMode, bool replacing) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return "";
    return std::strerror(errno);
  }
  if (!S_ISREG(st.st_mode))
    return std::string("it is ") + kindOf(st.st_mode) + ", not a regular file" + kLeftAsItIs;
  // Whoever could not open the file for writing may not have it replaced either,
  // although the folder would let a rename through: a read-only file stays.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return std::string(std::strerror(errno)) + kLeftAsItIs;
  if (!replacing) return "";
  // In a shared folder (sticky, like /tmp) another user's file may be written but
  // not replaced: the rename would fail only after the whole run.
  struct stat folder {};
  const std::string dir = folderOf(path);
  const uid_t me = ::geteuid();
  if (::stat(dir.empty() ? "." : dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
      me != 0 && st.st_uid != me && folder.st_uid != me)
    return std::string("it belongs to another user in a shared folder") + kLeftAsItIs;
  if (existingMode) *existingMode = st.st_mode & 07777;
  return "";
}

// Makes a finished rename in `folder` last through a crash. A file system that
// cannot sync a folder has nothing more to do, so failing here is not an error.
void syncFolder(const std::string& folder) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

void blockEndingSignals(sigset_t& previous) {
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : kEndingSignals) sigaddset(&ending, signal);
  pthread_sigmask(SIG_BLOCK, &ending, &previous);
}

}  // namespace

void removeTemporariesOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int signal : kEndingSignals) {
      struct sigaction inherited {};
      if (sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
      struct sigaction action {};
      action.sa_handler = removePendingAndExit;
      sigemptyset(&action.sa_mask);
      for (int other : kEndingSignals) sigaddset(&action.sa_mask, other);
      sigaction(signal, &action, nullptr);
    }
  });
}

OutputFile::~OutputFile() {
  discard();
}

bool OutputFile::open(const std::string& path, bool allowStdout, std::string& error) {
  discard();
  path_ = path;
  if (allowStdout && path == "-") {
    stream_ = stdout;
    toStdout_ = true;
    return true;
  }
  toStdout_ = false;
  mode_t existing = 0;
  const std::string why = refusal(path, &existing, true);
  if (!why.empty()) {
    error = "cannot write '" + path + "': " + why;
    return false;
  }
  if (existing == 0) {
    // A new file gets the permissions any newly created file would get.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    existing = 0666 & ~mask;
  }
  mode_ = existing;

  // The temporary file is hidden beside the target, so the rename stays within one
  // file system; the random part keeps two runs writing the same target apart. Its
  // name is the target's, cut short where the hiding dot and the random part would
  // make it longer than a folder entry may be.
  const std::string suffix = ".XXXXXX";
  std::string name =
      folderOf(path) + "." + baseOf(path).substr(0, kLongestName - 1 - suffix.size()) + suffix;
  // A termination that comes between the file's creation and its registration
  // waits until the handler knows the file, so it never stays behind.
  sigset_t previous;
  blockEndingSignals(previous);
  // Created exclusively: whatever already exists under the name is never opened.
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  const int created = errno;
  if (fd >= 0) slot_ = registerPending(name);
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd < 0) {
    error = "cannot write '" + path + "': " + std::strerror(created);
    return false;
  }
  temporary_ = name;
  stream_ = ::fdopen(fd, "w+b");
  if (!stream_) {
    error = "cannot write '" + path + "': " + std::strerror(errno);
    ::close(fd);
    discard();
    return false;
  }
  return true;
}

bool OutputFile::commit(std::string& error) {
  if (!stream_) {
    error = "cannot write '" + path_ + "': not open";
    return false;
  }
  if (toStdout_) {
    const bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    stream_ = nullptr;
    if (!ok) error = std::string("cannot write to standard output: ") + std::strerror(errno);
    return ok;
  }
  const int fd = ::fileno(stream_);
  const bool written = std::fflush(stream_) == 0 && !std::ferror(stream_) &&
                       ::fchmod(fd, mode_) == 0 && ::fsync(fd) == 0;
  const int writeError = errno;
  const bool closed = std::fclose(stream_) == 0;
  stream_ = nullptr;
  if (!written || !closed) {
    error = "cannot write '" + path_ + "': " + std::strerror(written ? errno : writeError);
    discard();
    return false;
  }
  // The target may have changed since open(): look again just before replacing it.
  const std::string why = refusal(path_, nullptr, true);
  if (!why.empty()) {
    error = "cannot write '" + path_ + "': " + why;
    discard();
    return false;
  }
  if (std::rename(temporary_.c_str(), path_.c_str()) != 0) {
    error = "cannot write '" + path_ + "': " + std::strerror(errno);
    discard();
    return false;
  }
  unregisterPending(slot_);
  slot_ = -1;
  temporary_.clear();
  syncFolder(folderOf(path_));
  return true;
}

void OutputFile::discard() {
  if (stream_ && !toStdout_) std::fclose(stream_);
  stream_ = nullptr;
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
  unregisterPending(slot_);
  slot_ = -1;
}

AppendFile::~AppendFile() {
  close();
}

bool AppendFile::open(const std::string& path, std::string& error) {
  close();
  path_ = path;
  const auto fail = [&](const std::string& why) {
    error = "cannot write '" + path + "': " + why;
    close();
    return false;
  };
  // Only the last part of the path is never followed: a folder on the way may be a
  // link (a log kept on another disk).
  constexpr int kFlags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
  for (int attempt = 0; attempt < 3; ++attempt) {
    // Looked at before it is opened: opening a device may already act on it.
    const std::string why = refusal(path, nullptr, false);
    if (!why.empty()) return fail(why);
    int fd = ::open(path.c_str(), kFlags);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(path.c_str(), kFlags | O_CREAT | O_EXCL, 0666);
      if (fd < 0 && errno == EEXIST) continue;  // something came meanwhile: look again
      created = fd >= 0;
    }
    if (fd < 0) {
      if (errno == ELOOP)
        return fail(std::string("it is a symbolic link, not a regular file") + kLeftAsItIs);
      return fail(std::strerror(errno));
    }
    fd_ = fd;
    created_ = created;
    struct stat st {};
    if (::fstat(fd_, &st) != 0) return fail(std::strerror(errno));
    if (!S_ISREG(st.st_mode))
      return fail(std::string("it is ") + kindOf(st.st_mode) + ", not a regular file" +
                  kLeftAsItIs);
    // Another program adding to the same file holds the lock for one record.
    bool locked = false;
    for (int wait = 0; wait < 200 && !locked; ++wait) {
      if (::flock(fd_, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK)
        locked = true;  // a file system without locks has nobody to wait for
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!locked) return fail("another program holds it");
    // A file that went while this waited (another program's failed first record
    // took back the file it had created) is not the file of that name any more.
    if (::fstat(fd_, &st) != 0) return fail(std::strerror(errno));
    if (st.st_nlink > 0) return true;
    close();
  }
  return fail("it keeps changing");
}

bool AppendFile::readHead(std::size_t limit, std::string& head, std::string& error) {
  head.assign(limit, '\0');
  std::size_t done = 0;
  while (fd_ >= 0 && done < limit) {
    const ssize_t n = ::pread(fd_, head.data() + done, limit - done, static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "cannot read '" + path_ + "': " + std::strerror(errno);
      head.clear();
      return false;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  head.resize(done);
  return fd_ >= 0;
}

bool AppendFile::append(const std::string& text, std::string& error) {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) {
    error = "cannot write '" + path_ + "': " + (fd_ < 0 ? "not open" : std::strerror(errno));
    return false;
  }
  std::size_t done = 0;
  int failure = 0;
  while (failure == 0 && done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0)
      done += static_cast<std::size_t>(n);
    else
      failure = n < 0 ? errno : ENOSPC;
  }
  if (failure == 0 && ::fsync(fd_) != 0) failure = errno;
  if (failure == 0) {
    if (created_) syncFolder(folderOf(path_));  // the new file's name lasts a power cut too
    created_ = false;
    return true;
  }
  // What part went is taken back: the next record must not follow half of this one.
  const bool restored = ::ftruncate(fd_, st.st_size) == 0;
  ::fsync(fd_);
  error = "cannot write '" + path_ + "': " + std::strerror(failure) +
          (restored ? "; the file is left as it was" : "; it could not be cut back to its length");
  close();
  return false;
}

void AppendFile::close() {
  if (fd_ < 0) return;
  // A file created here that never got its record goes again, if the name still
  // leads to it; the lock is held until then.
  struct stat mine {
  }, named{};
  if (created_ && ::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &named) == 0 &&
      mine.st_dev == named.st_dev && mine.st_ino == named.st_ino)
    ::unlink(path_.c_str());
  ::close(fd_);
  fd_ = -1;
  created_ = false;
}

bool replaceFile(const std::string& name, const std::string& text) {
  OutputFile file;
  std::string error;
  if (!file.open(name, false, error)) return false;
  if (std::fwrite(text.data(), 1, text.size(), file.stream()) != text.size()) return false;
  return file.commit(error);
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool sameTarget(const std::string& a, const std::string& b) {
  if (a == b || sameFile(a, b)) return true;
  struct stat st {};
  if (::lstat(a.c_str(), &st) == 0 || ::lstat(b.c_str(), &st) == 0) return false;
  const std::string folderA = folderOf(a), folderB = folderOf(b);
  return baseOf(a) == baseOf(b) &&
         sameFile(folderA.empty() ? "." : folderA, folderB.empty() ? "." : folderB);
}

bool isOpenOn(const std::string& path, int fd) {
  struct stat sp {
  }, sf{};
  if (::stat(path.c_str(), &sp) != 0 || ::fstat(fd, &sf) != 0) return false;
  return sp.st_dev == sf.st_dev && sp.st_ino == sf.st_ino;
}

}  // namespace qx
