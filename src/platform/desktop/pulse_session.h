// The program's one connection to the desktop's sound server (PulseAudio, or
// PipeWire's PulseAudio service), through PulseAudio's client library with a
// threaded main loop: the loop's thread runs every stream callback and keeps the
// server's device list current by subscribing to its changes.
//
// The connection is made on first use and made again after the server went away
// (it is restarted, the desktop session logs in again); the program never starts
// a server of its own. Every call that touches the library's objects holds the
// loop's lock (PulseLock); the loop's own thread holds it while it calls back.
//
// In:  the server named by PULSE_SERVER or the desktop's own.
// Out: devices() (sinks, sources and monitors, by description and stable name),
//      a change count that moves whenever that list changes; the context and loop
//      for the capture and playback streams (pulse_streams.h).
// Used by: sound_devices.cpp (listing, choosing a back end), pulse_streams.cpp.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct pa_context;
struct pa_threaded_mainloop;

namespace qx {

// One device of the sound server, as the desktop's sound settings show it.
struct ServerDevice {
  std::string name;         // the server's stable name (what `pactl list short sinks` prints)
  std::string description;  // what the desktop shows, e.g. "USB Audio CODEC Analog Stereo"
  bool output = false;      // a sink; otherwise a source
  bool monitor = false;     // a source that records what a sink plays
  std::uint32_t rate = 0;   // samples per second the device runs at
};

class PulseSession {
 public:
  // The program's session (made on first use; the loop thread starts then).
  static PulseSession& instance();

  PulseSession(const PulseSession&) = delete;
  PulseSession& operator=(const PulseSession&) = delete;

  // How the server answers now.
  enum class Reach {
    None,    // no server runs: the sound cards are the program's devices
    Ready,   // connected, with a device list
    Silent,  // a server is there but has not answered in time (it hangs)
  };

  // Main thread, without the lock. Connects when there is no live connection; a
  // server that is not there fails at once, so callers may try this as often as
  // they reopen a device. The window's thread waits on the server at most
  // kAnswerLimit per call; a server that lets that pass is Silent, and stays so
  // without any further wait until it answers again (it is asked once, in the
  // background), so a hung server costs the window one short wait, not one per
  // attempt. A silent server is never bypassed for the sound cards: ALSA's route
  // to the same server would hang on it without any bound.
  Reach reach();
  bool connect() { return reach() == Reach::Ready; }
  static constexpr std::chrono::milliseconds kAnswerLimit{500};

  // The device list as of the last change the server reported (a copy).
  std::vector<ServerDevice> devices();
  // Moves whenever the list changes (a device comes or goes, the server goes
  // away or comes back); a caller compares it with the value it last saw.
  std::uint32_t changes() const;

  // For the streams, under the lock only.
  pa_threaded_mainloop* loop() { return loop_; }
  pa_context* context() { return context_; }
  // Waits (under the lock, which the wait releases meanwhile) until `done()` holds,
  // re-checking at every signal of the loop, for at most kAnswerLimit; false on
  // time-out, and the server is then Silent.
  template <class Condition>
  bool waitUntil(Condition done);
  // The loop thread, under the lock: wakes every waitUntil.
  void signal();

 private:
  PulseSession();
  ~PulseSession();

  friend struct PulseCallbacks;  // the library's callbacks, in pulse_session.cpp

  void startRefresh();                              // under the lock
  bool startWait(std::chrono::milliseconds limit);  // arms the time-out; under the lock
  void wait();                                      // under the lock
  void endWait();                                   // under the lock
  void dropContext();                               // under the lock
  void fallSilent();                                // under the lock: a wait timed out

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;  // null: never connected, or given up after a failure
  void* waitEvent_ = nullptr;      // pa_time_event* of the running wait
  bool waitExpired_ = false;
  bool silent_ = false;   // under the lock: the server let a wait time out
  bool probing_ = false;  // under the lock: a question to a silent server is out

  // The list being gathered by a refresh, and how many queries are outstanding.
  std::vector<ServerDevice> gathering_;
  int pending_ = 0;
  bool refreshAgain_ = false;  // a change arrived during a refresh

  mutable std::mutex listLock_;  // devices_ and listed_: read from the main thread
  std::vector<ServerDevice> devices_;
  bool listed_ = false;  // a first list has arrived for this connection
  std::uint32_t changes_ = 0;
};

// Holds the loop's lock for a scope.
class PulseLock {
 public:
  explicit PulseLock(PulseSession& session);
  ~PulseLock();
  PulseLock(const PulseLock&) = delete;
  PulseLock& operator=(const PulseLock&) = delete;

 private:
  PulseSession& session_;
};

template <class Condition>
bool PulseSession::waitUntil(Condition done) {
  if (done()) return true;
  if (!startWait(kAnswerLimit)) return false;
  while (!done() && !waitExpired_) wait();
  endWait();
  if (done()) return true;
  fallSilent();
  return false;
}

}  // namespace qx
