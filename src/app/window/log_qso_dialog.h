// The Log QSO form: one contact, prefilled from the station (the Other Station
// box's callsign, the UTC start and end, the RF frequency and its band, the mode,
// the reports the sent and received text last gave) with the name, QTH, locator
// and comment to add. Every field stays editable. OK appends the record to the log
// file and tells the loggers; a log that cannot take it is named in a warning and
// the form stays open with what was typed.
//
// In: the station, the settings in force (log file, own locator), the link.
// Used by: the main window's File > Log QSO command, and the window tests.
#pragma once

#include <QDialog>

#include "app/window/station_link.h"
#include "core/station.h"
#include "ui/adif.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;

namespace qx {

class LogQsoDialog : public QDialog {
  Q_OBJECT
 public:
  LogQsoDialog(Station& station, StationLink& link, QWidget* parent = nullptr);

  // The record the fields describe now.
  QsoRecord record() const;
  void accept() override;

 private:
  void showBand();

  Station& station_;
  StationLink& link_;
  QLineEdit *call_ = nullptr, *frequency_ = nullptr, *rstSent_ = nullptr, *rstReceived_ = nullptr,
            *name_ = nullptr, *qth_ = nullptr, *locator_ = nullptr, *comment_ = nullptr;
  QDateTimeEdit *start_ = nullptr, *end_ = nullptr;
  QLabel* band_ = nullptr;
};

}  // namespace qx
