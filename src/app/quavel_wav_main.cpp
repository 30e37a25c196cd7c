// quavel-wav: the station's receiver and transmitter run over WAV files.
#include "wav/wav_tool.h"

int main(int argc, char** argv) {
  return qx::runTool(argc, argv);
}
