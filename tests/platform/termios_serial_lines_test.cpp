// The termios serial lines at their boundaries: which port words and paths open
// which device, how a device is opened, and which modem-line ioctls keying and
// unkeying make for each choice of lines.
// No real serial device is ever opened: the ports are mapped onto a pseudo-terminal,
// which has no modem lines (ENOTTY), and the line ioctls are also checked against a
// stand-in driver.
#include "platform/desktop/termios_serial_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace qx {
namespace {

PttChoice word(const std::string& w) {
  PttChoice c;
  c.portWord = w;
  return c;
}

PttChoice path(const std::string& p, bool dtr = true, bool rts = true) {
  PttChoice c;
  c.kind = PttChoice::Kind::SerialPath;
  c.serialPath = p;
  c.dtr = dtr;
  c.rts = rts;
  return c;
}

// A pseudo-terminal pair; the subsidiary side stands in for a serial port.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    main_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (main_ >= 0 && grantpt(main_) == 0 && unlockpt(main_) == 0) path_ = ptsname(main_);
  }
  ~PseudoTerminal() {
    if (main_ >= 0) ::close(main_);
  }
  const std::string& path() const { return path_; }

 private:
  int main_ = -1;
  std::string path_;
};

TermiosSerialLines::PathTable ptyTable(const std::string& pty) {
  // COM1 on the pseudo-terminal; the others on paths that cannot exist.
  return {pty, "/nonexistent/qx-com2", "/nonexistent/qx-com3", "/nonexistent/qx-com4"};
}

bool isOpenFd(int fd) {
  return fcntl(fd, F_GETFD) != -1;
}

TEST(TermiosSerialLines, PortWordsMapToFixedUsbSerialPathsAndNothingElse) {
  const TermiosSerialLines lines;  // only asked for paths: nothing is opened
  EXPECT_EQ(lines.devicePathFor("COM1"), "/dev/ttyUSB0");
  EXPECT_EQ(lines.devicePathFor("COM2"), "/dev/ttyUSB1");
  EXPECT_EQ(lines.devicePathFor("COM3"), "/dev/ttyUSB2");
  EXPECT_EQ(lines.devicePathFor("COM4"), "/dev/ttyUSB3");
  for (const char* word : {"NONE", "", "COM0", "COM5", "com1", "COM1 ", " COM1", "COM10",
                           "/dev/ttyS0", "/dev/ttyUSB0", "ttyUSB0", "../COM1"})
    EXPECT_EQ(lines.devicePathFor(word), "") << '"' << word << '"';
}

TEST(TermiosSerialLines, OtherWordsAndMissingDevicesFailLikeAMissingPort) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.path().empty());
  TermiosSerialLines lines(ptyTable(pty.path()));
  for (const char* w : {"NONE", "", "COM5", "com1", "/dev/ttyS0", pty.path().c_str()})
    EXPECT_EQ(lines.open(word(w)), SerialLines::kInvalidHandle) << '"' << w << '"';
  EXPECT_EQ(lines.open(word("COM2")), SerialLines::kInvalidHandle);  // mapped, no such device
  EXPECT_EQ(lines.open(path("/nonexistent/qx-acm0")), SerialLines::kInvalidHandle);
  EXPECT_EQ(lines.open(path("")), SerialLines::kInvalidHandle);
  // Choices that are not serial ones belong to another device.
  PttChoice cat = path(pty.path());
  for (PttChoice::Kind k :
       {PttChoice::Kind::None, PttChoice::Kind::Cat, PttChoice::Kind::Rigctld}) {
    cat.kind = k;
    cat.rigPort = pty.path();
    EXPECT_EQ(lines.open(cat), SerialLines::kInvalidHandle);
  }
}

TEST(TermiosSerialLines, OpensThePortNonBlockingExclusiveAndOnlyOnce) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.path().empty());
  TermiosSerialLines lines(ptyTable(pty.path()));
  // By its port word or by its path: the same device, opened the same way.
  for (const PttChoice& choice : {word("COM1"), path(pty.path(), false, true)}) {
    const SerialLines::Handle h = lines.open(choice);
    ASSERT_NE(h, SerialLines::kInvalidHandle);
    EXPECT_TRUE(isatty(h));
    const int fl = fcntl(h, F_GETFL);
    EXPECT_TRUE(fl & O_NONBLOCK);
    EXPECT_EQ(fl & O_ACCMODE, O_RDWR);
    int exclusive = 0;
    ASSERT_EQ(ioctl(h, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 1);
    // No sharing: a second open of the same device fails while the first is open,
    // whichever way it is named.
    EXPECT_EQ(lines.open(word("COM1")), SerialLines::kInvalidHandle);
    EXPECT_EQ(lines.open(path(pty.path())), SerialLines::kInvalidHandle);

    lines.close(h);
    EXPECT_FALSE(isOpenFd(h));
  }
  const SerialLines::Handle again = lines.open(word("COM1"));
  EXPECT_NE(again, SerialLines::kInvalidHandle);
  lines.close(again);
}

// A pseudo-terminal has no modem lines: the ioctls fail with ENOTTY, nothing is
// keyed, and every command is a failure the station can report.
TEST(TermiosSerialLines, WithoutModemLinesEveryCommandFails) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.path().empty());
  TermiosSerialLines lines(ptyTable(pty.path()));
  const SerialLines::Handle h = lines.open(path(pty.path()));
  ASSERT_NE(h, SerialLines::kInvalidHandle);
  int bits = 0;
  ASSERT_EQ(ioctl(h, TIOCMGET, &bits), -1);
  ASSERT_EQ(errno, ENOTTY);
  EXPECT_FALSE(lines.setLines(h, true));
  EXPECT_FALSE(lines.setLines(h, false));
  lines.close(h);
}

TEST(TermiosSerialLines, HandlesNotOpenedHereAreLeftAlone) {
  TermiosSerialLines lines;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  for (SerialLines::Handle h : {SerialLines::kInvalidHandle, pipeFds[0]}) {
    EXPECT_TRUE(lines.setLines(h, true));
    lines.close(h);
  }
  EXPECT_TRUE(isOpenFd(pipeFds[0]));  // not ours: never closed
  ::close(pipeFds[0]);
  ::close(pipeFds[1]);
}

// A stand-in driver behind the modem-line ioctls, on the pseudo-terminal's handle.
class DriverLines : public TermiosSerialLines {
 public:
  using TermiosSerialLines::TermiosSerialLines;
  struct Call {
    unsigned long request;
    int bits;
  };
  int lines = TIOCM_DTR | TIOCM_RTS | TIOCM_CTS;  // raised by the open, as drivers do
  int failWith = 0;                               // errno of a driver that refuses
  std::vector<Call> calls;

 protected:
  int modemLines(int, unsigned long request, int* bits) override {
    calls.push_back({request, *bits});
    if (failWith != 0) {
      errno = failWith;
      return -1;
    }
    if (request == TIOCMGET) *bits = lines;
    if (request == TIOCMBIS) lines |= *bits;
    if (request == TIOCMBIC) lines &= ~*bits;
    return 0;
  }
};

TEST(TermiosSerialLines, KeyingSetsTheChosenLinesAndUnkeyingClearsBoth) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.path().empty());
  const struct {
    PttChoice choice;
    int keyed;
  } cases[] = {
      {word("COM1"), TIOCM_DTR | TIOCM_RTS},
      {path(pty.path(), true, true), TIOCM_DTR | TIOCM_RTS},
      {path(pty.path(), true, false), TIOCM_DTR},
      {path(pty.path(), false, true), TIOCM_RTS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keyed);
    DriverLines lines(ptyTable(pty.path()));
    const SerialLines::Handle h = lines.open(c.choice);
    ASSERT_NE(h, SerialLines::kInvalidHandle);
    // Straight after opening both lines are cleared, before anything else.
    ASSERT_EQ(lines.calls.size(), 1u);
    EXPECT_EQ(lines.calls[0].request, static_cast<unsigned long>(TIOCMBIC));
    EXPECT_EQ(lines.calls[0].bits, TIOCM_DTR | TIOCM_RTS);
    EXPECT_EQ(lines.lines, TIOCM_CTS);

    EXPECT_TRUE(lines.setLines(h, true));
    EXPECT_EQ(lines.lines, TIOCM_CTS | c.keyed);  // other lines untouched
    lines.lines |= TIOCM_DTR | TIOCM_RTS;         // whatever else raised them
    EXPECT_TRUE(lines.setLines(h, false));
    EXPECT_EQ(lines.lines, TIOCM_CTS);
    lines.setLines(h, true);
    lines.close(h);  // closing unkeys too
    EXPECT_EQ(lines.lines, TIOCM_CTS);
    EXPECT_EQ(lines.calls.back().request, static_cast<unsigned long>(TIOCMBIC));
  }
}

TEST(TermiosSerialLines, ADriverThatRefusesIsAFailure) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.path().empty());
  DriverLines lines(ptyTable(pty.path()));
  const SerialLines::Handle h = lines.open(path(pty.path()));
  ASSERT_NE(h, SerialLines::kInvalidHandle);
  for (const int error : {EIO, ENODEV, ENOTTY}) {
    lines.failWith = error;
    EXPECT_FALSE(lines.setLines(h, true)) << error;
    EXPECT_FALSE(lines.setLines(h, false)) << error;
  }
  lines.failWith = 0;
  lines.close(h);
}

TEST(TermiosSerialLines, CandidatePortsAreSerialDevicesOnly) {
  for (const std::string& p : TermiosSerialLines::candidatePorts()) {
    const bool byId = p.rfind("/dev/serial/by-id/", 0) == 0;
    const bool usb = p.rfind("/dev/ttyUSB", 0) == 0 || p.rfind("/dev/ttyACM", 0) == 0;
    EXPECT_TRUE(byId || usb) << p;  // never the console's /dev/ttyS0
  }
}

}  // namespace
}  // namespace qx
