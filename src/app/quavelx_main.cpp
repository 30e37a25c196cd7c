// quavelx: the desktop program. Creates the application, the devices (default
// sound card through PortAudio, the PTT port's lines through termios) and the main
// window, and runs the event loop until the window is closed. The window's first
// activation runs the station's start-up. An exception that escapes an event
// handler is shown in a message box and the program carries on; one that escapes
// the start or the loop is shown the same way and ends the program. Returns 0.
#include <QApplication>
#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "app/window/main_window.h"
#include "platform/desktop/desktop_devices.h"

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

}  // namespace

int main(int argc, char** argv) {
  std::unique_ptr<Application> app;
  try {
    app = std::make_unique<Application>(argc, argv);
    qx::DesktopDevices devices;
    qx::Form deviceForm;
    devices.attachTo(deviceForm);
    qx::TForm1 window(deviceForm);
    window.show();
    QApplication::exec();
  } catch (const std::exception& e) {
    showException(e.what());
  } catch (...) {
    showException("Unknown exception");
  }
  return 0;
}
