// PTT lines in memory: a set of ports (port words, device paths or rig addresses)
// that exist, and a record of every open, every change of the lines and every
// close, in order. A port in `failing` refuses every command after its open, as a
// rig that stops answering its CAT port does. A rig's dial reading is whatever the
// test puts in `dials`.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/serial.h"

namespace qx {

class FakeSerialLines : public SerialLines {
 public:
  struct Event {
    enum class Kind { Open, Lines, Close } kind;
    std::string port;
    bool dtr = false, rts = false;  // for Lines: the line states written
  };

  Handle open(const PttChoice& choice) override;
  bool setLines(Handle handle, bool on) override;
  void close(Handle handle) override;
  // The reading in `dials` for the handle's port; refreshes are counted.
  DialReading dialFrequency(Handle handle) override;
  void refreshDialFrequency(Handle) override { ++dialRefreshes; }

  bool dtr(const std::string& port) const;  // current DTR of an open port
  bool rts(const std::string& port) const;
  bool isOpen(const std::string& port) const;

  // The name a choice opens here: its port word, serial path, CAT port or address.
  static std::string portOf(const PttChoice& choice);

  std::set<std::string> existing{"COM1", "COM2", "COM3", "COM4"};
  std::set<std::string> failing;
  std::vector<Event> events;
  std::map<std::string, DialReading> dials;  // what the rig on each port reports
  int dialRefreshes = 0;

 private:
  struct Port {
    std::string name;
    bool keyDtr = true, keyRts = true;  // the lines this choice keys
    bool dtr = false, rts = false;      // the lines now
  };
  const Port* find(const std::string& port) const;

  std::map<Handle, Port> ports_;
  Handle next_ = 3;
};

}  // namespace qx
