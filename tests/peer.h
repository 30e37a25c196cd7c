// The protocol peers of the tests: small Python 3 programs in tests/peers written
// from the protocols' public descriptions, not from this program's code. A test
// hands them what the station wrote (a file, or datagrams in hex) and reads back
// what they make of it, as JSON text.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace qx::test {

struct PeerResult {
  int status = -1;     // the peer's exit status
  std::string output;  // its standard output
};

inline PeerResult runPeer(const std::string& script, const std::string& arguments) {
  const std::string command =
      "python3 '" + std::string(QX_SOURCE_DIR) + "/tests/peers/" + script + "' " + arguments;
  PeerResult result;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  const int status = ::pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

inline std::string hexOf(const std::string& bytes) {
  static const char* const kDigits = "0123456789abcdef";
  std::string hex;
  for (unsigned char c : bytes) {
    hex += kDigits[c >> 4];
    hex += kDigits[c & 15];
  }
  return hex;
}

inline std::string bytesOfHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

// Writes datagrams into `path`, one a line in hex, for a peer's `decode` mode.
inline void writeDatagrams(const std::string& path, const std::vector<std::string>& datagrams) {
  std::ofstream out(path);
  for (const std::string& d : datagrams) out << hexOf(d) << '\n';
}

// The lines of a text.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

}  // namespace qx::test
