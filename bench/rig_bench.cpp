// How long a PTT command takes through a rigctld serving Hamlib's dummy rig on
// 127.0.0.1, from the request to the rig's answer: with the rig's thread idle
// between commands, and with it reading the dial without a pause, so that a key
// request nearly always finds a reading on its way and waits for that one answer
// (a reading already sent cannot be called back). The dial reading's own round
// trip, as a second client makes it, is the reference for that one answer.
// The key benchmarks run a fixed, small number of commands: runs of hundreds did
// not finish here, with the rig's thread found waiting in one of Hamlib's reads
// (not understood yet).
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/desktop/hamlib_ptt.h"
#include "platform/rig_support.h"

namespace qx {
namespace {

// A rigctld for the whole run; empty address when it could not be started.
const std::string& rigAddress() {
  static const bool quiet = (rig_set_debug(RIG_DEBUG_NONE), true);
  (void)quiet;
  static const int port = test::freePort();
  static test::Rigctld daemon(port);
  static const std::string address = [] {
    const std::string a = "127.0.0.1:" + std::to_string(port);
    return daemon.running() && test::within5s([&] { return test::readBack(a).has_value(); })
               ? a
               : std::string();
  }();
  return address;
}

// One key (timed) and its release (not timed) per iteration; the rig's thread
// reads the dial every `pollMs` while unkeyed.
void keyRoundTrip(benchmark::State& state, int pollMs) {
  const std::string& address = rigAddress();
  if (address.empty()) {
    state.SkipWithError("rigctld (libhamlib-utils) is needed");
    return;
  }
  HamlibPtt cat(HamlibPtt::Waits{std::chrono::milliseconds(3000), std::chrono::milliseconds(3000),
                                 std::chrono::milliseconds(pollMs)});
  PttChoice choice;
  choice.kind = PttChoice::Kind::Rigctld;
  choice.rigctldAddress = address;
  const SerialLines::Handle h = cat.open(choice);
  while (cat.opened(h) == SerialLines::Answer::Waiting)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (cat.opened(h) != SerialLines::Answer::Done) {
    state.SkipWithError(cat.lastError().c_str());
    return;
  }
  for (auto _ : state) {
    if (!cat.setLines(h, true)) {
      state.SkipWithError(cat.lastError().c_str());
      break;
    }
    state.PauseTiming();
    cat.setLines(h, false);
    state.ResumeTiming();
  }
  cat.close(h);
}

void BM_KeyWithTheRigIdle(benchmark::State& state) {
  keyRoundTrip(state, 3'600'000);
}
BENCHMARK(BM_KeyWithTheRigIdle)->Unit(benchmark::kMicrosecond)->UseRealTime()->Iterations(30);

void BM_KeyWhileTheDialIsReadWithoutPause(benchmark::State& state) {
  keyRoundTrip(state, 0);
}
BENCHMARK(BM_KeyWhileTheDialIsReadWithoutPause)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(30);

// One dial reading through a connection of its own: the answer a key may wait for.
void BM_DialReading(benchmark::State& state) {
  const std::string& address = rigAddress();
  if (address.empty()) {
    state.SkipWithError("rigctld (libhamlib-utils) is needed");
    return;
  }
  RIG* rig = rig_init(HamlibPtt::kRigctldModel);
  rig_set_conf(rig, rig_token_lookup(rig, "rig_pathname"), address.c_str());
  if (rig_open(rig) != RIG_OK) {
    rig_cleanup(rig);
    state.SkipWithError("cannot reach the rigctld");
    return;
  }
  for (auto _ : state) {
    freq_t hz = 0;
    benchmark::DoNotOptimize(rig_get_freq(rig, RIG_VFO_CURR, &hz));
  }
  rig_close(rig);
  rig_cleanup(rig);
}
BENCHMARK(BM_DialReading)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace qx
