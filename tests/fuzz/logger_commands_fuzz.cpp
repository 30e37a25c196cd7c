// libFuzzer target: any datagram at all through the reader of the loggers'
// commands. Built with -DQX_FUZZ=ON and Clang; run as
//   build-fuzz/tests/logger_commands_fuzz -max_total_time=60
// A crash or a read outside the datagram (AddressSanitizer) is a finding.
#include <cstddef>
#include <cstdint>

#include "ui/logger_messages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const qx::LoggerCommand c = qx::decodeLoggerCommand(data, size);
  // A command read is one the station can act on: its texts lie inside the datagram.
  if (c.text.size() > size || c.mode.size() > size || c.callsign.size() > size) __builtin_trap();
  return 0;
}
