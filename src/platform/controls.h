// The window's controls as the station logic sees them: just the operations the
// station uses, with the toolkit's semantics. The desktop family wraps Qt widgets;
// the virtual family keeps the same state in memory for tests and the file tool.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

namespace qx {

class Control {
 public:
  virtual ~Control() = default;
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool on) = 0;
  virtual bool visible() const = 0;
  virtual void setVisible(bool on) = 0;
  virtual void setFocus() = 0;  // FocusControl: this control takes the keyboard focus
};

// A push button or a menu command; its caption names the action a click will take.
class Button : public Control {
 public:
  virtual std::string caption() const = 0;
  virtual void setCaption(const std::string& text) = 0;
};

class Label : public Control {
 public:
  virtual std::string caption() const = 0;
  virtual void setCaption(const std::string& text) = 0;
};

class Clipboard;

// A multi-line text box holding 8-bit text. Positions count characters from 0.
// Every change the program makes through these operations is final for the
// operator: it is never an undoable edit (an undo in the box could otherwise bring
// back a character that has already been sent, or put one back in the wrong place).
class TextBox : public Control {
 public:
  virtual std::string text() const = 0;
  // Inserts at the caret, replacing any selection; the caret ends after the insertion.
  virtual void setSelText(const std::string& text) = 0;
  virtual std::string selText() const = 0;
  virtual std::size_t selStart() const = 0;
  virtual void setSelStart(std::size_t pos) = 0;  // clamps to the text; empties the selection
  virtual std::size_t selLength() const = 0;
  virtual void setSelLength(std::size_t length) = 0;  // clamps to the text
  // Copies the selection into buf as a NUL-terminated string of at most size - 1 chars.
  virtual std::size_t getSelTextBuf(char* buf, std::size_t size) const = 0;
  virtual std::size_t getTextLen() const = 0;
  virtual void clear() = 0;
  virtual void selectAll() = 0;
  virtual void cutToClipboard() = 0;
  virtual void copyToClipboard() = 0;
  virtual void pasteFromClipboard() = 0;

  // Adds text after the last character whatever the caret or selection: the
  // operator's caret and selection stay on the characters they were on. The
  // received and sent text arrive this way, so a callsign being selected for a copy
  // is not replaced by the next character. A box may do it more cheaply (and keep
  // only its newest lines, see the desktop's boxes); the result is the same.
  virtual void appendText(const std::string& text) {
    const std::size_t start = selStart(), length = selLength();
    setSelStart(getTextLen());
    setSelText(text);
    setSelStart(start);
    setSelLength(length);
  }
  // Moves the selection into `clipboard` (any clipboard, not only the box's own);
  // nothing happens without a selection.
  virtual void cutTo(Clipboard& clipboard);

  // Places in the text, for taking back exactly what was appended after one. A box
  // that changes its own text before a place (the desktop's boxes close filled
  // lines where they wrap and drop their oldest lines) keeps the place on the same
  // character, which a count of characters from either end cannot do.
  static constexpr std::size_t kPlaces = 16;
  // Notes the present end of the text as place `slot` (taken modulo kPlaces).
  virtual void markEnd(std::size_t slot) { places_[slot % kPlaces] = getTextLen(); }
  // Removes everything from place `slot` to the end of the text.
  virtual void cutFromPlace(std::size_t slot) {
    const std::size_t length = getTextLen();
    const std::size_t from = std::min(places_[slot % kPlaces], length);
    if (from == length) return;
    setSelStart(from);
    setSelLength(length - from);
    setSelText("");
  }

 private:
  std::size_t places_[kPlaces] = {};
};

class RadioGroup : public Control {
 public:
  virtual int itemIndex() const = 0;  // -1: no selection
  virtual void setItemIndex(int index) = 0;
};

class TrackBar : public Control {
 public:
  virtual int position() const = 0;
  virtual void setPosition(int position) = 0;
};

// A periodic timer of the window; its handler runs on the window's thread.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual bool enabled() const = 0;
  virtual void setEnabled(bool on) = 0;
  virtual int interval() const = 0;  // milliseconds
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual std::string text() const = 0;
  virtual void setText(const std::string& text) = 0;
};

// A clipboard that only the program sees: text put here never reaches the desktop.
class PrivateClipboard : public Clipboard {
 public:
  std::string text() const override { return text_; }
  void setText(const std::string& text) override { text_ = text; }

 private:
  std::string text_;
};

inline void TextBox::cutTo(Clipboard& clipboard) {
  if (selLength() == 0) return;
  clipboard.setText(selText());
  setSelText("");
}

// Message boxes and the help viewer. A warning or information box has no owner
// window and waits until closed while the timers keep ticking.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void warning(const std::string& text, const std::string& caption) = 0;
  virtual void information(const std::string& text, const std::string& caption) = 0;
  // Opens a page from the working directory in the desktop's viewer; where the
  // working directory has none, the copy installed with the program. When no page
  // can be found or no viewer opens it, the operator is told in a warning box.
  virtual void openHelp(const std::string& fileName) = 0;
};

}  // namespace qx

namespace qx {
enum class MouseButton { Left, Right, Middle };
}  // namespace qx
