// Audio capture while receiving: eight 2048-sample buffers circulate between the
// station and the input device; the device's thread only notes which buffer filled,
// and the main thread moves one filled buffer per Timer3 tick into the ring.
#pragma once

#include <cstdint>

#include "core/station.h"

namespace qx {

// What the operator is told when the input goes away while receiving.
inline constexpr const char* kInputLost =
    "Audio Input Device Lost\nReception resumes by itself when it is back";

void openCapture(Station& s, std::uint32_t rate);
void closeCapture(Station& s);
void queueCaptureBuffers(Station& s);
// Completion callback registered with the capture device (device thread).
void onCaptureDone(void* instance, WaveMessage message, WaveHeader* header);
// Whether a completed buffer waits for the transfer.
bool captureBlockWaiting(Station& s);
// Whether a Timer3 tick has work: a completed buffer waits, or the station is
// receiving without an input and counts its ticks towards the next reopen.
bool captureTimerDue(Station& s);
void transferCaptureBlock(Station& s);
// Each Timer3 tick while receiving: closes an input the device reports lost and
// tells the operator once; reopens a missing input about once a second.
void superviseCapture(Station& s);
void Timer3Timer(Station& s);
// Empties the completed-buffer queue under its lock.
void clearCaptureQueue(Station& s);

}  // namespace qx
