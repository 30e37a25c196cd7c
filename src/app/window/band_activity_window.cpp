// The Band Activity window (see band_activity_window.h).
#include "app/window/band_activity_window.h"

#include <QComboBox>
#include <QFont>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QSpinBox>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "core/modem.h"

namespace qx {

namespace {

// Twice a second: the newest text moves on by a character or two between copies.
constexpr int kRefreshMs = 500;

enum Column { kCentre, kAge, kQuality, kSpeed, kText, kColumns };

// The operator's own callsign in a row: the call to answer first.
const QColor kOwnCall(255, 255, 128);
// A station calling CQ: one that can be answered.
const QColor kCq(200, 255, 200);

QColor colourOf(const LoggerColour& c) {
  return QColor(c.red, c.green, c.blue);
}

}  // namespace

qsizetype findWord(const QString& text, const QString& word, qsizetype from) {
  if (word.isEmpty()) return -1;
  for (qsizetype at = text.indexOf(word, from, Qt::CaseInsensitive); at >= 0;
       at = text.indexOf(word, at + 1, Qt::CaseInsensitive)) {
    const qsizetype end = at + word.size();
    if ((at == 0 || !text[at - 1].isLetterOrNumber()) &&
        (end == text.size() || !text[end].isLetterOrNumber()))
      return at;
  }
  return -1;
}

BandActivityWindow::BandActivityWindow(Station& station, QWidget* parent)
    : QWidget(parent, Qt::Window), station_(station) {
  setObjectName("BandActivity");
  setWindowTitle("Band Activity");

  sortBox_ = new QComboBox;
  sortBox_->setObjectName("BandSort");
  sortBox_->addItem("Newest first");
  sortBox_->addItem("By frequency");
  fadeBox_ = new QSpinBox;
  fadeBox_->setObjectName("BandFade");
  fadeBox_->setRange(kBandFadeMin, kBandFadeMax);
  fadeBox_->setSuffix(" s");
  fadeBox_->setValue(fadeSeconds_);
  speedsBox_ = new QComboBox;
  speedsBox_->setObjectName("BandSpeeds");
  speedsBox_->addItem("Both speeds");
  speedsBox_->addItem("Station's speed");
  status_ = new QLabel;
  status_->setObjectName("BandStatus");

  rows_ = new QTableWidget(0, kColumns);
  rows_->setObjectName("BandRows");
  rows_->setHorizontalHeaderLabels({"Centre Hz", "Age", "Quality dB", "Speed", "Text"});
  rows_->verticalHeader()->hide();
  rows_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  rows_->setSelectionBehavior(QAbstractItemView::SelectRows);
  rows_->setSelectionMode(QAbstractItemView::SingleSelection);
  // The newest characters are at the end of the text: a long text loses its start.
  rows_->setTextElideMode(Qt::ElideLeft);
  rows_->setWordWrap(false);
  rows_->horizontalHeader()->setStretchLastSection(true);
  // Widths fixed once for the widest figure each column shows: columns sized to
  // their contents would measure every row at every change, twice a second.
  const QFontMetrics metrics = rows_->fontMetrics();
  const char* widest[kText] = {"Centre Hz ", "9999 s ", "Quality dB ", "Speed "};
  for (int c = kCentre; c < kText; ++c)
    rows_->setColumnWidth(c, metrics.horizontalAdvance(QString::fromLatin1(widest[c])) + 12);

  auto* options = new QHBoxLayout;
  options->addWidget(new QLabel("Order"));
  options->addWidget(sortBox_);
  options->addSpacing(12);
  options->addWidget(new QLabel("Fade after"));
  options->addWidget(fadeBox_);
  options->addSpacing(12);
  options->addWidget(new QLabel("Scan"));
  options->addWidget(speedsBox_);
  options->addStretch(1);
  options->addWidget(status_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(options);
  layout->addWidget(rows_);
  resize(620, 300);

  timer_ = new QTimer(this);
  timer_->setInterval(kRefreshMs);
  connect(timer_, &QTimer::timeout, this, &BandActivityWindow::refresh);
  connect(sortBox_, &QComboBox::currentIndexChanged, this, &BandActivityWindow::optionsChanged);
  connect(fadeBox_, &QSpinBox::valueChanged, this, &BandActivityWindow::optionsChanged);
  connect(speedsBox_, &QComboBox::currentIndexChanged, this, &BandActivityWindow::optionsChanged);
  connect(rows_, &QTableWidget::cellDoubleClicked, this,
          [this](int row, int) { rowDoubleClicked(row); });
}

BandActivityWindow::~BandActivityWindow() = default;

void BandActivityWindow::applySettings(const StationSettings& settings) {
  const QSignalBlocker sortQuiet(sortBox_), fadeQuiet(fadeBox_), speedsQuiet(speedsBox_);
  sort_ = settings.bandSort;
  fadeSeconds_ = settings.bandFadeSeconds;
  speeds_ = settings.bandSpeeds;
  sortBox_->setCurrentIndex(sort_ == BandSort::Newest ? 0 : 1);
  fadeBox_->setValue(fadeSeconds_);
  speedsBox_->setCurrentIndex(speeds_ == BandSpeeds::Both ? 0 : 1);
  followSpeeds();
  redraw();
}

void BandActivityWindow::optionsChanged() {
  sort_ = sortBox_->currentIndex() == 1 ? BandSort::Frequency : BandSort::Newest;
  fadeSeconds_ = fadeBox_->value();
  speeds_ = speedsBox_->currentIndex() == 1 ? BandSpeeds::Station : BandSpeeds::Both;
  followSpeeds();
  redraw();
  if (onOptionsChanged) onOptionsChanged(sort_, fadeSeconds_, speeds_);
}

void BandActivityWindow::takeNewBlock(std::uint32_t blocksBefore) {
  if (scanner_) scanner_->takeNewBlock(station_, blocksBefore);
}

void BandActivityWindow::highlightsChanged() {
  if (isVisible()) redraw();
}

void BandActivityWindow::showEvent(QShowEvent* event) {
  if (!scanner_) startScanner();
  timer_->start();
  QWidget::showEvent(event);
}

void BandActivityWindow::hideEvent(QHideEvent* event) {
  // Closed, the window costs nothing: the scanner stops and its signals go with it.
  timer_->stop();
  scanner_.reset();
  QWidget::hideEvent(event);
}

void BandActivityWindow::startScanner() {
  const bool both = speeds_ == BandSpeeds::Both, one = station_.modem.speedCode == 1;
  scanner_ =
      std::make_unique<BandScanner>(both || one, both || !one, std::nullopt, BankReceiver::deep);
  table_ = {};
}

void BandActivityWindow::followSpeeds() {
  if (!scanner_) return;
  // Before the station has a speed, the scanner keeps what it was started with.
  const int station = station_.modem.speedCode;
  const bool both = speeds_ == BandSpeeds::Both;
  const bool wanted1 = both || station == 1, wanted2 = both || station == 2;
  if ((!both && station == 0) || (scanner_->runs(1) == wanted1 && scanner_->runs(2) == wanted2))
    return;
  scanner_.reset();
  startScanner();
}

void BandActivityWindow::refresh() {
  if (!scanner_) return;
  // A new speed on the station: a scanner at the station's speed follows it.
  followSpeeds();
  if (scanner_->latest(table_)) redraw();
  const std::uint64_t dropped = scanner_->dropped();
  status_->setText(dropped == 0 ? QString()
                                : QString("%1 blocks not scanned (machine busy)").arg(dropped));
}

void BandActivityWindow::redraw() {
  struct Row {
    const BankSignal* signal;
    double age;
  };
  std::vector<Row> shown;
  for (const BankSignal& s : table_.signals) {
    // A signal still being compared with another (one of them may be the other's
    // tones heard shifted) is listed already, in italics, while its receiver leads
    // the comparison, so that a call is seen at once and the copy beside it not;
    // should it be withdrawn after all, its row goes. One whose receiver went before
    // the comparison was decided (it came onto another receiver's signal) is no row.
    if (s.id == 0 || s.withdrawn || s.hopsHeard < kGateHops || s.recentLength == 0 ||
        (s.contested && (s.trailing || !s.receiving)))
      continue;
    const double age = std::max(0.0, table_.seconds - s.lastSeconds);
    if (age >= 2.0 * fadeSeconds_) continue;  // faded out
    shown.push_back({&s, age});
  }
  std::stable_sort(shown.begin(), shown.end(), [this](const Row& a, const Row& b) {
    if (sort_ == BandSort::Frequency) return a.signal->centreHz < b.signal->centreHz;
    return a.signal->lastSeconds > b.signal->lastSeconds ||
           (a.signal->lastSeconds == b.signal->lastSeconds &&
            a.signal->centreHz < b.signal->centreHz);
  });

  const QString ownCall = QString::fromStdString(station_.config.callsign).trimmed();
  const QColor base = palette().color(QPalette::Base);
  const QColor ink = palette().color(QPalette::Text);
  // One repaint for the whole change, not one per cell.
  rows_->setUpdatesEnabled(false);
  rows_->setRowCount(static_cast<int>(shown.size()));
  for (int r = 0; r < static_cast<int>(shown.size()); ++r) {
    const BankSignal& s = *shown[static_cast<std::size_t>(r)].signal;
    const double age = shown[static_cast<std::size_t>(r)].age;
    const QString text =
        QString::fromLatin1(s.recent.data(), static_cast<qsizetype>(s.recentLength));
    const QString cells[kColumns] = {
        QString::number(s.centreHz, 'f', 1), QString("%1 s").arg(static_cast<long long>(age)),
        QString::number(static_cast<double>(s.qualityDb), 'f', 1), QString::number(s.speed), text};

    // Marks, weakest first: CQ, then a logger's colours, then the own call.
    QColor background = base, foreground = ink;
    if (findWord(text, "CQ") >= 0) background = kCq;
    if (highlights_ != nullptr) {
      highlights_->scan(std::string_view(s.recent.data(), s.recentLength),
                        [&](std::size_t, std::size_t, const LoggerHighlights::Colours& colours) {
                          if (colours.background.valid) background = colourOf(colours.background);
                          if (colours.foreground.valid) foreground = colourOf(colours.foreground);
                        });
    }
    if (!ownCall.isEmpty() && findWord(text, ownCall) >= 0) background = kOwnCall;
    // Silent longer than the fade time: the row's ink thins towards nothing.
    if (age > fadeSeconds_) {
      const double left = 1.0 - (age - fadeSeconds_) / fadeSeconds_;
      foreground.setAlphaF(static_cast<float>(std::clamp(left, 0.1, 1.0)));
    }

    for (int c = 0; c < kColumns; ++c) {
      QTableWidgetItem* item = rows_->item(r, c);
      if (item == nullptr) {
        item = new QTableWidgetItem;
        item->setTextAlignment(c == kText ? Qt::AlignLeft | Qt::AlignVCenter
                                          : Qt::AlignRight | Qt::AlignVCenter);
        rows_->setItem(r, c, item);
      }
      // Only what changed: each change of an item is a change of the view.
      if (item->text() != cells[c]) item->setText(cells[c]);
      if (item->data(Qt::UserRole).toDouble() != s.centreHz)
        item->setData(Qt::UserRole, s.centreHz);
      if (item->background().color() != background) item->setBackground(background);
      if (item->foreground().color() != foreground) item->setForeground(foreground);
      if (item->font().italic() != s.contested) {
        QFont font = item->font();
        font.setItalic(s.contested);
        item->setFont(font);
      }
    }
  }
  rows_->setUpdatesEnabled(true);
}

std::vector<double> BandActivityWindow::rowCentres() const {
  std::vector<double> centres;
  for (int r = 0; r < rows_->rowCount(); ++r)
    centres.push_back(rows_->item(r, kCentre)->data(Qt::UserRole).toDouble());
  return centres;
}

void BandActivityWindow::rowDoubleClicked(int row) {
  const QTableWidgetItem* item = rows_->item(row, kCentre);
  if (item == nullptr) return;
  // The centre is a whole number of hertz, as the waterfall's click gives it.
  const double hz = item->data(Qt::UserRole).toDouble();
  setCentreFrequency(station_, static_cast<std::uint32_t>(std::lround(hz)));
}

}  // namespace qx
