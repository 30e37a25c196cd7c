// quavelx: the desktop program. Creates the application, the devices (default
// sound card through PortAudio, the PTT port's lines through termios) and the main
// window, and runs the event loop until the window is closed. The window's first
// activation runs the station's start-up. An exception that escapes an event
// handler is shown in a message box and the program carries on; one that escapes
// the start or the loop is shown the same way and ends the program with status 1.
//
// SIGINT, SIGTERM, SIGHUP (the terminal that started it closed) and SIGQUIT close
// the window as the operator would: the signal handler only writes a byte into a
// pipe, whose other end the event loop watches, so the transmitter is released
// and the devices closed on the window's thread before the program ends with
// status 0.
//
// The window needs a graphical session: without one (no X or Wayland display named,
// or one that does not answer) the program ends with status 1 and one line saying
// so, where Qt would abort with advice to reinstall. A platform chosen explicitly
// (QT_QPA_PLATFORM, "offscreen" for the tests) is left to Qt.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QApplication>
#include <QMessageBox>
#include <QSocketNotifier>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/window/main_window.h"
#include "platform/desktop/desktop_devices.h"
#include "ui/station_settings.h"

namespace {

const char* const kTitle = "QuavelX";

void showException(const char* what) {
  if (QApplication::instance() == nullptr) {
    std::fprintf(stderr, "%s: %s\n", kTitle, what);
    return;
  }
  QMessageBox box(QMessageBox::Critical, kTitle, QString::fromLocal8Bit(what), QMessageBox::Ok);
  box.exec();
}

// Event handlers run inside notify: an exception from one is reported and the
// event loop goes on, as the operator would expect from a window program.
class Application : public QApplication {
 public:
  using QApplication::QApplication;
  bool notify(QObject* receiver, QEvent* event) override {
    try {
      return QApplication::notify(receiver, event);
    } catch (const std::exception& e) {
      showException(e.what());
    } catch (...) {
      showException("Unknown exception");
    }
    return false;
  }
};

int gSignalPipe[2] = {-1, -1};  // written by the signal handler, read by the event loop

extern "C" void onStopSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(gSignalPipe[1], &byte, 1);  // async-signal-safe
  errno = saved;
}

// Routes the stop signals into the event loop, where they close `window`.
void closeOnStopSignals(QWidget& window) {
  if (::pipe2(gSignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no signal pipe");
  auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read, &window);
  QObject::connect(notifier, &QSocketNotifier::activated, &window, [&window] {
    char drained[16];
    while (::read(gSignalPipe[0], drained, sizeof drained) > 0) {
    }
    window.close();
    // Also out of a message box that waits in a loop of its own: the program ends.
    QApplication::quit();
  });
  struct sigaction action = {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int stop : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(stop, &action, nullptr);
}

// The zoom of the settings file, where Qt reads it as the application starts: the
// whole window, fonts and displays included, drawn that many times larger with its
// layout unchanged. Problems with the file are told by the window's start-up.
void applyWindowZoom() {
  std::vector<std::string> problems;
  const float zoom = qx::readStationSettings(problems).zoom;
  if (zoom == qx::kZoomDesktop) return;  // Qt follows the desktop's scale by itself
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");  // the desktop's scale no longer multiplies in
  qputenv("QT_SCALE_FACTOR", QByteArray::number(static_cast<double>(zoom)));
}

const char* const kNeedsSession = "needs a graphical session (an X11 or Wayland display)";

// Whether Qt has somewhere to open the window: a platform chosen explicitly, or a
// display the session names.
bool haveDisplay(int argc, char** argv) {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != 0) return true;
  }
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "-platform") == 0) return true;
  return false;
}

// What Qt says while the application is made is held back: a display that cannot
// be opened ends Qt with a fatal message (after a warning naming the cause, such
// as "could not connect to display :1"), and then the program ends at once with
// status 1 and one line instead. Once the application stands, the held messages
// are printed as Qt would have printed them.
struct HeldMessage {
  QtMsgType type;
  QByteArray category;
  QString text;
};
std::mutex gHeldLock;
std::vector<HeldMessage> gHeld;
QtMessageHandler gQtHandler = nullptr;

void holdWhileStarting(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  const std::lock_guard<std::mutex> lock(gHeldLock);
  if (type != QtFatalMsg) {
    gHeld.push_back({type, QByteArray(context.category), text});
    return;
  }
  QString cause = QStringLiteral("no platform could open the window");
  for (const HeldMessage& m : gHeld) {
    if (m.category.startsWith("qt.qpa")) {
      cause = m.text.section('\n', 0, 0);
      break;
    }
  }
  std::fprintf(stderr, "%s: %s: %s\n", kTitle, kNeedsSession, cause.toLocal8Bit().constData());
  std::fflush(stderr);
  std::_Exit(1);
}

std::unique_ptr<Application> startApplication(int& argc, char** argv) {
  gQtHandler = qInstallMessageHandler(holdWhileStarting);
  auto app = std::make_unique<Application>(argc, argv);
  qInstallMessageHandler(gQtHandler);
  std::vector<HeldMessage> held;
  {
    const std::lock_guard<std::mutex> lock(gHeldLock);
    held.swap(gHeld);
  }
  for (const HeldMessage& m : held) {
    const QMessageLogContext context(nullptr, 0, nullptr,
                                     m.category.isEmpty() ? nullptr : m.category.constData());
    gQtHandler(m.type, context, m.text);
  }
  return app;
}

}  // namespace

int main(int argc, char** argv) {
  if (!haveDisplay(argc, argv)) {
    std::fprintf(stderr, "%s: %s: neither DISPLAY nor WAYLAND_DISPLAY is set\n", kTitle,
                 kNeedsSession);
    return 1;
  }
  std::unique_ptr<Application> app;
  try {
    applyWindowZoom();
    app = startApplication(argc, argv);
    // Qt has just taken the environment's locale. Numbers in the files the program
    // writes (settings, the log) must keep their decimal point whatever it says, and
    // Hamlib switches LC_NUMERIC to "C" around each rig it opens, reading back the
    // previous name after that switch has freed it: with "C" already in force
    // there is nothing to free.
    std::setlocale(LC_NUMERIC, "C");
    qx::DesktopDevices devices;
    qx::Form deviceForm;
    devices.attachTo(deviceForm);
    qx::TForm1 window(deviceForm);
    closeOnStopSignals(window);
    window.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    showException(e.what());
    return 1;
  } catch (...) {
    showException("Unknown exception");
    return 1;
  }
  return 0;
}
