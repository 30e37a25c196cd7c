// A station for the transmitter's tests: virtual controls, the in-memory sound card
// and fake serial lines, reset for the chosen speed without reading any file. The
// test plays the output device one frame at a time and runs Timer2 after each
// finished frame, as the window's timer would within 10 ms.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/modem.h"
#include "core/station.h"
#include "core/transceiver.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_form.h"
#include "platform/virtual/virtual_sound_card.h"
#include "tx/scheduler.h"

namespace qx::testing {

using Frame = std::vector<std::int16_t>;

class TxStation {
 public:
  // speedItem: 0 = one symbol per second (N = 8192), 1 = two (N = 4096).
  explicit TxStation(int speedItem = 1, std::string callsign = "T") {
    s_ = std::make_unique<Station>(ui.form(&capture, &playback, &serial));
    s_->config.callsign = std::move(callsign);
    s_->config.pttPort = "NONE";
    ui.RadioGroup3.setItemIndex(speedItem);
    s_->modem.firstRun = true;
    resetModem(*s_);
    s_->modem.idleToggle = 0;  // as the start-up sequence leaves it
  }

  Station& s() { return *s_; }
  std::uint32_t n() const { return s_->modem.frameLength; }

  // The device finishes its oldest buffer; the frame it played is returned and, if
  // Timer2 runs, its next tick refills the finished buffer.
  Frame playFrame() {
    Frame f;
    EXPECT_TRUE(playback.playNext(&f)) << "the device had no buffer to play";
    if (ui.Timer2.enabled()) Timer2Timer(*s_);
    return f;
  }

  // Symbol code whose transmit row the frame is (1 and 2 are the idle symbols),
  // 0 for a frame of silence, -1 for anything else.
  int codeOf(const Frame& f) const {
    if (f.size() != n()) return -1;
    bool silent = true;
    for (auto v : f) silent = silent && v == 0;
    if (silent) return 0;
    for (std::uint32_t r = 0; r + 1 < kTransmitRows; ++r) {
      if (!s_->bank.rowGenerated[r]) continue;
      if (std::equal(f.begin(), f.end(), s_->bank.transmitRows[r])) return static_cast<int>(r + 1);
    }
    return -1;
  }

  VirtualForm ui;
  VirtualCaptureDevice capture;
  VirtualPlaybackDevice playback;
  FakeSerialLines serial;

 private:
  std::unique_ptr<Station> s_;
};

}  // namespace qx::testing
