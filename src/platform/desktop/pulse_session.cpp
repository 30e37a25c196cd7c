// The connection to the sound server and its device list (see pulse_session.h).
#include "platform/desktop/pulse_session.h"

#include <pulse/pulseaudio.h>

namespace qx {

struct PulseCallbacks {
  static void contextState(pa_context* c, void* user) {
    auto& s = *static_cast<PulseSession*>(user);
    if (c != s.context_) return;
    const pa_context_state_t state = pa_context_get_state(c);
    if (state == PA_CONTEXT_READY) {
      s.silent_ = false;  // a server that hung while the connection was made is back
      pa_context_set_subscribe_callback(c, subscribed, user);
      pa_operation* op =
          pa_context_subscribe(c,
                               static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK |
                                                                   PA_SUBSCRIPTION_MASK_SOURCE),
                               nullptr, nullptr);
      if (op != nullptr) pa_operation_unref(op);
      s.startRefresh();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
      // The server went away: its devices with it.
      std::lock_guard<std::mutex> guard(s.listLock_);
      s.devices_.clear();
      s.listed_ = false;
      ++s.changes_;
    }
    s.signal();
  }

  static void subscribed(pa_context* c, pa_subscription_event_type_t type, std::uint32_t,
                         void* user) {
    auto& s = *static_cast<PulseSession*>(user);
    if (c != s.context_) return;
    const unsigned kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    // Devices coming and going change the list; a volume or state change does not.
    if (kind == PA_SUBSCRIPTION_EVENT_NEW || kind == PA_SUBSCRIPTION_EVENT_REMOVE) s.startRefresh();
  }

  static void sinkInfo(pa_context* c, const pa_sink_info* info, int eol, void* user) {
    auto& s = *static_cast<PulseSession*>(user);
    if (c != s.context_) return;
    if (eol != 0) {
      listed(s);
      return;
    }
    if (info == nullptr) return;
    s.gathering_.push_back(ServerDevice{info->name, info->description ? info->description : "",
                                        true, false, info->sample_spec.rate});
  }

  static void sourceInfo(pa_context* c, const pa_source_info* info, int eol, void* user) {
    auto& s = *static_cast<PulseSession*>(user);
    if (c != s.context_) return;
    if (eol != 0) {
      listed(s);
      return;
    }
    if (info == nullptr) return;
    s.gathering_.push_back(ServerDevice{info->name, info->description ? info->description : "",
                                        false, info->monitor_of_sink != PA_INVALID_INDEX,
                                        info->sample_spec.rate});
  }

  // One of the two lists of a refresh has ended (or failed).
  static void listed(PulseSession& s) {
    if (s.pending_ > 0 && --s.pending_ > 0) return;
    {
      std::lock_guard<std::mutex> guard(s.listLock_);
      s.devices_ = s.gathering_;
      s.listed_ = true;
      ++s.changes_;
    }
    s.signal();
    if (s.refreshAgain_) {
      s.refreshAgain_ = false;
      s.startRefresh();
    }
  }

  // A silent server answered the question put to it: it is back.
  static void answered(pa_context* c, const pa_server_info*, void* user) {
    auto& s = *static_cast<PulseSession*>(user);
    if (c != s.context_) return;
    s.probing_ = false;
    s.silent_ = false;
    {
      std::lock_guard<std::mutex> guard(s.listLock_);
      ++s.changes_;  // its devices can be offered again
    }
    s.signal();
  }

  static void timedOut(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
    auto& s = *static_cast<PulseSession*>(user);
    s.waitExpired_ = true;
    s.signal();
  }
};

PulseSession& PulseSession::instance() {
  static PulseSession session;
  return session;
}

PulseSession::PulseSession() {
  loop_ = pa_threaded_mainloop_new();
  if (loop_ != nullptr && pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_free(loop_);
    loop_ = nullptr;
  }
}

PulseSession::~PulseSession() {
  if (loop_ == nullptr) return;
  pa_threaded_mainloop_lock(loop_);
  dropContext();
  pa_threaded_mainloop_unlock(loop_);
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
}

void PulseSession::dropContext() {
  if (context_ == nullptr) return;
  pa_context* c = context_;
  context_ = nullptr;  // callbacks of the old context still queued now find it is not theirs
  pa_context_set_state_callback(c, nullptr, nullptr);
  pa_context_set_subscribe_callback(c, nullptr, nullptr);
  pa_context_disconnect(c);
  pa_context_unref(c);
  pending_ = 0;
  refreshAgain_ = false;
  silent_ = probing_ = false;
  gathering_.clear();
  std::lock_guard<std::mutex> guard(listLock_);
  if (listed_ || !devices_.empty()) ++changes_;
  devices_.clear();
  listed_ = false;
}

PulseSession::Reach PulseSession::reach() {
  if (loop_ == nullptr) return Reach::None;
  PulseLock lock(*this);
  if (context_ != nullptr && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) dropContext();
  if (silent_) {
    fallSilent();  // asks again if the question could not be put
    return Reach::Silent;
  }
  if (context_ == nullptr) {
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "QuavelX");
    if (context_ == nullptr) return Reach::None;
    pa_context_set_state_callback(context_, PulseCallbacks::contextState, this);
    // Never start a server: where none runs, the program uses the sound cards
    // directly.
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      dropContext();
      return Reach::None;
    }
  }
  // A server that hangs accepts the connection and then never answers: the
  // connection is kept, and its answer, when it comes, makes the server Ready.
  if (!waitUntil([this] {
        const pa_context_state_t st = pa_context_get_state(context_);
        return st == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(st);
      }))
    return Reach::Silent;
  if (pa_context_get_state(context_) != PA_CONTEXT_READY) {
    dropContext();
    return Reach::None;
  }
  if (!waitUntil([this] {
        std::lock_guard<std::mutex> guard(listLock_);
        return listed_;
      }))
    return Reach::Silent;
  return Reach::Ready;
}

void PulseSession::fallSilent() {
  silent_ = true;
  // A connection that is still being made tells by itself when the server
  // answers; an established one is asked a question whose answer says so.
  if (probing_ || context_ == nullptr || pa_context_get_state(context_) != PA_CONTEXT_READY) return;
  pa_operation* op = pa_context_get_server_info(context_, PulseCallbacks::answered, this);
  if (op == nullptr) return;
  pa_operation_unref(op);
  probing_ = true;
}

std::vector<ServerDevice> PulseSession::devices() {
  std::lock_guard<std::mutex> guard(listLock_);
  return devices_;
}

std::uint32_t PulseSession::changes() const {
  std::lock_guard<std::mutex> guard(listLock_);
  return changes_;
}

void PulseSession::signal() {
  pa_threaded_mainloop_signal(loop_, 0);
}

void PulseSession::startRefresh() {
  if (pending_ > 0) {
    refreshAgain_ = true;
    return;
  }
  gathering_.clear();
  pending_ = 2;
  pa_operation* sinks = pa_context_get_sink_info_list(context_, PulseCallbacks::sinkInfo, this);
  if (sinks != nullptr)
    pa_operation_unref(sinks);
  else
    --pending_;
  pa_operation* sources =
      pa_context_get_source_info_list(context_, PulseCallbacks::sourceInfo, this);
  if (sources != nullptr)
    pa_operation_unref(sources);
  else
    --pending_;
  if (pending_ == 0) {
    pending_ = 1;
    PulseCallbacks::listed(*this);
  }
}

bool PulseSession::startWait(std::chrono::milliseconds limit) {
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  struct timeval when {};
  pa_gettimeofday(&when);
  pa_timeval_add(&when, static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC);
  waitExpired_ = false;
  waitEvent_ = api->time_new(api, &when, PulseCallbacks::timedOut, this);
  return waitEvent_ != nullptr;
}

void PulseSession::wait() {
  pa_threaded_mainloop_wait(loop_);
}

void PulseSession::endWait() {
  if (waitEvent_ == nullptr) return;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  api->time_free(static_cast<pa_time_event*>(waitEvent_));
  waitEvent_ = nullptr;
}

PulseLock::PulseLock(PulseSession& session) : session_(session) {
  pa_threaded_mainloop_lock(session_.loop());
}

PulseLock::~PulseLock() {
  pa_threaded_mainloop_unlock(session_.loop());
}

}  // namespace qx
