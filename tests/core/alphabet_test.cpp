// The signal alphabet: every pair and character of the table, the test sequence,
// the tone offsets and expected bins, and the two lookups with their edge cases.
#include "core/alphabet.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <utility>

namespace qx {
namespace {

// The on-air alphabet written out independently of the tables: tone pairs in
// entry order, then the characters (two spaces first, terminator last).
constexpr const char* kPairsText =
    "1-6 6-11 2-6 2-5 2-7 2-8 5-6 2-9 2-10 4-8 4-6 2-11 3-4 3-5 3-6 6-9 6-10 3-7 3-8 3-9 "
    "6-8 6-7 3-10 3-11 4-5 4-7 4-9 4-10 1-2 1-3 1-4 1-5 1-7 1-8 1-9 1-10 2-3 2-4 4-11 5-7 "
    "5-8 5-9 5-10 5-11 7-8 7-9 7-10 7-11 8-9 8-10 8-11 9-10 9-11 10-11 0-0";
constexpr const char* kCharsText = "  ABCDEFGHIJKLMNOPQRSTUVWXYZ1234567890,.'/)(#\"+-;:?!@=";

TEST(Alphabet, TablesHoldTheOnAirAlphabet) {
  std::ostringstream pairs;
  for (int e = 0; e < 55; ++e) {
    pairs << (e ? " " : "") << kSymbolPairs[e][0] << '-' << kSymbolPairs[e][1];
  }
  EXPECT_EQ(pairs.str(), kPairsText);
  EXPECT_EQ(std::string(kSymbolChars), kCharsText);
  EXPECT_EQ(kSymbolChars[54], '\0');

  // 54 different pairs of two different tones; the one pair left out is tones 1 and 11.
  std::set<std::pair<int, int>> used;
  for (int e = 0; e < 54; ++e) {
    EXPECT_LT(kSymbolPairs[e][0], kSymbolPairs[e][1]) << e;
    EXPECT_GE(kSymbolPairs[e][0], 1);
    EXPECT_LE(kSymbolPairs[e][1], 11);
    used.insert({kSymbolPairs[e][0], kSymbolPairs[e][1]});
  }
  EXPECT_EQ(used.size(), 54u);
  EXPECT_EQ(used.count({1, 11}), 0u);

  for (int k = 1; k <= 11; ++k) EXPECT_EQ(kToneOffsets[k], (k - 6) * 7.8125f) << k;
  for (int t = 0; t < 11; ++t) EXPECT_EQ(kExpectedBins[t], 5 + 8 * t) << t;
}

TEST(Alphabet, TestSequence) {
  const int expected[115] = {
      1,  1,  1,  21, 9,  10, 20, 45, 21, 44, 20, 21, 45, 14, 44, 20, 20, 2,  8,  44, 45, 24, 10,
      13, 13, 45, 17, 19, 10, 15, 21, 45, 16, 22, 21, 45, 21, 9,  44, 45, 24, 9,  16, 13, 44, 45,
      21, 9,  19, 16, 3,  45, 4,  9,  2,  19, 2,  4,  21, 44, 19, 45, 20, 44, 21, 45, 1,  2,  3,
      4,  5,  44, 7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26,
      27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 6,  21, 6,  14, 6,  10};
  for (int i = 0; i < 115; ++i) {
    EXPECT_EQ(kTestSequence[i], expected[i]) << i;
    EXPECT_GE(kTestSequence[i], 1);
    EXPECT_LE(kTestSequence[i], 45);
  }
  // Test symbol 45 is pair entry 44, '#' on tones 7 and 8.
  EXPECT_EQ(kSymbolChars[45 - 1], '#');
  EXPECT_EQ(kSymbolPairs[45 - 1][0], 7);
  EXPECT_EQ(kSymbolPairs[45 - 1][1], 8);
}

TEST(Alphabet, SymbolCodeOf) {
  const std::pair<char, std::uint32_t> cases[] = {
      {' ', 1},  {'A', 3},   {'E', 7}, {'T', 22}, {'0', 38},   {'1', 29},  {'=', 54}, {'#', 45},
      {'"', 46}, {'\'', 41}, {'a', 0}, {'z', 0},  {'\r', 0},   {'\n', 0},  {'$', 0},  {'*', 0},
      {'<', 0},  {'>', 0},   {'[', 0}, {']', 0},  {'\x80', 0}, {'\xff', 0}};
  for (const auto& [ch, code] : cases) EXPECT_EQ(symbolCodeOf(ch), code) << int(ch);
  // Every character entry is found at its own code, except the second space.
  for (int e = 0; e < 54; ++e) {
    EXPECT_EQ(symbolCodeOf(kSymbolChars[e]), e == 1 ? 1u : std::uint32_t(e + 1)) << e;
  }
}

TEST(Alphabet, QueueCharacter) {
  TxQueue queue;
  queueCharacter(queue, 'T');
  EXPECT_EQ(queue.count, 1u);
  EXPECT_EQ(queue.slots[0], 22u);
  for (char ch : {'a', '\r', '\n', '$', '*', '<', '>', '[', ']'}) queueCharacter(queue, ch);
  EXPECT_EQ(queue.count, 1u);
  EXPECT_EQ(queue.slots[1], 0u);
  queueCharacter(queue, ' ');
  EXPECT_EQ(queue.count, 2u);
  EXPECT_EQ(queue.slots[1], 1u);
  // A full queue is never overrun.
  for (int i = 0; i < 40; ++i) queueCharacter(queue, 'E');
  EXPECT_EQ(queue.count, 16u);
  EXPECT_EQ(queue.slots[15], 7u);
}

TEST(Alphabet, DecodePair) {
  struct Case {
    int lower, upper;
    char ch;
  };
  const Case cases[] = {{0, 5, ' '},  {5, 10, ' '}, {0, 10, 0},  {9, 10, '='}, {0, 1, '1'},
                        {1, 5, 'A'},  {4, 5, 'E'},  {5, 6, 'T'}, {6, 7, '#'},  {3, 10, ','},
                        {8, 10, '@'}, {1, 3, '0'},  {-1, -1, 0}, {10, 11, 0}};
  for (const Case& c : cases)
    EXPECT_EQ(decodePair(c.lower, c.upper), c.ch) << c.lower << "," << c.upper;
  // Every character entry decodes from its own pair.
  for (int e = 0; e < 54; ++e) {
    EXPECT_EQ(decodePair(kSymbolPairs[e][0] - 1, kSymbolPairs[e][1] - 1), kSymbolChars[e]) << e;
  }
}

}  // namespace
}  // namespace qx
