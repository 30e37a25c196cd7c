// Audio capture: eight 2048-sample buffers circulate between the station and the
// input device. The device's thread only notes the number of each filled buffer in
// the capture queue; Timer3 on the main thread moves one noted buffer per tick into
// the eight-slot ring read by the receive hop and hands the buffer back.
#include "rx/capture.h"

namespace qx {

void clearCaptureQueue(Station& s) {
  std::lock_guard<std::mutex> guard(s.captureQueue.lock);
  for (auto& slot : s.captureQueue.q) slot = 0;
  s.captureQueue.count = 0;
}

void queueCaptureBuffers(Station& s) {
  for (auto& header : s.captureBuffers.headers) {
    s.form.capture->prepareHeader(header);
    s.form.capture->addBuffer(header);
  }
}

}  // namespace qx
