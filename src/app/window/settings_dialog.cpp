// The station's settings dialog (see settings_dialog.h).
#include "app/window/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QSignalBlocker>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/desktop/hamlib_ptt.h"
#include "platform/desktop/sound_devices.h"
#include "platform/desktop/termios_serial_lines.h"
#include "tx/playback.h"
#include "ui/adif.h"

namespace qx {

namespace {

const char* const kCaption = "Q7KVL Lentoscan Program";

struct Method {
  PttChoice::Kind kind;
  const char* text;
};
// The pages of the PTT choice, in the order of the method list.
constexpr Method kMethods[] = {
    {PttChoice::Kind::PortWord, "COM1..COM4 of Set Up"},
    {PttChoice::Kind::None, "None"},
    {PttChoice::Kind::SerialPath, "Serial device"},
    {PttChoice::Kind::Cat, "Rig CAT (Hamlib)"},
    {PttChoice::Kind::Rigctld, "rigctld"},
};
constexpr int kSpeeds[] = {0, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// Selects the item whose data (or, for an editable box, text) is `value`, adding
// it when the list lacks it: a device that is gone stays the choice shown.
void selectOrAdd(QComboBox* box, const QString& value) {
  int index = box->findData(value);
  if (index < 0) {
    box->addItem(value + " (not present)", value);
    index = box->count() - 1;
  }
  box->setCurrentIndex(index);
}

// Fills a device list: "default" first, then every device of the kind, shown by
// its description and holding its name; the choice shown before stays chosen.
void fillDeviceBox(QComboBox* box, const std::vector<SoundDeviceInfo>& devices, bool input) {
  const QString chosen = box->currentData().toString();
  const QSignalBlocker quiet(box);
  box->clear();
  box->addItem("default", "default");
  for (const SoundDeviceInfo& d : devices) {
    if ((input ? d.inputChannels : d.outputChannels) <= 0) continue;
    box->addItem(QString::fromStdString(d.description), QString::fromStdString(d.name));
    box->setItemData(box->count() - 1, QString::fromStdString(d.name), Qt::ToolTipRole);
  }
  if (!chosen.isEmpty()) selectOrAdd(box, chosen);
}

QComboBox* deviceBox(const char* name) {
  auto* box = new QComboBox;
  box->setObjectName(name);
  box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  return box;
}

QComboBox* editablePortBox(const char* name) {
  auto* box = new QComboBox;
  box->setObjectName(name);
  box->setEditable(true);  // any path may be typed
  for (const std::string& p : TermiosSerialLines::candidatePorts())
    box->addItem(QString::fromStdString(p));
  box->setMinimumContentsLength(28);
  return box;
}

}  // namespace

SettingsDialog::SettingsDialog(Station& station, const StationSettings& inForce,
                               std::function<float()> inputPeak, QWidget* parent)
    : QDialog(parent), station_(station), inForce_(inForce), inputPeak_(std::move(inputPeak)) {
  setObjectName("SettingsDialog");
  setWindowTitle("Station Settings");
  setModal(true);
  auto* layout = new QVBoxLayout(this);

  auto* sound = new QGroupBox("Sound");
  auto* soundForm = new QFormLayout(sound);
  inputDevice_ = deviceBox("InputDevice");
  outputDevice_ = deviceBox("OutputDevice");
  refreshDevices();
  inputLevel_ = new QProgressBar;
  inputLevel_->setObjectName("InputLevel");
  inputLevel_->setRange(0, 100);
  inputLevel_->setFormat("%p %");
  inputLevel_->setEnabled(static_cast<bool>(inputPeak_));
  inputLevel_->setToolTip(
      "The peak of the input chosen above since the last look; set the rig's "
      "audio so that signals stay well below the end of the bar.");
  soundForm->addRow("Input device", inputDevice_);
  soundForm->addRow("Input level", inputLevel_);
  soundForm->addRow("Output device", outputDevice_);
  layout->addWidget(sound);

  auto* ptt = new QGroupBox("PTT");
  auto* pttForm = new QFormLayout(ptt);
  pttMethod_ = new QComboBox;
  pttMethod_->setObjectName("PttMethod");
  for (const Method& m : kMethods) pttMethod_->addItem(m.text);
  pttForm->addRow("Key with", pttMethod_);
  pttPages_ = new QStackedWidget;
  auto page = [&](QWidget* content) { pttPages_->addWidget(content); };
  page(new QLabel("The port chosen in Set Up keys on DTR and RTS."));
  page(new QLabel("The transmitter is never keyed."));
  {
    auto* w = new QWidget;
    auto* f = new QFormLayout(w);
    f->setContentsMargins(0, 0, 0, 0);
    serialPort_ = editablePortBox("SerialPort");
    serialLines_ = new QComboBox;
    serialLines_->setObjectName("SerialLines");
    serialLines_->addItems({"DTR and RTS", "DTR", "RTS"});
    f->addRow("Device", serialPort_);
    f->addRow("Lines", serialLines_);
    page(w);
  }
  {
    auto* w = new QWidget;
    auto* f = new QFormLayout(w);
    f->setContentsMargins(0, 0, 0, 0);
    rigModel_ = new QComboBox;
    rigModel_->setObjectName("RigModel");
    for (const HamlibPtt::RigModel& m : HamlibPtt::rigModels())
      rigModel_->addItem(QString("%1  %2").arg(m.model).arg(QString::fromStdString(m.name)),
                         m.model);
    rigPort_ = editablePortBox("RigPort");
    rigSpeed_ = new QComboBox;
    rigSpeed_->setObjectName("RigSpeed");
    for (int speed : kSpeeds)
      rigSpeed_->addItem(speed == 0 ? QString("rig's default") : QString::number(speed), speed);
    f->addRow("Rig", rigModel_);
    f->addRow("CAT port", rigPort_);
    f->addRow("Speed", rigSpeed_);
    page(w);
  }
  {
    auto* w = new QWidget;
    auto* f = new QFormLayout(w);
    f->setContentsMargins(0, 0, 0, 0);
    rigctldAddress_ = new QLineEdit;
    rigctldAddress_->setObjectName("RigctldAddress");
    rigctldAddress_->setPlaceholderText("host:port");
    f->addRow("Address", rigctldAddress_);
    page(w);
  }
  pttForm->addRow(pttPages_);
  testPtt_ = new QPushButton("Test PTT");
  testPtt_->setObjectName("TestPtt");
  testPtt_->setToolTip("Keys the PTT in force for one second.");
  pttForm->addRow(testPtt_);
  layout->addWidget(ptt);

  auto* rx = new QGroupBox("Receiver");
  auto* rxForm = new QFormLayout(rx);
  squelch_ = new QCheckBox("Squelch");
  squelch_->setObjectName("Squelch");
  squelchLevel_ = new QDoubleSpinBox;
  squelchLevel_->setObjectName("SquelchLevel");
  squelchLevel_->setRange(kSquelchLevelMin, kSquelchLevelMax);
  squelchLevel_->setDecimals(1);
  squelchLevel_->setSuffix(" dB");
  rxForm->addRow(squelch_, squelchLevel_);
  receiver_ = new QComboBox;
  receiver_->setObjectName("Receiver");
  receiver_->addItem("Classic");
  receiver_->addItem("Deep");
  receiver_->setToolTip(
      "Classic: the program's own receiver, as it always was. Deep: copies calls a few dB "
      "weaker, anywhere in the band, and tuned up to 12 Hz off; it holds the first "
      "characters of a call for a few seconds while it settles on it.");
  rxForm->addRow("Decoder", receiver_);
  layout->addWidget(rx);

  // The station among the operator's other programs.
  auto* others = new QGroupBox("Log, loggers and reports");
  auto* stationForm = new QFormLayout(others);
  auto lineEdit = [&](const char* name) {
    auto* edit = new QLineEdit;
    edit->setObjectName(name);
    return edit;
  };
  dialFrequency_ = lineEdit("DialFrequency");
  dialFrequency_->setPlaceholderText("unknown");
  stationForm->addRow("Dial frequency (MHz)", dialFrequency_);
  locator_ = lineEdit("Locator");
  stationForm->addRow("Locator", locator_);
  logFile_ = lineEdit("LogFile");
  stationForm->addRow("Log file", logFile_);
  udp_ = new QCheckBox("Loggers (UDP)");
  udp_->setObjectName("Udp");
  udpAddress_ = lineEdit("UdpAddress");
  stationForm->addRow(udp_, udpAddress_);
  udpRemoteText_ = new QCheckBox("A logger may add text to the typing area");
  udpRemoteText_->setObjectName("UdpRemoteText");
  stationForm->addRow(udpRemoteText_);
  spots_ = new QCheckBox("Report stations heard");
  spots_->setObjectName("Spots");
  spotsAddress_ = lineEdit("SpotsAddress");
  stationForm->addRow(spots_, spotsAddress_);
  layout->addWidget(others);
  // Qt scales the whole window when it starts; it cannot change scale while running.
  auto* window = new QGroupBox("Window");
  auto* windowForm = new QFormLayout(window);
  zoom_ = new QComboBox;
  zoom_->setObjectName("Zoom");
  zoom_->addItem("As the desktop scales", static_cast<double>(kZoomDesktop));
  for (float z : kZooms) zoom_->addItem(QString::number(static_cast<double>(z)) + QChar(0xD7),
                                        static_cast<double>(z));
  windowForm->addRow("Zoom (from the next start)", zoom_);
  layout->addWidget(window);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->setObjectName("SettingsButtons");
  layout->addWidget(buttons);

  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);
  connect(pttMethod_, &QComboBox::currentIndexChanged, pttPages_, &QStackedWidget::setCurrentIndex);
  connect(squelch_, &QCheckBox::toggled, squelchLevel_, &QWidget::setEnabled);
  connect(testPtt_, &QPushButton::clicked, this, &SettingsDialog::testPtt);

  testTimer_ = new QTimer(this);
  testTimer_->setSingleShot(true);
  testTimer_->setInterval(1000);
  connect(testTimer_, &QTimer::timeout, this, &SettingsDialog::endPttTest);
  levelTimer_ = new QTimer(this);
  levelTimer_->setInterval(100);
  connect(levelTimer_, &QTimer::timeout, this, &SettingsDialog::refreshLevel);
  if (inputPeak_) levelTimer_->start();
  // The lists follow devices that come and go while the dialog is open.
  listTimer_ = new QTimer(this);
  listTimer_->setInterval(500);
  connect(listTimer_, &QTimer::timeout, this, [this] {
    if (soundDeviceChanges() != listedChanges_) refreshDevices();
  });
  listTimer_->start();

  showSettings(inForce_);
}

SettingsDialog::~SettingsDialog() {
  endPttTest();
}

void SettingsDialog::showSettings(const StationSettings& s) {
  selectOrAdd(inputDevice_, QString::fromStdString(s.inputDevice));
  selectOrAdd(outputDevice_, QString::fromStdString(s.outputDevice));
  for (int i = 0; i < static_cast<int>(std::size(kMethods)); ++i)
    if (kMethods[i].kind == s.ptt.kind) pttMethod_->setCurrentIndex(i);
  pttPages_->setCurrentIndex(pttMethod_->currentIndex());
  serialPort_->setCurrentText(QString::fromStdString(s.ptt.serialPath));
  serialLines_->setCurrentIndex(s.ptt.dtr && s.ptt.rts ? 0 : s.ptt.dtr ? 1 : 2);
  const int model = rigModel_->findData(s.ptt.rigModel);
  if (model >= 0) rigModel_->setCurrentIndex(model);
  rigPort_->setCurrentText(QString::fromStdString(s.ptt.rigPort));
  const int speed = rigSpeed_->findData(s.ptt.rigSpeed);
  if (speed >= 0) {
    rigSpeed_->setCurrentIndex(speed);
  } else {
    rigSpeed_->addItem(QString::number(s.ptt.rigSpeed), s.ptt.rigSpeed);
    rigSpeed_->setCurrentIndex(rigSpeed_->count() - 1);
  }
  rigctldAddress_->setText(QString::fromStdString(s.ptt.rigctldAddress));
  squelch_->setChecked(s.squelchOn);
  squelchLevel_->setValue(static_cast<double>(s.squelchLevel));
  squelchLevel_->setEnabled(s.squelchOn);
  receiver_->setCurrentIndex(s.deepReceiver ? 1 : 0);
  dialFrequency_->setText(
      s.dialFrequencyHz == 0
          ? QString()
          : QString::asprintf("%llu.%06llu",
                              static_cast<unsigned long long>(s.dialFrequencyHz / 1000000),
                              static_cast<unsigned long long>(s.dialFrequencyHz % 1000000)));
  locator_->setText(QString::fromStdString(s.locator));
  logFile_->setText(QString::fromStdString(s.logFile));
  udp_->setChecked(s.udpOn);
  udpAddress_->setText(QString::fromStdString(s.udpAddress));
  udpRemoteText_->setChecked(s.udpRemoteText);
  spots_->setChecked(s.spotsOn);
  spotsAddress_->setText(QString::fromStdString(s.spotsAddress));
  zoom_->setCurrentIndex(std::max(0, zoom_->findData(static_cast<double>(s.zoom))));
}

StationSettings SettingsDialog::shown() const {
  StationSettings s = inForce_;
  s.inputDevice = inputDevice_->currentData().toString().toStdString();
  s.outputDevice = outputDevice_->currentData().toString().toStdString();
  s.ptt.kind = kMethods[std::max(0, pttMethod_->currentIndex())].kind;
  s.ptt.serialPath = serialPort_->currentText().trimmed().toStdString();
  s.ptt.dtr = serialLines_->currentIndex() != 2;
  s.ptt.rts = serialLines_->currentIndex() != 1;
  if (rigModel_->currentIndex() >= 0) s.ptt.rigModel = rigModel_->currentData().toInt();
  s.ptt.rigPort = rigPort_->currentText().trimmed().toStdString();
  s.ptt.rigSpeed = rigSpeed_->currentData().toInt();
  s.ptt.rigctldAddress = rigctldAddress_->text().trimmed().toStdString();
  s.squelchOn = squelch_->isChecked();
  s.squelchLevel = static_cast<float>(squelchLevel_->value());
  s.deepReceiver = receiver_->currentIndex() == 1;
  // Megahertz as typed; empty is unknown. What is no frequency stays as it was
  // (accept() refuses it).
  const QString mhz = dialFrequency_->text().trimmed();
  bool ok = false;
  const double value = mhz.toDouble(&ok);
  if (mhz.isEmpty())
    s.dialFrequencyHz = 0;
  else if (ok && value > 0 && value < 1e6)
    s.dialFrequencyHz = static_cast<std::uint64_t>(value * 1e6 + 0.5);
  s.locator = locator_->text().trimmed().toStdString();
  s.logFile = logFile_->text().trimmed().toStdString();
  s.udpOn = udp_->isChecked();
  s.udpAddress = udpAddress_->text().trimmed().toStdString();
  s.udpRemoteText = udpRemoteText_->isChecked();
  s.spotsOn = spots_->isChecked();
  s.spotsAddress = spotsAddress_->text().trimmed().toStdString();
  s.zoom = static_cast<float>(zoom_->currentData().toDouble());
  return s;
}

void SettingsDialog::accept() {
  Dialogs& dialogs = *station_.form.dialogs;
  const StationSettings next = shown();
  // One home for what a usable value is: the settings file's own reading.
  std::vector<std::string> problems;
  parseStationSettings(formatStationSettings(next), problems);
  if (!problems.empty()) {
    dialogs.warning(problems.front(), kCaption);
    return;
  }
  const QString mhz = dialFrequency_->text().trimmed();
  bool isNumber = false;
  const double value = mhz.toDouble(&isNumber);
  if (!mhz.isEmpty() && !(isNumber && value > 0 && value < 1e6)) {
    dialogs.warning("Type the dial frequency in MHz (14.070), or leave it empty", kCaption);
    return;
  }
  if (!next.locator.empty() && !isLocator(next.locator)) {
    dialogs.warning("The locator is 4 or 6 characters, such as JO65 or JO65ab", kCaption);
    return;
  }
  if (next.ptt.kind == PttChoice::Kind::SerialPath && next.ptt.serialPath.empty()) {
    dialogs.warning("Choose or type the serial device that keys the transmitter", kCaption);
    return;
  }
  endPttTest();
  if (!changeStationSettings(station_, inForce_, next)) {
    dialogs.warning("Settings cannot change while transmitting: press Tx OFF first", kCaption);
    return;
  }
  inForce_ = next;
  if (std::string error; !saveStationSettings(next, SettingsPart::Dialog, error))
    dialogs.warning(error, kCaption);
  QDialog::accept();
}

void SettingsDialog::done(int result) {
  endPttTest();
  levelTimer_->stop();
  listTimer_->stop();
  meter_.close();
  QDialog::done(result);
}

void SettingsDialog::refreshDevices() {
  listedChanges_ = soundDeviceChanges();
  const std::vector<SoundDeviceInfo> devices = listSoundDevices();
  fillDeviceBox(inputDevice_, devices, true);
  fillDeviceBox(outputDevice_, devices, false);
}

void SettingsDialog::testPtt() {
  Dialogs& dialogs = *station_.form.dialogs;
  if (station_.modem.transmitting.load()) {
    dialogs.warning("The PTT is in use: the station is transmitting", kCaption);
    return;
  }
  if (!(shown().ptt == inForce_.ptt)) {
    dialogs.warning("Press OK first: Test PTT keys the PTT in force", kCaption);
    return;
  }
  if (!station_.ptt.pttPortOpen) {
    dialogs.warning("No PTT is open", kCaption);
    return;
  }
  if (station_.ptt.opening) {
    dialogs.warning("The rig has not answered yet: try Test PTT again in a moment", kCaption);
    return;
  }
  station_.ptt.failureTold = false;  // the operator's own test: a refusal is told
  // A rig's answer comes later: the station's PTT timer unkeys a rig that refused
  // and tells the operator.
  if (keyPtt(station_) == SerialLines::Answer::Refused) {
    releasePtt(station_);
    reportKeyFailure(station_);
    return;
  }
  testPtt_->setEnabled(false);
  testTimer_->start();
}

void SettingsDialog::endPttTest() {
  if (testPtt_ == nullptr || testPtt_->isEnabled()) return;  // no test running
  testTimer_->stop();
  testPtt_->setEnabled(true);
  if (!station_.modem.transmitting.load() && !releasePtt(station_))
    reportPttFailure(station_, kPttStillKeyed);
}

void SettingsDialog::refreshLevel() {
  // The input in force shows the station's own level; another input picked in the
  // list is measured by the sound server, so the operator sees its level before
  // OK. Where no server measures it, or the station's input is no sound device,
  // the bar stays empty and greyed.
  if (!inputPeak_) return;
  const std::string picked = inputDevice_->currentData().toString().toStdString();
  float peak = 0;
  bool measured = false;
  if (picked == inForce_.inputDevice) {
    if (meter_.isOpen()) meter_.close();
    metered_.clear();
    peak = inputPeak_();
    measured = true;
  } else {
    if (picked != metered_) {
      metered_ = picked;
      meter_.open(picked);
    }
    measured = meter_.isOpen();
    if (measured) peak = meter_.takePeak();
  }
  inputLevel_->setEnabled(measured);
  peak = std::clamp(peak, 0.0f, 1.0f);
  inputLevel_->setValue(static_cast<int>(std::lround(peak * 100.0f)));
}

}  // namespace qx
