// The PTT through the rig's CAT port, with Hamlib: either a rig model driven
// directly on its serial port (Cat), or a running rigctld reached over the
// network (Rigctld, Hamlib's model 2). Keying sends the rig's own PTT command;
// Hamlib's answer says whether it was done, so a rig that does not answer is a
// failure the station reports rather than a transmitter in an unknown state.
//
// A rig answers in its own time, or not at all (a rigctld that accepts and never
// replies, a CAT port nobody listens on: Hamlib then waits for many seconds).
// So each open rig has a thread of its own that owns it and makes every Hamlib
// call, and the window's thread never waits on it: the open and each PTT command
// are requests whose answers the station looks at later (opened, answer). An
// open not done within Waits::open fails; a PTT command not answered within
// Waits::command counts as refused (a command given while the rig is still being
// reached has that long after the open's wait). While the rig's thread is still
// held by an unanswered call, further commands are refused at once; the thread
// carries out the newest request once the rig answers, and a release that failed
// is retried until it is done. Closing never waits: the rig's thread unkeys and
// closes the rig by itself; only the end of the program gives it one command's
// wait to do so.
//
// A rig whose link goes away (the rigctld restarted, the USB adapter unplugged:
// Hamlib answers with an I/O error) is reached again by the same thread: closed
// and opened again after Waits::reconnect, then after twice that, and so on up to
// half a minute, and at once for a PTT command, which fails when the rig is still
// not there. Reached again, it is unkeyed as at the open, and its reading says so
// for a few seconds (DialReading::back). A rig that merely does not answer in time
// keeps its link (its server may still carry out what it was sent).
//
// The same thread reads the dial frequency: at the open, when asked after a
// retune, and every Waits::poll while the rig is not keyed. A PTT command waiting
// is always taken before a reading, so a command is held up at most by the one
// reading already on its way to the rig (Hamlib's calls cannot be interrupted).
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
    std::chrono::milliseconds open{3000};       // for the rig to open and unkey
    std::chrono::milliseconds command{1000};    // for one PTT command or read-back
    std::chrono::milliseconds poll{3000};       // between two readings of the dial
    std::chrono::milliseconds reconnect{1000};  // the first pause before reaching a lost rig
  };
  HamlibPtt() : HamlibPtt(Waits{}) {}
  explicit HamlibPtt(Waits waits);
  ~HamlibPtt() override;
  HamlibPtt(const HamlibPtt&) = delete;
  HamlibPtt& operator=(const HamlibPtt&) = delete;

  // Starts opening a Cat or Rigctld choice and returns at once; the rig's thread
  // opens the rig and unkeys it, and `opened` tells how that went. kInvalidHandle
  // for any other choice.
  Handle open(const PttChoice& choice) override;
  // A request and a wait for its answer (up to Waits::command after the open):
  // for callers that may wait, never the window's thread.
  bool setLines(Handle handle, bool on) override;
  void close(Handle handle) override;
  bool answersLater() const override { return true; }
  Answer request(Handle handle, bool on) override;
  Answer answer(Handle handle) override;
  Answer opened(Handle handle) override;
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

  Answer answerOf(Rig& r);  // with r.lock held
  void joinClosed();        // the threads of closed rigs that have ended

  Waits waits_;
  std::map<Handle, std::shared_ptr<Rig>> rigs_;
  std::vector<std::shared_ptr<Rig>> closing_;  // closed here, their threads still unkeying
  Handle next_ = 1;
  std::string lastError_;
};

}  // namespace qx
