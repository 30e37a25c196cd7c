// Text to WAV to text: `quavel-wav encode` writes a transmission of every character
// of the alphabet, `quavel-wav decode` reads the file back with the station's own
// receiver, at both speeds.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "e2e/command_run.h"
#include "wav/wav_file.h"
#include "wav/wav_tool.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// Every character the alphabet sends (the space included), in typing order.
const std::string kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ 1234567890,.'/)(#\"+-;:?!@=";

using test::command;
using test::CommandRun;

TEST(RoundTrip, EveryCharacterOfTheAlphabetComesBackAtBothSpeeds) {
  const fs::path dir = fs::path(QX_BINARY_DIR) / "roundtrip_test";
  fs::create_directories(dir);
  for (const char* speed : {"1", "2"}) {
    SCOPED_TRACE(speed);
    const std::string wav = (dir / (std::string("alphabet") + speed + ".wav")).string();
    fs::remove(wav);
    // Typed in lower case: the typing area's key filter makes it upper case.
    std::string typed;
    for (char c : kAlphabet) typed += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    const CommandRun enc = command(runEncode, {"--speed", speed, typed, wav});
    ASSERT_EQ(enc.status, 0) << enc.err;
    EXPECT_EQ(enc.err, "");

    std::vector<std::int16_t> samples;
    std::string error;
    ASSERT_TRUE(readWavFile(wav, samples, error)) << error;
    const std::size_t n = speed[0] == '1' ? 8192 : 4096;
    const std::size_t frames = samples.size() / n;

    const CommandRun dec = command(runDecode, {"--speed", speed, wav});
    ASSERT_EQ(dec.status, 0) << dec.err;
    const std::size_t at = dec.out.find(kAlphabet);
    ASSERT_NE(at, std::string::npos) << '"' << dec.out << '"';
    // Nothing spurious around it: before the text only the three idle frames that
    // lead into it (one hop per frame at most), after it only the idle tail, which
    // decodes as spaces.
    EXPECT_LE(at, 4u) << '"' << dec.out << '"';
    const std::string after = dec.out.substr(at + kAlphabet.size());
    EXPECT_LE(after.size(), 2u) << '"' << dec.out << '"';
    EXPECT_EQ(after.find_first_not_of(' '), std::string::npos) << '"' << dec.out << '"';
    EXPECT_LE(dec.out.size(), frames);
  }
}

}  // namespace
}  // namespace qx
