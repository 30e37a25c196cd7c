// The Log QSO form on the real window under the offscreen platform: what stops a
// contact from being logged is said in words naming the field or the file, and the
// form stays open with what was typed.
#include "app/window/log_qso_dialog.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <fstream>
#include <memory>

#include "app/window/main_window.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_controls.h"
#include "platform/virtual/virtual_sound_card.h"
#include "qt_test_app.h"
#include "working_folder.h"

namespace qx {
namespace {

std::string readAll(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(LogQsoDialog, WhatIsNotLoggedIsSaidAndTheFormStaysOpen) {
  test::WorkingFolder folder("qx-logqso");
  qx::testing::qtApp();
  std::ofstream("VELKORAN.INI") << "Q7KVL NONE NONE";
  std::ofstream("QUAVELX.INI") << "log_file=other.adx\n";
  const std::string adx = "<?xml version=\"1.0\"?>\n<ADX><RECORDS></RECORDS></ADX>\n";
  std::ofstream("other.adx") << adx;
  VirtualCaptureDevice capture;
  VirtualPlaybackDevice playback;
  FakeSerialLines serial;
  RecordingDialogs dialogs;
  Form devices;
  devices.capture = &capture;
  devices.playback = &playback;
  devices.serial = &serial;
  TForm1 window(devices, &dialogs);
  window.show();
  ASSERT_TRUE(qx::testing::spinUntil([&] { return window.station().modem.captureRunning; }));

  LogQsoDialog form(window.station(), window.link(), &window);
  form.findChild<QLineEdit*>("Call")->setText("K1ABC");
  auto* name = form.findChild<QLineEdit*>("Name");
  name->setText(QString::fromUtf8("\xd0\x97\xd0\xbe\xd1\x8f"));  // Зоя: no Latin form
  form.accept();
  EXPECT_NE(form.result(), QDialog::Accepted);
  ASSERT_EQ(dialogs.messages.size(), 1u);
  EXPECT_EQ(dialogs.messages[0].text.rfind("The Name field has letters an ADIF log cannot", 0), 0u)
      << dialogs.messages[0].text;

  name->setText(QString::fromUtf8("Zo\xc3\xab"));  // Zoë, written Zoe: but not into XML
  auto* locator = form.findChild<QLineEdit*>("Locator");
  locator->setText("FN4");  // no locator: it would be left out
  form.accept();
  EXPECT_NE(form.result(), QDialog::Accepted);
  ASSERT_EQ(dialogs.messages.size(), 2u);
  EXPECT_EQ(dialogs.messages[1].text.rfind("The locator is 4 or 6 characters", 0), 0u)
      << dialogs.messages[1].text;
  locator->setText("FN42");
  form.accept();
  EXPECT_NE(form.result(), QDialog::Accepted);
  ASSERT_EQ(dialogs.messages.size(), 3u);
  EXPECT_EQ(dialogs.messages[2].text.rfind("'other.adx' is not an ADIF log", 0), 0u)
      << dialogs.messages[2].text;
  EXPECT_EQ(readAll("other.adx"), adx);
  EXPECT_EQ(name->text(), QString::fromUtf8("Zo\xc3\xab"));
}

}  // namespace
}  // namespace qx
