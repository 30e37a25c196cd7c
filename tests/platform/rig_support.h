// What the rig tests share: a rigctld serving Hamlib's dummy rig on 127.0.0.1, a
// second Hamlib client that reads its PTT back, a listener that accepts and never
// answers, a link to the rigctld that can lose what is sent on it, and waits
// bounded in seconds.
#pragma once

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <hamlib/rig.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/desktop/hamlib_ptt.h"

extern char** environ;

namespace qx::test {

// A port on 127.0.0.1 that nothing listens on at this moment.
inline int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  ::close(fd);
  return ntohs(a.sin_port);
}

// rigctld serving the dummy rig with a PTT it keeps (-P RIG), until stopped.
class Rigctld {
 public:
  explicit Rigctld(int port) {
    const std::string portText = std::to_string(port);
    const char* argv[] = {"rigctld",        "-m",   "1", "-P", "RIG", "-T", "127.0.0.1", "-t",
                          portText.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "rigctld", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Rigctld() { stop(); }
  bool running() const { return pid_ > 0; }
  // Stopped, it keeps its connections but answers nothing until resumed. The
  // stop signal reaches its threads one by one, in their own time (on a busy
  // machine a thread serving a client can still answer a command sent after the
  // kill), so this returns once every one of them has stopped; false when it
  // ended instead.
  bool pause() {
    if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) return false;
    int status = 0;
    pid_t waited = -1;
    do {
      waited = ::waitpid(pid_, &status, WUNTRACED);
    } while (waited < 0 && errno == EINTR);
    if (waited == pid_ && WIFSTOPPED(status)) return true;
    if (waited == pid_) pid_ = -1;  // it ended and is reaped
    return false;
  }
  void resume() { ::kill(pid_, SIGCONT); }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::kill(pid_, SIGCONT);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The PTT as a second Hamlib client of the rigctld reads it; empty when it cannot.
inline std::optional<bool> readBack(const std::string& address) {
  RIG* rig = rig_init(qx::HamlibPtt::kRigctldModel);
  if (rig == nullptr) return std::nullopt;
  std::optional<bool> keyed;
  ptt_t ptt = RIG_PTT_OFF;
  if (rig_set_conf(rig, rig_token_lookup(rig, "rig_pathname"), address.c_str()) == RIG_OK &&
      rig_open(rig) == RIG_OK) {
    if (rig_get_ptt(rig, RIG_VFO_CURR, &ptt) == RIG_OK) keyed = ptt != RIG_PTT_OFF;
    rig_close(rig);
  }
  rig_cleanup(rig);
  return keyed;
}

// Accepts connections on 127.0.0.1 and never reads a byte: a rig's server that
// does not answer.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::listen(fd_, 4) == 0 && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }  // 0 when it could not listen

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A link on 127.0.0.1 to the rigctld at `port`, for one client: what the client
// sends is passed on, or, while `losing`, thrown away unread by the rigctld (a
// cable or network that drops the command), so the client's wait for an answer
// runs out and the rig never carries the command out. A stopped rigctld cannot
// stand in for this: resumed, it still carries out what waited in its socket.
class LossyLink {
 public:
  explicit LossyLink(int port) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this, port] { relay(port); });
  }
  ~LossyLink() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  LossyLink(const LossyLink&) = delete;
  LossyLink& operator=(const LossyLink&) = delete;
  int port() const { return port_; }  // 0 when it could not listen
  std::atomic<bool> losing{false};

 private:
  void relay(int rigPort) {
    pollfd waiting{listener_, POLLIN, 0};
    while (!stop_ && ::poll(&waiting, 1, 20) <= 0) {
    }
    if (stop_) return;
    const int client = ::accept(listener_, nullptr, nullptr);
    const int rig = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(rigPort));
    if (client >= 0 && rig >= 0 && ::connect(rig, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      pollfd ends[2] = {{client, POLLIN, 0}, {rig, POLLIN, 0}};
      char bytes[4096];
      bool open = true;
      while (!stop_ && open) {
        if (::poll(ends, 2, 20) <= 0) continue;
        for (int from = 0; from < 2 && open; ++from) {
          if (ends[from].revents == 0) continue;
          const ssize_t n = ::read(ends[from].fd, bytes, sizeof bytes);
          open = n > 0;
          if (open && !(from == 0 && losing)) open = ::write(ends[1 - from].fd, bytes, n) == n;
        }
      }
    }
    if (client >= 0) ::close(client);
    if (rig >= 0) ::close(rig);
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Waits for `done` up to `seconds`; true when it came.
template <class Done>
bool within(int seconds, Done done) {
  for (int tries = 0; tries < seconds * 20; ++tries) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return done();
}

template <class Done>
bool within5s(Done done) {
  return within(5, done);
}

// A rigctld on a port of its own, which a test stops and starts again on that
// port: a rig whose link goes and comes back.
struct RigctldOnPort {
  const int port = freePort();
  const std::string address = "127.0.0.1:" + std::to_string(port);
  std::unique_ptr<Rigctld> daemon;

  // Started again, without waiting for it to answer.
  void start() { daemon = std::make_unique<Rigctld>(port); }
  void stop() { daemon.reset(); }
  // Started, and answering within 5 s.
  bool startAnswering() {
    if (port <= 0) return false;
    start();
    return daemon->running() && within5s([&] { return readBack(address).has_value(); });
  }
};

inline double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace qx::test
