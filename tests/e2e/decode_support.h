// Test transmissions for the receiver: symbols rendered by the station's own symbol
// bank at a chosen centre and speed, laid end to end as the transmitter plays them
// (idle symbols alternating between rows 0 and 1 wherever nothing is sent), plus
// seeded white noise at a stated signal-to-noise ratio.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/alphabet.h"
#include "core/modem.h"
#include "platform/virtual/virtual_form.h"
#include "tx/symbol_bank.h"

namespace qx::test {

// Every character of the alphabet once, in table order.
inline const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890,.'/)(#\"+-;:?!@= ";

struct Transmission {
  std::vector<std::int16_t> audio;
  std::string symbols;  // the character of every symbol sent, idle symbols as spaces
};

// `lead` idle symbols, then each character of `text` followed by one idle symbol
// (or, with `idleBetween` false, the characters back to back, as a typed-ahead text
// is sent), then `tail` idle symbols. speed: 1 or 2 symbols per second; centre in hertz.
inline Transmission renderTransmission(int speed, std::uint32_t centre, const std::string& text,
                                       int lead, int tail, bool idleBetween = true) {
  VirtualForm ui;
  ui.RadioGroup3.setItemIndex(speed == 1 ? 0 : 1);
  auto s = std::make_unique<Station>(ui.form(nullptr, nullptr, nullptr));
  s->modem.firstRun = true;
  resetModem(*s);
  setCentreFrequency(*s, centre);
  const std::uint32_t n = s->modem.frameLength;
  Transmission t;
  int idle = 0;
  auto send = [&](int row, char ch) {
    synthesiseSymbol(*s, row);
    t.audio.insert(t.audio.end(), s->bank.transmitRows[row], s->bank.transmitRows[row] + n);
    t.symbols.push_back(ch);
  };
  auto sendIdle = [&] {
    send(idle, ' ');
    idle ^= 1;
  };
  for (int i = 0; i < lead; ++i) sendIdle();
  for (char ch : text) {
    send(static_cast<int>(symbolCodeOf(ch)) - 1, ch);
    if (idleBetween) sendIdle();
  }
  for (int i = 0; i < tail; ++i) sendIdle();
  return t;
}

// Adds white Gaussian noise (seeded) so that the signal-to-noise ratio in a 2500 Hz
// bandwidth is `snrDb`: signal power is the mean square of the audio, noise power in
// 2500 Hz is 2500/4000 of the noise's total power at 8000 samples per second.
inline std::vector<std::int16_t> addNoise(const std::vector<std::int16_t>& audio, double snrDb,
                                          unsigned seed) {
  double power = 0;
  for (std::int16_t v : audio) power += static_cast<double>(v) * v;
  power /= static_cast<double>(audio.size());
  const double noisePower = power / std::pow(10.0, snrDb / 10.0) * (4000.0 / 2500.0);
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, std::sqrt(noisePower));
  std::vector<std::int16_t> out(audio.size());
  for (std::size_t i = 0; i < audio.size(); ++i) {
    const double v = std::nearbyint(audio[i] + gauss(rng));
    out[i] = static_cast<std::int16_t>(std::max(-32768.0, std::min(32767.0, v)));
  }
  return out;
}

}  // namespace qx::test
