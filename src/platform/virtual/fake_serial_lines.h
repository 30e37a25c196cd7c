// Serial lines in memory: a set of ports that exist, and a record of every open,
// every change of DTR and RTS, and every close, in order.
#pragma once

#include <cstdint>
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

  // The port's own settings bits, kept apart from the two line fields, so that a
  // test sees whether they come back unchanged.
  static constexpr std::uint32_t kPortBits = 0x8F0F;

  Handle open(const std::string& portWord) override;
  std::uint32_t getCommState(Handle handle) override;
  void setCommState(Handle handle, std::uint32_t flags) override;
  void close(Handle handle) override;

  bool dtr(const std::string& port) const;  // current DTR of an open port
  bool rts(const std::string& port) const;

  std::set<std::string> existing{"COM1", "COM2", "COM3", "COM4"};
  std::vector<Event> events;
  std::map<Handle, std::uint32_t> flags;  // open handles and their settings words

 private:
  std::map<Handle, std::string> ports_;
  Handle next_ = 3;
};

}  // namespace qx
