// The window's controls on Qt widgets, with the semantics the station relies on
// (controls.h): buttons and menu commands that keep their state in their captions,
// labels, panels, multi-line text boxes of 8-bit text with caret and selection,
// radio groups, the track bar, the window's timers, the system clipboard, and the
// message boxes and help viewer.
//
// Text crosses between the station and Qt as Latin-1: each byte is one character
// U+0000..U+00FF. A line break is one character, '\n'; a character that 8-bit text
// cannot hold reads back as '?'.
//
// The adapters do not own their widgets (the window's widget tree does); they must
// not outlive them. Used by the main window, which plugs them into the station's Form.
#pragma once

#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QObject>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QString>
#include <QTextCursor>
#include <QTimer>
#include <functional>
#include <string>
#include <vector>

#include "platform/controls.h"

class QButtonGroup;
class QRadioButton;

namespace qx {

// Latin-1 in both directions; paragraph and line separators read back as '\n'.
QString toQt(const std::string& text);
std::string fromQt(const QString& text);

// The Enabled, Visible and focus of a widget, as the control's own flags: a control
// inside a hidden or disabled panel keeps its own settings.
template <class Base>
class QtControl : public Base {
 public:
  explicit QtControl(QWidget* widget) : widget_(widget) {}
  bool enabled() const override { return widget_->isEnabledTo(widget_->parentWidget()); }
  void setEnabled(bool on) override { widget_->setEnabled(on); }
  bool visible() const override {
    return widget_->parentWidget() ? widget_->isVisibleTo(widget_->parentWidget())
                                   : widget_->isVisible();
  }
  void setVisible(bool on) override { widget_->setVisible(on); }
  void setFocus() override { widget_->setFocus(Qt::OtherFocusReason); }
  QWidget* widget() const { return widget_; }

 private:
  QWidget* widget_;
};

class QtPanel : public QtControl<Control> {
 public:
  using QtControl::QtControl;
};

class QtButton : public QtControl<Button> {
 public:
  explicit QtButton(QAbstractButton* button) : QtControl(button), button_(button) {}
  std::string caption() const override { return fromQt(button_->text()); }
  void setCaption(const std::string& text) override { button_->setText(toQt(text)); }

 private:
  QAbstractButton* button_;
};

// A command of the menu bar: it has a caption and can be disabled, but takes no focus.
class QtMenuCommand : public Button {
 public:
  explicit QtMenuCommand(QAction* action) : action_(action) {}
  bool enabled() const override { return action_->isEnabled(); }
  void setEnabled(bool on) override { action_->setEnabled(on); }
  bool visible() const override { return action_->isVisible(); }
  void setVisible(bool on) override { action_->setVisible(on); }
  void setFocus() override {}
  std::string caption() const override { return fromQt(action_->text()); }
  void setCaption(const std::string& text) override { action_->setText(toQt(text)); }

 private:
  QAction* action_;
};

class QtLabel : public QtControl<Label> {
 public:
  explicit QtLabel(QLabel* label) : QtControl(label), label_(label) {}
  std::string caption() const override { return fromQt(label_->text()); }
  void setCaption(const std::string& text) override { label_->setText(toQt(text)); }

 private:
  QLabel* label_;
};

// The multi-line text box widget. Typed characters pass the key filter when one is
// set, whether they come from a key or are committed by an input method (compose
// and dead keys, IBus, fcitx); pasted text and the program's insertions are not
// filtered. Characters beyond 8 bits are typed and pasted as '?'. Tab moves the
// focus on.
class QxTextEdit : public QPlainTextEdit {
  Q_OBJECT
 public:
  explicit QxTextEdit(QWidget* parent = nullptr);
  std::function<char(char)> keyFilter;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  QString filtered(const QString& typed) const;  // 8-bit, then the key filter
};

// A text box on a QPlainTextEdit. The program's changes are never undoable edits
// (the box's undo history is dropped at each, as it could no longer be replayed).
//
// A box whose widget has a maximum block count keeps only its newest lines: as the
// text grows at the end, each line that the box has filled becomes a paragraph of
// its own (a line break where the box wrapped it, so the picture does not change),
// and the oldest line goes once the count is exceeded. Appending then lays out only
// the last line and costs the same after a day as after a minute, where one
// ever-growing paragraph would be laid out again whole at every character.
class QtTextBox : public QtControl<TextBox> {
 public:
  QtTextBox(QPlainTextEdit* edit, Clipboard& clipboard)
      : QtControl(edit), edit_(edit), clipboard_(clipboard) {}
  std::string text() const override;
  void setSelText(const std::string& text) override;
  std::string selText() const override;
  std::size_t selStart() const override;
  void setSelStart(std::size_t pos) override;
  std::size_t selLength() const override;
  void setSelLength(std::size_t length) override;
  std::size_t getSelTextBuf(char* buf, std::size_t size) const override;
  std::size_t getTextLen() const override;
  void clear() override;
  void selectAll() override;
  void cutToClipboard() override;
  void copyToClipboard() override;
  // An empty clipboard pastes nothing and leaves the selection in place.
  void pasteFromClipboard() override;
  // Keeps the view at the end when it was there, and where the operator left it
  // otherwise.
  void appendText(const std::string& text) override;
  // Places the document itself moves along with the lines it closes and drops.
  void markEnd(std::size_t slot) override;
  void cutFromPlace(std::size_t slot) override;

 private:
  void breakFilledLines();
  QPlainTextEdit* edit_;
  QTextCursor places_[kPlaces];
  Clipboard& clipboard_;
};

// A titled group of radio buttons, one per item, stacked evenly under the title.
// `itemSelected` is emitted whenever the selection moves to an item, whether by
// the operator or by the program; selecting the selected item again emits nothing.
class QxRadioGroupBox : public QGroupBox {
  Q_OBJECT
 public:
  QxRadioGroupBox(const QString& title, const QStringList& items, QWidget* parent = nullptr);
  int itemIndex() const;
  void setItemIndex(int index);  // -1 clears the selection; beyond the last item: the last
  QRadioButton* item(int index) const;
  int count() const { return static_cast<int>(buttons_.size()); }

 Q_SIGNALS:
  void itemSelected(int index);

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void placeItems();
  QButtonGroup* group_;
  std::vector<QRadioButton*> buttons_;
};

class QtRadioGroup : public QtControl<RadioGroup> {
 public:
  explicit QtRadioGroup(QxRadioGroupBox* box) : QtControl(box), box_(box) {}
  int itemIndex() const override { return box_->itemIndex(); }
  void setItemIndex(int index) override { box_->setItemIndex(index); }

 private:
  QxRadioGroupBox* box_;
};

class QtTrackBar : public QtControl<TrackBar> {
 public:
  explicit QtTrackBar(QSlider* slider) : QtControl(slider), slider_(slider) {}
  int position() const override { return slider_->value(); }
  void setPosition(int position) override { slider_->setValue(position); }

 private:
  QSlider* slider_;
};

// A periodic timer of the window: its handler runs on the window's thread from the
// event loop, also while a message box waits. Enabling a running timer, or
// disabling a stopped one, changes nothing; enabling a stopped one starts a full
// interval.
//
// A timer may be told when a tick could do anything (`setDue`). It then rests
// instead of ticking while nothing is due, and looks again each time the window's
// event loop is about to wait: after every event it handled, and after a wake-up
// from another thread (QAbstractEventDispatcher::wakeUp). A tick that would have found nothing to
// do is simply not delivered; every tick that acts comes at the timer's own pace,
// a full interval after the timer last started or rested, so the work is done in the
// same order on the same data while the process sleeps in between.
class QtTimer : public Timer {
 public:
  QtTimer(int intervalMs, std::function<void()> handler);
  bool enabled() const override { return enabled_; }
  void setEnabled(bool on) override;
  int interval() const override { return interval_; }
  // `due` runs on the window's thread and must be cheap; empty: tick always.
  void setDue(std::function<bool()> due);
  // Enabled, but ticking only at the slow resting pace because nothing is due.
  bool resting() const { return enabled_ && timer_.interval() != interval_; }

  // While it rests a timer still ticks this often, so that a handler's checks that
  // no event announces (a sound device that fell silent) still run.
  static constexpr int kRestingIntervalMs = 250;

 private:
  void settle();  // rests while nothing is due, wakes when something is
  QTimer timer_;
  int interval_;
  std::function<void()> handler_;
  std::function<bool()> due_;
  bool enabled_ = false;
};

// The system clipboard's text.
class QtClipboard : public Clipboard {
 public:
  std::string text() const override;
  void setText(const std::string& text) override;
};

// Message boxes without an owner window: the warning has the warning icon, the
// information box none; each has one OK button and waits until closed, while the
// timers keep ticking; the window's controls take no clicks until it is closed. The
// help page opens in the desktop's viewer for local files: the working directory's
// page, else the one installed with the program; a warning says when there is none.
// The desktop's opener (xdg-open, found on PATH) is started with the page's path as
// its one argument, no shell, and runs on while the window goes on; when it cannot
// be started or ends with a failure (xdg-open's status 3: no viewer for web pages),
// a warning says so with what it said last. An opener still running when the object
// goes is ended.
class QtDialogs : public Dialogs {
 public:
  QtDialogs();  // xdg-open and the installed help page
  QtDialogs(QString opener, QString installedHelpPage);
  ~QtDialogs() override;
  void warning(const std::string& text, const std::string& caption) override;
  void information(const std::string& text, const std::string& caption) override;
  void openHelp(const std::string& fileName) override;

 private:
  void startOpener(const QString& page);
  QString opener_;
  QString installedHelpPage_;
  QObject openers_;  // the running openers' parent
};

}  // namespace qx
