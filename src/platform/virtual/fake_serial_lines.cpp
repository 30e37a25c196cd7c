// PTT lines in memory (see fake_serial_lines.h).
#include "platform/virtual/fake_serial_lines.h"

namespace qx {

std::string FakeSerialLines::portOf(const PttChoice& c) {
  switch (c.kind) {
    case PttChoice::Kind::SerialPath:
      return c.serialPath;
    case PttChoice::Kind::Cat:
      return c.rigPort;
    case PttChoice::Kind::Rigctld:
      return c.rigctldAddress;
    default:
      return c.portWord;
  }
}

SerialLines::Handle FakeSerialLines::open(const PttChoice& choice) {
  const std::string name = portOf(choice);
  if (!existing.count(name) || isOpen(name)) return kInvalidHandle;  // opened without sharing
  const Handle h = next_++;
  Port& p = ports_[h];
  p.name = name;
  if (choice.kind == PttChoice::Kind::SerialPath) {
    p.keyDtr = choice.dtr;
    p.keyRts = choice.rts;
  }
  // A port comes up with both lines on, as many serial drivers leave them.
  p.dtr = p.rts = true;
  events.push_back({Event::Kind::Open, name, true, true});
  return h;
}

bool FakeSerialLines::setLines(Handle handle, bool on) {
  auto it = ports_.find(handle);
  if (it == ports_.end()) return true;
  Port& p = it->second;
  if (failing.count(p.name)) return false;
  p.dtr = on && p.keyDtr;
  p.rts = on && p.keyRts;
  events.push_back({Event::Kind::Lines, p.name, p.dtr, p.rts});
  return true;
}

void FakeSerialLines::close(Handle handle) {
  auto it = ports_.find(handle);
  if (it == ports_.end()) return;
  events.push_back({Event::Kind::Close, it->second.name, false, false});
  ports_.erase(it);
}

SerialLines::DialReading FakeSerialLines::dialFrequency(Handle handle) {
  const auto port = ports_.find(handle);
  if (port == ports_.end()) return {};
  const auto reading = dials.find(port->second.name);
  return reading == dials.end() ? DialReading{} : reading->second;
}

const FakeSerialLines::Port* FakeSerialLines::find(const std::string& port) const {
  for (const auto& [h, p] : ports_)
    if (p.name == port) return &p;
  return nullptr;
}

bool FakeSerialLines::isOpen(const std::string& port) const {
  return find(port) != nullptr;
}

bool FakeSerialLines::dtr(const std::string& port) const {
  const Port* p = find(port);
  return p != nullptr && p->dtr;
}

bool FakeSerialLines::rts(const std::string& port) const {
  const Port* p = find(port);
  return p != nullptr && p->rts;
}

}  // namespace qx
