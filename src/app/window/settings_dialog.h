// The station's settings dialog: the input and output sound devices (shown by
// the desktop's descriptions, following devices that come and go), the level of
// the input picked, how the PTT is reached (the set-up panel's port word, none, a serial
// device on DTR / RTS / both, a rig through Hamlib, or a rigctld) with a "Test PTT"
// button, the squelch, the window's zoom, and the log, the loggers' UDP messages
// and the reception reports. OK puts the settings in force at once (reopening the
// input and the PTT as needed; refused while transmitting) and writes them to the
// settings file; Cancel leaves everything as it was.
//
// In: the station, the settings in force; optionally a source of the input's
// peak level (0..1 since the last call), read ten times a second while the dialog
// shows the input in force (another input picked is measured by the sound server). Out: the settings in force after OK (settings()).
// Used by: the main window's Options menu, and the window tests.
#pragma once

#include <QDialog>
#include <functional>

#include <cstdint>
#include <string>

#include "core/station.h"
#include "platform/desktop/pulse_streams.h"
#include "ui/station_settings.h"

class QCheckBox;
class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

namespace qx {

class SettingsDialog : public QDialog {
  Q_OBJECT
 public:
  SettingsDialog(Station& station, const StationSettings& inForce,
                 std::function<float()> inputPeak = {}, QWidget* parent = nullptr);
  ~SettingsDialog() override;

  // The settings the dialog's fields show now.
  StationSettings shown() const;
  // The settings in force (changed by a successful OK).
  const StationSettings& settings() const { return inForce_; }

  void accept() override;
  void done(int result) override;

 private:
  void showSettings(const StationSettings& s);
  void testPtt();
  void endPttTest();
  void refreshLevel();
  void refreshDevices();

  Station& station_;
  StationSettings inForce_;
  std::function<float()> inputPeak_;

  QComboBox *inputDevice_ = nullptr, *outputDevice_ = nullptr;
  QProgressBar* inputLevel_ = nullptr;
  QTimer* levelTimer_ = nullptr;
  QTimer* listTimer_ = nullptr;
  std::uint32_t listedChanges_ = 0;  // soundDeviceChanges() as of the lists shown
  PulseLevelMeter meter_;            // the input picked, when it is not the one in force
  std::string metered_;              // the device meter_ was last opened on
  QComboBox* pttMethod_ = nullptr;
  QStackedWidget* pttPages_ = nullptr;
  QComboBox *serialPort_ = nullptr, *serialLines_ = nullptr;
  QComboBox *rigModel_ = nullptr, *rigPort_ = nullptr, *rigSpeed_ = nullptr;
  QLineEdit* rigctldAddress_ = nullptr;
  QPushButton* testPtt_ = nullptr;
  QTimer* testTimer_ = nullptr;
  QCheckBox* squelch_ = nullptr;
  QDoubleSpinBox* squelchLevel_ = nullptr;
  QComboBox* receiver_ = nullptr;
  QLineEdit *dialFrequency_ = nullptr, *locator_ = nullptr, *logFile_ = nullptr,
            *udpAddress_ = nullptr, *spotsAddress_ = nullptr;
  QCheckBox *udp_ = nullptr, *udpRemoteText_ = nullptr, *spots_ = nullptr;
  QComboBox* zoom_ = nullptr;
};

}  // namespace qx
