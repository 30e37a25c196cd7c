// A station on virtual controls and fake serial lines, run in a fresh working
// directory of its own (the configuration and text files are opened by bare
// names), for the tests of the operator interface.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "core/station.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_form.h"
#include "working_folder.h"

namespace qx {

class UiTest : public testing::Test {
  // First, so the folder is entered before and left after everything else.
  test::WorkingFolder folder_{"qx-ui"};

 protected:
  UiTest() { s = std::make_unique<Station>(ui.form(nullptr, nullptr, &serial)); }

  static void writeFile(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
  }
  static std::string readFile(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::vector<RecordedMessage>& messages() const { return ui.dialogs.messages; }

  VirtualForm ui;
  FakeSerialLines serial;
  std::unique_ptr<Station> s;
};

}  // namespace qx
