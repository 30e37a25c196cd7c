// The Band Activity window: every signal of the mode the band scanner hears, one
// row each (centre to 0.1 Hz, age, quality, speed and its newest text, elided at
// the left so the newest characters show), newest activity first or by frequency.
// Rows holding the operator's own callsign are highlighted, rows with "CQ" marked,
// rows whose calls a logger asked to colour coloured; a row silent for the fade
// time fades, and goes at twice it. Double-clicking a row retunes the station's
// receiver and transmitter to that signal, as a click on the waterfall does.
//
// The scanner (app/window/band_scanner.h) runs while the window is open, at
// both speeds at once or at the station's speed only, as the operator chooses;
// each row shows its own signal's speed. It is fed by the main window with each
// block the station moves into its ring; its table is copied into the rows twice
// a second. Ages are in audio time, as the scanner has heard it.
//
// Used by: the main window (View > Band Activity), the window tests.
#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "core/station.h"
#include "app/window/band_scanner.h"
#include "ui/logger_messages.h"
#include "ui/station_settings.h"

class QComboBox;
class QLabel;
class QSpinBox;
class QTableWidget;
class QTimer;

namespace qx {

// The next place at or after `from` where `word` stands in `text` as a whole word
// (no letter or digit either side), letters compared without case; -1 for none.
qsizetype findWord(const QString& text, const QString& word, qsizetype from = 0);

class BandActivityWindow : public QWidget {
  Q_OBJECT
 public:
  // A window of its own; `station` must outlive it.
  explicit BandActivityWindow(Station& station, QWidget* parent = nullptr);
  ~BandActivityWindow() override;

  // The order, the fade time, the speeds scanned and the squelch level the
  // scanner's receivers use.
  void applySettings(const StationSettings& settings);
  // Called when the operator changes the order, the fade time or the speeds here.
  std::function<void(BandSort sort, int fadeSeconds, BandSpeeds speeds)> onOptionsChanged;

  // Right after each Timer3 tick: the block it moved, to the scanner while open.
  void takeNewBlock(std::uint32_t blocksBefore);
  // The calls loggers asked to colour (not owned; null for none), and a change in
  // them, told once per burst.
  void setHighlights(const LoggerHighlights* highlights) { highlights_ = highlights; }
  void highlightsChanged();

  // Copies the scanner's newest table into the rows; the window's timer calls it.
  void refresh();
  // The scanner while the window is open, else null.
  const BandScanner* scanner() const { return scanner_.get(); }
  // The centre of each row, top to bottom.
  std::vector<double> rowCentres() const;

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void startScanner();
  // A scanner at the speeds wanted (the station's may have changed): restarted,
  // afresh, when the one running scans others.
  void followSpeeds();
  void redraw();
  void optionsChanged();
  void rowDoubleClicked(int row);

  Station& station_;
  BandSort sort_ = BandSort::Newest;
  int fadeSeconds_ = 120;
  BandSpeeds speeds_ = BandSpeeds::Both;
  std::unique_ptr<BandScanner> scanner_;
  BandScanner::Table table_;
  const LoggerHighlights* highlights_ = nullptr;

  QComboBox* sortBox_ = nullptr;
  QSpinBox* fadeBox_ = nullptr;
  QComboBox* speedsBox_ = nullptr;
  QLabel* status_ = nullptr;
  QTableWidget* rows_ = nullptr;
  QTimer* timer_ = nullptr;
};

}  // namespace qx
