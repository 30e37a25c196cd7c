// Text-box editing with the toolkit's caret and selection rules.
#include "platform/virtual/virtual_controls.h"

#include <algorithm>
#include <cstring>

namespace qx {

void VirtualTextBox::setSelText(const std::string& text) {
  text_.replace(selStart_, selLength_, text);
  selStart_ += text.size();
  selLength_ = 0;
}

void VirtualTextBox::setSelStart(std::size_t pos) {
  selStart_ = std::min(pos, text_.size());
  selLength_ = 0;
}

void VirtualTextBox::setSelLength(std::size_t length) {
  selLength_ = std::min(length, text_.size() - selStart_);
}

std::size_t VirtualTextBox::getSelTextBuf(char* buf, std::size_t size) const {
  if (size == 0) return 0;
  const std::size_t n = std::min(selLength_, size - 1);
  std::memcpy(buf, text_.data() + selStart_, n);
  buf[n] = '\0';
  return n;
}

void VirtualTextBox::clear() {
  text_.clear();
  selStart_ = selLength_ = 0;
}

void VirtualTextBox::selectAll() {
  selStart_ = 0;
  selLength_ = text_.size();
}

void VirtualTextBox::copyToClipboard() {
  if (selLength_ == 0) return;
  clipboard_.setText(selText());
}

}  // namespace qx
