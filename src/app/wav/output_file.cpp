// Safe output files (see output_file.h): a unique temporary file beside the target,
// renamed into place when complete, removed on failure and on SIGINT or SIGTERM.
#include "wav/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

namespace qx {

namespace {

// The temporary files that exist right now, for the signal handler to remove. A
// slot's path is complete before it is marked used, and the handler only reads
// paths and calls unlink, which is safe inside a handler.
constexpr int kSlots = 8;
constexpr std::size_t kLongestPath = 4096;
struct PendingSlot {
  std::atomic<bool> used{false};
  char path[kLongestPath] = {};
};
PendingSlot gPending[kSlots];

extern "C" void removePendingAndExit(int signal) {
  for (PendingSlot& slot : gPending)
    if (slot.used.load()) ::unlink(slot.path);
  // Then end as the signal would have ended the program.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void installSignalCleanup() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = removePendingAndExit;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
  });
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

// Empty when `path` may be replaced (a regular file, or nothing yet); otherwise why not.
std::string refusal(const std::string& path, mode_t* existingMode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return "";
    return std::strerror(errno);
  }
  if (!S_ISREG(st.st_mode))
    return std::string("it is ") + kindOf(st.st_mode) + ", not a regular file (left as it is)";
  if (existingMode) *existingMode = st.st_mode & 07777;
  return "";
}

}  // namespace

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
  // file system; the random part keeps two runs writing the same target apart.
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string name = folder + "." + base + ".XXXXXX";
  installSignalCleanup();
  // A termination that comes between the file's creation and its registration
  // waits until the handler knows the file, so it never stays behind.
  sigset_t termination, previous;
  sigemptyset(&termination);
  sigaddset(&termination, SIGINT);
  sigaddset(&termination, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &termination, &previous);
  const int fd = ::mkstemp(name.data());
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
  const bool written =
      std::fflush(stream_) == 0 && !std::ferror(stream_) && ::fchmod(::fileno(stream_), mode_) == 0;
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

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {
  }, sb{};
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace qx
