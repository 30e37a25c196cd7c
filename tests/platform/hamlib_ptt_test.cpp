// The PTT through Hamlib, keyed and released by the station's own Tx switch: the
// dummy rig (model 1) in this process, and the dummy rig served by a rigctld this
// test starts on 127.0.0.1. The PTT state is read back through Hamlib each time:
// from the same rig for the dummy, over a second connection for the rigctld.
#include "platform/desktop/hamlib_ptt.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hamlib/rig.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/transceiver.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_form.h"
#include "platform/virtual/virtual_sound_card.h"
#include "tx/playback.h"
#include "working_folder.h"

extern char** environ;

namespace qx {
namespace {

// A receiving station whose CAT device is Hamlib, in a working folder of its own.
class HamlibStation : public testing::Test {
  // First, so the folder is entered before and left after everything else.
  test::WorkingFolder folder_{"qx-hamlib"};

 protected:
  HamlibStation() {
    Form f = ui.form(&capture, &playback, &serial);
    f.cat = &cat;
    s = std::make_unique<Station>(f);
    FormActivate(*s);  // no configuration file: one message, then receiving
    ui.dialogs.messages.clear();
  }
  ~HamlibStation() override { closePttPort(*s); }

  VirtualForm ui;
  VirtualCaptureDevice capture;
  VirtualPlaybackDevice playback;
  FakeSerialLines serial;
  HamlibPtt cat;
  std::unique_ptr<Station> s;
};

TEST_F(HamlibStation, TheDummyRigIsKeyedAndReleasedByTheTxSwitch) {
  s->ptt.choice.kind = PttChoice::Kind::Cat;
  s->ptt.choice.rigModel = 1;  // the dummy rig: no port
  ASSERT_TRUE(pttConfigured(*s));
  openPttPort(*s);
  ASSERT_NE(s->ptt.pttHandle, SerialLines::kInvalidHandle) << cat.lastError();
  EXPECT_EQ(cat.keyed(s->ptt.pttHandle), std::optional<bool>(false));
  for (int round = 0; round < 2; ++round) {
    Button1Click(*s);  // "Tx ON"
    EXPECT_EQ(cat.keyed(s->ptt.pttHandle), std::optional<bool>(true));
    Button1Click(*s);  // "Tx OFF"
    EXPECT_EQ(cat.keyed(s->ptt.pttHandle), std::optional<bool>(false));
  }
  EXPECT_TRUE(ui.dialogs.messages.empty());
  EXPECT_TRUE(serial.events.empty());  // the serial lines were never touched
}

TEST_F(HamlibStation, ARigHamlibDoesNotKnowIsReportedAndNeverKeyed) {
  s->ptt.choice.kind = PttChoice::Kind::Cat;
  s->ptt.choice.rigModel = 999999;
  openPttPort(*s);
  EXPECT_EQ(s->ptt.pttHandle, SerialLines::kInvalidHandle);
  ASSERT_EQ(ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui.dialogs.messages[0].text, "Cannot reach the rig through its CAT port");
  Button1Click(*s);
  Button1Click(*s);
  EXPECT_EQ(ui.dialogs.messages.size(), 1u);
}

// A port on 127.0.0.1 that nothing listens on at this moment.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return -1;
  ::close(fd);
  return ntohs(a.sin_port);
}

// rigctld serving the dummy rig with a PTT it keeps (-P RIG), until stopped.
class Rigctld {
 public:
  explicit Rigctld(int port) {
    const std::string portText = std::to_string(port);
    const char* argv[] = {"rigctld",        "-m",   "1", "-P", "RIG", "-T", "127.0.0.1", "-t",
                          portText.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "rigctld", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
      pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~Rigctld() { stop(); }
  bool running() const { return pid_ > 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

// The PTT as a second Hamlib client of the rigctld reads it; empty when it cannot.
std::optional<bool> readBack(const std::string& address) {
  RIG* rig = rig_init(HamlibPtt::kRigctldModel);
  if (rig == nullptr) return std::nullopt;
  std::optional<bool> keyed;
  ptt_t ptt = RIG_PTT_OFF;
  if (rig_set_conf(rig, rig_token_lookup(rig, "rig_pathname"), address.c_str()) == RIG_OK &&
      rig_open(rig) == RIG_OK) {
    if (rig_get_ptt(rig, RIG_VFO_CURR, &ptt) == RIG_OK) keyed = ptt != RIG_PTT_OFF;
    rig_close(rig);
  }
  rig_cleanup(rig);
  return keyed;
}

TEST_F(HamlibStation, ARigctldIsKeyedAndReleasedByTheTxSwitchAndItsLossIsReported) {
  const int port = freePort();
  ASSERT_GT(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  Rigctld daemon(port);
  ASSERT_TRUE(daemon.running()) << "rigctld (libhamlib-utils) is needed";
  // Up once it answers.
  std::optional<bool> first;
  for (int tries = 0; tries < 100 && !(first = readBack(address)); ++tries)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_EQ(first, std::optional<bool>(false));

  s->ptt.choice.kind = PttChoice::Kind::Rigctld;
  s->ptt.choice.rigctldAddress = address;
  openPttPort(*s);
  ASSERT_NE(s->ptt.pttHandle, SerialLines::kInvalidHandle) << cat.lastError();
  Button1Click(*s);  // "Tx ON"
  EXPECT_EQ(readBack(address), std::optional<bool>(true));
  Button1Click(*s);  // "Tx OFF"
  EXPECT_EQ(readBack(address), std::optional<bool>(false));
  EXPECT_TRUE(ui.dialogs.messages.empty());

  // The rig's server goes away: Tx ON cannot key, so the station stays receiving
  // and says so.
  daemon.stop();
  Button1Click(*s);
  EXPECT_EQ(ui.Button1.caption(), "Tx ON");
  EXPECT_FALSE(s->modem.transmitting.load());
  EXPECT_TRUE(capture.isOpen());
  ASSERT_FALSE(ui.dialogs.messages.empty());
  EXPECT_EQ(ui.dialogs.messages.back().text,
            "PTT command failed: the transmission was not started");
  closePttPort(*s);

  // Nothing listening: the open itself is reported.
  ui.dialogs.messages.clear();
  openPttPort(*s);
  EXPECT_EQ(s->ptt.pttHandle, SerialLines::kInvalidHandle);
  ASSERT_EQ(ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui.dialogs.messages[0].text, "Cannot reach the rig through its CAT port");
}

TEST(HamlibPtt, ListsTheDummyRigAndNetworkRigAmongItsModels) {
  const auto models = HamlibPtt::rigModels();
  bool dummy = false, network = false;
  for (const auto& m : models) {
    dummy = dummy || (m.model == 1 && m.name.find("Dummy") != std::string::npos);
    network = network || m.model == HamlibPtt::kRigctldModel;
  }
  EXPECT_TRUE(dummy);
  EXPECT_TRUE(network);
  EXPECT_GT(models.size(), 100u);  // every backend, not just the built-in ones
}

}  // namespace
}  // namespace qx
