// Command-line helpers shared by quavel-wav decode and encode (see tool_options.h).
#include "wav/tool_options.h"

#include <fcntl.h>

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>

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
  std::fprintf(stderr, "%s: %s (see quavel-wav --help)\n", tool, message.c_str());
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
