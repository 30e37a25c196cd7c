// Serial lines in memory (see fake_serial_lines.h).
#include "platform/virtual/fake_serial_lines.h"

namespace qx {

namespace {
bool lineOn(std::uint32_t flags, std::uint32_t shift) {
  return ((flags >> shift) & kLineControlMask) == kLineEnable;
}
}  // namespace

SerialLines::Handle FakeSerialLines::open(const std::string& portWord) {
  if (!existing.count(portWord)) return kInvalidHandle;
  for (const auto& [h, name] : ports_)
    if (name == portWord) return kInvalidHandle;  // opened without sharing
  const Handle h = next_++;
  ports_[h] = portWord;
  // A port comes up with both lines on, as many serial drivers leave them.
  flags[h] = kPortBits | (kLineEnable << kDtrControlShift) | (kLineEnable << kRtsControlShift);
  events.push_back({Event::Kind::Open, portWord, true, true});
  return h;
}

std::uint32_t FakeSerialLines::getCommState(Handle handle) {
  auto it = flags.find(handle);
  return it == flags.end() ? 0 : it->second;
}

void FakeSerialLines::setCommState(Handle handle, std::uint32_t f) {
  auto it = flags.find(handle);
  if (it == flags.end()) return;
  it->second = f;
  events.push_back({Event::Kind::Lines, ports_[handle], lineOn(f, kDtrControlShift),
                    lineOn(f, kRtsControlShift)});
}

void FakeSerialLines::close(Handle handle) {
  auto it = ports_.find(handle);
  if (it == ports_.end()) return;
  events.push_back({Event::Kind::Close, it->second, false, false});
  flags.erase(handle);
  ports_.erase(it);
}

bool FakeSerialLines::dtr(const std::string& port) const {
  for (const auto& [h, name] : ports_)
    if (name == port) return lineOn(flags.at(h), kDtrControlShift);
  return false;
}

bool FakeSerialLines::rts(const std::string& port) const {
  for (const auto& [h, name] : ports_)
    if (name == port) return lineOn(flags.at(h), kRtsControlShift);
  return false;
}

}  // namespace qx
