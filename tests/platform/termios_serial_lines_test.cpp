// The termios serial lines at their boundaries: which port words open which device,
// how a device is opened, and how the settings word maps onto the modem-line ioctls.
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
#include <vector>

namespace qx {
namespace {

constexpr std::uint32_t kDtrOn = kLineEnable << kDtrControlShift;
constexpr std::uint32_t kRtsOn = kLineEnable << kRtsControlShift;
constexpr std::uint32_t kOwnBits = 0x8F0F;  // settings bits that are the port's own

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
  for (const char* word : {"NONE", "", "COM5", "com1", "/dev/ttyS0", pty.path().c_str()})
    EXPECT_EQ(lines.open(word), SerialLines::kInvalidHandle) << '"' << word << '"';
  EXPECT_EQ(lines.open("COM2"), SerialLines::kInvalidHandle);  // mapped, but no such device
}

TEST(TermiosSerialLines, OpensThePortNonBlockingExclusiveAndOnlyOnce) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.path().empty());
  TermiosSerialLines lines(ptyTable(pty.path()));
  const SerialLines::Handle h = lines.open("COM1");
  ASSERT_NE(h, SerialLines::kInvalidHandle);
  EXPECT_TRUE(isatty(h));
  const int fl = fcntl(h, F_GETFL);
  EXPECT_TRUE(fl & O_NONBLOCK);
  EXPECT_EQ(fl & O_ACCMODE, O_RDWR);
  int exclusive = 0;
  ASSERT_EQ(ioctl(h, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);
  // No sharing: a second open of the same port fails while the first is open.
  EXPECT_EQ(lines.open("COM1"), SerialLines::kInvalidHandle);

  lines.close(h);
  EXPECT_FALSE(isOpenFd(h));
  const SerialLines::Handle again = lines.open("COM1");
  EXPECT_NE(again, SerialLines::kInvalidHandle);
  lines.close(again);
}

// A pseudo-terminal has no modem lines: the ioctls fail with ENOTTY, nothing is
// keyed, and the settings word reads back exactly as written.
TEST(TermiosSerialLines, WithoutModemLinesTheWordIsKeptAndNothingFails) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.path().empty());
  TermiosSerialLines lines(ptyTable(pty.path()));
  const SerialLines::Handle h = lines.open("COM1");
  ASSERT_NE(h, SerialLines::kInvalidHandle);
  int bits = 0;
  ASSERT_EQ(ioctl(h, TIOCMGET, &bits), -1);
  ASSERT_EQ(errno, ENOTTY);

  EXPECT_EQ(lines.getCommState(h), 0u);
  for (std::uint32_t word : {kOwnBits | kDtrOn | kRtsOn, kOwnBits, 0xFFFFFFFFu, 0u}) {
    lines.setCommState(h, word);
    EXPECT_EQ(lines.getCommState(h), word);
  }
  lines.close(h);
}

TEST(TermiosSerialLines, HandlesNotOpenedHereAreLeftAlone) {
  TermiosSerialLines lines;
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  for (SerialLines::Handle h : {SerialLines::kInvalidHandle, pipeFds[0]}) {
    EXPECT_EQ(lines.getCommState(h), 0u);
    lines.setCommState(h, kDtrOn | kRtsOn);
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
  std::vector<Call> calls;

 protected:
  int modemLines(int, unsigned long request, int* bits) override {
    calls.push_back({request, *bits});
    if (request == TIOCMGET) *bits = lines;
    if (request == TIOCMBIS) lines |= *bits;
    if (request == TIOCMBIC) lines &= ~*bits;
    return 0;
  }
};

TEST(TermiosSerialLines, LinesFollowTheirFieldsAndReadBackFromTheDriver) {
  PseudoTerminal pty;
  ASSERT_FALSE(pty.path().empty());
  DriverLines lines(ptyTable(pty.path()));
  const SerialLines::Handle h = lines.open("COM1");
  ASSERT_NE(h, SerialLines::kInvalidHandle);
  // Straight after opening both lines are cleared, before anything else.
  ASSERT_EQ(lines.calls.size(), 1u);
  EXPECT_EQ(lines.calls[0].request, static_cast<unsigned long>(TIOCMBIC));
  EXPECT_EQ(lines.calls[0].bits, TIOCM_DTR | TIOCM_RTS);
  EXPECT_EQ(lines.lines, TIOCM_CTS);

  const struct {
    std::uint32_t word;
    int lines;
  } cases[] = {
      {kOwnBits | kDtrOn | kRtsOn, TIOCM_DTR | TIOCM_RTS},
      {kOwnBits, 0},
      {kOwnBits | kDtrOn, TIOCM_DTR},
      {kRtsOn, TIOCM_RTS},
      {kOwnBits | (2u << kDtrControlShift) | (3u << kRtsControlShift), 0},  // handshake: off
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    lines.setCommState(h, c.word);
    EXPECT_EQ(lines.lines & (TIOCM_DTR | TIOCM_RTS), c.lines);
    EXPECT_TRUE(lines.lines & TIOCM_CTS);  // other lines untouched
    const std::uint32_t read = lines.getCommState(h);
    EXPECT_EQ(read & kOwnBits, c.word & kOwnBits);
    EXPECT_EQ(read & kDtrOn, (c.lines & TIOCM_DTR) ? kDtrOn : 0u);
    EXPECT_EQ(read & kRtsOn, (c.lines & TIOCM_RTS) ? kRtsOn : 0u);
  }

  // The word shows the lines as the driver has them, not as last written.
  lines.setCommState(h, kOwnBits | kDtrOn | kRtsOn);
  lines.lines &= ~TIOCM_DTR;
  EXPECT_EQ(lines.getCommState(h), kOwnBits | kRtsOn);
  lines.close(h);
}

}  // namespace
}  // namespace qx
