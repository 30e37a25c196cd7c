// The PTT through Hamlib (see hamlib_ptt.h).
#include "platform/desktop/hamlib_ptt.h"

#include <hamlib/rig.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace qx {

namespace {

void quietHamlib() {
  static const bool once = [] {
    rig_set_debug(RIG_DEBUG_NONE);
    return true;
  }();
  (void)once;
}

bool setConf(RIG* rig, const char* name, const std::string& value) {
  const token_t token = rig_token_lookup(rig, name);
  return token != RIG_CONF_END && rig_set_conf(rig, token, value.c_str()) == RIG_OK;
}

// Between two attempts to release a rig that refused or did not answer.
constexpr std::chrono::milliseconds kReleaseRetry{500};

constexpr char kNoAnswer[] = "the rig did not answer in time";
constexpr char kLinkLost[] = "the link to the rig is lost; it is being reached again";

// The longest pause between two attempts to reach a lost rig, and how long the
// reading says that it is back.
constexpr std::chrono::milliseconds kLongestReconnect{30000};
constexpr std::chrono::milliseconds kBackShown{10000};

}  // namespace

using Clock = std::chrono::steady_clock;

// Everything here but `thread` is guarded by `lock`. The window's thread writes
// requests and reads answers; the rig's thread answers them and notifies.
struct HamlibPtt::Rig {
  enum class State { Opening, Open, Failed, Closed };

  std::mutex lock;
  std::condition_variable changed;
  State state = State::Opening;
  Clock::time_point openDeadline;
  bool stopping = false;
  std::string error;  // Hamlib's words for the last failure

  // PTT commands: `pttWanted` is the newest request (-1: none waiting). Each
  // request takes the next number; `pttAnswered` is the number of the last one
  // carried out, with its result. Newer requests replace older ones not yet taken.
  int pttWanted = -1;
  std::uint64_t pttAsked = 0, pttAnswered = 0;
  bool pttDone = true;
  Clock::time_point pttDeadline;  // the newest request counts as refused after this
  bool stuck = false;  // a request timed out; not every request has been answered since
  bool keyedNow = false;
  bool releaseOwed = false;  // a release failed: retried until done

  std::uint64_t readAsked = 0, readAnswered = 0;
  std::optional<bool> readBack;

  bool pollWanted = true;
  DialReading dial;

  bool lost = false;              // the link to the rig went away
  Clock::time_point backUntil{};  // reached again: said so until then

  std::thread thread;

  // The rig's thread is past its last Hamlib call.
  bool ended() const { return state == State::Closed || state == State::Failed; }
};

HamlibPtt::HamlibPtt(Waits waits) : waits_(waits) {
  quietHamlib();
}

HamlibPtt::~HamlibPtt() {
  while (!rigs_.empty()) close(rigs_.begin()->first);
  // The program ends: each rig still on its way to unkeying gets one command's
  // wait, so that the transmitter is not left keyed behind it.
  const Clock::time_point deadline = Clock::now() + waits_.command;
  for (const std::shared_ptr<Rig>& rig : closing_) {
    std::unique_lock<std::mutex> guard(rig->lock);
    const bool done = rig->changed.wait_until(guard, deadline, [&] { return rig->ended(); });
    guard.unlock();
    if (done) {
      rig->thread.join();
    } else {
      rig->thread.detach();  // held by the rig: it ends on its own
    }
  }
}

SerialLines::Handle HamlibPtt::open(const PttChoice& choice) {
  int model = 0;
  std::string port;
  if (choice.kind == PttChoice::Kind::Cat) {
    model = choice.rigModel;
    port = choice.rigPort;
  } else if (choice.kind == PttChoice::Kind::Rigctld) {
    model = kRigctldModel;
    port = choice.rigctldAddress;
  } else {
    return kInvalidHandle;
  }
  joinClosed();
  auto rig = std::make_shared<Rig>();
  rig->openDeadline = Clock::now() + waits_.open;
  rig->thread = std::thread(&HamlibPtt::serve, rig, model, choice, port, waits_);
  const Handle h = next_++;
  rigs_[h] = rig;
  return h;
}

SerialLines::Answer HamlibPtt::opened(Handle handle) {
  const auto it = rigs_.find(handle);
  if (it == rigs_.end()) return Answer::Done;
  Rig& r = *it->second;
  const std::lock_guard<std::mutex> guard(r.lock);
  switch (r.state) {
    case Rig::State::Open:
      return Answer::Done;
    case Rig::State::Opening:
      if (Clock::now() < r.openDeadline) return Answer::Waiting;
      r.stopping = true;  // a late open is closed again by the rig's thread
      r.changed.notify_all();
      lastError_ = kNoAnswer;
      return Answer::Refused;
    default:
      lastError_ = r.error;
      return Answer::Refused;
  }
}

SerialLines::Answer HamlibPtt::request(Handle handle, bool on) {
  const auto it = rigs_.find(handle);
  if (it == rigs_.end()) return Answer::Done;
  Rig& r = *it->second;
  const std::lock_guard<std::mutex> guard(r.lock);
  r.pttWanted = on ? 1 : 0;
  ++r.pttAsked;
  // A rig still being reached takes the command once it is open.
  const Clock::time_point now = Clock::now();
  r.pttDeadline =
      (r.state == Rig::State::Opening ? std::max(now, r.openDeadline) : now) + waits_.command;
  r.changed.notify_all();
  if (r.stuck) {
    // The rig has not answered an earlier command: do not wait on it again.
    lastError_ = kNoAnswer;
    return Answer::Refused;
  }
  return Answer::Waiting;
}

SerialLines::Answer HamlibPtt::answerOf(Rig& r) {
  if (r.pttAnswered == r.pttAsked) {
    if (r.pttDone) return Answer::Done;
    lastError_ = r.error;
    return Answer::Refused;
  }
  if (r.ended()) {
    lastError_ = r.error;
    return Answer::Refused;
  }
  if (Clock::now() >= r.pttDeadline) {
    r.stuck = true;
    lastError_ = kNoAnswer;
    return Answer::Refused;
  }
  return Answer::Waiting;
}

SerialLines::Answer HamlibPtt::answer(Handle handle) {
  const auto it = rigs_.find(handle);
  if (it == rigs_.end()) return Answer::Done;
  Rig& r = *it->second;
  const std::lock_guard<std::mutex> guard(r.lock);
  return answerOf(r);
}

bool HamlibPtt::setLines(Handle handle, bool on) {
  const Answer asked = request(handle, on);
  if (asked != Answer::Waiting) return asked == Answer::Done;
  Rig& r = *rigs_.at(handle);
  std::unique_lock<std::mutex> guard(r.lock);
  r.changed.wait_until(guard, r.pttDeadline,
                       [&] { return r.pttAnswered == r.pttAsked || r.ended(); });
  return answerOf(r) == Answer::Done;
}

void HamlibPtt::close(Handle handle) {
  const auto it = rigs_.find(handle);
  if (it == rigs_.end()) return;
  const std::shared_ptr<Rig> rig = it->second;
  rigs_.erase(it);
  {
    const std::lock_guard<std::mutex> guard(rig->lock);
    rig->stopping = true;  // the rig's thread unkeys and closes the rig
    rig->changed.notify_all();
  }
  closing_.push_back(rig);
  joinClosed();
}

void HamlibPtt::joinClosed() {
  for (auto it = closing_.begin(); it != closing_.end();) {
    bool done = false;
    {
      const std::lock_guard<std::mutex> guard((*it)->lock);
      done = (*it)->ended();
    }
    if (done) {
      (*it)->thread.join();  // past its last step: returns at once
      it = closing_.erase(it);
    } else {
      ++it;
    }
  }
}

SerialLines::DialReading HamlibPtt::dialFrequency(Handle handle) {
  const auto it = rigs_.find(handle);
  if (it == rigs_.end()) return {};
  const Rig& r = *it->second;
  const std::lock_guard<std::mutex> guard(it->second->lock);
  DialReading reading = r.dial;
  reading.lost = r.lost;
  reading.back = !r.lost && Clock::now() < r.backUntil;
  return reading;
}

void HamlibPtt::refreshDialFrequency(Handle handle) {
  const auto it = rigs_.find(handle);
  if (it == rigs_.end()) return;
  const std::lock_guard<std::mutex> guard(it->second->lock);
  it->second->pollWanted = true;
  it->second->changed.notify_all();
}

std::optional<bool> HamlibPtt::keyed(Handle handle) {
  const auto it = rigs_.find(handle);
  if (it == rigs_.end()) return std::nullopt;
  Rig& r = *it->second;
  std::unique_lock<std::mutex> guard(r.lock);
  const std::uint64_t ticket = ++r.readAsked;
  r.changed.notify_all();
  if (r.stuck ||
      !r.changed.wait_for(guard, waits_.command, [&] { return r.readAnswered >= ticket; }))
    return std::nullopt;
  return r.readBack;
}

void HamlibPtt::serve(std::shared_ptr<Rig> r, int model, PttChoice choice, std::string port,
                      Waits waits) {
  using State = Rig::State;
  const auto finish = [&r](State state, const std::string& error) {
    const std::lock_guard<std::mutex> guard(r->lock);
    r->state = state;
    if (!error.empty()) r->error = error;
    r->changed.notify_all();
  };

  RIG* rig = rig_init(model);
  if (rig == nullptr) {
    finish(State::Failed, "unknown rig model " + std::to_string(model));
    return;
  }
  bool configured = setConf(rig, "ptt_type", "RIG");
  if (!port.empty()) configured = configured && setConf(rig, "rig_pathname", port);
  if (choice.kind == PttChoice::Kind::Cat && choice.rigSpeed > 0)
    configured = configured && setConf(rig, "serial_speed", std::to_string(choice.rigSpeed));
  const int opened = configured ? rig_open(rig) : -RIG_EINVAL;
  if (opened != RIG_OK) {
    rig_cleanup(rig);
    finish(State::Failed, rigerror(opened));
    return;
  }
  // Whatever the rig was doing, the open leaves it receiving.
  rig_set_ptt(rig, RIG_VFO_CURR, RIG_PTT_OFF);
  finish(State::Open, {});

  Clock::time_point nextPoll = Clock::now();
  Clock::time_point nextRetry = Clock::now();
  Clock::time_point nextReconnect = Clock::now();
  std::chrono::milliseconds reconnectPause = waits.reconnect;
  std::unique_lock<std::mutex> guard(r->lock);
  // An I/O error: the link to the rig is gone. With the lock held.
  const auto noteLink = [&](int result) {
    if (result != -RIG_EIO || r->lost) return;
    r->lost = true;
    r->dial.failed = true;
    r->error = kLinkLost;
    reconnectPause = waits.reconnect;
    nextReconnect = Clock::now() + reconnectPause;
  };
  // Closes and opens the lost rig again, unkeying it as the first open did; the
  // lock is let go around Hamlib's calls.
  const auto reconnect = [&] {
    guard.unlock();
    rig_close(rig);
    const bool back =
        rig_open(rig) == RIG_OK && rig_set_ptt(rig, RIG_VFO_CURR, RIG_PTT_OFF) == RIG_OK;
    guard.lock();
    if (back) {
      r->lost = false;
      r->keyedNow = false;
      r->releaseOwed = false;
      r->pollWanted = true;
      r->backUntil = Clock::now() + kBackShown;
    } else {
      reconnectPause = std::min(2 * reconnectPause, kLongestReconnect);
      nextReconnect = Clock::now() + reconnectPause;
    }
  };
  while (!r->stopping) {
    if (r->pttWanted >= 0) {
      // A command does not wait for the pause: the rig is tried at once.
      if (r->lost) {
        reconnect();
        if (r->stopping) break;
      }
      const bool on = r->pttWanted == 1;
      const std::uint64_t ticket = r->pttAsked;
      r->pttWanted = -1;
      int result = -RIG_EIO;
      if (!r->lost) {
        guard.unlock();
        result = rig_set_ptt(rig, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
        guard.lock();
      }
      r->pttAnswered = ticket;
      r->pttDone = result == RIG_OK;
      // Waiting makes sense again once every request made has been answered.
      if (r->pttAnswered == r->pttAsked) r->stuck = false;
      if (result == RIG_OK) {
        r->keyedNow = on;
        r->releaseOwed = false;
      } else {
        r->error = r->lost ? kLinkLost : rigerror(result);
        noteLink(result);
        // A lost rig is unkeyed when it is reached again.
        r->releaseOwed = !on && !r->lost;
        nextRetry = Clock::now() + kReleaseRetry;
      }
      r->changed.notify_all();
      continue;
    }
    if (r->readAnswered != r->readAsked) {
      const std::uint64_t ticket = r->readAsked;
      int result = -RIG_EIO;
      ptt_t ptt = RIG_PTT_OFF;
      if (!r->lost) {
        guard.unlock();
        result = rig_get_ptt(rig, RIG_VFO_CURR, &ptt);
        guard.lock();
        noteLink(result);
      }
      r->readAnswered = ticket;
      r->readBack = result == RIG_OK ? std::optional<bool>(ptt != RIG_PTT_OFF) : std::nullopt;
      r->changed.notify_all();
      continue;
    }
    const Clock::time_point now = Clock::now();
    if (r->lost) {
      if (now >= nextReconnect) {
        reconnect();
        continue;
      }
    } else if (r->releaseOwed && now >= nextRetry) {
      guard.unlock();
      const int result = rig_set_ptt(rig, RIG_VFO_CURR, RIG_PTT_OFF);
      guard.lock();
      if (result == RIG_OK) {
        r->releaseOwed = false;
        r->keyedNow = false;
      } else {
        noteLink(result);
        nextRetry = Clock::now() + kReleaseRetry;
      }
      continue;
    } else if (!r->keyedNow && (r->pollWanted || now >= nextPoll)) {
      // The dial only while receiving: a keyed rig's next command is its release.
      r->pollWanted = false;
      guard.unlock();
      freq_t hz = 0;
      const int result = rig_get_freq(rig, RIG_VFO_CURR, &hz);
      guard.lock();
      if (result == RIG_OK && hz > 0) {
        r->dial.hz = static_cast<std::uint64_t>(hz + 0.5);
        r->dial.failed = false;
      } else {
        r->dial.failed = true;
        noteLink(result);
      }
      nextPoll = Clock::now() + waits.poll;
      continue;
    }
    // Polls wait while the rig is keyed; a release owed is retried meanwhile; a
    // lost rig is tried again after its pause.
    Clock::time_point wake = r->keyedNow ? now + std::chrono::hours(1) : nextPoll;
    if (r->releaseOwed) wake = std::min(wake, nextRetry);
    if (r->lost) wake = nextReconnect;
    r->changed.wait_until(guard, wake, [&] {
      // A reading asked for while keyed waits for the release.
      return r->stopping || r->pttWanted >= 0 || r->readAnswered != r->readAsked ||
             (r->pollWanted && !r->keyedNow && !r->lost);
    });
  }
  guard.unlock();
  rig_set_ptt(rig, RIG_VFO_CURR, RIG_PTT_OFF);
  rig_close(rig);
  rig_cleanup(rig);
  finish(State::Closed, {});
}

std::vector<HamlibPtt::RigModel> HamlibPtt::rigModels() {
  quietHamlib();
  static const std::vector<RigModel> models = [] {
    rig_load_all_backends();
    std::vector<RigModel> list;
    rig_list_foreach(
        [](const rig_caps* caps, rig_ptr_t data) {
          auto* out = static_cast<std::vector<RigModel>*>(data);
          out->push_back({static_cast<int>(caps->rig_model),
                          std::string(caps->mfg_name) + " " + caps->model_name});
          return 1;  // go on
        },
        &list);
    std::sort(list.begin(), list.end(),
              [](const RigModel& a, const RigModel& b) { return a.model < b.model; });
    return list;
  }();
  return models;
}

}  // namespace qx
