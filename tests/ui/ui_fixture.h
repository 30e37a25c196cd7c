// A station on virtual controls and fake serial lines, run in a fresh working
// directory of its own (the configuration and text files are opened by bare
// names), for the tests of the operator interface.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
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
  // Runs `write` while no file may grow beyond `bytes`, as on a full disk: a write
  // past it fails (EFBIG) instead of ending the program.
  template <typename Write>
  static void withFullDisk(rlim_t bytes, Write write) {
    rlimit before{};
    ::getrlimit(RLIMIT_FSIZE, &before);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = before;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
    write();
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
  }
  const std::vector<RecordedMessage>& messages() const { return ui.dialogs.messages; }

  VirtualForm ui;
  FakeSerialLines serial;
  std::unique_ptr<Station> s;
};

}  // namespace qx
