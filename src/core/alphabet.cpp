// The signal alphabet: the eleven tone offsets, the tone pair and character of
// every symbol, the receiver's test sequence and the bins the frequency
// correction expects, with the two lookups between characters and tone pairs.
// In: characters from the typing area (transmit) or tone slots found by the
// receiver. Out: symbol codes (1..54, 0 = not sent) or characters (0 = none).
// Called by the transmit scheduler (queueCharacter) and symbol detection
// (decodePair); the tables are read by synthesis, the hop and detection.
#include "core/alphabet.h"

namespace qx {

// Index 0 is unused: tone numbers run 1..11, (k - 6) * 7.8125 Hz, all exact in float.
const float kToneOffsets[12] = {0.0f, -39.0625f, -31.25f, -23.4375f, -15.625f, -7.8125f,
                                0.0f, 7.8125f,   15.625f, 23.4375f,  31.25f,   39.0625f};

// Pair entry e is symbol code e + 1. Entries 0 and 1 are the two spaces (and the
// idle symbols); entry 54 is the terminator, which never matches a decoded pair.
const std::int32_t kSymbolPairs[55][2] = {
    {1, 6},  {6, 11}, {2, 6},  {2, 5},   {2, 7}, {2, 8},  {5, 6},  {2, 9},  {2, 10}, {4, 8},
    {4, 6},  {2, 11}, {3, 4},  {3, 5},   {3, 6}, {6, 9},  {6, 10}, {3, 7},  {3, 8},  {3, 9},
    {6, 8},  {6, 7},  {3, 10}, {3, 11},  {4, 5}, {4, 7},  {4, 9},  {4, 10}, {1, 2},  {1, 3},
    {1, 4},  {1, 5},  {1, 7},  {1, 8},   {1, 9}, {1, 10}, {2, 3},  {2, 4},  {4, 11}, {5, 7},
    {5, 8},  {5, 9},  {5, 10}, {5, 11},  {7, 8}, {7, 9},  {7, 10}, {7, 11}, {8, 9},  {8, 10},
    {8, 11}, {9, 10}, {9, 11}, {10, 11}, {0, 0}};

const char kSymbolChars[56] = "  ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890,.'/)(#\"+-;:?!@=";

const std::int32_t kTestSequence[115] = {
    1,  1,  1,  21, 9,  10, 20, 45, 21, 44, 20, 21, 45, 14, 44, 20, 20, 2,  8,  44,  //
    45, 24, 10, 13, 13, 45, 17, 19, 10, 15, 21, 45, 16, 22, 21, 45, 21, 9,  44, 45,  //
    24, 9,  16, 13, 44, 45, 21, 9,  19, 16, 3,  45, 4,  9,  2,  19, 2,  4,  21, 44,  //
    19, 45, 20, 44, 21, 45, 1,  2,  3,  4,  5,  44, 7,  8,  9,  10, 11, 12, 13, 14,  //
    15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34,  //
    35, 36, 37, 38, 39, 40, 41, 42, 43, 6,  21, 6,  14, 6,  10};

// Eight tone-spectrum entries per tone slot; the tone itself sits at entry 5 of its slot.
const std::int32_t kExpectedBins[11] = {5, 13, 21, 29, 37, 45, 53, 61, 69, 77, 85};

namespace {
constexpr int kCharacterEntries = 54;  // entries 0..53 carry characters; 54 is the terminator
}

std::uint32_t symbolCodeOf(char ch) {
  // The first match wins, so a space is always code 1 and never the second space.
  for (int e = 0; e < kCharacterEntries; ++e) {
    if (kSymbolChars[e] == ch) return static_cast<std::uint32_t>(e + 1);
  }
  return 0;
}

void queueCharacter(TxQueue& queue, char ch) {
  const std::uint32_t code = symbolCodeOf(ch);
  if (code == 0) return;
  // The scheduler only calls this with at most four codes waiting; a full queue
  // drops the character rather than writing past its slots.
  if (queue.count >= sizeof(queue.slots) / sizeof(queue.slots[0])) return;
  queue.slots[queue.count] = code;
  ++queue.count;
}

char decodePair(int lower, int upper) {
  for (int e = 0; e < 55; ++e) {
    if (kSymbolPairs[e][0] == lower + 1 && kSymbolPairs[e][1] == upper + 1) return kSymbolChars[e];
  }
  return 0;
}

}  // namespace qx
