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
// With --fault, one receiving station instead lives through the sound server going
// away and coming back: STOP and START are shell commands that stop and restart
// the server. Nothing may crash or hang; while the server is gone the opens fail
// with the station's messages, and once it is back the next return to receive
// captures again.
//
// Usage: realaudio_stations TEXT
//        realaudio_stations --fault STOP START
// Exit status: 0 when the run completed (for TEXT the caller judges what was
// received), 1 when a fault step went wrong, 2 on misuse, 3 when a device would not
// open.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/station.h"
#include "core/transceiver.h"
#include "platform/desktop/desktop_devices.h"
#include "platform/virtual/virtual_form.h"
#include "rx/capture.h"
#include "rx/hop.h"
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

int runFault(const char* stopCommand, const char* startCommand) {
  static std::atomic<bool> done{false};
  watchdog(done, 90);
  int faults = 0;
  auto check = [&faults](bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAULT", what);
    if (!ok) ++faults;
  };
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

  check(std::system(stopCommand) == 0, "sound server stopped");
  runFor({&b}, 1.0);
  const std::uint32_t settled = b.station->modem.blocksWritten;
  runFor({&b}, 2.0);
  check(b.station->modem.blocksWritten == settled, "no blocks arrive once the server is gone");

  qx::Button1Click(*b.station);  // Tx ON: closes the vanished input
  runFor({&b}, 0.5);
  check(takeMessages(b) == std::vector<std::string>{"Cannot Open Audio Output Device"},
        "Tx ON without a server: the output device warning");
  qx::Button1Click(*b.station);  // Tx OFF: tries the input again
  runFor({&b}, 0.5);
  check(takeMessages(b) == std::vector<std::string>{"Cannot Open Audio Input Device"},
        "Tx OFF without a server: the input device warning");
  qx::RadioGroup3Click(*b.station);  // a speed change pauses and resumes no device
  runFor({&b}, 0.5);

  check(std::system(startCommand) == 0, "sound server started again");
  qx::Button1Click(*b.station);
  runFor({&b}, 1.0);
  qx::Button1Click(*b.station);
  check(takeMessages(b).empty(), "Tx ON and Tx OFF with the server back: no warning");
  const std::uint32_t reopened = b.station->modem.blocksWritten;
  runFor({&b}, 2.0);
  check(b.station->modem.blocksWritten >= reopened + 4, "blocks arrive again after Tx OFF");

  // The same while transmitting: the output goes away under a running transmission.
  qx::Button1Click(*b.station);
  runFor({&b}, 1.0);
  check(takeMessages(b).empty(), "Tx ON with the server running");
  check(std::system(stopCommand) == 0, "sound server stopped while transmitting");
  runFor({&b}, 1.5);
  qx::Button1Click(*b.station);  // Tx OFF: closes the vanished output, tries the input
  runFor({&b}, 0.5);
  check(takeMessages(b) == std::vector<std::string>{"Cannot Open Audio Input Device"},
        "Tx OFF after the server went away: the input device warning");
  check(std::system(startCommand) == 0, "sound server started again");
  qx::Button1Click(*b.station);
  runFor({&b}, 1.0);
  qx::Button1Click(*b.station);
  check(takeMessages(b).empty(), "Tx ON and Tx OFF with the server back: no warning");
  const std::uint32_t again = b.station->modem.blocksWritten;
  runFor({&b}, 2.0);
  check(b.station->modem.blocksWritten >= again + 4, "blocks arrive again after Tx OFF");
  done = true;
  return faults == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Every station reads the same configuration: a callsign, no PTT port, no delay.
  std::ofstream("VELKORAN.INI") << "N0CALL NONE NONE";
  if (argc == 4 && std::string(argv[1]) == "--fault") return runFault(argv[2], argv[3]);
  if (argc != 2 || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: realaudio_stations TEXT | --fault STOP START\n");
    return 2;
  }
  const std::string text = argv[1];

  RealStation a, b;
  qx::FormActivate(*a.station);
  qx::FormActivate(*b.station);
  for (RealStation* st : {&a, &b}) {
    for (const auto& m : st->ui.dialogs.messages)
      std::fprintf(stderr, "message: %s\n", m.text.c_str());
    if (!st->ui.dialogs.messages.empty()) return 3;
  }

  // A goes on the air with idle symbols, so that B's timing and frequency
  // correction settle, then the operator types the text.
  runFor({&a, &b}, 1.0);
  qx::Button1Click(*a.station);
  if (!a.ui.dialogs.messages.empty()) {
    std::fprintf(stderr, "message: %s\n", a.ui.dialogs.messages[0].text.c_str());
    return 3;
  }
  runFor({&a, &b}, 5.0);
  a.ui.Memo4.type(text);
  // Until every character has left the typing area and the queue, then long
  // enough for the last ones to be played, reach the monitor and be decoded.
  const auto limit = Clock::now() + std::chrono::seconds(60);
  while ((a.ui.Memo4.getTextLen() > 0 || a.station->txQueue.count > 0) && Clock::now() < limit)
    runFor({&a, &b}, 0.1);
  runFor({&a, &b}, 4.0);
  qx::Button1Click(*a.station);
  runFor({&a, &b}, 1.0);

  std::printf("sent: %s\n", a.ui.Memo5.text().c_str());
  std::string received = b.ui.Memo1.text();
  for (char& c : received)
    if (c == '\r' || c == '\n') c = ' ';
  std::printf("received: %s\n", received.c_str());
  std::printf("B blocks captured: %u\n", b.station->modem.blocksWritten);
  return 0;
}
