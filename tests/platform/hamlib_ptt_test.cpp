// The PTT through Hamlib, keyed and released by the station's own Tx switch: the
// dummy rig (model 1) in this process, and the dummy rig served by a rigctld this
// test starts on 127.0.0.1. The PTT state is read back through Hamlib each time:
// from the same rig for the dummy, over a second connection for the rigctld. The
// rig answers in its own time: the station's PTT timer, run here as the window
// runs it, takes each answer.
#include "platform/desktop/hamlib_ptt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/transceiver.h"
#include "platform/virtual/fake_serial_lines.h"
#include "platform/virtual/virtual_form.h"
#include "platform/virtual/virtual_sound_card.h"
#include "rig_support.h"
#include "tx/playback.h"
#include "tx/scheduler.h"
#include "working_folder.h"

namespace qx {
namespace {

using test::freePort;
using test::readBack;
using test::Rigctld;
using test::secondsSince;
using test::within;
using test::within5s;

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

  // Runs the PTT timer every 10 ms, as the window does, until it rests (nothing
  // more awaited from the rig); false when it still runs after `seconds`.
  bool settle(int seconds = 6) {
    for (int t = 0; t < seconds * 100 && ui.PttTimer.enabled(); ++t) {
      PttTimerTimer(*s);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return !ui.PttTimer.enabled();
  }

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
  ASSERT_TRUE(settle());
  ASSERT_NE(s->ptt.pttHandle, SerialLines::kInvalidHandle) << cat.lastError();
  EXPECT_EQ(cat.keyed(s->ptt.pttHandle), std::optional<bool>(false));
  for (int round = 0; round < 2; ++round) {
    Button1Click(*s);  // "Tx ON": the audio waits for the rig's word
    EXPECT_FALSE(playback.isOpen());
    // The refill timer already runs: it finds nothing to refill, also when the last
    // transmission ended with a buffer played and not yet refilled.
    const std::size_t written = playback.writtenUsers.size();
    Timer2Timer(*s);
    EXPECT_EQ(playback.writtenUsers.size(), written);
    ASSERT_TRUE(settle());
    EXPECT_EQ(cat.keyed(s->ptt.pttHandle), std::optional<bool>(true));
    EXPECT_TRUE(playback.isOpen());
    EXPECT_TRUE(playback.playNext(nullptr));  // one buffer played
    Button1Click(*s);  // "Tx OFF"
    ASSERT_TRUE(settle());
    EXPECT_EQ(cat.keyed(s->ptt.pttHandle), std::optional<bool>(false));
  }
  EXPECT_TRUE(ui.dialogs.messages.empty());
  EXPECT_TRUE(serial.events.empty());  // the serial lines were never touched
}

TEST_F(HamlibStation, ARigHamlibDoesNotKnowIsReportedAndNeverKeyed) {
  s->ptt.choice.kind = PttChoice::Kind::Cat;
  s->ptt.choice.rigModel = 999999;
  openPttPort(*s);
  ASSERT_TRUE(settle());
  EXPECT_EQ(s->ptt.pttHandle, SerialLines::kInvalidHandle);
  ASSERT_EQ(ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui.dialogs.messages[0].text, "Cannot reach the rig through its CAT port");
  Button1Click(*s);
  Button1Click(*s);
  EXPECT_EQ(ui.dialogs.messages.size(), 1u);
}

// A second Hamlib client of the rigctld: keys it, or tunes it; true when done.
template <class Command>
bool asSecondClient(const std::string& address, Command command) {
  RIG* rig = rig_init(HamlibPtt::kRigctldModel);
  if (rig == nullptr) return false;
  bool done = false;
  if (rig_set_conf(rig, rig_token_lookup(rig, "rig_pathname"), address.c_str()) == RIG_OK &&
      rig_open(rig) == RIG_OK) {
    done = command(rig) == RIG_OK;
    rig_close(rig);
  }
  rig_cleanup(rig);
  return done;
}

bool keyFrom(const std::string& address, bool on) {
  return asSecondClient(address, [on](RIG* rig) {
    return rig_set_ptt(rig, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
  });
}

bool tuneTo(const std::string& address, std::uint64_t hz) {
  return asSecondClient(
      address, [hz](RIG* rig) { return rig_set_freq(rig, RIG_VFO_CURR, static_cast<freq_t>(hz)); });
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
  ASSERT_TRUE(settle());
  ASSERT_NE(s->ptt.pttHandle, SerialLines::kInvalidHandle) << cat.lastError();
  Button1Click(*s);  // "Tx ON"
  ASSERT_TRUE(settle());
  EXPECT_EQ(readBack(address), std::optional<bool>(true));
  Button1Click(*s);  // "Tx OFF"
  ASSERT_TRUE(settle());
  EXPECT_EQ(readBack(address), std::optional<bool>(false));
  EXPECT_TRUE(ui.dialogs.messages.empty());

  // The rig's server goes away: Tx ON cannot key, so the station goes back to
  // receiving and says so.
  daemon.stop();
  Button1Click(*s);
  ASSERT_TRUE(settle());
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
  ASSERT_TRUE(settle());
  EXPECT_EQ(s->ptt.pttHandle, SerialLines::kInvalidHandle);
  ASSERT_EQ(ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui.dialogs.messages[0].text, "Cannot reach the rig through its CAT port");
}

// A rigctld that accepts connections and never answers (Hamlib itself waits some
// 20 s for it): the open gives up after its own bounded wait and is reported once.
// A "Tx ON" given meanwhile waits for the open and starts nothing when it fails;
// later ones go on unkeyed, as with a port that would not open.
TEST_F(HamlibStation, ARigThatNeverAnswersIsGivenUpWithinTheOpenWait) {
  test::SilentListener listener;
  ASSERT_GT(listener.port(), 0);
  HamlibPtt silent(HamlibPtt::Waits{std::chrono::milliseconds(500), std::chrono::milliseconds(500),
                                    std::chrono::milliseconds(3000)});
  s->form.cat = &silent;
  s->ptt.choice.kind = PttChoice::Kind::Rigctld;
  s->ptt.choice.rigctldAddress = "127.0.0.1:" + std::to_string(listener.port());
  const auto start = std::chrono::steady_clock::now();
  openPttPort(*s);
  Button1Click(*s);  // "Tx ON" while the rig is still being reached
  EXPECT_EQ(ui.Button1.caption(), "Tx OFF");
  ASSERT_TRUE(settle());
  EXPECT_LT(secondsSince(start), 5.0);
  EXPECT_EQ(s->ptt.pttHandle, SerialLines::kInvalidHandle);
  ASSERT_EQ(ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui.dialogs.messages[0].text, "Cannot reach the rig through its CAT port");
  EXPECT_EQ(silent.lastError(), "the rig did not answer in time");
  EXPECT_EQ(ui.Button1.caption(), "Tx ON");
  EXPECT_FALSE(s->modem.transmitting.load());
  EXPECT_EQ(playback.openCalls, 0);
  EXPECT_TRUE(capture.isOpen());
  Button1Click(*s);  // nothing to key: the transmission goes on unkeyed
  EXPECT_TRUE(playback.isOpen());
  Button1Click(*s);
  EXPECT_TRUE(settle());
  EXPECT_EQ(ui.dialogs.messages.size(), 1u);
  closePttPort(*s);
}

// A rigctld that stops answering for a while (stopped, then continued). "Tx ON"
// returns at once; with a command wait shorter than Hamlib's own, the station
// gives up after that wait: no audio was ever sent, the station is back in
// receive and the operator is told once; a second try fails at once instead of
// waiting again; once the rig answers, the newest request (the release) is what
// it carries out.
TEST_F(HamlibStation, ARigctldThatStopsAnsweringFailsWithinTheCommandWait) {
  const int port = freePort();
  ASSERT_GT(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  Rigctld daemon(port);
  ASSERT_TRUE(daemon.running()) << "rigctld (libhamlib-utils) is needed";
  ASSERT_TRUE(within5s([&] { return readBack(address).has_value(); }));
  HamlibPtt impatient(HamlibPtt::Waits{std::chrono::milliseconds(3000),
                                       std::chrono::milliseconds(200),
                                       std::chrono::milliseconds(3000)});
  s->form.cat = &impatient;
  s->ptt.choice.kind = PttChoice::Kind::Rigctld;
  s->ptt.choice.rigctldAddress = address;
  openPttPort(*s);
  ASSERT_TRUE(settle());
  ASSERT_NE(s->ptt.pttHandle, SerialLines::kInvalidHandle) << impatient.lastError();
  const auto& shown = ui.dialogs.messages;

  ASSERT_TRUE(daemon.pause());
  const auto start = std::chrono::steady_clock::now();
  Button1Click(*s);  // "Tx ON": asked, not waited for
  EXPECT_TRUE(s->modem.transmitting.load());
  EXPECT_FALSE(playback.isOpen());
  ASSERT_TRUE(settle());
  EXPECT_LT(secondsSince(start), 2.0);  // the key's wait; the release does not wait again
  EXPECT_FALSE(s->modem.transmitting.load());
  EXPECT_EQ(ui.Button1.caption(), "Tx ON");
  EXPECT_EQ(playback.openCalls, 0);  // nothing was sent unkeyed
  EXPECT_TRUE(capture.isOpen());
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, kPttNotKeyed);
  EXPECT_EQ(impatient.lastError(), "the rig did not answer in time");
  Button1Click(*s);  // again, while the rig's thread still waits on the silent rig
  EXPECT_FALSE(s->modem.transmitting.load());  // refused on the spot
  EXPECT_EQ(playback.openCalls, 0);
  ASSERT_EQ(shown.size(), 2u);  // this attempt's own word
  EXPECT_EQ(shown[1].text, kPttNotKeyed);
  daemon.resume();
  EXPECT_TRUE(within5s([&] { return readBack(address) == std::optional<bool>(false); }));
  closePttPort(*s);
}

// A keyed rig whose link loses what is sent to it: "Tx OFF" returns to receive at
// once, the release is not answered in time and the operator is told once, and the
// release is sent again until the rig, reached again, takes it.
TEST_F(HamlibStation, AReleaseTheRigDidNotTakeIsRetriedUntilItIs) {
  const int port = freePort();
  ASSERT_GT(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  Rigctld daemon(port);
  ASSERT_TRUE(daemon.running()) << "rigctld (libhamlib-utils) is needed";
  ASSERT_TRUE(within5s([&] { return readBack(address).has_value(); }));
  test::LossyLink link(port);
  ASSERT_GT(link.port(), 0);
  s->ptt.choice.kind = PttChoice::Kind::Rigctld;
  s->ptt.choice.rigctldAddress = "127.0.0.1:" + std::to_string(link.port());
  openPttPort(*s);
  ASSERT_TRUE(settle());
  ASSERT_NE(s->ptt.pttHandle, SerialLines::kInvalidHandle) << cat.lastError();
  Button1Click(*s);  // "Tx ON"
  ASSERT_TRUE(settle());
  ASSERT_TRUE(s->modem.transmitting.load());
  EXPECT_EQ(readBack(address), std::optional<bool>(true));
  link.losing = true;
  Button1Click(*s);  // "Tx OFF"
  EXPECT_FALSE(s->modem.transmitting.load());
  EXPECT_TRUE(capture.isOpen());
  ASSERT_TRUE(settle());
  ASSERT_EQ(ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui.dialogs.messages[0].text, kPttStillKeyed);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // lost a while longer
  EXPECT_EQ(readBack(address), std::optional<bool>(true));       // no release reached the rig
  link.losing = false;
  EXPECT_TRUE(within5s([&] { return readBack(address) == std::optional<bool>(false); }));
}

// The dial as the rig reports it, read on the rig's own thread: at the open, and
// again after a retune (here: a second client tunes the rig, the station asks).
TEST_F(HamlibStation, TheDialFrequencyIsReadFromTheRigctld) {
  const int port = freePort();
  ASSERT_GT(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  Rigctld daemon(port);
  ASSERT_TRUE(daemon.running()) << "rigctld (libhamlib-utils) is needed";
  ASSERT_TRUE(within5s([&] { return readBack(address).has_value(); }));
  ASSERT_TRUE(tuneTo(address, 14'070'000));
  s->ptt.choice.kind = PttChoice::Kind::Rigctld;
  s->ptt.choice.rigctldAddress = address;
  openPttPort(*s);
  ASSERT_TRUE(settle());
  ASSERT_NE(s->ptt.pttHandle, SerialLines::kInvalidHandle) << cat.lastError();
  EXPECT_TRUE(within5s([&] { return cat.dialFrequency(s->ptt.pttHandle).hz == 14'070'000; }));
  for (const std::uint64_t hz : {7'074'000ull, 144'174'000ull}) {
    ASSERT_TRUE(tuneTo(address, hz));
    cat.refreshDialFrequency(s->ptt.pttHandle);
    EXPECT_TRUE(within5s([&] { return cat.dialFrequency(s->ptt.pttHandle).hz == hz; })) << hz;
    EXPECT_FALSE(cat.dialFrequency(s->ptt.pttHandle).failed);
  }
  // Gone: the reading is marked failed and keeps the last frequency.
  daemon.stop();
  cat.refreshDialFrequency(s->ptt.pttHandle);
  EXPECT_TRUE(within5s([&] { return cat.dialFrequency(s->ptt.pttHandle).failed; }));
  EXPECT_EQ(cat.dialFrequency(s->ptt.pttHandle).hz, 144'174'000u);
}

// A rigctld that goes away and is started again on the same port, with a pause
// before reaching it again longer than the test: the rig's thread finds the link
// lost and says so in its reading; a Tx ON while it is gone is tried at once and
// refused; one once it is back reaches it at once, keys it, and the reading says
// the rig is back.
TEST_F(HamlibStation, ATxOnReachesARestartedRigctldAtOnce) {
  const int port = freePort();
  ASSERT_GT(port, 0);
  const std::string address = "127.0.0.1:" + std::to_string(port);
  auto daemon = std::make_unique<Rigctld>(port);
  ASSERT_TRUE(daemon->running()) << "rigctld (libhamlib-utils) is needed";
  ASSERT_TRUE(within5s([&] { return readBack(address).has_value(); }));
  HamlibPtt slow(HamlibPtt::Waits{std::chrono::milliseconds(3000), std::chrono::milliseconds(1000),
                                  std::chrono::milliseconds(3000), std::chrono::minutes(10)});
  s->form.cat = &slow;
  s->ptt.choice.kind = PttChoice::Kind::Rigctld;
  s->ptt.choice.rigctldAddress = address;
  openPttPort(*s);
  ASSERT_TRUE(settle());
  const SerialLines::Handle h = s->ptt.pttHandle;
  ASSERT_NE(h, SerialLines::kInvalidHandle) << slow.lastError();
  ASSERT_TRUE(within5s([&] { return slow.dialFrequency(h).hz != 0; }));
  EXPECT_FALSE(slow.dialFrequency(h).back);

  daemon.reset();
  slow.refreshDialFrequency(h);
  ASSERT_TRUE(within(8, [&] { return slow.dialFrequency(h).lost; }));
  EXPECT_TRUE(slow.dialFrequency(h).failed);
  Button1Click(*s);  // "Tx ON" with nothing there: tried at once, refused
  ASSERT_TRUE(settle());
  EXPECT_FALSE(s->modem.transmitting.load());
  ASSERT_EQ(ui.dialogs.messages.size(), 1u);
  EXPECT_EQ(ui.dialogs.messages[0].text, kPttNotKeyed);

  daemon = std::make_unique<Rigctld>(port);
  ASSERT_TRUE(within5s([&] { return readBack(address).has_value(); }));
  EXPECT_TRUE(slow.dialFrequency(h).lost);  // its pause is not over
  Button1Click(*s);                         // "Tx ON"
  ASSERT_TRUE(settle());
  EXPECT_TRUE(s->modem.transmitting.load());
  EXPECT_EQ(readBack(address), std::optional<bool>(true));
  EXPECT_EQ(s->ptt.pttHandle, h);  // the same PTT, reached again
  EXPECT_FALSE(slow.dialFrequency(h).lost);
  EXPECT_TRUE(slow.dialFrequency(h).back);
  Button1Click(*s);  // "Tx OFF"
  ASSERT_TRUE(settle());
  EXPECT_EQ(readBack(address), std::optional<bool>(false));
  EXPECT_TRUE(within5s([&] { return !slow.dialFrequency(h).failed; }));
  EXPECT_EQ(ui.dialogs.messages.size(), 1u);
  closePttPort(*s);
}

// SIGHUP and SIGQUIT (the terminal closed) end the program as SIGTERM does: the
// window closes, the rig is unkeyed, the exit status is 0.
TEST(QuavelxSignals, HangUpAndQuitReleaseTheRigAndEndTheProgram) {
  for (const int signal : {SIGHUP, SIGQUIT, SIGTERM}) {
    SCOPED_TRACE(signal);
    test::WorkingFolder folder("qx-signals");
    const int port = freePort();
    ASSERT_GT(port, 0);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    Rigctld daemon(port);
    ASSERT_TRUE(daemon.running()) << "rigctld (libhamlib-utils) is needed";
    ASSERT_TRUE(within5s([&] { return readBack(address).has_value(); }));
    ASSERT_TRUE(keyFrom(address, true));
    std::ofstream("VELKORAN.INI") << "W1AW NONE NONE";
    std::ofstream("QUAVELX.INI") << "ptt=rigctld\nrigctld=" << address << "\n";

    const std::string program = std::string(QX_BINARY_DIR) + "/quavelx";
    const char* argv[] = {program.c_str(), nullptr};
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen",
                                    "PULSE_SERVER=unix:/nonexistent/quavelx-test-socket",
                                    "XDG_RUNTIME_DIR=" + std::filesystem::current_path().string()};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::filesystem::permissions(std::filesystem::current_path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = -1;
    const int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr,
                                    const_cast<char**>(argv), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    // Up once it has opened the rig, which unkeys it.
    const bool opened = within(20, [&] { return readBack(address) == std::optional<bool>(false); });
    EXPECT_TRUE(opened);
    ASSERT_TRUE(keyFrom(address, true));  // as if in mid-transmission
    ::kill(child, signal);
    int status = 0;
    bool ended = false;
    for (int tries = 0; tries < 200 && !ended; ++tries) {
      ended = ::waitpid(child, &status, WNOHANG) == child;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!ended) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(readBack(address), std::optional<bool>(false));
  }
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
