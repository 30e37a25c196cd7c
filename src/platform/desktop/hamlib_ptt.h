// The PTT through the rig's CAT port, with Hamlib: either a rig model driven
// directly on its serial port (Cat), or a running rigctld reached over the
// network (Rigctld, Hamlib's model 2). Keying sends the rig's own PTT command;
// Hamlib's answer says whether it was done, so a rig that does not answer is a
// failure the station reports rather than a transmitter in an unknown state.
//
// The PTT type is set to the rig's command ("RIG") for both kinds, since keying
// over CAT is what the operator chose; a serial RTS/DTR key is the serial lines'
// job (termios_serial_lines.h). Hamlib's own diagnostics are kept off standard
// error.
//
// Used by: the desktop devices, which plug it into the station's Form.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial.h"

struct s_rig;

namespace qx {

class HamlibPtt : public SerialLines {
 public:
  HamlibPtt();
  ~HamlibPtt() override;
  HamlibPtt(const HamlibPtt&) = delete;
  HamlibPtt& operator=(const HamlibPtt&) = delete;

  // Opens a Cat or Rigctld choice and unkeys the rig at once; kInvalidHandle for
  // any other choice, an unknown model, or a rig that cannot be reached.
  Handle open(const PttChoice& choice) override;
  bool setLines(Handle handle, bool on) override;
  void close(Handle handle) override;

  // The rig's PTT as Hamlib reads it back; empty when it cannot be read.
  std::optional<bool> keyed(Handle handle);
  // Hamlib's words for the last failure here, for the operator.
  const std::string& lastError() const { return lastError_; }

  struct RigModel {
    int model;
    std::string name;  // "<manufacturer> <model>"
  };
  // Every rig model Hamlib knows, by model number.
  static std::vector<RigModel> rigModels();
  static constexpr int kRigctldModel = 2;  // Hamlib's network rig: a rigctld

 private:
  std::map<Handle, s_rig*> rigs_;
  Handle next_ = 1;
  std::string lastError_;
};

}  // namespace qx
