// The main window (see main_window.h). Positions and sizes are in pixels of the
// client area, below the menu bar.
#include "app/window/main_window.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPainter>
#include <QRadioButton>
#include <QSaveFile>
#include <QStyle>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

#include "app/window/band_activity_window.h"
#include "app/window/log_qso_dialog.h"
#include "app/window/settings_dialog.h"
#include "app/window/station_link.h"
#include "core/transceiver.h"
#include "platform/desktop/qt_canvas_view.h"
#include "platform/desktop/sound_devices.h"
#include "rx/capture.h"
#include "rx/hop.h"
#include "rx/symbol_timing.h"
#include "rx/waterfall.h"
#include "tx/cw_id.h"
#include "tx/playback.h"
#include "tx/scheduler.h"
#include "ui/macros.h"
#include "ui/main_form.h"
#include "ui/rig_dial.h"
#include "ui/station_setup.h"

namespace qx {

namespace {

const char kTitle[] = "QuavelX by Q7KVL V1.2";
// How often the title looks at the rig's dial: the rig itself is read on its own
// thread every few seconds, so this only copies the last reading.
constexpr int kDialIntervalMs = 500;

constexpr int kClientWidth = 465;  // the window's inside, without the menu bar
constexpr int kClientHeight = 345;
constexpr int kLeft = 47, kTop = 66;  // where the window first appears on the screen

// The received and sent text keep their newest lines: a thousand lines of about
// seventy characters hold some ten hours of reception at two characters a second.
// Older lines go, a whole line at a time; File > Save Received Text keeps them.
constexpr int kKeptLines = 1000;

const QColor kAqua(0, 255, 255);
const QColor kActiveCaption(0, 0, 128);  // the title strip of the set-up panel

// The client area: reports the pointer moving over the bare form, not over a control.
class FormArea : public QWidget {
 public:
  explicit FormArea(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }
  std::function<void()> onBareMouseMove;

 protected:
  void mouseMoveEvent(QMouseEvent* event) override {
    // Moves over child controls that ignore them arrive here too: only the bare
    // form counts.
    if (childAt(event->position().toPoint()) == nullptr && onBareMouseMove) onBareMouseMove();
  }
};

void fill(QWidget* w, const QColor& background) {
  QPalette p = w->palette();
  p.setColor(QPalette::Window, background);
  w->setPalette(p);
  w->setAutoFillBackground(true);
}

// A small picture of the signal for the title bar: two tones in a waterfall.
QIcon makeWindowIcon() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::white);
  QPainter painter(&pixmap);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor(64, 64, 64));
  painter.drawRect(4, 2, 2, 12);
  painter.drawRect(10, 2, 2, 12);
  painter.setBrush(QColor(255, 0, 0));
  painter.drawRect(0, 14, 16, 2);
  return QIcon(pixmap);
}

QFont formFont() {
  // The 8-point dialog font at 96 dots per inch: 11 pixels high.
  QFont font;
  // Narrow faces first, so that every caption fits the control it was sized for.
  font.setFamilies({"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans Narrow",
                    "Liberation Sans", "Arial", "DejaVu Sans Condensed", "DejaVu Sans"});
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(11);
  return font;
}

// A device's completion on its way to the station, followed by a wake-up of the
// window's event loop so that a resting timer looks again whether it is due (the
// timers rest while nothing is due, see QtTimer). Runs on the device's thread; the
// wake-up neither allocates nor waits.
struct WakingCompletion {
  WaveCallback callback = nullptr;
  void* instance = nullptr;
  QAbstractEventDispatcher* loop = QAbstractEventDispatcher::instance();
  static void completed(void* self, WaveMessage message, WaveHeader* header) {
    auto* w = static_cast<WakingCompletion*>(self);
    w->callback(w->instance, message, header);
    if (w->loop != nullptr) w->loop->wakeUp();
  }
};

// The window's input device, passed through, waking the capture timer.
class WakingCapture : public CaptureDevice {
 public:
  explicit WakingCapture(CaptureDevice& inner) : inner_(inner) {}
  void selectDevice(const std::string& name) override { inner_.selectDevice(name); }
  bool present(const std::string& name) override { return inner_.present(name); }
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override {
    completion_.callback = callback;
    completion_.instance = instance;
    return inner_.open(rate, &WakingCompletion::completed, &completion_);
  }
  void prepareHeader(WaveHeader& header) override { inner_.prepareHeader(header); }
  void addBuffer(WaveHeader& header) override { inner_.addBuffer(header); }
  void start() override { inner_.start(); }
  void stop() override { inner_.stop(); }
  void reset() override { inner_.reset(); }
  void unprepareHeader(WaveHeader& header) override { inner_.unprepareHeader(header); }
  void close() override { inner_.close(); }
  bool lost() override { return inner_.lost(); }

 private:
  CaptureDevice& inner_;
  WakingCompletion completion_;
};

// The window's output device, passed through, waking the refill timer.
class WakingPlayback : public PlaybackDevice {
 public:
  explicit WakingPlayback(PlaybackDevice& inner) : inner_(inner) {}
  void selectDevice(const std::string& name) override { inner_.selectDevice(name); }
  bool present(const std::string& name) override { return inner_.present(name); }
  int open(std::uint32_t rate, WaveCallback callback, void* instance) override {
    completion_.callback = callback;
    completion_.instance = instance;
    return inner_.open(rate, &WakingCompletion::completed, &completion_);
  }
  void prepareHeader(WaveHeader& header) override { inner_.prepareHeader(header); }
  void write(WaveHeader& header) override { inner_.write(header); }
  void reset() override { inner_.reset(); }
  void unprepareHeader(WaveHeader& header) override { inner_.unprepareHeader(header); }
  void close() override { inner_.close(); }
  bool lost() override { return inner_.lost(); }

 private:
  PlaybackDevice& inner_;
  WakingCompletion completion_;
};

// The received-text box, telling the station's link each character printed.
class TappedTextBox : public QtTextBox {
 public:
  using QtTextBox::QtTextBox;
  std::function<void(const std::string&)> onAppend;
  void appendText(const std::string& text) override {
    QtTextBox::appendText(text);
    if (onAppend) onAppend(text);
  }
};

// Colours the callsigns loggers asked for wherever they stand as words in the
// received text. A change re-colours only the lines that hold a changed call.
class CallHighlighter : public QSyntaxHighlighter {
 public:
  CallHighlighter(QTextDocument* document, const LoggerHighlights& calls)
      : QSyntaxHighlighter(document), calls_(calls) {}
  void recolour(const std::vector<std::string>& changed, bool all) {
    if (all) {
      rehighlight();
      return;
    }
    LoggerHighlights wanted;  // the changed calls, for finding their lines
    std::string dropped;
    for (const std::string& call : changed) wanted.set(call, {{true}, {}}, dropped);
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next()) {
      bool holds = false;
      const QByteArray text = block.text().toLatin1();
      wanted.scan(
          std::string_view(text.constData(), static_cast<std::size_t>(text.size())),
          [&holds](std::size_t, std::size_t, const LoggerHighlights::Colours&) { holds = true; });
      if (holds) rehighlightBlock(block);
    }
  }

 protected:
  void highlightBlock(const QString& text) override {
    const QByteArray latin = text.toLatin1();  // one byte for each character of `text`
    calls_.scan(
        std::string_view(latin.constData(), static_cast<std::size_t>(latin.size())),
        [this](std::size_t at, std::size_t length, const LoggerHighlights::Colours& c) {
          QTextCharFormat format;
          if (c.background.valid)
            format.setBackground(QColor(c.background.red, c.background.green, c.background.blue));
          if (c.foreground.valid)
            format.setForeground(QColor(c.foreground.red, c.foreground.green, c.foreground.blue));
          setFormat(static_cast<int>(at), static_cast<int>(length), format);
        });
  }

 private:
  const LoggerHighlights& calls_;
};

}  // namespace

template <class W>
W* TForm1::place(W* widget, const char* name, int left, int top, int width, int height) {
  widget->setObjectName(QString::fromLatin1(name));
  widget->setGeometry(left, top, width, height);
  return widget;
}

TForm1::TForm1(const Form& devices, Dialogs* dialogs, QWidget* parent) : QMainWindow(parent) {
  setObjectName("Form1");
  setWindowTitle(kTitle);
  setWindowIcon(makeWindowIcon());
  setFont(formFont());

  auto* area = new FormArea(this);
  area_ = area;
  area_->setObjectName("ClientArea");
  area_->setFixedSize(kClientWidth, kClientHeight);
  setCentralWidget(area_);

  buildControls();
  buildSetUpPanel();
  buildMenu();
  setTabOrder();

  Form f = devices;
  f.Memo1 = memo1A_.get();
  f.Memo3 = memo3A_.get();
  f.Memo4 = memo4A_.get();
  f.Memo5 = memo5A_.get();
  f.Memo6 = memo6A_.get();
  Button** targets[15] = {nullptr,     &f.Button1,  &f.Button2,  &f.Button3,  &f.Button4,
                          &f.Button5,  &f.Button6,  &f.Button7,  &f.Button8,  &f.Button9,
                          &f.Button10, &f.Button11, &f.Button12, &f.Button13, &f.Button14};
  for (int k = 1; k <= 14; ++k) *targets[k] = buttonAdapters_[static_cast<std::size_t>(k)].get();
  f.SetUp1 = setUp1Adapter_.get();
  f.Label7 = label7A_.get();
  f.Label8 = label8A_.get();
  f.Label11 = label11A_.get();
  f.Panel1 = panel1A_.get();
  f.Panel2 = panel2A_.get();
  f.RadioGroup1 = radioGroup1A_.get();
  f.RadioGroup2 = radioGroup2A_.get();
  f.RadioGroup3 = radioGroup3A_.get();
  f.TrackBar1 = trackBar1A_.get();
  f.Image1 = &image1_;
  f.Image2 = &image2_;
  f.Image3 = &image3_;
  f.clipboard = &clipboard_;
  f.transferClipboard = &transferClipboard_;
  f.dialogs = dialogs != nullptr ? dialogs : &ownDialogs_;
  // The sound card's input level, for the settings dialog's level bar.
  if (auto* card = dynamic_cast<DesktopCaptureDevice*>(f.capture)) {
    inputPeak_ = [card] { return card->takeInputPeak(); };
  }
  if (f.capture != nullptr) {
    wakingCapture_ = std::make_unique<WakingCapture>(*f.capture);
    f.capture = wakingCapture_.get();
  }
  if (f.playback != nullptr) {
    wakingPlayback_ = std::make_unique<WakingPlayback>(*f.playback);
    f.playback = wakingPlayback_.get();
  }

  // The timers exist with the window; Timer1 and Timer3 tick from the start and
  // find nothing to do until capture delivers.
  timer1_ = std::make_unique<QtTimer>(2, [this] {
    Timer1Timer(*station_);
    showSquelch();  // each hop may open or close it
  });
  timer2_ = std::make_unique<QtTimer>(10, [this] { Timer2Timer(*station_); });
  timer3_ = std::make_unique<QtTimer>(2, [this] {
    const std::uint32_t before = station_->modem.blocksWritten;
    Timer3Timer(*station_);
    bandActivity_->takeNewBlock(before);  // the block moved, if any, to the band scanner
  });
  pttTimer_ = std::make_unique<QtTimer>(10, [this] { PttTimerTimer(*station_); });
  f.Timer1 = timer1_.get();
  f.Timer2 = timer2_.get();
  f.Timer3 = timer3_.get();
  f.PttTimer = pttTimer_.get();

  station_ = std::make_unique<Station>(f);
  link_ = new StationLink(*station_, this);
  static_cast<TappedTextBox*>(memo1A_.get())->onAppend = [this](const std::string& text) {
    link_->received(text);
  };
  auto* highlighter = new CallHighlighter(memo1_->document(), link_->highlights());
  bandActivity_ = std::make_unique<BandActivityWindow>(*station_);
  bandActivity_->onOptionsChanged = [this](BandSort sort, int fadeSeconds, BandSpeeds speeds) {
    settings_.bandSort = sort;
    settings_.bandFadeSeconds = fadeSeconds;
    settings_.bandSpeeds = speeds;
    std::string error;  // kept for the next start; a failure loses only this
    saveStationSettings(settings_, SettingsPart::BandActivity, error);
  };
  bandActivity_->setHighlights(&link_->highlights());
  link_->onHighlights = [this, highlighter](const std::vector<std::string>& calls, bool all) {
    highlighter->recolour(calls, all);
    bandActivity_->highlightsChanged();
  };
  // The capture transfer, the hop and the refill rest while they would find nothing
  // to do: the process sleeps until a buffer completes instead of waking every 2 or
  // 10 ms, but for a slow resting tick that still notices a device gone silent.
  timer3_->setDue([this] { return captureTimerDue(*station_); });
  timer1_->setDue([this] { return hopDue(*station_); });
  timer2_->setDue([this] { return refillDue(*station_); });
  wireEvents();
  timer1_->setEnabled(true);
  timer3_->setEnabled(true);

  // The title carries the rig's dial and the frequency on the air of the centre.
  auto* dialTimer = new QTimer(this);
  dialTimer->setInterval(kDialIntervalMs);
  connect(dialTimer, &QTimer::timeout, this, &TForm1::showDial);
  dialTimer->start();

  adjustSize();
  move(kLeft, kTop);
}

TForm1::~TForm1() {
  shutDown();
}

void TForm1::shutDown() {
  Station& s = *station_;
  timer1_->setEnabled(false);
  timer2_->setEnabled(false);
  timer3_->setEnabled(false);
  pttTimer_->setEnabled(false);
  // The devices may outlive the station: close them while it still exists.
  if (s.captureBuffers.open) closeCapture(s);
  if (s.playbackBuffers.open) {
    s.modem.transmitting = false;
    closePlayback(s);
  }
  // A window closed in mid-transmission must not leave the transmitter keyed.
  if (s.ptt.pttPortOpen) closePttPort(s);
  link_->closing();
  bandActivity_->close();  // its scanner stops with it
}

void TForm1::showDial() {
  readRigDial(*station_);
  const std::string dial = dialCaption(*station_);
  const QString title = dial.empty() ? QString(kTitle) : QString(kTitle) + " - " + toQt(dial);
  if (title != windowTitle()) setWindowTitle(title);
}

void TForm1::closeEvent(QCloseEvent* event) {
  shutDown();
  QMainWindow::closeEvent(event);
}

bool TForm1::saveReceivedText(const QString& path) {
  std::string text = memo1A_->text();
  if (!text.empty() && text.back() != '\n') text.push_back('\n');
  QSaveFile file(path);  // a new file beside the old one, renamed over it on commit
  const bool saved = file.open(QIODevice::WriteOnly) &&
                     file.write(text.data(), static_cast<qint64>(text.size())) ==
                         static_cast<qint64>(text.size()) &&
                     file.commit();
  if (!saved) {
    station_->form.dialogs->warning(
        "Cannot Save Received Text\n" + fromQt(path) + "\n" + fromQt(file.errorString()), kTitle);
  }
  return saved;
}

void TForm1::saveReceivedTextAs() {
  const QString path = QFileDialog::getSaveFileName(this, "Save Received Text",
                                                    QDir::current().filePath("received.txt"),
                                                    "Text files (*.txt);;All files (*)");
  if (!path.isEmpty()) saveReceivedText(path);
}

void TForm1::clearReceivedText() {
  memo1A_->clear();
  link_->receivedTextCleared();
}

void TForm1::buildControls() {
  QWidget* a = area_;
  auto label = [&](const char* name, const char* text, int l, int t, int w, int h) {
    QLabel* made = place(new QLabel(QString::fromLatin1(text), a), name, l, t, w, h);
    // Labels grow to their text, so that no font cuts a caption short.
    made->resize(std::max(w, made->sizeHint().width()), h);
    return made;
  };
  auto button = [&](int k, const char* caption, int l, int t, int w, int h) {
    const QByteArray name = "Button" + QByteArray::number(k);
    buttons_[k] =
        place(new QPushButton(QString::fromLatin1(caption), a), name.constData(), l, t, w, h);
  };
  auto memo = [&](const char* name, int l, int t, int w, int h, bool scrollBar) {
    auto* edit = place(new QxTextEdit(a), name, l, t, w, h);
    edit->setVerticalScrollBarPolicy(scrollBar ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return edit;
  };

  // In creation order, which is also the stacking order of overlapping controls.
  label("Label4", "800 Hz", 0, 24, 34, 13);
  label("Label5", "1111 Hz", 280, 24, 40, 13);
  imageView2_ = place(new CanvasView(image2_, a), "Image2", 0, 64, 128, 64);
  imageView3_ = place(new CanvasView(image3_, a), "Image3", 128, 64, 97, 64);
  imageView1_ = place(new WaterfallView(image1_, a), "Image1", 0, 40, 320, 20);
  label8_ = label("Label8", "AFC On", 280, 0, 41, 13);
  fill(label8_, kAqua);
  label("Label9", "Waterfall Sens.", 328, 48, 72, 13);
  label11_ = label("Label11", "AutoSync On", 328, 0, 73, 13);
  fill(label11_, kAqua);
  label("Label10", "Other Station", 16, 236, 62, 13);
  label("Label12", "Macros etc.", 344, 64, 56, 13);
  memo1_ = memo("Memo1", 0, 136, 465, 97, true);
  memo1_->setMaximumBlockCount(kKeptLines);
  memo4_ = memo("Memo4", 0, 272, 465, 49, true);
  // Only the right 49 pixels of the Tx switch show: it starts left of the window.
  button(1, "Tx ON", -11, 320, 60, 25);
  button(3, "CW I/D", 48, 320, 57, 25);
  // Identification and tuning act only while transmitting: shown so from the start,
  // also while a box of the start-up waits.
  buttons_[3]->setEnabled(false);

  panel2_ = place(new QFrame(a), "Panel2", 88, 0, 185, 13);
  fill(panel2_, kAqua);
  place(new QLabel("Mouse Pointed Freq = ", panel2_), "Label3", 0, 0, 107, 13);
  label7_ = place(new QLabel(panel2_), "Label7", 112, 0, 41, 13);
  place(new QLabel("Hz", panel2_), "Label6", 160, 0, 13, 17);
  panel2_->hide();

  button(2, "Test On", 104, 320, 57, 25);
  panel1_ = place(new QFrame(a), "Panel1", 8, 8, 169, 217);
  button(4, "AFC Off", 160, 320, 65, 25);
  button(5, "Print Off", 224, 320, 65, 25);
  trackBar1_ = place(new QSlider(Qt::Horizontal, a), "TrackBar1", 336, 16, 57, 29);
  trackBar1_->setRange(1, 5);
  trackBar1_->setPageStep(2);
  trackBar1_->setTickPosition(QSlider::TicksBelow);
  trackBar1_->setTickInterval(1);
  trackBar1_->setValue(2);
  button(6, "AutoSync Off", 288, 320, 89, 25);
  radioGroup3_ = place(new QxRadioGroupBox("Speed", {"1 Quavel/sec", "2 Quavel/sec"}, a),
                       "RadioGroup3", 232, 64, 89, 65);
  radioGroup3_->setItemIndex(1);
  button(7, "CQ", 328, 104, 25, 25);
  button(8, "QRZ", 352, 104, 33, 25);
  button(9, "Tune Up", 376, 320, 89, 25);
  buttons_[9]->setEnabled(false);
  memo5_ = memo("Memo5", 104, 232, 361, 41, true);
  memo5_->setMaximumBlockCount(kKeptLines);
  QPalette red = memo5_->palette();
  red.setColor(QPalette::Text, QColor(255, 0, 0));
  memo5_->setPalette(red);
  memo6_ = memo("Memo6", 0, 252, 97, 17, false);
  button(10, "Macro1", 384, 104, 41, 25);
  button(11, "Macro2", 424, 104, 41, 25);
  button(12, "1.TXT", 328, 80, 41, 25);
  button(13, "2.TXT", 368, 80, 49, 25);
  button(14, "3.TXT", 416, 80, 49, 25);

  // The squelch's state, in the free corner right of the AutoSync indicator:
  // hidden while the squelch is off.
  squelchLabel_ = label("SquelchLabel", "SQL Closed", 404, 0, 61, 13);
  squelchLabel_->hide();

  memo4_->keyFilter = filterKey;
  memo6_->keyFilter = filterKey;

  buttonAdapters_.resize(15);
  for (int k = 1; k <= 14; ++k)
    buttonAdapters_[static_cast<std::size_t>(k)] = std::make_unique<QtButton>(buttons_[k]);
  memo1A_ = std::make_unique<TappedTextBox>(memo1_, clipboard_);
  memo4A_ = std::make_unique<QtTextBox>(memo4_, clipboard_);
  memo5A_ = std::make_unique<QtTextBox>(memo5_, clipboard_);
  memo6A_ = std::make_unique<QtTextBox>(memo6_, clipboard_);
  label7A_ = std::make_unique<QtLabel>(label7_);
  label8A_ = std::make_unique<QtLabel>(label8_);
  label11A_ = std::make_unique<QtLabel>(label11_);
  panel1A_ = std::make_unique<QtPanel>(panel1_);
  panel2A_ = std::make_unique<QtPanel>(panel2_);
  radioGroup3A_ = std::make_unique<QtRadioGroup>(radioGroup3_);
  trackBar1A_ = std::make_unique<QtTrackBar>(trackBar1_);
}

void TForm1::buildSetUpPanel() {
  QFrame* p = panel1_;
  p->setFrameStyle(QFrame::Panel | QFrame::Raised);
  p->setAutoFillBackground(true);  // covers the displays beneath it
  auto* title = place(new QLabel("SETUP OPTIONS", p), "Label1", 8, 8, 153, 13);
  title->setAlignment(Qt::AlignCenter);
  fill(title, kActiveCaption);
  QPalette white = title->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  title->setPalette(white);
  place(new QLabel("Enter Callsign", p), "Label2", 8, 28, 73, 13);
  // One line high, no length limit.
  memo3_ = place(new QxTextEdit(p), "Memo3", 8, 44, 81, 17);
  memo3_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo3_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  memo3_->keyFilter = filterKey;
  radioGroup1_ =
      place(new QxRadioGroupBox("PTT Function", {"COM1", "COM2", "COM3", "COM4", "NONE"}, p),
            "RadioGroup1", 8, 68, 73, 105);
  radioGroup1_->setItemIndex(4);
  radioGroup2_ =
      place(new QxRadioGroupBox("PTT Delay", {"OFF", "ON"}, p), "RadioGroup2", 88, 68, 73, 49);
  radioGroup2_->setItemIndex(0);
  bitBtn1_ = place(new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), "OK", p),
                   "BitBtn1", 8, 180, 75, 25);
  bitBtn2_ =
      place(new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton), "Cancel", p),
            "BitBtn2", 88, 180, 75, 25);
  p->hide();
  p->setEnabled(false);
  p->raise();  // over the displays and the received text

  memo3A_ = std::make_unique<QtTextBox>(memo3_, clipboard_);
  radioGroup1A_ = std::make_unique<QtRadioGroup>(radioGroup1_);
  radioGroup2A_ = std::make_unique<QtRadioGroup>(radioGroup2_);
}

void TForm1::buildMenu() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("MainMenu1");
  bar->setNativeMenuBar(false);  // part of the window, above the client area
  QMenu* file = bar->addMenu("&File");
  file->setObjectName("File1");
  saveReceived_ = file->addAction("&Save Received Text...");
  saveReceived_->setObjectName("SaveReceived1");
  clearReceived_ = file->addAction("C&lear Received Text");
  clearReceived_->setObjectName("ClearReceived1");
  logQso_ = file->addAction("&Log QSO...");
  logQso_->setObjectName("LogQso1");
  logQso_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  file->addSeparator();
  exit1_ = file->addAction("E&xit");
  exit1_->setObjectName("Exit1");
  // Set Up, Help and About are commands on the bar itself.
  setUp1_ = bar->addAction("&Set Up");
  setUp1_->setObjectName("SetUp1");
  // The station's further settings, where desktop programs keep theirs.
  QMenu* options = bar->addMenu("&Options");
  options->setObjectName("Options1");
  settings1_ = options->addAction("&Settings...");
  settings1_->setObjectName("Settings1");
  QMenu* view = bar->addMenu("&View");
  view->setObjectName("View1");
  bandActivity1_ = view->addAction("&Band Activity");
  bandActivity1_->setObjectName("BandActivity1");
  help1_ = bar->addAction("&Help");
  help1_->setObjectName("Help1");
  about1_ = bar->addAction("&About");
  about1_->setObjectName("About1");
  setUp1Adapter_ = std::make_unique<QtMenuCommand>(setUp1_);
}

void TForm1::setTabOrder() {
  std::vector<QWidget*> order = {memo1_, bitBtn1_, bitBtn2_, memo3_};
  for (int i = 0; i < radioGroup1_->count(); ++i) order.push_back(radioGroup1_->item(i));
  for (int i = 0; i < radioGroup2_->count(); ++i) order.push_back(radioGroup2_->item(i));
  for (QWidget* w : {static_cast<QWidget*>(memo4_), static_cast<QWidget*>(buttons_[1]),
                     static_cast<QWidget*>(buttons_[3]), static_cast<QWidget*>(buttons_[2]),
                     static_cast<QWidget*>(buttons_[4]), static_cast<QWidget*>(buttons_[5]),
                     static_cast<QWidget*>(trackBar1_), static_cast<QWidget*>(buttons_[6])})
    order.push_back(w);
  for (int i = 0; i < radioGroup3_->count(); ++i) order.push_back(radioGroup3_->item(i));
  for (int k : {7, 8, 9}) order.push_back(buttons_[k]);
  order.push_back(memo5_);
  order.push_back(memo6_);
  for (int k : {10, 11, 12, 13, 14}) order.push_back(buttons_[k]);
  for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void TForm1::wireEvents() {
  Station* s = station_.get();
  auto onClick = [this, s](QAbstractButton* b, void (*handler)(Station&)) {
    connect(b, &QAbstractButton::clicked, this, [s, handler] { handler(*s); });
  };
  onClick(buttons_[1], Button1Click);
  onClick(buttons_[2], Button2Click);
  onClick(buttons_[3], Button3Click);
  onClick(buttons_[4], Button4Click);
  onClick(buttons_[5], Button5Click);
  onClick(buttons_[6], Button6Click);
  onClick(buttons_[7], Button7Click);
  onClick(buttons_[8], Button8Click);
  onClick(buttons_[9], Button9Click);
  onClick(buttons_[10], Button10Click);
  onClick(buttons_[11], Button11Click);
  onClick(buttons_[12], Button12Click);
  onClick(buttons_[13], Button13Click);
  onClick(buttons_[14], Button14Click);
  onClick(bitBtn1_, BitBtn1Click);
  onClick(bitBtn2_, BitBtn2Click);

  connect(radioGroup3_, &QxRadioGroupBox::itemSelected, this, [s](int) { RadioGroup3Click(*s); });
  connect(trackBar1_, &QSlider::valueChanged, this, [s](int) { TrackBar1Change(*s); });
  connect(imageView1_, &CanvasView::mouseMoved, this,
          [s](int x, int y) { Image1MouseMove(*s, x, y); });
  connect(imageView1_, &CanvasView::mouseReleased, this,
          [s](MouseButton b, int x, int y) { Image1MouseUp(*s, b, x, y); });
  connect(imageView2_, &CanvasView::mouseReleased, this,
          [s](MouseButton b, int x, int y) { Image2MouseUp(*s, b, x, y); });
  static_cast<FormArea*>(area_)->onBareMouseMove = [s] { FormMouseMove(*s); };

  connect(saveReceived_, &QAction::triggered, this, &TForm1::saveReceivedTextAs);
  connect(clearReceived_, &QAction::triggered, this, &TForm1::clearReceivedText);
  connect(exit1_, &QAction::triggered, this, &QWidget::close);
  connect(setUp1_, &QAction::triggered, this, [s] { SetUp1Click(*s); });
  connect(settings1_, &QAction::triggered, this, &TForm1::openSettings);
  connect(logQso_, &QAction::triggered, this, &TForm1::openLogQso);
  connect(bandActivity1_, &QAction::triggered, this, &TForm1::openBandActivity);
  connect(help1_, &QAction::triggered, this, [s] { Help1Click(*s); });
  connect(about1_, &QAction::triggered, this, [s] { About1Click(*s); });
}

void TForm1::openSettings() {
  SettingsDialog dialog(*station_, settings_, inputPeak_, this);
  dialog.exec();
  settings_ = dialog.settings();
  link_->applySettings(settings_);
  bandActivity_->applySettings(settings_);
  showSquelch();
}

void TForm1::showSquelch() {
  const ModemState& m = station_->modem;
  const int state = !m.squelchOn ? 0 : m.squelchOpen ? 2 : 1;
  if (state == shownSquelch_) return;
  shownSquelch_ = state;
  squelchLabel_->setVisible(state != 0);
  // Open on aqua, as the AFC and AutoSync indicators show a function at work.
  squelchLabel_->setText(state == 2 ? "SQL Open" : "SQL Closed");
  squelchLabel_->setAutoFillBackground(state == 2);
  QPalette p = squelchLabel_->palette();
  p.setColor(QPalette::Window, kAqua);
  squelchLabel_->setPalette(p);
}

void TForm1::openBandActivity() {
  bandActivity_->show();
  bandActivity_->raise();
  bandActivity_->activateWindow();
}

void TForm1::openLogQso() {
  LogQsoDialog dialog(*station_, *link_, this);
  dialog.exec();
}

bool TForm1::event(QEvent* e) {
  // The start-up sequence runs once, on the first activation, just after the
  // activation itself has been handled (it may wait in a message box). A desktop
  // that shows the window without activating it (no window manager, or one that
  // keeps the focus where it was) must not hold the station back, so the first
  // showing counts as well.
  if ((e->type() == QEvent::WindowActivate || e->type() == QEvent::Show) && !activated_) {
    activated_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
          settings_ = loadStationSettings(*station_);  // before the first opens
          showSquelch();
          FormActivate(*station_);
          link_->applySettings(settings_);  // with the callsign the start-up read
          bandActivity_->applySettings(settings_);
        },
        Qt::QueuedConnection);
  }
  return QMainWindow::event(e);
}

}  // namespace qx
