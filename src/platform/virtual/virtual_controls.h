// In-memory controls, clipboard, dialogs and timers with the toolkit's semantics,
// for tests and the file tool. Message boxes are recorded, not shown.
#pragma once

#include <string>
#include <vector>

#include "platform/controls.h"

namespace qx {

class VirtualFocus {
 public:
  const Control* focused = nullptr;
};

template <class Base>
class VirtualControl : public Base {
 public:
  explicit VirtualControl(VirtualFocus& focus) : focus_(focus) {}
  bool enabled() const override { return enabled_; }
  void setEnabled(bool on) override { enabled_ = on; }
  bool visible() const override { return visible_; }
  void setVisible(bool on) override { visible_ = on; }
  void setFocus() override { focus_.focused = this; }
  bool focused() const { return focus_.focused == this; }

 private:
  VirtualFocus& focus_;
  bool enabled_ = true;
  bool visible_ = true;
};

class VirtualButton : public VirtualControl<Button> {
 public:
  VirtualButton(VirtualFocus& focus, std::string caption)
      : VirtualControl(focus), caption_(std::move(caption)) {}
  std::string caption() const override { return caption_; }
  void setCaption(const std::string& text) override { caption_ = text; }

 private:
  std::string caption_;
};

class VirtualLabel : public VirtualControl<Label> {
 public:
  VirtualLabel(VirtualFocus& focus, std::string caption)
      : VirtualControl(focus), caption_(std::move(caption)) {}
  std::string caption() const override { return caption_; }
  void setCaption(const std::string& text) override { caption_ = text; }

 private:
  std::string caption_;
};

class VirtualPanel : public VirtualControl<Control> {
 public:
  using VirtualControl::VirtualControl;
};

// Stands in for the desktop's clipboard as well as the program's own.
using VirtualClipboard = PrivateClipboard;

class VirtualTextBox : public VirtualControl<TextBox> {
 public:
  VirtualTextBox(VirtualFocus& focus, Clipboard& clipboard)
      : VirtualControl(focus), clipboard_(clipboard) {}
  std::string text() const override { return text_; }
  void setSelText(const std::string& text) override;
  std::string selText() const override { return text_.substr(selStart_, selLength_); }
  std::size_t selStart() const override { return selStart_; }
  void setSelStart(std::size_t pos) override;
  std::size_t selLength() const override { return selLength_; }
  void setSelLength(std::size_t length) override;
  std::size_t getSelTextBuf(char* buf, std::size_t size) const override;
  std::size_t getTextLen() const override { return text_.size(); }
  void clear() override;
  void selectAll() override;
  void cutToClipboard() override { cutTo(clipboard_); }
  void copyToClipboard() override;
  void pasteFromClipboard() override { setSelText(clipboard_.text()); }
  // Typing a key: the key filter has already been applied by the caller.
  void type(const std::string& keys) { setSelText(keys); }

 private:
  Clipboard& clipboard_;
  std::string text_;
  std::size_t selStart_ = 0, selLength_ = 0;
};

class VirtualRadioGroup : public VirtualControl<RadioGroup> {
 public:
  VirtualRadioGroup(VirtualFocus& focus, int index) : VirtualControl(focus), index_(index) {}
  int itemIndex() const override { return index_; }
  void setItemIndex(int index) override { index_ = index; }

 private:
  int index_;
};

class VirtualTrackBar : public VirtualControl<TrackBar> {
 public:
  VirtualTrackBar(VirtualFocus& focus, int position) : VirtualControl(focus), position_(position) {}
  int position() const override { return position_; }
  void setPosition(int position) override { position_ = position; }

 private:
  int position_;
};

class VirtualTimer : public Timer {
 public:
  VirtualTimer(int interval, bool enabled) : interval_(interval), enabled_(enabled) {}
  bool enabled() const override { return enabled_; }
  void setEnabled(bool on) override { enabled_ = on; }
  int interval() const override { return interval_; }

 private:
  int interval_;
  bool enabled_;
};

struct RecordedMessage {
  enum class Kind { Warning, Information } kind;
  std::string text;
  std::string caption;
};

class RecordingDialogs : public Dialogs {
 public:
  void warning(const std::string& text, const std::string& caption) override {
    messages.push_back({RecordedMessage::Kind::Warning, text, caption});
  }
  void information(const std::string& text, const std::string& caption) override {
    messages.push_back({RecordedMessage::Kind::Information, text, caption});
  }
  void openHelp(const std::string& fileName) override { helpOpened.push_back(fileName); }

  std::vector<RecordedMessage> messages;
  std::vector<std::string> helpOpened;
};

}  // namespace qx
