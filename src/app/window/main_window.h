// The program's one window, TForm1: the receiver's three displays, the received
// text, the typing area and the sent-text echo, the row of switch buttons, the
// speed choice, the waterfall sensitivity, the macro and text-file buttons, the
// hidden set-up panel and the menu, at their fixed places, and the squelch's state
// in a corner they leave free. It builds the station
// on its controls and the devices it is given, wires every event to the station
// handler of the same name, drives the three timers, and runs the start-up
// sequence on its first activation.
//
// Every widget carries its control's name as its objectName ("Memo4", "Button1",
// "Panel1", "Image1", ...), so tests and tools can find it with findChild.
//
// In: the devices (capture, playback, serial lines) in a Form whose controls are
// still empty; optionally the message boxes to use (tests record them).
// Used by: quavelx's main(), and the window tests.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>

#include "core/station.h"
#include "platform/canvas.h"
#include "platform/desktop/qt_controls.h"
#include "ui/station_settings.h"

class QAction;
class QFrame;

namespace qx {

class BandActivityWindow;
class CanvasView;
class StationLink;
class WaterfallView;

class TForm1 : public QMainWindow {
  Q_OBJECT
 public:
  // `devices` supplies capture, playback and serial; its controls are ignored.
  // `dialogs` replaces the window's own message boxes when given (not owned).
  explicit TForm1(const Form& devices, Dialogs* dialogs = nullptr, QWidget* parent = nullptr);
  // Stops the timers and closes any device still open, so that no completion can
  // reach the station once it is gone.
  ~TForm1() override;

  Station& station() { return *station_; }
  // The settings of the settings file in force (read at start-up, changed by the
  // settings dialog's OK).
  const StationSettings& settings() const { return settings_; }
  // Opens the settings dialog (Options > Settings) and waits until it is closed.
  void openSettings();
  bool activated() const { return activated_; }
  // The loggers' messages and the reception reports.
  StationLink& link() { return *link_; }
  // File > Log QSO: the form, waiting until it is closed.
  void openLogQso();
  // View > Band Activity: every signal in the band, in a window of its own.
  BandActivityWindow& bandActivity() { return *bandActivity_; }
  void openBandActivity();

  // File menu: the received text, as the area shows it line by line, into `path`
  // (a new file written beside it and renamed over it, so a failed save leaves the
  // old file whole); false, after a warning box, when it cannot be written.
  bool saveReceivedText(const QString& path);
  void clearReceivedText();

  // Stops the timers, closes any device still open and releases the PTT lines.
  // Runs when the window closes (Exit, the title bar, SIGINT or SIGTERM) and again,
  // harmlessly, when it is destroyed.
  void shutDown();

 protected:
  bool event(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void saveReceivedTextAs();
  // Shows the rig's dial and the centre's frequency on the air in the title.
  void showDial();
  void buildControls();
  void buildSetUpPanel();
  void buildMenu();
  void setTabOrder();
  void wireEvents();
  // Shows whether the squelch is off (hidden), closed or open, when that changed.
  void showSquelch();
  template <class W>
  W* place(W* widget, const char* name, int left, int top, int width, int height);

  QWidget* area_ = nullptr;  // the client area
  QtClipboard clipboard_;
  PrivateClipboard transferClipboard_;  // sent characters on their way, off the desktop's
  // The devices, passed through, waking the timers at each completion.
  std::unique_ptr<CaptureDevice> wakingCapture_;
  std::unique_ptr<PlaybackDevice> wakingPlayback_;
  QtDialogs ownDialogs_;
  Canvas image1_{320, 20}, image2_{128, 64}, image3_{97, 64};

  // Widgets (owned by the widget tree)
  QxTextEdit *memo1_ = nullptr, *memo3_ = nullptr, *memo4_ = nullptr, *memo5_ = nullptr,
             *memo6_ = nullptr;
  QPushButton* buttons_[15] = {};  // buttons_[k] is ButtonK; [0] unused
  QPushButton *bitBtn1_ = nullptr, *bitBtn2_ = nullptr;
  QLabel *label7_ = nullptr, *label8_ = nullptr, *label11_ = nullptr;
  QLabel* squelchLabel_ = nullptr;
  int shownSquelch_ = -1;  // 0 off, 1 closed, 2 open; -1 before the first showing
  QFrame *panel1_ = nullptr, *panel2_ = nullptr;
  QxRadioGroupBox *radioGroup1_ = nullptr, *radioGroup2_ = nullptr, *radioGroup3_ = nullptr;
  QSlider* trackBar1_ = nullptr;
  WaterfallView* imageView1_ = nullptr;
  CanvasView *imageView2_ = nullptr, *imageView3_ = nullptr;
  QAction *exit1_ = nullptr, *setUp1_ = nullptr, *help1_ = nullptr, *about1_ = nullptr;
  QAction *saveReceived_ = nullptr, *clearReceived_ = nullptr;
  QAction* settings1_ = nullptr;
  QAction* logQso_ = nullptr;
  QAction* bandActivity1_ = nullptr;
  StationLink* link_ = nullptr;

  // Adapters the station talks to
  std::vector<std::unique_ptr<QtButton>> buttonAdapters_;
  std::unique_ptr<QtMenuCommand> setUp1Adapter_;
  std::unique_ptr<QtTextBox> memo1A_, memo3A_, memo4A_, memo5A_, memo6A_;
  std::unique_ptr<QtLabel> label7A_, label8A_, label11A_;
  std::unique_ptr<QtPanel> panel1A_, panel2A_;
  std::unique_ptr<QtRadioGroup> radioGroup1A_, radioGroup2A_, radioGroup3A_;
  std::unique_ptr<QtTrackBar> trackBar1A_;
  std::unique_ptr<QtTimer> timer1_, timer2_, timer3_, pttTimer_;

  std::function<float()> inputPeak_;  // empty when the input is no sound card

  std::unique_ptr<Station> station_;
  // A window of its own, no widget of this one; gone before the station it reads.
  std::unique_ptr<BandActivityWindow> bandActivity_;
  StationSettings settings_;
  bool activated_ = false;
};

}  // namespace qx
