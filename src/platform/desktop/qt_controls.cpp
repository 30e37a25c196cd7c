// Qt adapters of the window's controls (see qt_controls.h).
#include "platform/desktop/qt_controls.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace qx {

namespace {

// 8-bit text holds U+0000..U+00FF only.
QString narrowed(const QString& text) {
  QString out = text;
  for (QChar& c : out) {
    if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator) {
      c = QLatin1Char('\n');
    } else if (c.unicode() > 0xFF) {
      c = QLatin1Char('?');
    }
  }
  return out;
}

}  // namespace

QString toQt(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

std::string fromQt(const QString& text) {
  const QByteArray bytes = narrowed(text).toLatin1();
  return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}

// ---- QxTextEdit ----

QxTextEdit::QxTextEdit(QWidget* parent) : QPlainTextEdit(parent) {
  setTabChangesFocus(true);
  document()->setDocumentMargin(1);
}

QString QxTextEdit::filtered(const QString& typed) const {
  QString out = narrowed(typed);
  if (keyFilter) {
    for (QChar& c : out) {
      const char byte = static_cast<char>(c.unicode());
      c = QChar(static_cast<unsigned char>(keyFilter(byte)));
    }
  }
  return out;
}

void QxTextEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  const QString kept = filtered(typed);
  if (kept == typed) {
    QPlainTextEdit::keyPressEvent(event);
    return;
  }
  QKeyEvent replaced(event->type(), event->key(), event->modifiers(), kept, event->isAutoRepeat(),
                     static_cast<quint16>(event->count()));
  QPlainTextEdit::keyPressEvent(&replaced);
  event->setAccepted(replaced.isAccepted());
}

void QxTextEdit::inputMethodEvent(QInputMethodEvent* event) {
  // The text being composed (preedit) is only shown; what the input method commits
  // is typing like any key.
  const QString committed = event->commitString();
  const QString kept = filtered(committed);
  if (kept == committed) {
    QPlainTextEdit::inputMethodEvent(event);
    return;
  }
  QInputMethodEvent replaced(event->preeditString(), event->attributes());
  replaced.setCommitString(kept, event->replacementStart(), event->replacementLength());
  QPlainTextEdit::inputMethodEvent(&replaced);
  event->setAccepted(replaced.isAccepted());
}

void QxTextEdit::insertFromMimeData(const QMimeData* source) {
  if (source != nullptr && source->hasText()) {
    insertPlainText(narrowed(source->text()));
    ensureCursorVisible();
    return;
  }
  QPlainTextEdit::insertFromMimeData(source);
}

// ---- QtTextBox ----

namespace {

// Runs an edit of the program's. Turning the history off drops it: an edit it did
// not record would leave it replaying at the wrong places.
template <class Edit>
void withoutUndo(QTextDocument* document, Edit edit) {
  const bool recording = document->isUndoRedoEnabled();
  document->setUndoRedoEnabled(false);
  edit();
  document->setUndoRedoEnabled(recording);
}

}  // namespace

std::string QtTextBox::text() const {
  return fromQt(edit_->document()->toRawText());
}

void QtTextBox::setSelText(const std::string& text) {
  QTextCursor cursor = edit_->textCursor();
  // Replaces the selection; the caret ends after the text.
  withoutUndo(edit_->document(), [&] { cursor.insertText(toQt(text)); });
  edit_->setTextCursor(cursor);
}

void QtTextBox::appendText(const std::string& text) {
  QTextDocument* document = edit_->document();
  QScrollBar* bar = edit_->verticalScrollBar();
  const bool following = bar->value() == bar->maximum();
  const QTextCursor before = edit_->textCursor();
  const int anchor = before.anchor(), position = before.position();
  withoutUndo(document, [&] {
    QTextCursor end(document);
    end.movePosition(QTextCursor::End);
    end.insertText(toQt(text));
  });
  // A caret or selection edge at the old end was carried along: it goes back.
  QTextCursor after = edit_->textCursor();
  if (after.anchor() != anchor || after.position() != position) {
    after.setPosition(anchor);
    after.setPosition(position, QTextCursor::KeepAnchor);
    edit_->setTextCursor(after);
  }
  if (edit_->maximumBlockCount() > 0) breakFilledLines();
  if (following) bar->setValue(bar->maximum());
}

void QtTextBox::breakFilledLines() {
  // The widget has just laid out the last paragraph at its own width. Each of its
  // lines but the last is full and is closed where it wrapped; the last stays open
  // for the next characters.
  QTextDocument* document = edit_->document();
  const QTextBlock last = document->lastBlock();
  const QTextLayout* layout = last.layout();
  if (layout == nullptr || layout->lineCount() < 2) return;
  std::vector<int> starts;
  for (int i = 1; i < layout->lineCount(); ++i)
    starts.push_back(last.position() + layout->lineAt(i).textStart());
  // One edit for all the breaks: the document tells its layout once, when the
  // edit ends, so each line is laid out once. Break by break, every break would
  // have the rest of the paragraph laid out again, and a long paste into the area
  // would cost the square of its length.
  withoutUndo(document, [&] {
    QTextCursor cursor(document);
    cursor.beginEditBlock();
    for (auto at = starts.rbegin(); at != starts.rend(); ++at) {
      cursor.setPosition(*at);
      cursor.insertBlock();
    }
    cursor.endEditBlock();
  });
}

void QtTextBox::markEnd(std::size_t slot) {
  QTextCursor place(edit_->document());
  place.movePosition(QTextCursor::End);
  // Text appended here comes after the place; a line closed before it moves it on.
  place.setKeepPositionOnInsert(true);
  places_[slot % kPlaces] = place;
}

void QtTextBox::cutFromPlace(std::size_t slot) {
  const QTextCursor& place = places_[slot % kPlaces];
  if (place.isNull()) return;
  QTextDocument* document = edit_->document();
  withoutUndo(document, [&] {
    QTextCursor cut(document);
    cut.setPosition(place.position());
    cut.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cut.removeSelectedText();
  });
}

std::string QtTextBox::selText() const {
  return fromQt(edit_->textCursor().selectedText());
}

std::size_t QtTextBox::selStart() const {
  return static_cast<std::size_t>(edit_->textCursor().selectionStart());
}

void QtTextBox::setSelStart(std::size_t pos) {
  QTextCursor cursor = edit_->textCursor();
  cursor.setPosition(static_cast<int>(std::min(pos, getTextLen())));
  edit_->setTextCursor(cursor);
}

std::size_t QtTextBox::selLength() const {
  const QTextCursor cursor = edit_->textCursor();
  return static_cast<std::size_t>(cursor.selectionEnd() - cursor.selectionStart());
}

void QtTextBox::setSelLength(std::size_t length) {
  QTextCursor cursor = edit_->textCursor();
  const std::size_t start = static_cast<std::size_t>(cursor.selectionStart());
  cursor.setPosition(static_cast<int>(start));
  cursor.setPosition(static_cast<int>(std::min(start + length, getTextLen())),
                     QTextCursor::KeepAnchor);
  edit_->setTextCursor(cursor);
}

std::size_t QtTextBox::getSelTextBuf(char* buf, std::size_t size) const {
  if (size == 0) return 0;
  const std::string selected = selText();
  const std::size_t n = std::min(selected.size(), size - 1);
  std::memcpy(buf, selected.data(), n);
  buf[n] = '\0';
  return n;
}

std::size_t QtTextBox::getTextLen() const {
  // The document counts the paragraph separator after the last line too.
  return static_cast<std::size_t>(edit_->document()->characterCount() - 1);
}

void QtTextBox::clear() {
  edit_->clear();  // drops the undo history too
}

void QtTextBox::selectAll() {
  QTextCursor cursor = edit_->textCursor();
  cursor.setPosition(0);
  cursor.setPosition(static_cast<int>(getTextLen()), QTextCursor::KeepAnchor);
  edit_->setTextCursor(cursor);
}

void QtTextBox::cutToClipboard() {
  cutTo(clipboard_);
}

void QtTextBox::copyToClipboard() {
  if (selLength() == 0) return;
  clipboard_.setText(selText());
}

void QtTextBox::pasteFromClipboard() {
  const std::string text = clipboard_.text();
  if (!text.empty()) setSelText(text);
}

// ---- QxRadioGroupBox ----

QxRadioGroupBox::QxRadioGroupBox(const QString& title, const QStringList& items, QWidget* parent)
    : QGroupBox(title, parent), group_(new QButtonGroup(this)) {
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items[i], this);
    // A narrow gap after the indicator, so that captions fit the group's width.
    button->setStyleSheet("QRadioButton { spacing: 3px; }");
    group_->addButton(button, i);
    buttons_.push_back(button);
  }
  connect(group_, &QButtonGroup::idToggled, this, [this](int id, bool checked) {
    if (checked) Q_EMIT itemSelected(id);
  });
  placeItems();
}

int QxRadioGroupBox::itemIndex() const {
  return group_->checkedId();
}

void QxRadioGroupBox::setItemIndex(int index) {
  if (buttons_.empty()) return;
  index = std::clamp(index, -1, count() - 1);
  if (index == -1) {
    if (QAbstractButton* checked = group_->checkedButton()) {
      group_->setExclusive(false);
      checked->setChecked(false);
      group_->setExclusive(true);
    }
    return;
  }
  buttons_[static_cast<std::size_t>(index)]->setChecked(true);
}

QRadioButton* QxRadioGroupBox::item(int index) const {
  return buttons_.at(static_cast<std::size_t>(index));
}

void QxRadioGroupBox::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  placeItems();
}

void QxRadioGroupBox::placeItems() {
  // Items share the room below the title evenly, one row each.
  constexpr int kTitle = 14, kBottom = 2, kLeft = 3;
  if (buttons_.empty()) return;
  const int room = std::max(0, height() - kTitle - kBottom);
  const int row = room / count();
  for (int i = 0; i < count(); ++i) {
    const int h = std::min(std::max(row, 1), 17);
    buttons_[static_cast<std::size_t>(i)]->setGeometry(kLeft, kTitle + i * row + (row - h) / 2,
                                                       std::max(0, width() - kLeft - 1), h);
  }
}

// ---- QtTimer ----

QtTimer::QtTimer(int intervalMs, std::function<void()> handler)
    : interval_(intervalMs), handler_(std::move(handler)) {
  timer_.setInterval(intervalMs);
  // Milliseconds matter here: the capture and hop timers run every 2 ms.
  timer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer_, &QTimer::timeout, [this] {
    if (handler_) handler_();
  });
}

void QtTimer::setEnabled(bool on) {
  if (on && !enabled_) {
    enabled_ = true;
    timer_.start(interval_);
  } else if (!on) {
    enabled_ = false;
    timer_.stop();
  }
}

void QtTimer::setDue(std::function<bool()> due) {
  due_ = std::move(due);
  if (QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance(timer_.thread()))
    QObject::connect(loop, &QAbstractEventDispatcher::aboutToBlock, &timer_, [this] { settle(); });
}

void QtTimer::settle() {
  if (!enabled_ || !due_) return;
  const int pace = due_() ? interval_ : kRestingIntervalMs;
  if (timer_.interval() != pace || !timer_.isActive()) timer_.start(pace);
}

// ---- QtClipboard ----

std::string QtClipboard::text() const {
  return fromQt(QGuiApplication::clipboard()->text());
}

void QtClipboard::setText(const std::string& text) {
  QGuiApplication::clipboard()->setText(toQt(text));
}

// ---- QtDialogs ----

namespace {

void showAndWait(QMessageBox::Icon icon, const std::string& text, const std::string& caption) {
  // No owner window; the timers keep ticking while this action waits for OK in a
  // loop of its own. The box is application-modal: the window's controls take no
  // clicks meanwhile, so no switch can start inside the action the box holds
  // half-way (a transmitter left keyed while receiving, a Set Up undone).
  QMessageBox box(icon, toQt(caption), toQt(text), QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  QEventLoop wait;
  QObject::connect(&box, &QMessageBox::finished, &wait, &QEventLoop::quit);
  box.show();
  wait.exec();
}

}  // namespace

void QtDialogs::warning(const std::string& text, const std::string& caption) {
  showAndWait(QMessageBox::Warning, text, caption);
}

void QtDialogs::information(const std::string& text, const std::string& caption) {
  showAndWait(QMessageBox::NoIcon, text, caption);
}

#ifndef QX_HELP_PAGE
#define QX_HELP_PAGE ""
#endif

QtDialogs::QtDialogs() : QtDialogs(QStringLiteral("xdg-open"), QStringLiteral(QX_HELP_PAGE)) {}

QtDialogs::QtDialogs(QString opener, QString installedHelpPage)
    : opener_(std::move(opener)), installedHelpPage_(std::move(installedHelpPage)) {}

// An opener still running (xdg-open waits for some viewers to close) is ended
// quietly: nothing is told of it any more.
QtDialogs::~QtDialogs() {
  for (QProcess* opener : openers_.findChildren<QProcess*>()) {
    opener->disconnect();
    opener->kill();
    opener->waitForFinished(1000);
  }
}

void QtDialogs::openHelp(const std::string& fileName) {
  const std::string caption = "Help";
  QString page = QDir::current().absoluteFilePath(toQt(fileName));
  if (!QFileInfo(page).isFile()) {
    if (installedHelpPage_.isEmpty() || !QFileInfo(installedHelpPage_).isFile()) {
      warning("Cannot Find The Help Page " + fileName + "\nin " + fromQt(QDir::currentPath()) +
                  (installedHelpPage_.isEmpty() ? "" : " nor at " + fromQt(installedHelpPage_)),
              caption);
      return;
    }
    page = installedHelpPage_;
  }
  startOpener(page);
}

void QtDialogs::startOpener(const QString& page) {
  constexpr qsizetype kKeptError = 1024;  // of what the opener writes on standard error
  auto* opener = new QProcess(&openers_);
  opener->setStandardInputFile(QProcess::nullDevice());
  opener->setStandardOutputFile(QProcess::nullDevice());
  const auto said = std::make_shared<QByteArray>();  // goes with the connections
  QObject::connect(opener, &QProcess::readyReadStandardError, opener, [opener, said] {
    *said += opener->readAllStandardError();
    if (said->size() > kKeptError) said->remove(0, said->size() - kKeptError);
  });
  // Told once the opener is out of the way, from the event loop.
  auto fail = [this, opener, page](const QString& why) {
    opener->deleteLater();
    const std::string text =
        "No Viewer Could Open The Help Page\n" + fromQt(page) + "\n" + fromQt(why);
    QTimer::singleShot(0, &openers_, [this, text] { warning(text, "Help"); });
  };
  QObject::connect(opener, &QProcess::errorOccurred, opener,
                   [opener, fail](QProcess::ProcessError error) {
                     if (error == QProcess::FailedToStart)
                       fail(opener->program() + " could not be started: " + opener->errorString());
                   });
  QObject::connect(
      opener, &QProcess::finished, opener,
      [opener, said, fail](int status, QProcess::ExitStatus how) {
        *said += opener->readAllStandardError();
        if (how == QProcess::NormalExit && status == 0) {
          opener->deleteLater();
          return;
        }
        const QStringList lines = QString::fromLocal8Bit(*said).split('\n', Qt::SkipEmptyParts);
        const QString last = lines.isEmpty() ? QString() : lines.last().trimmed();
        const QString ended = how == QProcess::NormalExit
                                  ? QStringLiteral("ended with status %1").arg(status)
                                  : QStringLiteral("was ended by a signal");
        fail(last.isEmpty() ? opener->program() + " " + ended : last + " (" + ended + ")");
      });
  opener->start(opener_, {page});
}

}  // namespace qx
