// `quavel-wav scan` as the operator runs it: calls made with `quavel-wav encode` at
// several centres and both speeds, mixed, passed through `quavel-wav channel`;
// the scan reports each once, at its centre and speed, with text as good as the
// station's tuned to it; every failure is one line on standard error.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/command_run.h"
#include "wav/channel.h"
#include "wav/wav_file.h"
#include "wav/wav_scan.h"
#include "wav/wav_tool.h"

namespace qx {
namespace {

using test::command;
using test::CommandRun;

struct Call {
  int speed;
  int centre;
  std::string text;
};

struct Entry {
  double centre;
  int speed;
  double first, last, quality;
  std::string text;
};

// Moves `at` past `word` when the text holds it there.
bool take(const std::string& text, std::size_t& at, const char* word) {
  const std::size_t n = std::strlen(word);
  if (text.compare(at, n, word) != 0) return false;
  at += n;
  return true;
}

// Reads a number of digits and points at `at` and moves past it.
bool number(const std::string& text, std::size_t& at, double& value) {
  const std::size_t from = at;
  while (at < text.size() && ((text[at] >= '0' && text[at] <= '9') || text[at] == '.')) ++at;
  if (at == from) return false;
  value = std::stod(text.substr(from, at - from));
  return true;
}

// The objects of the scan's JSON array, in order (the text as escaped): each with
// its fields in this order and spacing, anything else skipped.
std::vector<Entry> parse(const std::string& json) {
  std::vector<Entry> entries;
  for (std::size_t start = json.find('{'); start != std::string::npos;
       start = json.find('{', start + 1)) {
    std::size_t at = start;
    Entry e;
    double speed = 0;
    if (!take(json, at, "{\"centre_hz\": ") || !number(json, at, e.centre) ||
        !take(json, at, ", \"speed\": ") || !number(json, at, speed) ||
        (speed != 1 && speed != 2) || !take(json, at, ", \"first_s\": ") ||
        !number(json, at, e.first) || !take(json, at, ", \"last_s\": ") ||
        !number(json, at, e.last) || !take(json, at, ", \"quality_db\": ") ||
        !number(json, at, e.quality) || !take(json, at, ", \"text\": \""))
      continue;
    const std::size_t textStart = at;
    while (at < json.size() && json[at] != '"') at += json[at] == '\\' ? 2 : 1;
    if (at >= json.size() || !take(json, at, "\"}")) continue;
    e.speed = static_cast<int>(speed);
    e.text = json.substr(textStart, at - 2 - textStart);
    entries.push_back(e);
  }
  return entries;
}

double errorRate(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1), next(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    next[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j)
      next[j] = std::min({row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] != b[j - 1])});
    std::swap(row, next);
  }
  return static_cast<double>(row[b.size()]) / static_cast<double>(b.size());
}

// The sent text found in what was printed: the printed text from the first
// character of the call on, trimmed of the spaces around it.
std::string heardPart(const std::string& printed, const std::string& sent) {
  const auto from = printed.find_first_not_of(' ');
  if (from == std::string::npos) return {};
  const auto to = printed.find_last_not_of(' ');
  return printed.substr(from, std::min(to - from + 1, sent.size() + 4));
}

TEST(ScanCommand, ReportsEveryCallOnceAtItsCentreAndSpeed) {
  const auto dir = test::testFolder("scan_cli_test");
  const auto path = [&](const std::string& name) { return (dir / name).string(); };
  const std::vector<Call> calls = {{2, 480, "CQ CQ DE Q7KA K"},
                                   {2, 560, "CQ CQ DE Q7KB K"},
                                   {1, 903, "CQ CQ DE Q7KC K"},
                                   {2, 1402, "CQ CQ DE Q7KD K"}};
  std::vector<std::vector<std::int16_t>> parts;
  std::string error;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const std::string wav = path("call" + std::to_string(i) + ".wav");
    const CommandRun r = command(runEncode, {"--speed", std::to_string(calls[i].speed), "--centre",
                                             std::to_string(calls[i].centre), calls[i].text, wav});
    ASSERT_EQ(r.status, 0) << r.err;
    parts.emplace_back();
    ASSERT_TRUE(readWavFile(wav, parts.back(), error)) << error;
  }
  // Each call starts 0.3 s after the one before, at a quarter of its level.
  std::vector<std::int16_t> mixed;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::size_t at = i * 2400;
    if (mixed.size() < at + parts[i].size()) mixed.resize(at + parts[i].size(), 0);
    for (std::size_t j = 0; j < parts[i].size(); ++j)
      mixed[at + j] = static_cast<std::int16_t>(mixed[at + j] + parts[i][j] / 4);
  }
  ASSERT_TRUE(writeWavFile(path("mix.wav"), mixed.data(), mixed.size(), error)) << error;
  const CommandRun ch =
      command(runChannel, {"--snr", "3", "--seed", "7", path("mix.wav"), path("band.wav")});
  ASSERT_EQ(ch.status, 0) << ch.err;

  // Each receiver's bank against the station with the same receiver tuned there.
  for (const std::string receiver : {"classic", "deep"}) {
    SCOPED_TRACE(receiver);
    const BankReceiver kind = receiver == "deep" ? BankReceiver::deep : BankReceiver::classic;
    const CommandRun scan =
        command(runScan, {"--speed", "both", "--receiver", receiver, "--json", path("band.wav")});
    ASSERT_EQ(scan.status, 0) << scan.err;
    EXPECT_EQ(scan.err, "");
    const std::vector<Entry> entries = parse(scan.out);
    EXPECT_EQ(entries.size(), calls.size()) << scan.out;
    for (const Call& call : calls) {
      SCOPED_TRACE(call.centre);
      int found = 0;
      for (const Entry& e : entries) {
        if (std::fabs(e.centre - call.centre) > 1.0) continue;
        ++found;
        EXPECT_EQ(e.speed, call.speed);
        EXPECT_GE(e.quality, bankSquelchLevel(kind, call.speed));
        EXPECT_LT(e.first, e.last);
        const CommandRun station =
            command(runDecode, {"--speed", std::to_string(call.speed), "--receiver", receiver,
                                "--centre", std::to_string(call.centre), path("band.wav")});
        ASSERT_EQ(station.status, 0) << station.err;
        EXPECT_LE(errorRate(heardPart(e.text, call.text), call.text),
                  errorRate(heardPart(station.out, call.text), call.text) + 0.15)
            << "scan '" << e.text << "', station '" << station.out << "'";
      }
      EXPECT_EQ(found, 1) << scan.out;
    }

    // Without --json: the same calls as lines while decoding, nothing else.
    const CommandRun lines =
        command(runScan, {"--speed", "both", "--receiver", receiver, path("band.wav")});
    EXPECT_EQ(lines.status, 0);
    for (const Call& call : calls)
      EXPECT_NE(lines.out.find(call.text.substr(9, 5)), std::string::npos) << lines.out;
  }
}

TEST(ScanCommand, EveryFailureIsOneLineAndAStatus) {
  const auto dir = test::testFolder("scan_cli_test");
  const std::string missing = (dir / "missing.wav").string();
  const struct {
    std::vector<std::string> args;
    int status;
  } kCases[] = {
      {{missing}, 1},
      {{}, 2},
      {{"--speed", "3", missing}, 2},
      {{"--squelch", "loud", missing}, 2},
      {{"--receiver", "fast", missing}, 2},
      {{"--bogus", missing}, 2},
      {{missing, missing}, 2},
  };
  for (const auto& c : kCases) {
    const CommandRun r = command(runScan, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("quavel-wav scan: ", 0), 0u) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace qx
