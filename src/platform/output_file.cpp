// Safe output files (see output_file.h): a unique temporary file beside the target,
// flushed and renamed into place when complete, removed on failure and on the
// signals that end a command-line run.
#include "platform/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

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

// Empty when `path` may be replaced (a regular file the user may write, or nothing
// yet); otherwise why not.
std::string refusal(const std::string& path, mode_t* existingMode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return "";
    return std::strerror(errno);
  }
  if (!S_ISREG(st.st_mode))
    return std::string("it is ") + kindOf(st.st_mode) + ", not a regular file (left as it is)";
  // Whoever could not open the file for writing may not have it replaced either,
  // although the folder would let a rename through: a read-only file stays.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
    return std::string(std::strerror(errno)) + " (left as it is)";
  // In a shared folder (sticky, like /tmp) another user's file may be written but
  // not replaced: the rename would fail only after the whole run.
  struct stat folder {};
  const std::string dir = folderOf(path);
  const uid_t me = ::geteuid();
  if (::stat(dir.empty() ? "." : dir.c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) &&
      me != 0 && st.st_uid != me && folder.st_uid != me)
    return "it belongs to another user in a shared folder (left as it is)";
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
  const std::string why = refusal(path, &existing);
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
  const std::string why = refusal(path_, nullptr);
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

bool appendToFileSynced(const std::string& name, const std::string& text) {
  const int fd =
      ::open(name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  std::size_t done = 0;
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
    } else {
      done += static_cast<std::size_t>(n);
    }
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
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
