// quavel-wav's command line (see wav_tool.h): picks the command, prints the usage,
// and turns what escapes a command into one line on standard error.
#include "wav/wav_tool.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "wav/channel.h"
#include "wav/wav_scan.h"

namespace qx {

namespace {

void usage() {
  std::fputs(
      "usage: quavel-wav decode [--speed 1|2] [--receiver classic|deep] [--centre HZ] [--no-afc]\n"
      "                         [--no-autosync] [--test] [--squelch [DB]] [--trace FILE] [--waterfall FILE.png] FILE.wav|-\n"
      "       quavel-wav encode [--speed 1|2] [--centre HZ] [--ptt-delay] [--callsign CALL --id]\n"
      "                         [--tune SECONDS] [--tail K] \"TEXT\" OUT.wav|-\n"
      "       quavel-wav scan [--speed 1|2|both] [--squelch DB] [--json] FILE.wav\n"
      "       quavel-wav channel [--snr DB] [--offset HZ] [--ppm PPM]\n"
      "                          [--fading good|moderate|poor] [--seed N] IN.wav|- OUT.wav|-\n",
      stderr);
}

}  // namespace

int runTool(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  try {
    if (std::strcmp(argv[1], "decode") == 0) return runDecode(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "encode") == 0) return runEncode(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "scan") == 0) return runScan(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "channel") == 0) return runChannel(argc - 2, argv + 2);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr,
                 "quavel-wav %s: out of memory: this machine (or the process's memory limit) "
                 "cannot give the run the memory it needs\n",
                 argv[1]);
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "quavel-wav %s: %s\n", argv[1], e.what());
    return 1;
  }
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    usage();
    return 0;
  }
  std::fprintf(stderr, "quavel-wav: unknown command '%s'\n", argv[1]);
  usage();
  return 2;
}

}  // namespace qx
