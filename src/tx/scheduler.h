// Keeps the output device supplied while transmitting: each finished buffer is
// refilled from the tuning carrier, the identification, the next queued symbol or
// an idle symbol, and one typed character moves into the queue per refill.
#pragma once

#include <cstdint>

#include "core/station.h"

namespace qx {

void pushTxQueue(TxQueue& queue, std::uint32_t code);
void popTxQueue(TxQueue& queue);
// The return to receive, after playback has closed: the codes still queued and
// those in buffers the device had not finished never went on the air. The
// sent-text area is cut back to where the first of their characters was echoed,
// and the queue is emptied.
void discardUnsentText(Station& s);
void primeOutput(Station& s);
void refillOutput(Station& s);
void pullNextCharacter(Station& s);
// Whether the buffer to refill next has finished playing.
bool refillDue(const Station& s);
void Timer2Timer(Station& s);
// Completion callback registered with the playback device (device thread).
void onPlaybackDone(void* instance, WaveMessage message, WaveHeader* header);
void Button9Click(Station& s);

}  // namespace qx
