// quavel-wav: the station's receiver and transmitter run over WAV files.
#include <cstdio>
#include <cstring>
#include <exception>

#include "wav/channel.h"
#include "wav/wav_scan.h"
#include "wav/wav_tool.h"

namespace {

void usage() {
  std::fputs(
      "usage: quavel-wav decode [--speed 1|2] [--centre HZ] [--no-afc] [--no-autosync] [--test]\n"
      "                         [--squelch [DB]] [--trace FILE] [--waterfall FILE.png] FILE.wav\n"
      "       quavel-wav encode [--speed 1|2] [--centre HZ] [--ptt-delay] [--callsign CALL --id]\n"
      "                         [--tune SECONDS] [--tail K] \"TEXT\" OUT.wav|-\n"
      "       quavel-wav scan [--speed 1|2|both] [--squelch DB] [--json] FILE.wav\n"
      "       quavel-wav channel [--snr DB] [--offset HZ] [--ppm PPM]\n"
      "                          [--fading good|moderate|poor] [--seed N] IN.wav OUT.wav\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    usage();
    return 2;
  }
  try {
    if (std::strcmp(argv[1], "decode") == 0) return qx::runDecode(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "encode") == 0) return qx::runEncode(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "scan") == 0) return qx::runScan(argc - 2, argv + 2);
    if (std::strcmp(argv[1], "channel") == 0) return qx::runChannel(argc - 2, argv + 2);
  } catch (const std::exception& e) {
    // Whatever the commands did not foresee (memory running out) is still one line.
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
