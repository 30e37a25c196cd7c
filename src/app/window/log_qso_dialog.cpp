// The Log QSO form (see log_qso_dialog.h).
#include "app/window/log_qso_dialog.h"

#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QTimeZone>
#include <cstdio>

namespace qx {

namespace {

// The received text's end that the report is looked for in: the current contact.
constexpr std::size_t kReportSearch = 2000;

QDateTime utcOf(std::int64_t unixSeconds) {
  return QDateTime::fromSecsSinceEpoch(unixSeconds, QTimeZone::utc());
}

UtcTime utcTimeOfEdit(const QDateTimeEdit* edit) {
  return utcTimeOf(edit->dateTime().toSecsSinceEpoch());
}

std::string tail(const std::string& text) {
  return text.size() > kReportSearch ? text.substr(text.size() - kReportSearch) : text;
}

std::string mhzText(std::uint64_t hz) {
  if (hz == 0) return {};
  char text[32];
  std::snprintf(text, sizeof text, "%llu.%06llu", static_cast<unsigned long long>(hz / 1000000),
                static_cast<unsigned long long>(hz % 1000000));
  return text;
}

// Megahertz as typed ("14.0715", "7.04") to whole hertz; 0 when it is no number.
std::uint64_t hzOf(const QString& mhz) {
  bool ok = false;
  const double value = mhz.trimmed().toDouble(&ok);
  if (!ok || !(value > 0) || value > 1e6) return 0;
  return static_cast<std::uint64_t>(value * 1e6 + 0.5);
}

}  // namespace

LogQsoDialog::LogQsoDialog(Station& station, StationLink& link, QWidget* parent)
    : QDialog(parent), station_(station), link_(link) {
  setObjectName("LogQso");
  setWindowTitle("Log QSO");
  auto* form = new QFormLayout(this);
  auto line = [&](const char* name, const char* caption, const std::string& text) {
    auto* edit = new QLineEdit(QString::fromStdString(text), this);
    edit->setObjectName(name);
    form->addRow(caption, edit);
    return edit;
  };
  auto moment = [&](const char* name, const char* caption, std::int64_t unixSeconds) {
    auto* edit = new QDateTimeEdit(utcOf(unixSeconds), this);
    edit->setObjectName(name);
    edit->setTimeSpec(Qt::UTC);
    edit->setDisplayFormat("yyyy-MM-dd HH:mm:ss 'UTC'");
    form->addRow(caption, edit);
    return edit;
  };

  const std::int64_t now = QDateTime::currentSecsSinceEpoch();
  std::string other = station.form.Memo6->text();
  for (char& c : other)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  other = QString::fromStdString(other).trimmed().toStdString();
  call_ = line("Call", "Call", other);
  start_ = moment("Start", "Start", other.empty() ? now : link.otherStationSince());
  end_ = moment("End", "End", now);
  frequency_ = line("Frequency", "Frequency (MHz)", mhzText(link.rfFrequencyHz()));
  band_ = new QLabel(this);
  band_->setObjectName("Band");
  form->addRow("Band", band_);
  auto* mode =
      new QLabel(QString::fromStdString("MFSK (" + appModeOf(station.modem.speedCode) + ")"), this);
  mode->setObjectName("Mode");
  form->addRow("Mode", mode);
  rstSent_ = line("RstSent", "RST sent", lastReport(tail(station.form.Memo5->text())));
  rstReceived_ = line("RstReceived", "RST received", lastReport(tail(station.form.Memo1->text())));
  name_ = line("Name", "Name", "");
  qth_ = line("Qth", "QTH", "");
  locator_ = line("Locator", "Locator", "");
  comment_ = line("Comment", "Comment", "");
  connect(frequency_, &QLineEdit::textChanged, this, &LogQsoDialog::showBand);
  showBand();

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  form->addRow(buttons);
}

void LogQsoDialog::showBand() {
  band_->setText(QString::fromStdString(bandOf(hzOf(frequency_->text()))));
}

QsoRecord LogQsoDialog::record() const {
  QsoRecord q;
  q.call = call_->text().trimmed().toUpper().toStdString();
  q.start = utcTimeOfEdit(start_);
  q.end = utcTimeOfEdit(end_);
  q.frequencyHz = hzOf(frequency_->text());
  q.speed = station_.modem.speedCode;
  q.rstSent = rstSent_->text().trimmed().toStdString();
  q.rstReceived = rstReceived_->text().trimmed().toStdString();
  q.name = name_->text().trimmed().toStdString();
  q.qth = qth_->text().trimmed().toStdString();
  q.locator = locator_->text().trimmed().toStdString();
  q.comment = comment_->text().trimmed().toStdString();
  q.ownCall = station_.config.callsign;
  q.ownLocator = link_.settings().locator;
  return q;
}

void LogQsoDialog::accept() {
  const QsoRecord q = record();
  if (q.call.empty()) {
    station_.form.dialogs->warning("Enter the other station's callsign to log the contact.",
                                   "Log QSO");
    return;
  }
  if (!q.locator.empty() && !isLocator(q.locator)) {
    // A locator that is none would be left out of the record without a word.
    station_.form.dialogs->warning("The locator is 4 or 6 characters, such as FN42 or FN42ab.",
                                   "Log QSO");
    return;
  }
  const std::string& file = link_.settings().logFile;
  const UtcTime now = utcTimeOf(QDateTime::currentSecsSinceEpoch());
  std::string why;
  switch (appendQso(file, q, QX_VERSION, now, why)) {
    case LogResult::Logged:
      link_.logged(q);
      QDialog::accept();
      return;
    case LogResult::NotAscii:
      // The field by its caption only: the dialogs show Latin-1, not what was typed.
      why +=
          " has letters an ADIF log cannot hold (it is ASCII: accented Latin letters "
          "are written without their marks). Write them in Latin letters to log the contact.";
      break;
    case LogResult::NotAdif:
      why += "; it was left as it is and the contact is not logged.";
      break;
    case LogResult::CannotWrite:
      why += ". The contact is not logged.";
      break;
  }
  if (why[0] >= 'a' && why[0] <= 'z') why[0] = static_cast<char>(why[0] - 'a' + 'A');
  station_.form.dialogs->warning(why, "Log QSO");
}

}  // namespace qx
