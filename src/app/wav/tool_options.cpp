// Command-line helpers shared by quavel-wav's commands (see tool_options.h).
#include "wav/tool_options.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/output_file.h"
#include "rx/detection.h"

namespace qx {

void prepareCommand() {
  for (int fd = 0; fd <= 2; ++fd) {
    // The lowest free descriptor is the closed one, as every lower one is open.
    if (::fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
  }
  std::signal(SIGPIPE, SIG_IGN);
  removeTemporariesOnSignals();
}

int failLine(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", tool, message.c_str());
  return 1;
}

int badOptionLine(const char* tool, const std::string& message) {
  std::fprintf(stderr, "%s: %s (see %s --help)\n", tool, message.c_str(), tool);
  return 2;
}

namespace {

// Each command's usage: its first line follows "usage: quavel-wav ", each further
// line is indented to stand under the command's options.
struct CommandUsage {
  const char* command;
  const char* lines;
};
constexpr CommandUsage kUsage[] = {
    {"decode",
     "decode [--speed 1|2] [--receiver classic|deep] [--centre HZ] [--no-afc]\n"
     "       [--no-autosync] [--test] [--squelch [DB]] [--trace FILE]\n"
     "       [--waterfall FILE.png] FILE.wav|-\n"},
    {"encode",
     "encode [--speed 1|2] [--centre HZ] [--ptt-delay] [--callsign CALL --id]\n"
     "       [--tune SECONDS] [--tail K] [--] \"TEXT\" OUT.wav|-\n"},
    {"scan",
     "scan [--speed 1|2|both] [--receiver classic|deep] [--squelch DB] [--json]\n"
     "     FILE.wav|-\n"},
    {"channel",
     "channel [--snr DB] [--offset HZ] [--ppm PPM]\n"
     "        [--fading good|moderate|poor] [--seed N] IN.wav|- OUT.wav|-\n"},
};
constexpr const char* kUsageEnd = "[COMMAND] --help\n";

// The usage lines of one command (all for nullptr) as they are printed.
std::string usageText(const char* command) {
  std::string text;
  auto add = [&](const char* lines) {
    const char* lead = text.empty() ? "usage: quavel-wav " : "       quavel-wav ";
    text += lead;
    for (const char* c = lines; *c; ++c) {
      text += *c;
      if (*c == '\n' && c[1] != 0) text += "                  ";  // under the command
    }
  };
  for (const CommandUsage& u : kUsage)
    if (command == nullptr || std::strcmp(command, u.command) == 0) add(u.lines);
  if (command == nullptr) add(kUsageEnd);
  return text;
}

}  // namespace

bool asksForHelp(const char* word) {
  return std::strcmp(word, "--help") == 0 || std::strcmp(word, "-h") == 0;
}

int printUsage(const char* command) {
  const std::string text = usageText(command);
  errno = 0;
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    const int error = errno != 0 ? errno : EIO;
    const std::string tool =
        command == nullptr ? "quavel-wav" : "quavel-wav " + std::string(command);
    return failLine(tool.c_str(), std::string("cannot write the usage: ") + std::strerror(error));
  }
  return 0;
}

int usageError() {
  std::fputs(usageText(nullptr).c_str(), stderr);
  return 2;
}

bool parseWhole(const char* text, std::uint64_t limit, std::uint64_t& out) {
  if (text == nullptr || *text == 0) return false;
  std::uint64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<std::uint64_t>(*p - '0');
    if (v > limit) return false;
  }
  out = v;
  return true;
}

bool parseSpeed(const char* text, int& speed) {
  if (text == nullptr || (std::strcmp(text, "1") != 0 && std::strcmp(text, "2") != 0)) return false;
  speed = text[0] - '0';
  return true;
}

bool parseReceiver(const char* text, bool& deep) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "classic") == 0) return deep = false, true;
  if (std::strcmp(text, "deep") == 0) return deep = true, true;
  return false;
}

bool parseCentre(const char* text, std::uint32_t& hz) {
  std::uint64_t v = 0;
  if (!parseWhole(text, kHighestCentre, v) || v < kLowestCentre) return false;
  hz = static_cast<std::uint32_t>(v);
  return true;
}

bool isPlainDecimal(const char* text) {
  int digits = 0, points = 0;
  for (const char* p = text; *p; ++p) {
    if (*p >= '0' && *p <= '9') {
      ++digits;
    } else if (*p != '.' || ++points > 1) {
      return false;
    }
  }
  return digits > 0;
}

bool parseSquelchLevel(const char* text, float& db) {
  if (text == nullptr) return false;
  const char* end = text + std::strlen(text);
  float v = 0;
  const auto [stop, error] = std::from_chars(text, end, v, std::chars_format::fixed);
  if (error != std::errc() || stop != end || !(v >= 0.0f && v <= 60.0f)) return false;
  db = v;
  return true;
}

}  // namespace qx
