// A receiving station on virtual controls for the receiver's unit tests: reset for
// the chosen speed, with helpers that put captured blocks into the ring exactly as
// the capture transfer does, so that hops can be run one tick at a time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/modem.h"
#include "platform/virtual/virtual_form.h"
#include "rx/hop.h"

namespace qx::test {

struct RxStation {
  // speed: 1 or 2 symbols per second.
  explicit RxStation(int speed) {
    ui.RadioGroup3.setItemIndex(speed == 1 ? 0 : 1);
    station = std::make_unique<Station>(ui.form(nullptr, nullptr, nullptr));
    station->modem.firstRun = true;
    resetModem(*station);
  }

  Station& s() { return *station; }
  ModemState& m() { return station->modem; }
  std::uint32_t n() const { return station->modem.frameLength; }

  // One capture block into the next ring slot, as the transfer does; a short
  // `samples` is padded with zeros.
  void writeBlock(const std::int16_t* samples, std::size_t count) {
    std::int16_t* slot = station->captureRing.slots[station->modem.blocksWritten % kRingSlots];
    std::fill(slot, slot + kCaptureBlock, std::int16_t{0});
    std::copy(samples, samples + std::min<std::size_t>(count, kCaptureBlock), slot);
    ++station->modem.blocksWritten;
    station->modem.captureStarted = true;
  }

  // One hop's worth (N samples) of input written to the ring, then one Timer1 tick.
  void hopWith(const std::vector<std::int16_t>& x) {
    for (std::uint32_t b = 0; b < m().blocksPerHop; ++b)
      writeBlock(x.data() + b * kCaptureBlock, kCaptureBlock);
    Timer1Timer(*station);
  }
  void hopWithConstant(std::int16_t c) { hopWith(std::vector<std::int16_t>(n(), c)); }

  VirtualForm ui;
  std::unique_ptr<Station> station;
};

}  // namespace qx::test
