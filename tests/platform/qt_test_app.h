// One QApplication for the Qt tests of this program, created on first use under
// the offscreen platform (unless another is chosen) with a fresh private runtime
// folder, as Qt expects one.
#pragma once

#include <stdlib.h>  // mkdtemp, setenv

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <clocale>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace qx::testing {

inline QApplication& qtApp() {
  // Removed when the test program ends.
  struct RuntimeDir {
    std::string path = "/tmp/qx-qt-runtime-XXXXXX";
    ~RuntimeDir() { std::filesystem::remove_all(path); }
  };
  static QApplication* app = [] {
    static RuntimeDir runtime;
    if (::mkdtemp(runtime.path.data()) == nullptr) throw std::runtime_error("no runtime folder");
    ::setenv("XDG_RUNTIME_DIR", runtime.path.c_str(), 1);  // mkdtemp made it 0700
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "test_platform";
    static char* argv[] = {name, nullptr};
    auto* created = new QApplication(argc, argv);
    std::setlocale(LC_NUMERIC, "C");  // as the program does once its QApplication exists
    return created;
  }();
  return *app;
}

// Runs the event loop for `ms` milliseconds, so that timers tick at their own pace.
inline void spin(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Runs the event loop until `done` holds or `ms` milliseconds have passed; the
// result of `done` at the end. Keeps timing tests sound on a busy machine.
template <class Done>
bool spinUntil(Done done, int ms = 3000) {
  for (int t = 0; t < ms && !done(); t += 5) spin(5);
  return done();
}

}  // namespace qx::testing
