// What keys the transmitter: a serial port's DTR and RTS lines, or the rig's own
// PTT command sent through its CAT port. The station opens the PTT by the choice
// in force, switches it on for each transmission and off again afterwards, and
// closes it. Every implementation leaves the transmitter unkeyed straight after
// the open and on close.
#pragma once

#include <cstdint>
#include <string>

namespace qx {

// How the station reaches the PTT. The default keys the port named by the
// configuration file's port word, exactly as a station without further settings.
struct PttChoice {
  enum class Kind {
    PortWord,    // "COM1".."COM4" of the configuration file (portWord below)
    None,        // never key anything
    SerialPath,  // a serial device by path, keyed on DTR, RTS or both
    Cat,         // the rig's PTT command through Hamlib (rigModel, rigPort, rigSpeed)
    Rigctld,     // a running rigctld at rigctldAddress ("host:port")
  };
  Kind kind = Kind::PortWord;
  std::string portWord;    // filled by the station from the configuration file
  std::string serialPath;  // for SerialPath, e.g. "/dev/ttyACM0"
  bool dtr = true;         // for SerialPath: the lines that key the transmitter
  bool rts = true;
  int rigModel = 1;     // for Cat: Hamlib's model number
  std::string rigPort;  // for Cat: the rig's CAT device, e.g. "/dev/ttyUSB0"
  int rigSpeed = 0;     // for Cat: bits per second; 0 keeps the rig's default
  std::string rigctldAddress = "127.0.0.1:4532";  // for Rigctld

  bool operator==(const PttChoice&) const = default;
};

// One way of keying (serial lines, Hamlib, or a fake for tests). A handle names
// one open PTT; a handle not opened here is ignored.
class SerialLines {
 public:
  using Handle = int;
  static constexpr Handle kInvalidHandle = -1;

  virtual ~SerialLines() = default;
  // Opens the PTT of the choice for this program alone and drops it at once, so
  // the open itself never keys the transmitter; kInvalidHandle on failure.
  virtual Handle open(const PttChoice& choice) = 0;
  // Keys (on) or unkeys (off) the transmitter. False when the device refused the
  // command, so the PTT may be in either state; an invalid handle returns true
  // and does nothing.
  virtual bool setLines(Handle handle, bool on) = 0;
  // Unkeys and closes; no effect on an invalid handle. Never waits on the device.
  virtual void close(Handle handle) = 0;

  // What became of an open or a PTT command.
  enum class Answer { Done, Refused, Waiting };
  // True for a PTT that answers in its own time (a rig through its CAT port): its
  // open and its commands are requests whose answers come later, through `opened`
  // and `answer`, each within a bounded wait. Lines that switch at once (a serial
  // port's) answer every command on the spot.
  virtual bool answersLater() const { return false; }
  // Sends a PTT command without waiting for the device: Done or Refused from lines
  // that switch at once, Waiting from a PTT that answers later. A newer command
  // replaces one not yet carried out.
  virtual Answer request(Handle handle, bool on) {
    return setLines(handle, on) ? Answer::Done : Answer::Refused;
  }
  // The answer to the newest request: Waiting until the device answers, Refused
  // when it refused or did not answer within its wait.
  virtual Answer answer(Handle) { return Answer::Done; }
  // The answer to the open: Waiting while the device is still being reached,
  // Refused when it could not be (the handle is then to be closed).
  virtual Answer opened(Handle) { return Answer::Done; }

  // The rig's dial frequency as last read through its CAT port. Never waits: the
  // reading is whatever the rig last answered. Serial lines know no frequency.
  struct DialReading {
    std::uint64_t hz = 0;  // 0 while unknown
    bool failed = false;   // the rig refused or did not answer the last reading
    bool lost = false;     // the link to the rig went away: it is being reached again
    bool back = false;     // reached again a moment ago, after the link was lost
  };
  virtual DialReading dialFrequency(Handle) { return {}; }
  // Asks for a fresh reading soon (after a retune); returns at once.
  virtual void refreshDialFrequency(Handle) {}
};

}  // namespace qx
