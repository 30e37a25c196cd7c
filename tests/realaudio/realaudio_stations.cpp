// Real sound end to end: two stations in one process, each assembled as the
// desktop program assembles its own (the desktop device set: PortAudio capture and
// playback, termios serial lines), with virtual controls in place of the window.
// Their timers run in real time on this thread. Station A transmits the text given
// on the command line into the default output; station B receives the default
// input and prints what it decoded, on one line, to standard output.
//
// Run by tests/realaudio/run.sh, which starts a sound server of its own whose
// default output is a null sink and whose default input is that sink's monitor, so
// that what A plays, B hears.
//
// With --route, station A sends on the named output OUT and station B listens on
// the named input IN, both cards run at 48000 samples per second (so the stations'
// 8000 is converted both ways), while station C listens on the default input: B
// must decode the text, C must hear nothing at all.
//
// With --devices, the input and output devices themselves, without a station:
// their start, stop, reset and close paths at the station's rate and at 48000,
// the input level, and a named device that is not there.
//
// With --appear, the server's device list: what it offers, a sink added and
// removed while the program runs (ADD and REMOVE are shell commands) and followed
// by the open settings dialog, whose level bar shows an input as soon as it is
// picked, and the loss of a playing stream's sink.
//
// With --fault, one station instead lives through the sound server going away and
// coming back: STOP and START are shell commands that stop and restart the server.
// Nothing may crash or hang; the operator is told once that the input is lost and
// capture comes back by itself; an output lost while transmitting returns the
// station to receive and says so.
//
// With --hang, one station lives through the sound server hanging (STOP and CONT
// are shell commands that stop and continue its processes): the window's timers
// keep ticking, no pass of them waiting on the server for more than a short bound,
// through two tries of Tx ON, each told that the devices cannot be opened; once the
// server runs again capture comes back by itself and a transmission opens its
// output without a message.
//
// With --soak (bench/soak_sound.sh), one station transmits on OUT for SECONDS:
// overs of 5 to 20 s and one unbroken transmission of LONG seconds, printing each
// text sent; any over that ends in a loss or a message fails the run.
//
// Usage: realaudio_stations TEXT
//        realaudio_stations --route TEXT OUT IN
//        realaudio_stations --devices
//        realaudio_stations --appear ADD REMOVE
//        realaudio_stations --fault STOP START
//        realaudio_stations --hang STOP CONT
//        realaudio_stations --soak OUT SECONDS LONG SEED
// Exit status: 0 when the run completed (for TEXT the caller judges what was
// received), 1 when a fault step went wrong, 2 on misuse, 3 when a device would not
// open.
#include <QApplication>
#include <QComboBox>
#include <QProgressBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "app/window/settings_dialog.h"
#include "core/station.h"
#include "core/transceiver.h"
#include "platform/desktop/desktop_devices.h"
#include "platform/virtual/virtual_form.h"
#include "rx/capture.h"
#include "rx/hop.h"
#include "tx/playback.h"
#include "tx/scheduler.h"

namespace {

using Clock = std::chrono::steady_clock;

// A station with the desktop devices and virtual controls. The devices go first
// when it is destroyed: their destructors stop the audio threads that complete
// into the station.
struct RealStation {
  RealStation() {
    qx::Form f = ui.form(nullptr, nullptr, nullptr);
    devices->attachTo(f);
    station = std::make_unique<qx::Station>(f);
  }
  ~RealStation() {
    devices.reset();  // the audio threads stop while the station still exists
  }

  qx::VirtualForm ui;
  std::unique_ptr<qx::Station> station;
  std::unique_ptr<qx::DesktopDevices> devices = std::make_unique<qx::DesktopDevices>();

  // Runs every enabled timer whose interval has passed since its last tick.
  void tick(Clock::time_point now) {
    run(ui.Timer3, last3, now, [this] { qx::Timer3Timer(*station); });
    run(ui.Timer1, last1, now, [this] { qx::Timer1Timer(*station); });
    run(ui.Timer2, last2, now, [this] { qx::Timer2Timer(*station); });
  }

 private:
  template <class Handler>
  static void run(qx::VirtualTimer& timer, Clock::time_point& last, Clock::time_point now,
                  Handler handler) {
    if (!timer.enabled()) {
      last = now;  // a timer counts its interval from when it is enabled
      return;
    }
    if (now - last < std::chrono::milliseconds(timer.interval())) return;
    last = now;
    handler();
  }

  Clock::time_point last1 = Clock::now(), last2 = Clock::now(), last3 = Clock::now();
};

// Runs the stations' timers for `seconds` of real time.
void runFor(std::initializer_list<RealStation*> stations, double seconds) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (Clock::now() < end) {
    const auto now = Clock::now();
    for (RealStation* st : stations) st->tick(now);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Stops the whole program when a step has not returned in time: a hang is a fault.
void watchdog(std::atomic<bool>& done, int seconds) {
  std::thread([&done, seconds] {
    for (int i = 0; i < seconds * 10 && !done.load(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (!done.load()) {
      std::fprintf(stderr, "fault: hung\n");
      std::_Exit(1);
    }
  }).detach();
}

std::vector<std::string> takeMessages(RealStation& st) {
  std::vector<std::string> texts;
  for (const auto& m : st.ui.dialogs.messages) texts.push_back(m.text);
  st.ui.dialogs.messages.clear();
  return texts;
}

// Counts the faults found by the checks of one run.
struct Checks {
  void operator()(bool ok, const std::string& what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAULT", what.c_str());
    std::fflush(stdout);
    if (!ok) ++faults;
  }
  int faults = 0;
};

// Runs the stations until `done` holds or `seconds` have passed; true when it held.
template <class Condition>
bool runUntil(std::initializer_list<RealStation*> stations, double seconds, Condition done) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() >= end) return false;
    runFor(stations, 0.05);
  }
  return true;
}

int runFault(const char* stopCommand, const char* startCommand) {
  static std::atomic<bool> done{false};
  watchdog(done, 120);
  Checks check;
  RealStation b;
  qx::FormActivate(*b.station);
  check(takeMessages(b).empty(), "start-up opens the input");
  runFor({&b}, 2.0);
  check(b.station->modem.blocksWritten >= 4, "blocks arrive while the server runs");
  // A speed change pauses and resumes the running input.
  b.ui.RadioGroup3.setItemIndex(0);
  qx::RadioGroup3Click(*b.station);
  runFor({&b}, 2.0);
  check(b.station->modem.blocksWritten >= 4 && b.station->modem.frameLength == 8192,
        "blocks arrive after a speed change");

  // The server goes away while receiving: one message, however long it stays away.
  check(std::system(stopCommand) == 0, "sound server stopped");
  check(runUntil({&b}, 8.0, [&] { return !b.ui.dialogs.messages.empty(); }),
        "the lost input is noticed");
  runFor({&b}, 3.0);
  check(takeMessages(b) == std::vector<std::string>{qx::kInputLost},
        "the operator is told once that the input is lost");
  check(!b.devices->capture.isOpen(), "the lost input is closed");

  // It comes back: capture resumes without a click.
  check(std::system(startCommand) == 0, "sound server started again");
  const std::uint32_t before = b.station->modem.blocksWritten;
  check(runUntil({&b}, 10.0, [&] { return b.station->modem.blocksWritten >= before + 4; }),
        "blocks arrive again by themselves once the server is back");
  check(takeMessages(b).empty(), "no message when the input returns");

  // The output goes away under a running transmission: back to receive, told once.
  qx::Button1Click(*b.station);
  runFor({&b}, 1.0);
  check(takeMessages(b).empty(), "Tx ON with the server running");
  check(std::system(stopCommand) == 0, "sound server stopped while transmitting");
  const auto stopped = Clock::now();
  check(runUntil({&b}, 5.0, [&] { return !b.station->modem.transmitting.load(); }),
        "the station leaves transmit by itself");
  const double seconds = std::chrono::duration<double>(Clock::now() - stopped).count();
  std::printf("output loss noticed after %.2f s\n", seconds);
  check(b.ui.Button1.caption() == "Tx ON", "the switch reads Tx ON again");
  const auto messages = takeMessages(b);
  check(messages == std::vector<std::string>{qx::kOutputLost},
        "the operator is told once that the output is lost, and nothing else");
  check(std::system(startCommand) == 0, "sound server started again");
  const std::uint32_t again = b.station->modem.blocksWritten;
  check(runUntil({&b}, 10.0, [&] { return b.station->modem.blocksWritten >= again + 4; }),
        "blocks arrive again by themselves after the lost transmission");
  check(takeMessages(b).empty(), "nothing more to say");
  done = true;
  return check.faults == 0 ? 0 : 1;
}

// A hung server: no pass of the timers, no click, holds the window for longer
// than this (the server's answer limit and a margin for a busy machine).
constexpr double kLongestHold = 0.8;

int runHang(const char* stopCommand, const char* contCommand) {
  static std::atomic<bool> done{false};
  watchdog(done, 90);
  Checks check;
  RealStation b;
  qx::FormActivate(*b.station);
  check(takeMessages(b).empty(), "start-up opens the input");
  runFor({&b}, 2.0);
  check(b.station->modem.blocksWritten >= 4, "blocks arrive while the server runs");

  // The longest any one pass of the timers or click took while the server hangs.
  double longest = 0;
  auto timed = [&](auto action) {
    const auto t = Clock::now();
    action();
    longest = std::max(longest, std::chrono::duration<double>(Clock::now() - t).count());
  };
  auto tickFor = [&](double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < end) {
      timed([&] { b.tick(Clock::now()); });
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  check(std::system(stopCommand) == 0, "sound server stopped");
  tickFor(2.0);
  // Tx ON cannot open the output and the station returns to receive, where the
  // input cannot open either; the operator is told both, each time.
  for (int i = 0; i < 2; ++i) {
    timed([&] { qx::Button1Click(*b.station); });
    tickFor(2.0);
  }
  tickFor(1.0);
  std::printf("longest hold of the window while the server hangs: %.0f ms\n", longest * 1000);
  check(longest < kLongestHold, "the window never waits long on the hung server");
  const auto told = takeMessages(b);
  for (const auto& m : told) std::printf("told while it hangs: %s\n", m.c_str());
  const std::vector<std::string> cannotOpen{"Cannot Open Audio Output Device",
                                            "Cannot Open Audio Input Device"};
  check(told.size() == 4 && std::equal(told.begin(), told.begin() + 2, cannotOpen.begin()) &&
            std::equal(told.begin() + 2, told.end(), cannotOpen.begin()),
        "each Tx ON is told that the devices cannot be opened");
  check(b.ui.Button1.caption() == "Tx ON", "the station is back in receive");

  check(std::system(contCommand) == 0, "sound server continued");
  const std::uint32_t before = b.station->modem.blocksWritten;
  check(runUntil({&b}, 10.0, [&] { return b.station->modem.blocksWritten >= before + 4; }),
        "blocks arrive again by themselves once the server runs");
  check(takeMessages(b).empty(), "no message when the input returns");
  qx::Button1Click(*b.station);
  runFor({&b}, 2.0);
  qx::Button1Click(*b.station);
  check(takeMessages(b).empty() && b.devices->playback.gaps() == 0,
        "a transmission after the hang opens its output and plays without a gap");
  done = true;
  return check.faults == 0 ? 0 : 1;
}

// One transmission of `text` from `a`, received by everybody in `all`; false when
// the output would not open.
bool transmit(RealStation& a, std::initializer_list<RealStation*> all, const std::string& text) {
  // A goes on the air with idle symbols, so that the receivers' timing and frequency
  // correction settle, then the operator types the text.
  runFor(all, 1.0);
  qx::Button1Click(*a.station);
  for (const auto& m : takeMessages(a)) {
    std::fprintf(stderr, "message: %s\n", m.c_str());
    return false;
  }
  runFor(all, 5.0);
  a.ui.Memo4.type(text);
  // Until every character has left the typing area and the queue, then long
  // enough for the last ones to be played, reach the monitor and be decoded.
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while ((a.ui.Memo4.getTextLen() > 0 || a.station->txQueue.count > 0) && Clock::now() < limit)
    runFor(all, 0.1);
  runFor(all, 4.0);
  qx::Button1Click(*a.station);
  runFor(all, 1.0);
  return true;
}

std::string receivedText(RealStation& st) {
  std::string received = st.ui.Memo1.text();
  for (char& c : received)
    if (c == '\r' || c == '\n') c = ' ';
  return received;
}

bool startStations(std::initializer_list<RealStation*> stations) {
  for (RealStation* st : stations) qx::FormActivate(*st->station);
  bool quiet = true;
  for (RealStation* st : stations)
    for (const auto& m : takeMessages(*st)) {
      std::fprintf(stderr, "message: %s\n", m.c_str());
      quiet = false;
    }
  return quiet;
}

// A sends on OUT, B listens on IN, both cards at 48000; C listens on the default
// input and must hear nothing of it.
int runRoute(const std::string& text, const std::string& out, const std::string& in) {
  static std::atomic<bool> done{false};
  watchdog(done, 120);
  Checks check;
  RealStation a, b, c;
  a.devices->playback.selectDevice(out);
  b.devices->capture.selectDevice(in);
  if (!startStations({&a, &b, &c})) return 3;
  check(b.devices->capture.deviceRate() == 48000, "B's input runs at its device's 48000");
  // PulseAudio runs the default (8000) input at 8000; PipeWire at its graph's rate.
  std::printf("C's default input runs at %u\n", c.devices->capture.deviceRate());
  // The level each receiver's input reached, polled as a level bar would.
  float peakB = 0, peakC = 0;
  std::atomic<bool> polling{true};
  std::thread poller([&] {
    while (polling.load()) {
      peakB = std::max(peakB, b.devices->capture.takeInputPeak());
      peakC = std::max(peakC, c.devices->capture.takeInputPeak());
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  });
  qx::Button1Click(*a.station);
  check(a.devices->playback.deviceRate() == 48000, "A's output runs at its device's 48000");
  qx::Button1Click(*a.station);
  const bool sent = transmit(a, {&a, &b, &c}, text);
  polling = false;
  poller.join();
  if (!sent) return 3;
  std::printf("sent: %s\n", a.ui.Memo5.text().c_str());
  std::printf("received on %s: %s\n", in.c_str(), receivedText(b).c_str());
  std::printf("input peaks: %s %.3f, default %.3f\n", in.c_str(), peakB, peakC);
  check(receivedText(b).find(text) != std::string::npos, "B decodes the text sent through 48000");
  check(peakB > 0.5f && peakB <= 1.0f, "B's input level shows the transmission");
  check(peakC == 0.0f, "the default input hears nothing");
  done = true;
  return check.faults == 0 ? 0 : 1;
}

// Completions a device makes on its audio thread, kept for the main thread.
struct CompletionLog {
  struct Entry {
    qx::WaveMessage message;
    std::uint32_t user, recorded;
  };
  static void record(void* instance, qx::WaveMessage message, qx::WaveHeader* header) {
    auto* log = static_cast<CompletionLog*>(instance);
    std::lock_guard<std::mutex> guard(log->lock);
    log->entries.push_back({message, header ? header->user : 99u, header ? header->recorded : 0u});
  }
  std::vector<Entry> snapshot() {
    std::lock_guard<std::mutex> guard(lock);
    return entries;
  }
  std::size_t done() {
    std::size_t n = 0;
    for (const Entry& e : snapshot()) n += e.message == qx::WaveMessage::Done;
    return n;
  }
  bool waitDone(std::size_t n, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (done() < n)
      if (Clock::now() >= end)
        return false;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }
  std::mutex lock;
  std::vector<Entry> entries;
};

void sleepFor(double seconds) {
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// The devices' own paths, with no station: capture on the default input (the
// monitor of the default output), playback on the default output playing a tone
// that the capture hears, at the station's rate and with the card at 48000.
// A sends on OUT, B listens on IN; Tx OFF comes in the middle of `text`, while the
// server still holds a second of it. A's sent-text area must end where the air
// did: B heard everything it shows, and at most the one character being played
// when the transmission was cut beyond it.
int runCut(const std::string& text, const std::string& out, const std::string& in) {
  static std::atomic<bool> done{false};
  watchdog(done, 120);
  Checks check;
  RealStation a, b;
  a.devices->playback.selectDevice(out);
  b.devices->capture.selectDevice(in);
  if (!startStations({&a, &b})) return 3;
  runFor({&a, &b}, 1.0);
  qx::Button1Click(*a.station);
  runFor({&a, &b}, 5.0);
  a.ui.Memo4.type(text);
  runUntil({&a, &b}, 30.0, [&] { return a.ui.Memo5.text().size() >= text.size() / 2; });
  qx::Button1Click(*a.station);  // "Tx OFF"
  const std::uint32_t held = a.station->playbackBuffers.heldAtClose;
  runFor({&a, &b}, 4.0);
  const std::string shown = a.ui.Memo5.text();
  const std::string heard = receivedText(b);
  std::printf("held at Tx OFF: %u samples\nsent: %s\nreceived: %s\n", held, shown.c_str(),
              heard.c_str());
  check(held > 0, "the server reported what it still held");
  check(!shown.empty() && shown.size() < text.size(), "Tx OFF came in the middle of the text");
  check(heard.find(shown) != std::string::npos, "B heard all that A shows as sent");
  check(heard.find(text.substr(0, shown.size() + 2)) == std::string::npos,
        "B heard at most one character more than A shows");
  done = true;
  return check.faults == 0 ? 0 : 1;
}

int runDevices() {
  static std::atomic<bool> done{false};
  watchdog(done, 90);
  Checks check;
  constexpr std::uint32_t kBlock = 2048, kFrame = 4096;
  for (const std::uint32_t cardRate : {0u, 48000u}) {
    const std::string at = cardRate == 0 ? " (card at 8000)" : " (card at 48000)";
    qx::DesktopDevices dev;
    dev.capture.setDeviceRate(cardRate);
    dev.playback.setDeviceRate(cardRate);
    CompletionLog in, out;
    std::vector<std::int16_t> captured(4 * kBlock), played(4 * kFrame);
    for (std::size_t i = 0; i < played.size(); ++i)  // 1000 Hz at half scale
      played[i] = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 1000 * i / 8000.0));
    qx::WaveHeader ih[4], oh[4];
    for (std::uint32_t i = 0; i < 4; ++i) {
      ih[i].data = captured.data() + i * kBlock;
      ih[i].length = kBlock;
      ih[i].user = i;
      oh[i].data = played.data() + i * kFrame;
      oh[i].length = kFrame;
      oh[i].user = i;
    }

    // Playback: buffers play in the order written and complete; a reset hands back
    // what is still queued at once; a buffer written after a reset plays again.
    check(dev.playback.open(8000, CompletionLog::record, &out) == 0, "output opens" + at);
    // Left to itself the stream takes the device's rate: 8000 on PulseAudio's
    // null sink here, PipeWire's graph rate there.
    std::printf("output runs at %u%s\n", dev.playback.deviceRate(), at.c_str());
    if (cardRate != 0) check(dev.playback.deviceRate() == cardRate, "output rate asked for" + at);
    check(dev.capture.open(8000, CompletionLog::record, &in) == 0, "input opens" + at);
    for (auto& h : ih) dev.capture.addBuffer(h);
    dev.capture.start();
    dev.capture.takeInputPeak();
    dev.playback.write(oh[0]);
    dev.playback.write(oh[1]);
    check(out.waitDone(2, 3.0), "two written buffers play and complete" + at);
    dev.playback.write(oh[2]);
    dev.playback.write(oh[3]);
    dev.playback.reset();
    check(out.done() == 4, "reset hands back every queued buffer at once" + at);
    dev.playback.write(oh[0]);
    check(out.waitDone(5, 3.0), "a buffer written after a reset plays" + at);
    std::vector<std::uint32_t> order;
    for (const auto& e : out.snapshot())
      if (e.message == qx::WaveMessage::Done) order.push_back(e.user);
    check(order == std::vector<std::uint32_t>{0, 1, 2, 3, 0}, "output completions in order" + at);

    // Capture: full buffers complete in order; what played was heard at its level.
    check(in.waitDone(2, 3.0), "captured buffers complete" + at);
    sleepFor(0.6);  // the tone reaches the monitor about half a second later
    const float peak = dev.capture.takeInputPeak();
    std::printf("input peak%s: %.3f\n", at.c_str(), peak);
    check(peak > 0.4f && peak < 0.6f, "the input level shows the half-scale tone" + at);

    // Stop: nothing more completes, the buffers not yet filled stay held; start
    // again fills them; reset hands back the rest, each buffer exactly once.
    dev.capture.stop();
    const std::size_t stoppedAt = in.done();
    sleepFor(0.6);
    check(in.done() == stoppedAt, "a stopped input completes nothing" + at);
    if (stoppedAt < 4) {
      dev.capture.start();
      check(in.waitDone(stoppedAt + 1, 3.0), "a restarted input fills the held buffers" + at);
    }
    dev.capture.reset();
    std::vector<int> seen(4, 0);
    bool fullOrPartial = true;
    for (const auto& e : in.snapshot())
      if (e.message == qx::WaveMessage::Done) {
        if (e.user < 4) ++seen[e.user];
        fullOrPartial &= e.recorded <= kBlock;
      }
    check(seen == std::vector<int>{1, 1, 1, 1} && fullOrPartial,
          "after a reset every input buffer came back exactly once" + at);
    sleepFor(0.4);
    check(in.done() == 4, "a reset input completes nothing more" + at);

    // Close: the close message last, and nothing after it.
    dev.capture.close();
    dev.playback.close();
    for (CompletionLog* log : {&in, &out}) {
      const auto entries = log->snapshot();
      check(!entries.empty() && entries.front().message == qx::WaveMessage::Open &&
                entries.back().message == qx::WaveMessage::Close,
            "open first, close last" + at);
    }
    check(!dev.capture.isOpen() && !dev.playback.isOpen() && dev.capture.deviceRate() == 0,
          "both devices closed" + at);
    const std::size_t closedIn = in.snapshot().size(), closedOut = out.snapshot().size();
    sleepFor(0.3);
    check(in.snapshot().size() == closedIn && out.snapshot().size() == closedOut,
          "nothing arrives after the close" + at);
  }

  // A named device that is not there: the opens fail, the default is not used.
  qx::DesktopDevices dev;
  dev.capture.selectDevice("ALSA: no such card");
  dev.playback.selectDevice("ALSA: no such card");
  CompletionLog log;
  check(dev.capture.open(8000, CompletionLog::record, &log) != 0 &&
            dev.playback.open(8000, CompletionLog::record, &log) != 0 && log.entries.empty(),
        "a named device that is gone does not open, and the default is not taken");
  // Settings written when the desktop's sound was reached through ALSA's route to
  // the server open the server's default device directly.
  qx::DesktopDevices routed;
  routed.playback.selectDevice("ALSA: pulse");
  routed.capture.selectDevice("ALSA: default");
  CompletionLog routedLog;
  check(routed.playback.open(8000, CompletionLog::record, &routedLog) == 0 &&
            routed.playback.throughServer() &&
            routed.capture.open(8000, CompletionLog::record, &routedLog) == 0 &&
            routed.capture.throughServer(),
        "ALSA's routes to the server open the server's default devices");
  routed.playback.close();
  routed.capture.close();
  done = true;
  return check.faults == 0 ? 0 : 1;
}

// The server's device list: sinks as outputs and sources (monitors too) as
// inputs, each with a description; a sink added while the program runs is listed
// within a few seconds, opens by its name, and is reported lost at once when it
// is removed under a playing stream; then it leaves the list.
// Runs the Qt event loop until `done` holds or `seconds` have passed.
template <class Condition>
bool spin(double seconds, Condition done) {
  const auto end = Clock::now() + std::chrono::duration<double>(seconds);
  while (!done()) {
    if (Clock::now() >= end) return false;
    QCoreApplication::processEvents();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

int runAppear(const char* addCommand, const char* removeCommand) {
  static std::atomic<bool> done{false};
  watchdog(done, 60);
  Checks check;
  qx::DesktopDevices dev;
  auto find = [](const std::string& name) {
    const auto list = qx::listSoundDevices();
    const auto it = std::find_if(list.begin(), list.end(),
                                 [&](const qx::SoundDeviceInfo& d) { return d.name == name; });
    return it == list.end() ? std::optional<qx::SoundDeviceInfo>() : *it;
  };
  auto listedWithin = [&](const std::string& name, bool wanted, double seconds) {
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    while (find(name).has_value() != wanted && Clock::now() < end) sleepFor(0.05);
    return find(name).has_value() == wanted;
  };
  const auto radio = find("radio"), monitor = find("radio.monitor");
  check(radio && radio->outputChannels > 0 && radio->inputChannels == 0 &&
            !radio->description.empty() && radio->description != radio->name,
        "the default sink is listed as an output by its description");
  check(monitor && monitor->inputChannels > 0 && monitor->outputChannels == 0,
        "its monitor is listed as an input only");
  for (const auto& d : qx::listSoundDevices())
    std::printf("listed: %s \"%s\" in %d out %d at %.0f\n", d.name.c_str(), d.description.c_str(),
                d.inputChannels, d.outputChannels, d.defaultRate);

  int argc = 1;
  char name[] = "realaudio_stations";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  RealStation st;
  const qx::StationSettings defaults;
  qx::SettingsDialog dialog(*st.station, defaults,
                            [&st] { return st.devices->capture.takeInputPeak(); });
  dialog.show();
  auto* inputBox = dialog.findChild<QComboBox*>("InputDevice");
  auto* outputBox = dialog.findChild<QComboBox*>("OutputDevice");
  auto* levelBar = dialog.findChild<QProgressBar*>("InputLevel");
  if (inputBox == nullptr || outputBox == nullptr || levelBar == nullptr) return 3;

  const std::uint32_t before = qx::soundDeviceChanges();
  check(std::system(addCommand) == 0, "a sink is added");
  check(listedWithin("late", true, 3.0) && listedWithin("late.monitor", true, 3.0),
        "the added sink and its monitor are listed without a restart");
  check(qx::soundDeviceChanges() != before, "the change is reported");
  const auto late = find("late");
  check(late && late->defaultRate == 44100, "the added sink's rate is listed");

  // The settings dialog, open meanwhile, lists the new sink as an output and its
  // monitor as an input, by their descriptions.
  auto item = [](QComboBox* box, const char* name) { return box->findData(QString(name)); };
  check(spin(3.0,
             [&] { return item(inputBox, "late.monitor") >= 0 && item(outputBox, "late") >= 0; }),
        "the open dialog lists the added sink and its monitor");
  check(item(outputBox, "late.monitor") < 0 && item(inputBox, "late") < 0,
        "the dialog offers the monitor as an input only");
  if (item(outputBox, "late") >= 0)
    std::printf("dialog shows: \"%s\"\n",
                outputBox->itemText(item(outputBox, "late")).toStdString().c_str());

  // A tone at half scale on the new sink: the level bar shows its monitor as soon
  // as it is picked in the list, before OK.
  CompletionLog log;
  std::vector<std::int16_t> tone(16000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = static_cast<std::int16_t>(16384 * std::sin(2 * M_PI * 1000 * i / 8000.0));
  qx::WaveHeader h[2];
  for (std::uint32_t i = 0; i < 2; ++i) {
    h[i].data = tone.data();
    h[i].length = static_cast<std::uint32_t>(tone.size());
    h[i].user = i;
  }
  dev.playback.selectDevice("late");
  check(dev.playback.open(8000, CompletionLog::record, &log) == 0 && dev.playback.throughServer(),
        "the added sink opens by its name through the server");
  // 44100 on PulseAudio; PipeWire runs its graph's rate and converts itself.
  std::printf("the added sink's stream runs at %u\n", dev.playback.deviceRate());
  dev.playback.write(h[0]);
  dev.playback.write(h[1]);
  inputBox->setCurrentIndex(item(inputBox, "late.monitor"));
  int shown = 0;
  spin(2.5, [&] {
    shown = std::max(shown, levelBar->value());
    return false;
  });
  std::printf("level bar for the picked monitor: %d %%\n", shown);
  check(levelBar->isEnabled() && shown >= 40 && shown <= 60,
        "the level bar shows the picked input's half-scale tone before OK");
  check(log.waitDone(1, 3.0) && !dev.playback.lost(), "it plays and is not lost");
  check(std::system(removeCommand) == 0, "the sink is removed while playing");
  const auto removed = Clock::now();
  while (!dev.playback.lost() && Clock::now() - removed < std::chrono::seconds(3)) sleepFor(0.01);
  const double seconds = std::chrono::duration<double>(Clock::now() - removed).count();
  std::printf("removed sink reported lost after %.2f s\n", seconds);
  check(dev.playback.lost() && seconds < 2.0, "the removed sink is reported lost within 2 s");
  dev.playback.close();
  check(listedWithin("late", false, 3.0) && listedWithin("late.monitor", false, 3.0),
        "the removed sink leaves the list");
  check(spin(3.0, [&] { return item(outputBox, "late") < 0; }),
        "it leaves the dialog's output list");
  dialog.reject();
  done = true;
  return check.faults == 0 ? 0 : 1;
}

// A text of about `chars` characters: words of two to six letters and digits.
std::string soakText(std::mt19937& random, std::size_t chars) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string text;
  while (text.size() < chars) {
    if (!text.empty()) text += ' ';
    const std::size_t word = 2 + random() % 5;
    for (std::size_t i = 0; i < word; ++i) text += kLetters[random() % (sizeof kLetters - 1)];
  }
  return text;
}

// One over on `a`: Tx ON, three seconds of idle symbols (a receiver settles on
// them), `text`, and Tx OFF once its last symbol has played. False when the
// station left transmit by itself or said anything.
// `longestSwitch` keeps the longest time a Tx ON or Tx OFF click held the window.
bool soakOver(RealStation& a, const std::string& text, double& longestSwitch) {
  const std::uint32_t gaps = a.devices->playback.gaps();
  const std::uint32_t dry = a.devices->playback.serverUnderflows();
  auto click = [&] {
    const auto t = Clock::now();
    qx::Button1Click(*a.station);
    longestSwitch =
        std::max(longestSwitch, std::chrono::duration<double>(Clock::now() - t).count());
  };
  click();
  bool quiet = takeMessages(a).empty();
  runFor({&a}, 3.0);
  a.ui.Memo4.type(text);
  while (quiet && a.station->modem.transmitting.load() &&
         (a.ui.Memo4.getTextLen() > 0 || a.station->txQueue.count > 0))
    runFor({&a}, 0.1);
  // The last symbol's frame, and the server's store ahead of it, play out.
  if (a.station->modem.transmitting.load()) runFor({&a}, 2.5);
  const bool stayed = a.station->modem.transmitting.load();
  for (const auto& m : takeMessages(a)) {
    std::printf("message: %s\n", m.c_str());
    quiet = false;
  }
  if (a.devices->playback.gaps() != gaps)
    std::printf("gaps on air: %u, of which the server ran dry: %u\n",
                a.devices->playback.gaps() - gaps, a.devices->playback.serverUnderflows() - dry);
  if (stayed) click();
  std::printf("text: %s\n", text.c_str());
  std::fflush(stdout);
  return stayed && quiet;
}

// A station transmitting on OUT for about SECONDS in all: overs of 5 to 20 s and
// one unbroken transmission of LONG seconds, a second of receive between them.
// Every text sent is printed ("text: ..."), every over the output was lost in or
// the station spoke in is counted.
int runSoak(const std::string& out, double seconds, double longSeconds, unsigned seed) {
  RealStation a;
  a.devices->playback.selectDevice(out);
  if (!startStations({&a})) return 3;
  std::mt19937 random(seed);
  constexpr double kOverhead = 5.5;   // idle before the text, tail after it
  constexpr double kPerChar = 0.512;  // two symbols per second
  const auto start = Clock::now();
  auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  int overs = 0, losses = 0;
  double longestSwitch = 0;
  bool longDone = longSeconds <= 0;
  while (elapsed() < seconds) {
    double length = 5.0 + static_cast<double>(random() % 1501) / 100.0;  // 5 to 20 s
    // The long transmission comes halfway through.
    if (!longDone && elapsed() >= (seconds - longSeconds) / 2) {
      length = longSeconds;
      longDone = true;
    }
    const auto chars = static_cast<std::size_t>(std::max(1.0, (length - kOverhead) / kPerChar));
    const auto overStart = Clock::now();
    const bool ok = soakOver(a, soakText(random, chars), longestSwitch);
    ++overs;
    if (!ok) ++losses;
    std::printf("over %d: %.1f s%s\n", overs,
                std::chrono::duration<double>(Clock::now() - overStart).count(), ok ? "" : " LOST");
    runFor({&a}, 1.0);
  }
  std::printf("overs: %d, minutes: %.1f, losses: %d, longest Tx ON/OFF: %.0f ms\n", overs,
              elapsed() / 60, losses, longestSwitch * 1000);
  return losses == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Every station reads the same configuration: a callsign, no PTT port, no delay.
  std::ofstream("VELKORAN.INI") << "N0CALL NONE NONE";
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc == 4 && mode == "--fault") return runFault(argv[2], argv[3]);
  if (argc == 4 && mode == "--hang") return runHang(argv[2], argv[3]);
  if (argc == 5 && mode == "--route") return runRoute(argv[2], argv[3], argv[4]);
  if (argc == 5 && mode == "--cut") return runCut(argv[2], argv[3], argv[4]);
  if (argc == 2 && mode == "--devices") return runDevices();
  if (argc == 4 && mode == "--appear") return runAppear(argv[2], argv[3]);
  if (argc == 6 && mode == "--soak")
    return runSoak(argv[2], std::atof(argv[3]), std::atof(argv[4]),
                   static_cast<unsigned>(std::atoi(argv[5])));
  if (argc != 2 || argv[1][0] == '\0' || argv[1][0] == '-') {
    std::fprintf(
        stderr,
        "usage: realaudio_stations TEXT | --route TEXT OUT IN | --cut TEXT OUT IN | --devices |"
        " --appear ADD REMOVE | --fault STOP START | --hang STOP CONT |"
        " --soak OUT SECONDS LONG SEED\n");
    return 2;
  }
  const std::string text = argv[1];

  RealStation a, b;
  if (!startStations({&a, &b}) || !transmit(a, {&a, &b}, text)) return 3;
  std::printf("sent: %s\n", a.ui.Memo5.text().c_str());
  std::printf("received: %s\n", receivedText(b).c_str());
  std::printf("B blocks captured: %u\n", b.station->modem.blocksWritten);
  return 0;
}
