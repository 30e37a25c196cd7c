// The main window under the offscreen platform, driven with QTest: its layout and
// initial settings, start-up, the Tx switch, the switches, key filters, macros,
// text files, set-up panel, waterfall pointer and sensitivity, and its closing.
// The devices are the virtual sound card and fake serial lines; message boxes are
// recorded, not shown.
#include <gtest/gtest.h>
#include <unistd.h>  // geteuid

#include <QClipboard>
#include <QFrame>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "app/window/main_window.h"
#include "core/alphabet.h"
#include "core/transceiver.h"
#include "platform/desktop/qt_canvas_view.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_controls.h"
#include "platform/virtual/virtual_sound_card.h"
#include "qt_test_app.h"
#include "rx/detection.h"
#include "rx/squelch.h"
#include "tx/scheduler.h"
#include "working_folder.h"

namespace qx {
namespace {

using qx::testing::qtApp;
using qx::testing::spin;
namespace fs = std::filesystem;

constexpr const char* kNoConfig = "No Configuration File !\nRun Set Up if you want to Transmit";

// Message boxes recorded, with a look at the window while each one would wait.
struct WatchedDialogs : RecordingDialogs {
  std::function<void()> whileWaiting;
  void warning(const std::string& text, const std::string& caption) override {
    if (whileWaiting) whileWaiting();
    RecordingDialogs::warning(text, caption);
  }
};

class WindowTest : public ::testing::Test {
  // First, so the folder is entered before and left after everything else.
  test::WorkingFolder folder_{"qx-window"};

 protected:
  WindowTest() { qtApp(); }

  // Creates the window, shows it and waits until its start-up has run.
  void start() {
    Form devices;
    devices.capture = &capture;
    devices.playback = &playback;
    devices.serial = &serial;
    window = std::make_unique<TForm1>(devices, &dialogs);
    window->show();
    ASSERT_TRUE(waitFor([&] { return s().modem.captureRunning; }));
  }
  static bool waitFor(const std::function<bool()>& done) { return qx::testing::spinUntil(done); }
  Station& s() { return window->station(); }
  template <class W = QWidget>
  W* find(const char* name) {
    W* w = window->findChild<W*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QPushButton* button(int k) { return find<QPushButton>(("Button" + std::to_string(k)).c_str()); }
  QAction* action(const char* name) { return window->findChild<QAction*>(name); }
  QPlainTextEdit* memo(const char* name) { return find<QPlainTextEdit>(name); }
  std::string text(const char* memoName) {
    return memo(memoName)->toPlainText().toLatin1().toStdString();
  }
  bool focused(const char* name) {
    return window->focusWidget() != nullptr && window->focusWidget()->objectName() == name;
  }
  void click(QAbstractButton* b) { QTest::mouseClick(b, Qt::LeftButton); }
  static void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  VirtualCaptureDevice capture;
  VirtualPlaybackDevice playback;
  FakeSerialLines serial;
  WatchedDialogs dialogs;
  std::unique_ptr<TForm1> window;
};

TEST_F(WindowTest, StartsInReceiveWithOneMessageWhenThereIsNoConfiguration) {
  start();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, kNoConfig);
  EXPECT_EQ(dialogs.messages[0].caption, "Q7KVL Quavel2000 Program");
  EXPECT_EQ(button(1)->text(), "Tx ON");
  EXPECT_TRUE(button(1)->isEnabled());
  EXPECT_FALSE(button(3)->isEnabled());
  EXPECT_FALSE(button(9)->isEnabled());
  for (int k : {2, 4, 5, 6}) EXPECT_TRUE(button(k)->isEnabled()) << k;
  EXPECT_TRUE(find("RadioGroup3")->isEnabled());
  EXPECT_TRUE(action("SetUp1")->isEnabled());
  EXPECT_EQ(s().modem.frameLength, 4096u);  // two symbols per second
  EXPECT_EQ(s().modem.centreFrequency, 1000u);
  EXPECT_TRUE(capture.isOpen());
  EXPECT_TRUE(focused("Memo4"));
  EXPECT_EQ(s().config.pttPort, "NONE");
  EXPECT_TRUE(serial.events.empty());
  // The receive timers run, the refill timer waits for a transmission.
  EXPECT_TRUE(s().form.Timer1->enabled());
  EXPECT_TRUE(s().form.Timer3->enabled());
  EXPECT_FALSE(s().form.Timer2->enabled());
  spin(50);
  EXPECT_EQ(dialogs.messages.size(), 1u);  // start-up ran once
}

TEST_F(WindowTest, WhileTheFirstRunBoxWaitsIdentificationAndTuningLookAsTheyAct) {
  std::vector<std::pair<bool, bool>> seen;  // CW I/D and Tune Up enabled, per box
  dialogs.whileWaiting = [&] {
    seen.emplace_back(button(3)->isEnabled(), button(9)->isEnabled());
  };
  start();
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text, kNoConfig);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].first);
  EXPECT_FALSE(seen[0].second);
  EXPECT_TRUE(button(1)->isEnabled());
}

TEST_F(WindowTest, SquelchStateShowsInTheFreeCornerWithoutMovingAControl) {
  start();
  auto* label = find<QLabel>("SquelchLabel");
  auto shows = [&](const char* text) {
    return waitFor([&] { return label->isVisibleTo(window.get()) && label->text() == text; });
  };
  EXPECT_FALSE(label->isVisibleTo(window.get()));  // the squelch is off by default
  setSquelch(s(), true, kDefaultSquelchLevel);
  s().modem.squelchOpen = false;
  EXPECT_TRUE(shows("SQL Closed"));
  s().modem.squelchOpen = true;
  EXPECT_TRUE(shows("SQL Open"));
  EXPECT_TRUE(label->autoFillBackground());
  EXPECT_EQ(label->palette().color(QPalette::Window), QColor(0, 255, 255));
  setSquelch(s(), false, kDefaultSquelchLevel);
  EXPECT_TRUE(waitFor([&] { return !label->isVisibleTo(window.get()); }));
  // Inside the client area, over no other control.
  const QRect at = label->geometry();
  EXPECT_TRUE(window->centralWidget()->rect().contains(at)) << at.x() << " " << at.width();
  for (QWidget* other : window->centralWidget()->findChildren<QWidget*>(
           QString(), Qt::FindDirectChildrenOnly)) {
    if (other != label && other->objectName() != "Panel1") {  // the set-up panel covers much
      EXPECT_FALSE(other->geometry().intersects(at)) << other->objectName().toStdString();
    }
  }
}

TEST_F(WindowTest, ControlsSitWhereTheOperatorExpectsThem) {
  start();
  EXPECT_EQ(window->windowTitle(), "QuavelX by Q7KVL V1.2");
  EXPECT_EQ(window->pos(), QPoint(47, 66));
  EXPECT_EQ(window->centralWidget()->size(), QSize(465, 345));
  EXPECT_EQ(window->font().pixelSize(), 11);
  EXPECT_FALSE(window->windowIcon().isNull());

  struct Place {
    const char* name;
    int left, top, width, height;
    const char* caption;  // nullptr: no caption to check
  };
  const Place places[] = {
      {"Image2", 0, 64, 128, 64, nullptr},
      {"Image3", 128, 64, 97, 64, nullptr},
      {"Image1", 0, 40, 320, 20, nullptr},
      {"Memo1", 0, 136, 465, 97, nullptr},
      {"Memo4", 0, 272, 465, 49, nullptr},
      {"Button1", -11, 320, 60, 25, "Tx ON"},
      {"Button3", 48, 320, 57, 25, "CW I/D"},
      {"Panel2", 88, 0, 185, 13, nullptr},
      {"Button2", 104, 320, 57, 25, "Test On"},
      {"Panel1", 8, 8, 169, 217, nullptr},
      {"Button4", 160, 320, 65, 25, "AFC Off"},
      {"Button5", 224, 320, 65, 25, "Print Off"},
      {"TrackBar1", 336, 16, 57, 29, nullptr},
      {"Button6", 288, 320, 89, 25, "AutoSync Off"},
      {"RadioGroup3", 232, 64, 89, 65, nullptr},
      {"Button7", 328, 104, 25, 25, "CQ"},
      {"Button8", 352, 104, 33, 25, "QRZ"},
      {"Button9", 376, 320, 89, 25, "Tune Up"},
      {"Memo5", 104, 232, 361, 41, nullptr},
      {"Memo6", 0, 252, 97, 17, nullptr},
      {"Button10", 384, 104, 41, 25, "Macro1"},
      {"Button11", 424, 104, 41, 25, "Macro2"},
      {"Button12", 328, 80, 41, 25, "1.TXT"},
      {"Button13", 368, 80, 49, 25, "2.TXT"},
      {"Button14", 416, 80, 49, 25, "3.TXT"},
      {"Label3", 0, 0, 107, 13, "Mouse Pointed Freq = "},
      {"Label7", 112, 0, 41, 13, ""},
      {"Label6", 160, 0, 13, 17, "Hz"},
      {"Memo3", -1, -1, 81, 17, nullptr},
  };
  for (const Place& p : places) {
    QWidget* w = find(p.name);
    if (w == nullptr) continue;
    if (p.left != -1) {
      EXPECT_EQ(w->pos(), QPoint(p.left, p.top)) << p.name;
    }
    EXPECT_EQ(w->size(), QSize(p.width, p.height)) << p.name;
    if (p.caption == nullptr) continue;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_EQ(b->text(), p.caption) << p.name;
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(l->text(), p.caption) << p.name;
    }
  }
  // Labels sit at their places and grow to their text when a font needs more room.
  const Place labels[] = {
      {"Label4", 0, 24, 34, 13, "800 Hz"},        {"Label5", 280, 24, 40, 13, "1111 Hz"},
      {"Label8", 280, 0, 41, 13, "AFC On"},       {"Label9", 328, 48, 72, 13, "Waterfall Sens."},
      {"Label11", 328, 0, 73, 13, "AutoSync On"}, {"Label10", 16, 236, 62, 13, "Other Station"},
      {"Label12", 344, 64, 56, 13, "Macros etc."}};
  for (const Place& p : labels) {
    auto* l = find<QLabel>(p.name);
    if (l == nullptr) continue;
    EXPECT_EQ(l->pos(), QPoint(p.left, p.top)) << p.name;
    EXPECT_EQ(l->height(), p.height) << p.name;
    EXPECT_GE(l->width(), p.width) << p.name;
    EXPECT_GE(l->width(), l->sizeHint().width()) << p.name;
    EXPECT_EQ(l->text(), p.caption) << p.name;
  }

  // Colours: the two indicators and the frequency readout on aqua, sent text in red.
  for (const char* name : {"Label8", "Label11", "Panel2"}) {
    QWidget* w = find(name);
    EXPECT_TRUE(w->autoFillBackground()) << name;
    EXPECT_EQ(w->palette().color(QPalette::Window), QColor(0, 255, 255)) << name;
  }
  EXPECT_EQ(memo("Memo5")->palette().color(QPalette::Text), QColor(255, 0, 0));
  for (const char* name : {"Memo1", "Memo4", "Memo5"})
    EXPECT_EQ(memo(name)->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn) << name;
  EXPECT_EQ(memo("Memo6")->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);

  auto* bar = find<QSlider>("TrackBar1");
  EXPECT_EQ(bar->orientation(), Qt::Horizontal);
  EXPECT_EQ(bar->minimum(), 1);
  EXPECT_EQ(bar->maximum(), 5);
  EXPECT_EQ(bar->value(), 2);
  EXPECT_EQ(bar->tickPosition(), QSlider::TicksBelow);
  EXPECT_EQ(bar->tickInterval(), 1);
  auto* speed = find<QGroupBox>("RadioGroup3");
  EXPECT_EQ(speed->title(), "Speed");
  auto items = speed->findChildren<QRadioButton*>();
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0]->text(), "1 Quavel/sec");
  EXPECT_EQ(items[1]->text(), "2 Quavel/sec");
  EXPECT_TRUE(items[1]->isChecked());
  EXPECT_EQ(find<QWidget>("Image1")->cursor().shape(), Qt::CrossCursor);
  // No caption is cut short by the font.
  for (QAbstractButton* b : window->findChildren<QAbstractButton*>()) {
    if (qobject_cast<QRadioButton*>(b)) {
      EXPECT_LE(b->sizeHint().width(), b->width()) << b->text().toStdString();
    } else {
      EXPECT_LE(b->fontMetrics().horizontalAdvance(b->text()) + 4, b->width())
          << b->text().toStdString();
    }
  }

  EXPECT_TRUE(find("Panel1")->isHidden());
  EXPECT_FALSE(find("Panel1")->isEnabled());
  EXPECT_TRUE(find("Panel2")->isHidden());
  EXPECT_EQ(s().form.Timer1->interval(), 2);
  EXPECT_EQ(s().form.Timer2->interval(), 10);
  EXPECT_EQ(s().form.Timer3->interval(), 2);

  // The set-up panel's contents.
  EXPECT_EQ(find<QLabel>("Label1")->text(), "SETUP OPTIONS");
  EXPECT_EQ(find<QLabel>("Label1")->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_EQ(find<QLabel>("Label2")->text(), "Enter Callsign");
  EXPECT_EQ(find<QGroupBox>("RadioGroup1")->title(), "PTT Function");
  EXPECT_EQ(find<QGroupBox>("RadioGroup2")->title(), "PTT Delay");
  EXPECT_EQ(find<QPushButton>("BitBtn1")->text(), "OK");
  EXPECT_EQ(find<QPushButton>("BitBtn2")->text(), "Cancel");
  QStringList ports;
  for (auto* r : find<QGroupBox>("RadioGroup1")->findChildren<QRadioButton*>()) ports << r->text();
  EXPECT_EQ(ports, QStringList({"COM1", "COM2", "COM3", "COM4", "NONE"}));
  EXPECT_TRUE(find<QGroupBox>("RadioGroup1")->findChildren<QRadioButton*>()[4]->isChecked());
  EXPECT_TRUE(find<QGroupBox>("RadioGroup2")->findChildren<QRadioButton*>()[0]->isChecked());
}

TEST_F(WindowTest, TabOrderAndMenu) {
  start();
  // Walk the focus chain once round from Memo1, naming each widget that Tab can
  // reach (a radio button by its group).
  std::vector<QString> order;
  QWidget* first = memo("Memo1");
  QWidget* w = first;
  do {
    if (w->focusPolicy() & Qt::TabFocus) {
      const QString name =
          qobject_cast<QRadioButton*>(w) ? w->parentWidget()->objectName() : w->objectName();
      if (order.empty() || order.back() != name) order.push_back(name);
    }
    w = w->nextInFocusChain();
  } while (w != first && order.size() < 100);
  const std::vector<QString> expected = {
      "Memo1",       "BitBtn1",  "BitBtn2",  "Memo3",   "RadioGroup1", "RadioGroup2", "Memo4",
      "Button1",     "Button3",  "Button2",  "Button4", "Button5",     "TrackBar1",   "Button6",
      "RadioGroup3", "Button7",  "Button8",  "Button9", "Memo5",       "Memo6",       "Button10",
      "Button11",    "Button12", "Button13", "Button14"};
  EXPECT_EQ(order, expected);

  // The menu: File with the received text's commands and Exit, three commands,
  // Options and View on the bar; access keys, no shortcuts.
  QStringList bar;
  for (QAction* a : window->menuBar()->actions()) {
    bar << a->text();
    EXPECT_TRUE(a->shortcut().isEmpty());
  }
  EXPECT_EQ(bar, QStringList({"&File", "&Set Up", "&Options", "&View", "&Help", "&About"}));
  QMenu* options = window->menuBar()->actions()[2]->menu();
  ASSERT_NE(options, nullptr);
  ASSERT_EQ(options->actions().size(), 1);
  EXPECT_EQ(options->actions()[0]->text(), "&Settings...");
  QMenu* file = window->menuBar()->actions()[0]->menu();
  ASSERT_NE(file, nullptr);
  QStringList fileItems;
  for (QAction* a : file->actions()) {
    fileItems << (a->isSeparator() ? "-" : a->text());
    // Only Log QSO has a key, one the typing area has no use for.
    EXPECT_EQ(a->shortcut(), a->text() == "&Log QSO..." ? QKeySequence(Qt::CTRL | Qt::Key_L)
                                                        : QKeySequence())
        << a->text().toStdString();
  }
  EXPECT_EQ(fileItems, QStringList({"&Save Received Text...", "C&lear Received Text",
                                    "&Log QSO...", "-", "E&xit"}));

  action("Help1")->trigger();
  EXPECT_EQ(dialogs.helpOpened, std::vector<std::string>{"quavel26.htm"});
  action("About1")->trigger();
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1].kind, RecordedMessage::Kind::Information);
  EXPECT_EQ(dialogs.messages[1].text, "Quavel2.6  A 9 Tone Transmission Program\nSeptember 2000");
  EXPECT_TRUE(focused("Memo4"));  // neither moves the focus
  action("Exit1")->trigger();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(WindowTest, TxSwitchChangesTheControlsAndBack) {
  start();
  memo("Memo4")->setFocus();
  QTest::keyClicks(memo("Memo4"), "hi");
  click(button(1));
  EXPECT_EQ(button(1)->text(), "Tx OFF");
  EXPECT_TRUE(s().modem.transmitting);
  EXPECT_TRUE(playback.isOpen());
  EXPECT_FALSE(capture.isOpen());
  for (int k : {1, 3, 9}) EXPECT_TRUE(button(k)->isEnabled()) << k;
  for (int k : {2, 4, 5, 6}) EXPECT_FALSE(button(k)->isEnabled()) << k;
  EXPECT_FALSE(find("RadioGroup3")->isEnabled());
  EXPECT_FALSE(action("SetUp1")->isEnabled());
  EXPECT_TRUE(s().form.Timer2->enabled());
  EXPECT_FALSE(s().form.Timer1->enabled());
  EXPECT_FALSE(s().form.Timer3->enabled());
  EXPECT_TRUE(focused("Memo4"));
  // The macro and file buttons stay usable.
  for (int k : {7, 8, 10, 11, 12, 13, 14}) EXPECT_TRUE(button(k)->isEnabled()) << k;

  click(button(1));
  EXPECT_EQ(button(1)->text(), "Tx ON");
  EXPECT_FALSE(s().modem.transmitting);
  EXPECT_TRUE(capture.isOpen());
  EXPECT_FALSE(playback.isOpen());
  EXPECT_FALSE(button(3)->isEnabled());
  EXPECT_FALSE(button(9)->isEnabled());
  for (int k : {2, 4, 5, 6}) EXPECT_TRUE(button(k)->isEnabled()) << k;
  EXPECT_TRUE(find("RadioGroup3")->isEnabled());
  EXPECT_TRUE(action("SetUp1")->isEnabled());
  EXPECT_EQ(text("Memo4"), "");  // typed text not yet sent is dropped
  EXPECT_TRUE(s().form.Timer1->enabled());
  EXPECT_TRUE(s().form.Timer3->enabled());
  EXPECT_FALSE(s().form.Timer2->enabled());
  EXPECT_TRUE(focused("Memo4"));
}

TEST_F(WindowTest, SwitchesActByTheirCaptionsAlsoAfterASpeedChange) {
  start();
  struct Pair {
    int button;
    const char* first;
    const char* second;
    std::function<bool(const Station&)> on;  // the state the first caption's click turns off or on
  };
  const Pair pairs[] = {
      {2, "Test On", "Test Off", [](const Station& st) { return st.modem.testMode; }},
      {4, "AFC Off", "AFC On", [](const Station& st) { return !st.modem.afcOn; }},
      {5, "Print Off", "Print On", [](const Station& st) { return !st.modem.printOn; }},
      {6, "AutoSync Off", "AutoSync On", [](const Station& st) { return !st.modem.autoSyncOn; }},
  };
  for (const Pair& p : pairs) {
    EXPECT_EQ(button(p.button)->text(), p.first);
    EXPECT_FALSE(p.on(s())) << p.first;
    click(button(p.button));
    EXPECT_EQ(button(p.button)->text(), p.second);
    EXPECT_TRUE(p.on(s())) << p.first;
    EXPECT_TRUE(focused(("Button" + std::to_string(p.button)).c_str()));  // focus stays
    click(button(p.button));
    EXPECT_EQ(button(p.button)->text(), p.first);
    EXPECT_FALSE(p.on(s())) << p.first;
  }
  EXPECT_TRUE(find("Label8")->isVisibleTo(window.get()));

  // AFC off, then one symbol per second: AFC runs again under the caption "AFC On"
  // with its indicator hidden; one click puts caption and indicator right.
  click(button(4));
  EXPECT_FALSE(find("Label8")->isVisibleTo(window.get()));
  click(find<QGroupBox>("RadioGroup3")->findChildren<QRadioButton*>()[0]);
  EXPECT_EQ(s().modem.frameLength, 8192u);
  EXPECT_EQ(s().modem.centreFrequency, 1000u);
  EXPECT_TRUE(s().modem.afcOn);
  EXPECT_EQ(button(4)->text(), "AFC On");
  EXPECT_FALSE(find("Label8")->isVisibleTo(window.get()));
  EXPECT_TRUE(focused("Memo4"));
  s().modem.afcVotes = 2;
  click(button(4));
  EXPECT_EQ(button(4)->text(), "AFC Off");
  EXPECT_TRUE(s().modem.afcOn);
  EXPECT_EQ(s().modem.afcVotes, 0);
  EXPECT_TRUE(find("Label8")->isVisibleTo(window.get()));

  // Tune Up, while transmitting.
  click(button(1));
  click(button(9));
  EXPECT_EQ(button(9)->text(), "Tune Up Cancel");
  EXPECT_TRUE(s().modem.tuneOn);
  EXPECT_FALSE(button(3)->isEnabled());
  click(button(9));
  EXPECT_EQ(button(9)->text(), "Tune Up");
  EXPECT_FALSE(s().modem.tuneOn);
  EXPECT_TRUE(button(3)->isEnabled());
}

TEST_F(WindowTest, KeyFiltersUpperCaseTypedLetters) {
  start();
  for (const char* name : {"Memo4", "Memo6"}) {
    memo(name)->setFocus();
    QTest::keyClicks(memo(name), "cq de q7kvl 599, 73!");
    EXPECT_EQ(text(name), "CQ DE Q7KVL 599, 73!") << name;
  }
  QTest::keyClicks(memo("Memo1"), "cq");  // the received text is not filtered
  EXPECT_EQ(text("Memo1"), "cq");
  action("SetUp1")->trigger();
  QTest::keyClicks(memo("Memo3"), "q7kvl/p");
  EXPECT_EQ(text("Memo3"), "Q7KVL/P");
}

TEST_F(WindowTest, MacrosUseTheCallsignsAndTheClipboard) {
  writeFile("VELKORAN.INI", "X NONE NONE");
  start();
  EXPECT_TRUE(dialogs.messages.empty());
  click(button(7));
  EXPECT_EQ(text("Memo4"), "  CQ CQ CQ CQ CQ DE  X X X X  AR PSE KKKKK");
  EXPECT_EQ(text("Memo4").size(), 42u);
  EXPECT_TRUE(focused("Memo4"));
  memo("Memo4")->clear();
  click(button(8));
  EXPECT_EQ(text("Memo4"), "  QRZ QRZ QRZ DE  X  X KKK");  // 26: two spaces between the calls

  memo("Memo4")->clear();
  memo("Memo6")->setFocus();
  QTest::keyClicks(memo("Memo6"), "w1aw");
  click(button(10));
  EXPECT_EQ(text("Memo4"), " W1AW DE X");
  EXPECT_EQ(qtApp().clipboard()->text(), "W1AW");
  EXPECT_EQ(memo("Memo6")->textCursor().selectedText(), "W1AW");
  click(button(11));
  EXPECT_EQ(text("Memo4"), " W1AW DE X W1AW DE X AR PSE KKK");
  EXPECT_TRUE(focused("Memo4"));

  // After a set-up OK, the QRZ text has one space between the calls (25).
  action("SetUp1")->trigger();
  click(find<QPushButton>("BitBtn1"));
  memo("Memo4")->clear();
  click(button(8));
  EXPECT_EQ(text("Memo4"), "  QRZ QRZ QRZ DE  X X KKK");
}

TEST_F(WindowTest, TextFileButtonsInsertTheirFiles) {
  start();
  writeFile("1.TXT", "HELLO\nWORLD\n");
  writeFile("2.TXT", "CQ CQ, DE");
  click(button(12));
  EXPECT_EQ(text("Memo4"), "HELLOWORLD");
  memo("Memo4")->clear();
  click(button(13));
  EXPECT_EQ(text("Memo4"), "CQ CQ DE");
  EXPECT_TRUE(focused("Memo4"));
  click(button(14));
  ASSERT_EQ(dialogs.messages.size(), 2u);  // the start-up's, then this one
  EXPECT_EQ(dialogs.messages[1].text, "3.TXT File Not Available");
  EXPECT_EQ(dialogs.messages[1].caption, "Q7KVL Quavel Program V2.5");
  EXPECT_EQ(text("Memo4"), "CQ CQ DE");
  EXPECT_TRUE(focused("Button14"));
}

TEST_F(WindowTest, SetUpPanelWritesTheFileAndKeysTheChosenPort) {
  start();
  auto portItems = find<QGroupBox>("RadioGroup1")->findChildren<QRadioButton*>();
  auto delayItems = find<QGroupBox>("RadioGroup2")->findChildren<QRadioButton*>();

  action("SetUp1")->trigger();
  EXPECT_TRUE(find("Panel1")->isVisible());
  EXPECT_TRUE(find("Panel1")->isEnabled());
  EXPECT_TRUE(focused("Memo3"));
  QTest::keyClicks(memo("Memo3"), "q7kvl");
  click(portItems[1]);
  click(delayItems[1]);
  click(find<QPushButton>("BitBtn1"));
  EXPECT_FALSE(find("Panel1")->isVisible());
  EXPECT_EQ(readFile("VELKORAN.INI"), "Q7KVL COM2 ON");  // 13 bytes, no line break
  EXPECT_EQ(s().config.callsign, "Q7KVL");
  EXPECT_TRUE(s().ptt.pttPortOpen);
  EXPECT_TRUE(focused("Memo4"));

  // Keyed while transmitting; "NONE" at OK then stops keying that port at once.
  click(button(1));
  EXPECT_TRUE(serial.dtr("COM2"));
  action("SetUp1")->setEnabled(true);  // a panel opened before Tx ON stays usable
  action("SetUp1")->trigger();
  memo("Memo3")->selectAll();
  QTest::keyClick(memo("Memo3"), Qt::Key_Delete);
  click(portItems[4]);
  click(delayItems[0]);
  click(find<QPushButton>("BitBtn1"));
  EXPECT_EQ(readFile("VELKORAN.INI"), "NOCALL  NONE NONE");
  EXPECT_EQ(s().config.callsign, "NOCALL");
  EXPECT_FALSE(s().ptt.pttPortOpen);
  EXPECT_FALSE(serial.dtr("COM2"));
  EXPECT_EQ(serial.events.back().kind, FakeSerialLines::Event::Kind::Close);
  click(button(1));

  // An entry of two words: only the first is stored, so the file reads back as
  // the panel showed.
  const std::size_t shown = dialogs.messages.size();
  action("SetUp1")->trigger();
  QTest::keyClicks(memo("Memo3"), " p");
  click(find<QPushButton>("BitBtn1"));
  EXPECT_EQ(readFile("VELKORAN.INI"), "NOCALL NONE NONE");
  EXPECT_EQ(text("Memo3"), "NOCALL NONE NONE");
  EXPECT_EQ(s().config.pttPort, "NONE");
  EXPECT_EQ(s().config.pttDelay, "NONE");
  EXPECT_EQ(dialogs.messages.size(), shown);

  // Cancel changes nothing.
  action("SetUp1")->trigger();
  QTest::keyClicks(memo("Memo3"), "zz");
  click(find<QPushButton>("BitBtn2"));
  EXPECT_FALSE(find("Panel1")->isVisible());
  EXPECT_EQ(readFile("VELKORAN.INI"), "NOCALL NONE NONE");
  EXPECT_TRUE(focused("Memo4"));
}

TEST_F(WindowTest, WaterfallPointerShowsAndTunesTheFrequency) {
  start();
  auto* image1 = find<QWidget>("Image1");
  QTest::mouseMove(image1, QPoint(204, 10));
  EXPECT_TRUE(find("Panel2")->isVisible());
  EXPECT_EQ(find<QLabel>("Label7")->text(), "1000");
  QTest::mouseMove(window->centralWidget(), QPoint(440, 55));  // the bare form
  EXPECT_FALSE(find("Panel2")->isVisible());
  QTest::mouseMove(image1, QPoint(160, 10));
  QTest::mouseMove(find<QWidget>("Label4"), QPoint(2, 2));  // a label is no bare form
  EXPECT_TRUE(find("Panel2")->isVisible());
  EXPECT_EQ(find<QLabel>("Label7")->text(), "957");

  button(2)->setFocus();
  QTest::mouseClick(image1, Qt::LeftButton, Qt::NoModifier, QPoint(160, 10));
  EXPECT_EQ(s().modem.centreFrequency, 957u);
  EXPECT_TRUE(focused("Button2"));  // a click on the waterfall leaves the focus alone

  // The sensitivity: two steps right is position 4, gain 20, and typing goes on.
  auto* bar = find<QSlider>("TrackBar1");
  bar->setFocus();
  QTest::keyClick(bar, Qt::Key_Right);
  EXPECT_TRUE(focused("Memo4"));
  bar->setValue(4);
  EXPECT_EQ(s().modem.waterfallGain, 20.0f);
}

TEST_F(WindowTest, DisplaysShowTheirCanvases) {
  start();
  auto* scope = find<CanvasView>("Image2");
  s().form.Image2->setPixel(5, 5, clRed);
  ASSERT_TRUE(waitFor([&] { return scope->shownRevision() == s().form.Image2->revision(); }));
  const QImage shown = scope->grab().toImage();
  EXPECT_EQ(shown.pixel(5, 5), qRgb(255, 0, 0));
  EXPECT_EQ(shown, scope->toImage().convertToFormat(shown.format()));
}

TEST_F(WindowTest, ClosingInMidTransmissionStopsTheDevicesAndReleasesThePort) {
  writeFile("VELKORAN.INI", "X COM1 NONE");
  start();
  click(button(1));
  ASSERT_TRUE(serial.dtr("COM1"));
  ASSERT_TRUE(playback.isOpen());
  window->close();  // the title bar's close, Exit, SIGINT and SIGTERM all come here
  EXPECT_FALSE(playback.isOpen());
  EXPECT_EQ(serial.events.back().kind, FakeSerialLines::Event::Kind::Close);
  EXPECT_FALSE(serial.events[serial.events.size() - 2].dtr);
  const std::size_t events = serial.events.size();
  window.reset();  // nothing more to do on the way out
  EXPECT_EQ(serial.events.size(), events);
}

TEST_F(WindowTest, CaptureAndHopTimersRestUntilABufferCompletes) {
  start();
  auto* transfer = dynamic_cast<QtTimer*>(s().form.Timer3);
  auto* hop = dynamic_cast<QtTimer*>(s().form.Timer1);
  ASSERT_TRUE(transfer != nullptr && hop != nullptr);
  spin(20);
  EXPECT_TRUE(transfer->resting());  // enabled, but nothing wakes the process
  EXPECT_TRUE(hop->resting());
  // Eight completed blocks, four hops' worth at two symbols a second: every one is
  // moved and consumed in turn, then both timers rest again.
  const std::vector<std::int16_t> block(kCaptureBlock, 100);
  for (int k = 0; k < 8; ++k) ASSERT_TRUE(capture.deliver(block.data()));
  ASSERT_TRUE(waitFor([&] { return s().modem.blocksConsumed == 8; }));
  EXPECT_EQ(s().modem.blocksWritten, 8u);
  spin(20);
  EXPECT_TRUE(transfer->resting());
  EXPECT_TRUE(hop->resting());
  EXPECT_TRUE(transfer->enabled() && hop->enabled());
}

TEST_F(WindowTest, ReceivedTextPrintsAtTheEndAndCanBeSavedAndCleared) {
  start();
  QPlainTextEdit* received = memo("Memo1");
  s().form.Memo1->appendText("CQ DE Q7KVL");
  QTextCursor selecting = received->textCursor();  // the operator selects the callsign
  selecting.setPosition(6);
  selecting.setPosition(11, QTextCursor::KeepAnchor);
  received->setTextCursor(selecting);
  s().modem.printOn = true;
  s().modem.lastCharacter[0] = 'K';
  actOnTonePair(s(), {});  // a hop prints the last character again
  EXPECT_EQ(text("Memo1"), "CQ DE Q7KVLK");
  EXPECT_EQ(received->textCursor().selectedText(), "Q7KVL");

  ASSERT_TRUE(window->saveReceivedText("log.txt"));
  EXPECT_EQ(readFile("log.txt"), "CQ DE Q7KVLK\n");
  // A folder that cannot be written: a warning, and nothing left behind.
  fs::create_directory("locked");
  fs::permissions("locked", fs::perms::owner_read | fs::perms::owner_exec);
  const bool asRoot = ::geteuid() == 0;  // root writes anywhere: then only the success counts
  if (!asRoot) {
    EXPECT_FALSE(window->saveReceivedText("locked/log.txt"));
    ASSERT_FALSE(dialogs.messages.empty());
    EXPECT_NE(dialogs.messages.back().text.find("Cannot Save Received Text"), std::string::npos);
  }
  EXPECT_FALSE(window->saveReceivedText("missing/log.txt"));
  EXPECT_NE(dialogs.messages.back().text.find("Cannot Save Received Text"), std::string::npos);
  EXPECT_FALSE(fs::exists("missing"));

  action("ClearReceived1")->trigger();
  EXPECT_EQ(text("Memo1"), "");
}

// The window's sent-text area closes its lines where they wrap. Whenever "Tx OFF"
// comes, it shows exactly the characters whose frames the device played, spaces
// included (its own line breaks aside). Each "Tx OFF" comes just after the area
// closed a line, or a few frames later, so the line break falls among the
// characters taken back or just before them.
TEST_F(WindowTest, TxOffLeavesTheWrappedSentTextAsPlayed) {
  writeFile("VELKORAN.INI", "W1AW NONE NONE");
  start();
  // Longer than any transmission below, so the queue never runs dry: after the
  // first character every frame carries one, and code 1 is then a space.
  const std::string words =
      "CQ CQ DE Q7KVL Q7KVL PSE K UR RST 599 NAME ANNA QTH VIENNA "
      "HW CPY? BTU Q7KVL DE W1AW K ";
  auto characterOf = [&](const std::vector<std::int16_t>& frame) -> char {
    for (std::uint32_t r = 0; r + 1 < kTransmitRows; ++r)
      if (s().bank.rowGenerated[r] &&
          std::equal(frame.begin(), frame.end(), s().bank.transmitRows[r]))
        return r == 0 ? ' ' : r == 1 ? 0 : kSymbolChars[r];
    return 0;
  };
  auto withoutBreaks = [](std::string text) {
    std::erase(text, '\n');
    return text;
  };
  QTextDocument* sentArea = memo("Memo5")->document();
  std::string played;
  int breaksTakenBack = 0;  // overs whose "Tx OFF" took back a line break too
  for (int over = 0; over < 12; ++over) {
    SCOPED_TRACE(over);
    s().form.Memo4->appendText(words);
    Button1Click(s());  // "Tx ON"
    const int blocks = sentArea->blockCount();
    bool sending = false;  // before the first character, code 1 is an idle symbol
    int framesAfterTheBreak = -1;
    for (int k = 0; k < 80 && framesAfterTheBreak != over % 4; ++k) {
      std::vector<std::int16_t> frame;
      ASSERT_TRUE(playback.playNext(&frame));
      const char c = characterOf(frame);
      if (c != 0 && (c != ' ' || sending)) played.push_back(c);
      sending = sending || (c != 0 && c != ' ');
      Timer2Timer(s());
      if (framesAfterTheBreak >= 0)
        ++framesAfterTheBreak;
      else if (sentArea->blockCount() > blocks)
        framesAfterTheBreak = 0;  // the character just echoed closed a line
    }
    const int blocksAtTxOff = sentArea->blockCount();
    Button1Click(s());  // "Tx OFF"
    if (sentArea->blockCount() < blocksAtTxOff) ++breaksTakenBack;
    s().form.Memo4->clear();
    EXPECT_EQ(withoutBreaks(text("Memo5")), played);
  }
  EXPECT_GT(sentArea->blockCount(), 6);  // it did wrap
  EXPECT_GT(breaksTakenBack, 0);
}

TEST_F(WindowTest, SendingLeavesTheDesktopClipboardAlone) {
  start();
  qtApp().clipboard()->setText("W1AW");  // the operator copied a callsign elsewhere
  click(button(1));
  QTest::keyClicks(memo("Memo4"), "cq");
  // Each played frame lets the next refill take one character.
  ASSERT_TRUE(waitFor([&] {
    if (s().modem.bufferDone[s().modem.nextBuffer] == false) playback.playNext(nullptr);
    return text("Memo5") == "CQ";
  }));
  EXPECT_EQ(qtApp().clipboard()->text(), "W1AW");
  spin(30);  // no buffer has finished since the last refill: the refill timer rests
  EXPECT_TRUE(dynamic_cast<QtTimer*>(s().form.Timer2)->resting());
  memo("Memo4")->undo();  // sent characters never come back
  EXPECT_EQ(text("Memo4"), "");
  click(button(1));
}

}  // namespace
}  // namespace qx
