// The PTT through the rig's CAT port, with Hamlib: either a rig model driven
// directly on its serial port (Cat), or a running rigctld reached over the
// network (Rigctld, Hamlib's model 2). Keying sends the rig's own PTT command;
// Hamlib's answer says whether it was done, so a rig that does not answer is a
// failure the station reports rather than a transmitter in an unknown state.
//
// A rig answers in its own time, or not at all (a rigctld that accepts and never
// replies, a CAT port nobody listens on: Hamlib then waits for many seconds).
// So each open rig has a thread of its own that owns it and makes every Hamlib
// call; the window's thread only hands it requests and waits a bounded time:
// an open not done within Waits::open fails, a PTT command not done within
// Waits::command counts as refused. While the rig's thread is still held by an
// unanswered call, further commands fail at once instead of waiting again; the
// thread carries out the newest request once the rig answers, and a release that
// failed or came too late is retried until it is done. Closing never waits
// longer than one command either: a thread still held by the rig is left to end
// on its own.
//
// The same thread reads the dial frequency: at the open, when asked after a
// retune, and every Waits::poll while the rig is not keyed. A poll runs only
// between PTT commands, so it never holds one up for longer than one answer.
//
// The PTT type is set to the rig's command ("RIG") for both kinds, since keying
// over CAT is what the operator chose; a serial RTS/DTR key is the serial lines'
// job (termios_serial_lines.h). Hamlib's own diagnostics are kept off standard
// error.
//
// Used by: the desktop devices, which plug it into the station's Form.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace qx {

class HamlibPtt : public SerialLines {
 public:
  struct Waits {
    std::chrono::milliseconds open{3000};     // for the rig to open and unkey
    std::chrono::milliseconds command{1000};  // for one PTT command or read-back
    std::chrono::milliseconds poll{3000};     // between two readings of the dial
  };
  HamlibPtt() : HamlibPtt(Waits{}) {}
  explicit HamlibPtt(Waits waits);
  ~HamlibPtt() override;
  HamlibPtt(const HamlibPtt&) = delete;
  HamlibPtt& operator=(const HamlibPtt&) = delete;

  // Opens a Cat or Rigctld choice and unkeys the rig at once; kInvalidHandle for
  // any other choice, an unknown model, or a rig that cannot be reached in time.
  Handle open(const PttChoice& choice) override;
  bool setLines(Handle handle, bool on) override;
  void close(Handle handle) override;
  DialReading dialFrequency(Handle handle) override;
  void refreshDialFrequency(Handle handle) override;

  // The rig's PTT as Hamlib reads it back; empty when it cannot be read in time.
  std::optional<bool> keyed(Handle handle);
  // Hamlib's words (or ours, for a rig that did not answer in time) for the last
  // failure here, for the operator.
  const std::string& lastError() const { return lastError_; }

  struct RigModel {
    int model;
    std::string name;  // "<manufacturer> <model>"
  };
  // Every rig model Hamlib knows, by model number.
  static std::vector<RigModel> rigModels();
  static constexpr int kRigctldModel = 2;  // Hamlib's network rig: a rigctld

 private:
  struct Rig;  // one rig and the thread that owns it, shared with that thread
  // The rig's thread: opens the rig, unkeys it, then carries out requests until
  // asked to stop, reading the dial in between; unkeys and closes it at the end.
  static void serve(std::shared_ptr<Rig> r, int model, PttChoice choice, std::string port,
                    Waits waits);

  Waits waits_;
  std::map<Handle, std::shared_ptr<Rig>> rigs_;
  Handle next_ = 1;
  std::string lastError_;
};

}  // namespace qx
