// A station on virtual controls and fake serial lines, run in a fresh working
// directory of its own (the configuration and text files are opened by bare
// names), for the tests of the operator interface.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>  // mkdtemp

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "core/station.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_form.h"

namespace qx {

class UiTest : public testing::Test {
 protected:
  UiTest() {
    namespace fs = std::filesystem;
    oldDir_ = fs::current_path();
    std::string pattern = (fs::temp_directory_path() / "qx-ui-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    dir_ = pattern;
    fs::current_path(dir_);
    s = std::make_unique<Station>(ui.form(nullptr, nullptr, &serial));
  }
  ~UiTest() override {
    std::filesystem::current_path(oldDir_);
    std::filesystem::remove_all(dir_);
  }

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

 private:
  std::filesystem::path oldDir_, dir_;
};

}  // namespace qx
