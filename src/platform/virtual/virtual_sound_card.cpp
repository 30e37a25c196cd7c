// The in-memory sound card's devices (see virtual_sound_card.h).
#include "platform/virtual/virtual_sound_card.h"

#include <algorithm>

namespace qx {

void HeaderQueue::push(WaveHeader* h) {
  if (count_ == items_.size()) return;
  items_[(head_ + count_) % items_.size()] = h;
  ++count_;
}

WaveHeader* HeaderQueue::pop() {
  if (count_ == 0) return nullptr;
  WaveHeader* h = items_[head_];
  head_ = (head_ + 1) % items_.size();
  --count_;
  return h;
}

bool HeaderQueue::contains(const WaveHeader* h) const {
  for (std::size_t i = 0; i < count_; ++i)
    if (items_[(head_ + i) % items_.size()] == h) return true;
  return false;
}

int VirtualCaptureDevice::open(std::uint32_t rate, WaveCallback callback, void* instance) {
  const int result = VirtualWaveDevice::open(rate, callback, instance);
  if (result == 0) running_ = false;  // an opened input waits for its start
  return result;
}

void VirtualCaptureDevice::addBuffer(WaveHeader& header) {
  // A buffer the device already holds stays where it is, as with a real input
  // device: offering it again (resetModem re-queues all eight) changes nothing.
  if (isOpen_ && !queue_.contains(&header)) queue_.push(&header);
}

void VirtualCaptureDevice::reset() {
  running_ = false;
  while (WaveHeader* h = queue_.pop()) {
    h->recorded = 0;
    notify(WaveMessage::Done, h);
  }
}

void VirtualCaptureDevice::close() {
  if (!isOpen_) return;
  while (queue_.pop()) {
  }  // buffers still held are dropped, never completed after the close
  notify(WaveMessage::Close, nullptr);
  isOpen_ = false;
  running_ = false;
}

bool VirtualCaptureDevice::deliver(const std::int16_t* samples) {
  if (!running_ || lost_ || queue_.empty()) return false;
  WaveHeader* h = queue_.pop();
  std::copy(samples, samples + h->length, h->data);
  h->recorded = h->length;
  notify(WaveMessage::Done, h);
  return true;
}

void VirtualPlaybackDevice::write(WaveHeader& header) {
  if (!isOpen_) return;
  writtenUsers.push_back(header.user);
  queue_.push(&header);
}

void VirtualPlaybackDevice::reset() {
  while (WaveHeader* h = queue_.pop()) notify(WaveMessage::Done, h);
}

void VirtualPlaybackDevice::close() {
  if (!isOpen_) return;
  notify(WaveMessage::Close, nullptr);
  isOpen_ = false;
}

bool VirtualPlaybackDevice::playNext(std::vector<std::int16_t>* sink) {
  if (lost_ || queue_.empty()) return false;
  WaveHeader* h = queue_.pop();
  if (sink) sink->insert(sink->end(), h->data, h->data + h->length);
  notify(WaveMessage::Done, h);
  return true;
}

}  // namespace qx
