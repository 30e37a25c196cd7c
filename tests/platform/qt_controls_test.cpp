// The Qt adapters of the window's controls: the text box's 8-bit text, caret and
// selection, its key filter and the clipboard; the own Enabled and Visible flags;
// radio groups, track bar, timers; message boxes and the help viewer.
#include "platform/desktop/qt_controls.h"

#include <gtest/gtest.h>

#include <QAbstractEventDispatcher>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QPlainTextDocumentLayout>
#include <QTextBlock>
#include <atomic>
#include <functional>
#include <thread>

#include "qt_test_app.h"

namespace qx {
namespace {

using qx::testing::qtApp;
using qx::testing::spin;
using qx::testing::spinUntil;

class QtTextBoxTest : public ::testing::Test {
 protected:
  QtTextBoxTest() : box(&edit, clipboard) { qtApp(); }
  static void SetUpTestSuite() { qtApp(); }
  QxTextEdit edit;
  QtClipboard clipboard;
  QtTextBox box;
};

TEST_F(QtTextBoxTest, InsertsAtTheCaretReplacingTheSelection) {
  box.setSelText("HELLO WORLD");
  EXPECT_EQ(box.selStart(), 11u);
  box.setSelStart(6);
  box.setSelLength(5);
  EXPECT_EQ(box.selText(), "WORLD");
  box.setSelText("THERE!");
  EXPECT_EQ(box.text(), "HELLO THERE!");
  EXPECT_EQ(box.selStart(), 12u);
  EXPECT_EQ(box.selLength(), 0u);

  // Positions clamp to the text; setting the start empties the selection.
  box.selectAll();
  EXPECT_EQ(box.selLength(), 12u);
  box.setSelStart(99);
  EXPECT_EQ(box.selStart(), 12u);
  EXPECT_EQ(box.selLength(), 0u);
  box.setSelStart(10);
  box.setSelLength(99);
  EXPECT_EQ(box.selText(), "E!");

  char buf[2];
  box.setSelStart(0);
  box.setSelLength(1);
  EXPECT_EQ(box.getSelTextBuf(buf, sizeof buf), 1u);
  EXPECT_STREQ(buf, "H");
  box.clear();
  EXPECT_EQ(box.getSelTextBuf(buf, sizeof buf), 0u);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(box.getTextLen(), 0u);
}

TEST_F(QtTextBoxTest, HoldsEveryByteAndCountsALineBreakAsOneCharacter) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != '\r') all.push_back(static_cast<char>(b));
  box.setSelText(all);
  EXPECT_EQ(box.text(), all);
  EXPECT_EQ(box.getTextLen(), all.size());

  box.clear();
  box.setSelText("AB\nCD");
  EXPECT_EQ(box.getTextLen(), 5u);
  box.setSelStart(2);
  box.setSelLength(1);
  EXPECT_EQ(box.selText(), "\n");
  box.setSelText("\r\n");  // a Windows line break is one break here too
  EXPECT_EQ(box.text(), "AB\nCD");
}

TEST_F(QtTextBoxTest, CutCopyAndPasteGoThroughTheSystemClipboard) {
  box.setSelText("CQ DE X");
  box.setSelStart(0);
  box.setSelLength(1);
  box.cutToClipboard();
  EXPECT_EQ(qtApp().clipboard()->text(), "C");
  EXPECT_EQ(box.text(), "Q DE X");
  box.setSelStart(box.getTextLen());
  box.pasteFromClipboard();
  EXPECT_EQ(box.text(), "Q DE XC");
  box.selectAll();
  box.copyToClipboard();
  EXPECT_EQ(clipboard.text(), "Q DE XC");

  // Nothing selected: cut and copy leave the clipboard alone; an empty clipboard
  // pastes nothing and keeps the selection.
  clipboard.setText("KEEP");
  box.setSelStart(1);
  box.cutToClipboard();
  box.copyToClipboard();
  EXPECT_EQ(clipboard.text(), "KEEP");
  qtApp().clipboard()->clear();
  box.selectAll();
  box.pasteFromClipboard();
  EXPECT_EQ(box.text(), "Q DE XC");
  EXPECT_EQ(box.selLength(), 7u);

  clipboard.setText("\xE9t\xE9");  // 8-bit text survives the clipboard
  EXPECT_EQ(clipboard.text(), "\xE9t\xE9");
}

TEST_F(QtTextBoxTest, KeyFilterActsOnTypedTextOnly) {
  edit.keyFilter = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  edit.show();
  QTest::keyClicks(&edit, "cq de q7kvl 5nn?");
  EXPECT_EQ(box.text(), "CQ DE Q7KVL 5NN?");
  QTest::keyClick(&edit, Qt::Key_Backspace);
  QTest::keyClick(&edit, Qt::Key_Return);
  EXPECT_EQ(box.text(), "CQ DE Q7KVL 5NN\n");

  // Pasted by the operator: not filtered, but narrowed to 8 bits.
  auto* pasted = new QMimeData;                                     // the clipboard takes it over
  pasted->setText(QString::fromUtf8("abc \xE2\x82\xAC \xC3\xA9"));  // a euro sign and e-acute
  qtApp().clipboard()->setMimeData(pasted);
  edit.paste();
  EXPECT_EQ(box.text(), "CQ DE Q7KVL 5NN\nabc ? \xE9");
  qtApp().clipboard()->clear();

  // A character beyond 8 bits typed: '?'.
  box.clear();
  QKeyEvent euro(QEvent::KeyPress, 0, Qt::NoModifier, QString(QChar(0x20AC)));
  QApplication::sendEvent(&edit, &euro);
  EXPECT_EQ(box.text(), "?");
}

TEST_F(QtTextBoxTest, InputMethodCommitsPassTheKeyFilter) {
  edit.keyFilter = [](char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; };
  edit.show();
  struct Case {
    QString committed;  // what the input method (compose, dead key, IBus, fcitx) commits
    std::string shown;
  };
  const Case cases[] = {
      {"q", "Q"},                                // a plain letter, upper case as if typed
      {QString::fromUtf8("\xC3\xA9"), "\xE9"},   // e-acute from a dead key: 8 bits, kept
      {QString::fromUtf8("\xE2\x82\xAC"), "?"},  // a euro sign: beyond 8 bits
      {"de", "DE"},                              // a word committed at once
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.committed.toStdString());
    box.clear();
    QInputMethodEvent composing("x", {});  // shown while composing, never committed
    QApplication::sendEvent(&edit, &composing);
    QInputMethodEvent commit;
    commit.setCommitString(c.committed);
    QApplication::sendEvent(&edit, &commit);
    EXPECT_EQ(box.text(), c.shown);
  }
}

TEST_F(QtTextBoxTest, AppendGoesToTheEndAndLeavesTheOperatorsSelection) {
  box.setSelText("CQ DE Q7KVL K");
  box.setSelStart(6);
  box.setSelLength(5);  // the operator selects the callsign to copy it
  box.appendText("E");
  EXPECT_EQ(box.text(), "CQ DE Q7KVL KE");
  EXPECT_EQ(box.selText(), "Q7KVL");
  box.setSelStart(box.getTextLen());  // a click at the very end
  box.appendText("Y");
  EXPECT_EQ(box.text(), "CQ DE Q7KVL KEY");
  EXPECT_EQ(box.selStart(), 14u);  // the caret stays where it was put
  box.selectAll();                 // a selection reaching the end does not grow
  box.appendText("!");
  EXPECT_EQ(box.selText(), "CQ DE Q7KVL KEY");
}

TEST_F(QtTextBoxTest, TheProgramsChangesCannotBeUndone) {
  edit.show();
  QTest::keyClicks(&edit, "HI");  // the operator's typing is undoable ...
  EXPECT_TRUE(edit.document()->isUndoAvailable());
  // ... until the program takes the first character for sending: an undo can
  // bring back neither it nor anything typed before.
  PrivateClipboard transfer;
  box.setSelStart(0);
  box.setSelLength(1);
  box.cutTo(transfer);
  EXPECT_EQ(transfer.text(), "H");
  EXPECT_EQ(qtApp().clipboard()->text(), "");  // the desktop's clipboard is not used
  edit.undo();
  EXPECT_EQ(box.text(), "I");
  clipboard.setText("DE");
  const std::function<void()> changes[] = {[&] { box.setSelText("CQ"); },
                                           [&] { box.appendText("K"); },
                                           [&] { box.pasteFromClipboard(); }, [&] { box.clear(); }};
  for (const auto& change : changes) {
    QTest::keyClicks(&edit, "X");
    change();
    EXPECT_FALSE(edit.document()->isUndoAvailable());
  }
}

// A box holding its newest lines: laid out and trimmed a line at a time, it shows
// the same picture as one long paragraph, and a day of reception costs per
// character what the first minute did.
class BoundedTextBoxTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { qtApp(); }
  static void makeReceivedArea(QxTextEdit& edit) {
    edit.setGeometry(0, 0, 465, 97);
    edit.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit.show();
  }
  // Band noise prints like this: a character per hop, words of a few letters.
  static char received(long k) {
    static const char kText[] = "CQ CQ DE Q7KVL Q7KVL PSE K UR RST 599 599 NAME ANNA QTH VIENNA ";
    return kText[k % (sizeof kText - 1)];
  }
};

TEST_F(BoundedTextBoxTest, ShowsWhatOneLongParagraphShows) {
  QxTextEdit plain, bounded;
  makeReceivedArea(plain);
  makeReceivedArea(bounded);
  bounded.setMaximumBlockCount(1000);
  PrivateClipboard unused;
  QtTextBox plainBox(&plain, unused), boundedBox(&bounded, unused);
  for (long k = 0; k < 330; ++k) {  // five lines: no scrolling yet
    plainBox.appendText(std::string(1, received(k)));
    boundedBox.appendText(std::string(1, received(k)));
  }
  EXPECT_EQ(plain.document()->blockCount(), 1);
  EXPECT_GE(bounded.document()->blockCount(), 4);
  EXPECT_EQ(plain.grab().toImage(), bounded.grab().toImage());
  std::string joined = boundedBox.text();
  std::erase(joined, '\n');
  EXPECT_EQ(joined, plainBox.text());
}

// The sent-text area takes back the characters that never went on the air by a
// place noted before they were echoed. The box closes lines where they wrap,
// before and after that place: the cut still leaves exactly the text before it.
TEST_F(BoundedTextBoxTest, ACutFromAPlaceTakesBackExactlyWhatCameAfterIt) {
  int breaksAfterThePlace = 0;  // cases where counting characters would cut wrong
  for (long kept = 40; kept < 200; kept += 3) {
    for (long abandoned = 1; abandoned <= 7; abandoned += 3) {
      SCOPED_TRACE(::testing::Message() << kept << " kept, " << abandoned << " abandoned");
      QxTextEdit edit;
      edit.setGeometry(0, 0, 361, 41);  // the sent-text area
      edit.setMaximumBlockCount(1000);
      edit.show();
      PrivateClipboard unused;
      QtTextBox box(&edit, unused);
      std::string sent;
      for (long k = 0; k < kept; ++k) {
        sent.push_back(received(k));
        box.appendText(std::string(1, received(k)));
      }
      box.markEnd(3);
      const std::size_t lengthAtPlace = box.getTextLen();
      for (long k = kept; k < kept + abandoned; ++k) box.appendText(std::string(1, received(k)));
      if (box.getTextLen() > lengthAtPlace + static_cast<std::size_t>(abandoned))
        ++breaksAfterThePlace;
      box.cutFromPlace(3);
      std::string shown = box.text();
      std::erase(shown, '\n');
      EXPECT_EQ(shown, sent);
      box.appendText("X");  // the area goes on from there
      shown = box.text();
      std::erase(shown, '\n');
      EXPECT_EQ(shown, sent + "X");
    }
  }
  EXPECT_GT(breaksAfterThePlace, 0);
}

TEST_F(BoundedTextBoxTest, ADayOfReceptionCostsPerCharacterWhatAMinuteDoes) {
  QxTextEdit edit;
  makeReceivedArea(edit);
  constexpr int kLines = 200;
  edit.setMaximumBlockCount(kLines);
  PrivateClipboard unused;
  QtTextBox box(&edit, unused);
  // The work of one character: the characters laid out again (the paragraph it
  // joins) and those the box holds.
  struct Work {
    long laidOut = 0, held = 0;
  };
  auto measure = [&](long from, long count) {
    Work w;
    for (long k = from; k < from + count; ++k) {
      box.appendText(std::string(1, received(k)));
      w.laidOut += edit.document()->lastBlock().length();
      w.held += edit.document()->characterCount();
    }
    return w;
  };
  constexpr long kDay = 170000, kSample = 2000;
  measure(0, 20000);  // the box fills up first
  const Work start = measure(20000, kSample);
  measure(20000 + kSample, kDay - 20000 - 2 * kSample);
  const Work end = measure(kDay - kSample, kSample);
  EXPECT_EQ(edit.document()->blockCount(), kLines);
  // The same text repeats with a period that divides neither sample, so the two
  // samples differ only by where the lines happen to break: a few per cent.
  EXPECT_NEAR(static_cast<double>(end.laidOut) / start.laidOut, 1.0, 0.05);
  EXPECT_NEAR(static_cast<double>(end.held) / start.held, 1.0, 0.05);
  EXPECT_LT(end.laidOut / kSample, 100);  // about half a line, never the whole text
  EXPECT_EQ(box.text().back(), received(kDay - 1));
}

// A long paragraph pasted into the received area is closed into lines by the next
// received character. The work asked of the area's layout (the characters of every
// paragraph it is told to lay out again) grows with the paste's length, not with its
// square: ten times the text, about ten times the work.
TEST_F(BoundedTextBoxTest, ALongPasteIsClosedIntoLinesAtWorkInProportionToItsLength) {
  class CountingLayout : public QPlainTextDocumentLayout {
   public:
    using QPlainTextDocumentLayout::QPlainTextDocumentLayout;
    long told = 0;

   protected:
    void documentChanged(int from, int removed, int added) override {
      const QTextBlock last = document()->findBlock(std::max(0, from + added - 1));
      for (QTextBlock b = document()->findBlock(from); b.isValid(); b = b.next()) {
        told += b.length();
        if (b == last) break;
      }
      QPlainTextDocumentLayout::documentChanged(from, removed, added);
    }
  };
  auto pasteAndReceive = [](long length) {
    QxTextEdit edit;
    auto* document = new QTextDocument(&edit);
    auto* layout = new CountingLayout(document);
    document->setDocumentLayout(layout);
    edit.setDocument(document);
    makeReceivedArea(edit);
    edit.setMaximumBlockCount(1000);
    PrivateClipboard unused;
    QtTextBox box(&edit, unused);
    box.appendText("CQ ");
    std::string paragraph;
    for (long k = 0; k < length; ++k) paragraph.push_back(received(k));
    qtApp().clipboard()->setText(toQt(paragraph));
    edit.moveCursor(QTextCursor::End);
    layout->told = 0;
    edit.paste();
    box.appendText("K");
    // Closed line by line where the area wrapped, the text itself unchanged.
    for (QTextBlock b = document->begin(); b != document->lastBlock(); b = b.next()) {
      layout->blockBoundingRect(b);  // laid out now, as if scrolled into view
      EXPECT_EQ(b.layout()->lineCount(), 1) << "paragraph " << b.blockNumber();
    }
    std::string shown = box.text();
    std::erase(shown, '\n');
    const std::string expected = "CQ " + paragraph + "K";
    // All of it, or the newest thousand lines of about sixty characters.
    EXPECT_TRUE(expected.ends_with(shown) && shown.size() >= std::min<std::size_t>(
                                                 expected.size(), 50000))
        << shown.size();
    return layout->told;
  };
  const long shortWork = pasteAndReceive(17000), longWork = pasteAndReceive(170000);
  EXPECT_GT(shortWork, 17000);
  EXPECT_LT(static_cast<double>(longWork) / shortWork, 13.0) << shortWork << " " << longWork;
}

TEST(QtControls, EnabledAndVisibleAreTheControlsOwnFlags) {
  qtApp();
  QWidget panel;
  QPushButton button("Tx ON", &panel);
  QLabel label("AFC On", &panel);
  QtButton b(&button);
  QtLabel l(&label);
  QtPanel p(&panel);
  panel.hide();
  panel.setEnabled(false);
  EXPECT_TRUE(b.enabled());
  EXPECT_TRUE(b.visible());
  EXPECT_FALSE(p.visible());
  EXPECT_FALSE(p.enabled());
  l.setVisible(false);
  b.setEnabled(false);
  panel.show();
  panel.setEnabled(true);
  EXPECT_FALSE(l.visible());
  EXPECT_FALSE(b.enabled());
  EXPECT_FALSE(button.isEnabled());
  b.setCaption("Tx OFF");
  EXPECT_EQ(button.text(), "Tx OFF");
  EXPECT_EQ(b.caption(), "Tx OFF");
  l.setCaption("1000");
  EXPECT_EQ(label.text(), "1000");

  QMenuBar bar;
  QAction* action = bar.addAction("&Set Up");
  QtMenuCommand command(action);
  EXPECT_EQ(command.caption(), "&Set Up");
  command.setEnabled(false);
  EXPECT_FALSE(action->isEnabled());
  EXPECT_FALSE(command.enabled());
}

TEST(QtControls, RadioGroupReportsEverySelectionChange) {
  qtApp();
  QxRadioGroupBox box("Speed", {"1 Quavel/sec", "2 Quavel/sec"});
  QtRadioGroup group(&box);
  QSignalSpy selected(&box, &QxRadioGroupBox::itemSelected);
  EXPECT_EQ(group.itemIndex(), -1);
  group.setItemIndex(1);
  group.setItemIndex(1);  // no change, no report
  ASSERT_EQ(selected.count(), 1);
  EXPECT_EQ(selected.at(0).at(0).toInt(), 1);
  box.setGeometry(0, 0, 89, 65);
  box.show();
  QTest::mouseClick(box.item(0), Qt::LeftButton);
  EXPECT_EQ(group.itemIndex(), 0);
  QTest::mouseClick(box.item(0), Qt::LeftButton);  // the selected item again
  ASSERT_EQ(selected.count(), 2);
  EXPECT_EQ(selected.at(1).at(0).toInt(), 0);
  group.setItemIndex(-1);
  EXPECT_EQ(group.itemIndex(), -1);
  group.setItemIndex(7);  // past the last item: the last
  EXPECT_EQ(group.itemIndex(), 1);
  EXPECT_EQ(selected.count(), 3);
}

TEST(QtControls, TrackBarAndTimers) {
  qtApp();
  QSlider slider(Qt::Horizontal);
  slider.setRange(1, 5);
  QtTrackBar bar(&slider);
  bar.setPosition(4);
  EXPECT_EQ(slider.value(), 4);
  EXPECT_EQ(bar.position(), 4);

  int ticks = 0;
  QtTimer timer(10, [&] { ++ticks; });
  EXPECT_EQ(timer.interval(), 10);
  EXPECT_FALSE(timer.enabled());
  spin(50);
  EXPECT_EQ(ticks, 0);
  timer.setEnabled(true);
  EXPECT_TRUE(timer.enabled());
  EXPECT_TRUE(qx::testing::spinUntil([&] { return ticks >= 5; }));
  timer.setEnabled(false);
  const int stopped = ticks;
  spin(50);
  EXPECT_EQ(ticks, stopped);
}

// Finds the message box on screen, notes what it shows, and presses its OK button.
struct BoxReport {
  bool found = false, modal = true, hasParent = true;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString text, caption;
  int buttons = 0;
  bool okButton = false;
};

BoxReport closeMessageBox() {
  BoxReport r;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (box == nullptr || !box->isVisible()) continue;
    r.found = true;
    r.modal = box->isModal() || QApplication::activeModalWidget() == box;
    r.hasParent = box->parentWidget() != nullptr;
    r.icon = box->icon();
    r.text = box->text();
    r.caption = box->windowTitle();
    r.buttons = static_cast<int>(box->buttons().size());
    r.okButton = box->button(QMessageBox::Ok) != nullptr;
    QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
  }
  return r;
}

TEST(QtControls, TimerRestsWhileNothingIsDueAndWakesWhenWorkArrives) {
  qtApp();
  std::atomic<int> pending{0};  // work handed over by another thread, as a capture does
  int ticks = 0, done = 0;
  QtTimer timer(2, [&] {
    ++ticks;
    if (pending > 0) {
      --pending;
      ++done;
    }
  });
  timer.setDue([&] { return pending > 0; });
  timer.setEnabled(true);
  spin(50);
  EXPECT_EQ(ticks, 0);  // nothing due: no tick, but the timer stays enabled
  EXPECT_TRUE(timer.enabled());
  EXPECT_TRUE(timer.resting());
  QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
  std::thread device([&] {
    pending = 3;
    loop->wakeUp();
  });
  device.join();
  ASSERT_TRUE(qx::testing::spinUntil([&] { return done == 3; }));
  spin(50);
  EXPECT_EQ(ticks, 3);  // every tick delivered had work, at the timer's pace
  EXPECT_TRUE(timer.resting());
  timer.setEnabled(false);
  pending = 1;
  loop->wakeUp();
  spin(30);
  EXPECT_EQ(done, 3);  // a disabled timer stays off whatever is due
}

TEST(QtControls, MessageBoxesWaitWhileTimersKeepTicking) {
  qtApp();
  QtDialogs dialogs;
  int ticks = 0;
  QtTimer timer(2, [&] { ++ticks; });
  timer.setEnabled(true);
  BoxReport warning, information;
  // The box is closed once the 2 ms timer has ticked five times while it waited
  // (or after three seconds, which fails the test).
  int ticksWhenOpen = -1;
  const int before = ticks;
  QTimer watcher;
  QElapsedTimer clock;
  clock.start();
  QObject::connect(&watcher, &QTimer::timeout, [&] {
    if (ticks - before < 5 && clock.elapsed() < 3000) return;
    watcher.stop();
    ticksWhenOpen = ticks;
    warning = closeMessageBox();
  });
  watcher.start(5);
  dialogs.warning("No Configuration File !\nRun Set Up if you want to Transmit",
                  "Q7KVL Quavel2000 Program");
  EXPECT_GE(ticksWhenOpen - before, 5);  // the timer ran while the box waited
  ASSERT_TRUE(warning.found);
  EXPECT_TRUE(warning.modal);  // the window takes no clicks while it waits
  EXPECT_FALSE(warning.hasParent);
  EXPECT_EQ(warning.icon, QMessageBox::Warning);
  EXPECT_EQ(warning.text, "No Configuration File !\nRun Set Up if you want to Transmit");
  EXPECT_EQ(warning.caption, "Q7KVL Quavel2000 Program");
  EXPECT_EQ(warning.buttons, 1);
  EXPECT_TRUE(warning.okButton);

  QTimer::singleShot(20, [&] { information = closeMessageBox(); });
  dialogs.information("Quavel2.6  A 9 Tone Transmission Program\nSeptember 2000", "Information");
  ASSERT_TRUE(information.found);
  EXPECT_EQ(information.icon, QMessageBox::NoIcon);
  EXPECT_EQ(information.caption, "Information");
  EXPECT_EQ(information.buttons, 1);
}

// Help dialogs that note their warnings instead of showing them.
class NotingDialogs : public QtDialogs {
 public:
  using QtDialogs::QtDialogs;
  void warning(const std::string& text, const std::string&) override { warnings.push_back(text); }
  std::vector<std::string> warnings;
};

// A stand-in for the desktop's opener, first on PATH while the object lives: it
// notes its arguments (their number, then each on a line) in a file beside it,
// and either ends well or as xdg-open does with no viewer for web pages.
class FakeOpener {
 public:
  enum Kind { Opens, NoViewer, Missing };
  explicit FakeOpener(Kind kind) : path_(qgetenv("PATH")) {
    if (kind != Missing) {
      QFile script(bin_.filePath("xdg-open"));
      script.open(QIODevice::WriteOnly);
      script.write("#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > \"$0.args\"\n");
      if (kind == NoViewer)
        script.write("echo \"xdg-open: no method available for opening '$1'\" >&2\nexit 3\n");
      script.close();
      script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    // Missing: the folder alone is the PATH, so no opener is found at all.
    qputenv("PATH",
            kind == Missing ? bin_.path().toLocal8Bit() : bin_.path().toLocal8Bit() + ":" + path_);
  }
  ~FakeOpener() { qputenv("PATH", path_); }
  FakeOpener(const FakeOpener&) = delete;
  FakeOpener& operator=(const FakeOpener&) = delete;
  // What it was given, once it was started.
  QString arguments() const {
    QFile args(bin_.filePath("xdg-open.args"));
    return args.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(args.readAll()) : QString();
  }

 private:
  QTemporaryDir bin_;
  QByteArray path_;
};

// The page goes to the opener as one argument (its folder's name has a space),
// and what goes wrong, there or before, is told in one warning.
TEST(QtControls, HelpOpensTheWorkingOrTheInstalledPageAndSaysWhenItCannot) {
  qtApp();
  const QString here = QDir::currentPath();
  QTemporaryDir top, installed;
  ASSERT_TRUE(top.isValid() && installed.isValid());
  const QString work = top.filePath("working folder");
  ASSERT_TRUE(QDir().mkdir(work));
  const QString workPage = work + "/quavel26.htm";
  const QString installedPage = installed.filePath("quavel26.htm");
  struct Case {
    const char* name;
    bool inWorkingFolder, installedCopy;
    FakeOpener::Kind opener;
    QString opened;                 // the page handed to the opener, if any
    std::vector<const char*> told;  // parts of the one warning; none: no warning
  };
  const Case cases[] = {
      {"working folder first", true, true, FakeOpener::Opens, workPage, {}},
      {"the installed copy", false, true, FakeOpener::Opens, installedPage, {}},
      {"no page anywhere",
       false,
       false,
       FakeOpener::Opens,
       "",
       {"Cannot Find The Help Page quavel26.htm"}},
      {"no viewer for web pages",
       true,
       false,
       FakeOpener::NoViewer,
       workPage,
       {"No Viewer Could Open The Help Page\n", "xdg-open: no method available for opening '",
        "(ended with status 3)"}},
      {"no opener",
       true,
       false,
       FakeOpener::Missing,
       "",
       {"No Viewer Could Open The Help Page\n", "xdg-open could not be started"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile::remove(workPage);
    QFile::remove(installedPage);
    if (c.inWorkingFolder) QFile(workPage).open(QIODevice::WriteOnly);
    if (c.installedCopy) QFile(installedPage).open(QIODevice::WriteOnly);
    const FakeOpener opener(c.opener);
    NotingDialogs dialogs("xdg-open", installedPage);
    QDir::setCurrent(work);
    dialogs.openHelp("quavel26.htm");
    QDir::setCurrent(here);
    if (c.told.empty()) {
      // Opened: the opener ends well, and nothing is told.
      spinUntil([&] { return !opener.arguments().isEmpty(); }, 5000);
      spin(300);
    } else {
      spinUntil([&] { return !dialogs.warnings.empty(); }, 5000);
    }
    EXPECT_EQ(opener.arguments(), c.opened.isEmpty() ? QString() : "1\n" + c.opened + "\n");
    ASSERT_EQ(dialogs.warnings.size(), c.told.empty() ? 0u : 1u);
    for (const char* part : c.told)
      EXPECT_NE(dialogs.warnings[0].find(part), std::string::npos) << dialogs.warnings[0];
  }
}

// The dialogs as the window makes them: the desktop's opener is the xdg-open found
// on PATH, and what it says when it finds no viewer is told.
TEST(QtControls, HelpUsesTheDesktopsOpenerAndTellsItsFailure) {
  qtApp();
  QTemporaryDir work;
  ASSERT_TRUE(work.isValid());
  QFile(work.filePath("quavel26.htm")).open(QIODevice::WriteOnly);
  const QString here = QDir::currentPath();
  const FakeOpener opener(FakeOpener::NoViewer);
  NotingDialogs dialogs;
  QDir::setCurrent(work.path());
  dialogs.openHelp("quavel26.htm");
  QDir::setCurrent(here);
  spinUntil([&] { return !dialogs.warnings.empty(); }, 5000);
  EXPECT_EQ(opener.arguments(), "1\n" + work.filePath("quavel26.htm") + "\n");
  ASSERT_EQ(dialogs.warnings.size(), 1u);
  EXPECT_NE(dialogs.warnings[0].find("xdg-open: no method available for opening"),
            std::string::npos)
      << dialogs.warnings[0];
}

// The window goes on while the opener runs (xdg-open waits for some viewers to
// close): Help returns at once, and dialogs that go end an opener still running,
// telling nothing.
TEST(QtControls, HelpDoesNotWaitForTheOpener) {
  qtApp();
  QTemporaryDir bin, work;
  ASSERT_TRUE(bin.isValid() && work.isValid());
  const QString opener = bin.filePath("slow-opener");
  QFile script(opener);
  script.open(QIODevice::WriteOnly);
  script.write("#!/bin/sh\necho started > \"$0.started\"\nexec sleep 30\n");
  script.close();
  script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  QFile(work.filePath("quavel26.htm")).open(QIODevice::WriteOnly);
  const QString here = QDir::currentPath();
  QElapsedTimer took;
  {
    NotingDialogs dialogs(opener, "");
    QDir::setCurrent(work.path());
    took.start();
    dialogs.openHelp("quavel26.htm");
    EXPECT_LT(took.elapsed(), 2000);
    QDir::setCurrent(here);
    EXPECT_TRUE(spinUntil([&] { return QFile::exists(opener + ".started"); }, 5000));
    spin(200);
    EXPECT_TRUE(dialogs.warnings.empty());
  }
  EXPECT_LT(took.elapsed(), 10000);  // ended with the dialogs, not after its 30 s
}

}  // namespace
}  // namespace qx
