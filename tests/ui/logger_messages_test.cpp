// The loggers' UDP messages: what the station sends, read by a decoder written
// from the message documentation; what it accepts, made by that same peer; and
// malformed datagrams of every kind.
#include "ui/logger_messages.h"

#include <gtest/gtest.h>

#include <random>

#include "peer.h"
#include "working_folder.h"

namespace qx {
namespace {

LoggerCommand decodeBytes(const std::string& bytes) {
  return decodeLoggerCommand(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

TEST(LoggerMessages, SentMessagesReadByTheDocumentedLayout) {
  test::WorkingFolder folder("qx-logger");
  LoggerStatus status;
  status.dialFrequencyHz = 14070000;
  status.mode = "MFSK";
  status.subMode = "QUAVEL-2";
  status.dxCall = "K1ABC";
  status.deCall = "Q7KVL";
  status.deGrid = "JO65";
  status.transmitting = true;
  status.offsetHz = 1250;
  LoggerDecode decode{12 * 3600000 + 34 * 60000 + 56000, -3, 1250, "MFSK", "CQ DE K1ABC K1ABC"};
  LoggerDecode replayed = decode;
  replayed.isNew = false;
  QsoRecord q;
  q.call = "K1ABC";
  q.start = {2026, 12, 16, 13, 0, 0};
  q.end = {2026, 12, 16, 13, 20, 30};
  q.frequencyHz = 14071250;
  q.rstSent = "599";
  q.rstReceived = "449";
  q.name = "Ann";
  q.locator = "FN42";
  q.comment = "nice";
  q.ownCall = "Q7KVL";
  q.ownLocator = "JO65";
  const std::string adif = adifHeader("1.2", q.end) + adifRecord(q);
  test::writeDatagrams("sent.hex", {encodeHeartbeat("1.2"), encodeStatus(status),
                                    encodeDecode(decode), encodeClear(), encodeQsoLogged(q, "5W"),
                                    encodeLoggedAdif(adif), encodeClose(), encodeDecode(replayed)});

  const test::PeerResult read = test::runPeer("logger_decoder.py", "decode sent.hex");
  ASSERT_EQ(read.status, 0) << read.output;
  const std::vector<std::string> lines = test::linesOf(read.output);
  ASSERT_EQ(lines.size(), 8u) << read.output;
  auto has = [&](std::size_t line, const std::string& text) {
    EXPECT_NE(lines[line].find(text), std::string::npos) << text << " not in " << lines[line];
  };
  for (std::size_t i = 0; i < lines.size(); ++i) {
    has(i, "\"id\": \"QuavelX\"");
    has(i, "\"schema\": 2");
  }
  has(0,
      "\"type\": \"Heartbeat\", \"schema\": 2, \"id\": \"QuavelX\", \"max_schema\": 3, "
      "\"version\": \"1.2\"");
  has(1, "\"dial\": 14070000, \"mode\": \"MFSK\", \"dx_call\": \"K1ABC\"");
  has(1,
      "\"transmitting\": true, \"decoding\": false, \"rx_df\": 1250, \"tx_df\": 1250, "
      "\"de_call\": \"Q7KVL\", \"de_grid\": \"JO65\"");
  has(1, "\"sub_mode\": \"QUAVEL-2\"");
  has(2,
      "\"new\": true, \"time\": 45296000, \"snr\": -3, \"dt\": 0.0, \"df\": 1250, "
      "\"mode\": \"MFSK\", \"message\": \"CQ DE K1ABC K1ABC\"");
  has(3, "\"type\": \"Clear\"");
  has(4,
      "\"time_off\": {\"unix\": 1797427230, \"timing\": 1}, \"dx_call\": \"K1ABC\", "
      "\"dx_grid\": \"FN42\", \"frequency\": 14071250, \"mode\": \"MFSK\", "
      "\"report_sent\": \"599\", \"report_received\": \"449\", \"power\": \"5W\", "
      "\"comments\": \"nice\", \"name\": \"Ann\", \"time_on\": {\"unix\": 1797426000");
  has(4, "\"my_call\": \"Q7KVL\", \"my_grid\": \"JO65\"");
  has(5, "<CALL:5>K1ABC");
  has(5, "<APP_QUAVELX_MODE:8>QUAVEL-2");
  has(6, "\"type\": \"Close\"");
  has(7, "\"new\": false, \"time\": 45296000");  // a decode told again, for a Replay
}

TEST(LoggerMessages, CommandsFromTheDocumentedLayout) {
  const test::PeerResult made = test::runPeer("logger_decoder.py", "commands");
  ASSERT_EQ(made.status, 0);
  const std::vector<std::string> hex = test::linesOf(made.output);
  ASSERT_EQ(hex.size(), 7u);
  using Kind = LoggerCommand::Kind;

  const LoggerCommand halt = decodeBytes(test::bytesOfHex(hex[0]));
  EXPECT_EQ(halt.kind, Kind::HaltTx);
  EXPECT_FALSE(halt.autoOnly);

  const LoggerCommand text = decodeBytes(test::bytesOfHex(hex[1]));
  EXPECT_EQ(text.kind, Kind::FreeText);
  EXPECT_EQ(text.text, "cq de k1abc");
  EXPECT_TRUE(text.send);

  const LoggerCommand reply = decodeBytes(test::bytesOfHex(hex[2]));
  EXPECT_EQ(reply.kind, Kind::Reply);
  EXPECT_EQ(reply.millisecondsOfDay, 45296789u);
  EXPECT_EQ(reply.offsetHz, 1250u);
  EXPECT_EQ(reply.mode, "~");
  EXPECT_EQ(reply.text, "CQ DE K1ABC K1ABC");

  const LoggerCommand highlight = decodeBytes(test::bytesOfHex(hex[3]));
  EXPECT_EQ(highlight.kind, Kind::Highlight);
  EXPECT_EQ(highlight.callsign, "K1ABC");
  EXPECT_EQ(highlight.background, (LoggerColour{true, 255, 128, 0}));
  EXPECT_FALSE(highlight.foreground.valid);
  EXPECT_TRUE(highlight.highlightLast);

  EXPECT_EQ(decodeBytes(test::bytesOfHex(hex[5])).kind, Kind::Replay);

  // Addressed to another program, or a type the station does not take.
  EXPECT_EQ(decodeBytes(test::bytesOfHex(hex[4])).kind, Kind::None);
  EXPECT_EQ(decodeBytes(test::bytesOfHex(hex[6])).kind, Kind::None);

  // Every datagram cut short of the fields the station reads is dropped whole (a
  // Reply's last two, low confidence and modifiers, it does not read); a wrong
  // magic too.
  for (const std::string& h : hex) {
    const std::string bytes = test::bytesOfHex(h);
    const std::size_t unread = h == hex[2] ? 2 : 0;
    for (std::size_t n = 0; n < bytes.size() - unread; ++n)
      EXPECT_EQ(decodeBytes(bytes.substr(0, n)).kind, Kind::None) << h << " cut to " << n;
    std::string wrongMagic = bytes;
    wrongMagic[0] = 0;
    EXPECT_EQ(decodeBytes(wrongMagic).kind, Kind::None);
  }
  // Fields a later version adds after the ones read are ignored.
  EXPECT_EQ(decodeBytes(test::bytesOfHex(hex[1]) + "\x01\x02\x03").kind, Kind::FreeText);
}

TEST(LoggerMessages, HighlightedCallsAreBoundedWordsOfTheText) {
  // Only a callsign is taken: at most a dozen letters, digits and '/'.
  const std::pair<std::string, std::string> calls[] = {{"k1abc", "K1ABC"},
                                                       {"VP2E/K1ABC", "VP2E/K1ABC"},
                                                       {"K1ABCDEFGHIJ", "K1ABCDEFGHIJ"},
                                                       {"K1ABCDEFGHIJK", ""},
                                                       {std::string(60000, 'K'), ""},
                                                       {"K1 ABC", ""},
                                                       {"//", ""},
                                                       {"", ""},
                                                       {"K1ABC<", ""}};
  for (const auto& [given, taken] : calls) EXPECT_EQ(highlightCallsign(given), taken) << given;

  LoggerHighlights table;
  std::string dropped;
  const LoggerHighlights::Colours red{{true, 255, 0, 0}, {}}, none{};
  EXPECT_TRUE(table.set("K1ABC", red, dropped));
  EXPECT_FALSE(table.set("K1ABC", red, dropped));  // nothing changes
  EXPECT_TRUE(table.set("G4XYZ", {{}, {true, 0, 0, 255}}, dropped));
  std::vector<std::pair<std::size_t, std::size_t>> found;
  const auto scan = [&](std::string_view text) {
    found.clear();
    table.scan(text, [&](std::size_t at, std::size_t length, const LoggerHighlights::Colours&) {
      found.emplace_back(at, length);
    });
    return found;
  };
  using Places = std::vector<std::pair<std::size_t, std::size_t>>;
  EXPECT_EQ(scan("CQ DE k1abc K1ABC/P XK1ABC K1ABCD G4XYZ"), (Places{{6, 5}, {12, 5}, {34, 5}}));
  EXPECT_EQ(scan(""), Places{});
  EXPECT_TRUE(table.set("K1ABC", none, dropped));  // no colours: taken away
  EXPECT_EQ(table.find("K1ABC"), nullptr);
  EXPECT_FALSE(table.set("K1ABC", none, dropped));

  // A full table pushes out the call set longest ago, and names it.
  for (std::size_t i = 0; i < LoggerHighlights::kLimit + 10; ++i) {
    std::string call = "Q";
    call += std::to_string(i);
    table.set(call, red, dropped);
    if (i == LoggerHighlights::kLimit - 1) {
      EXPECT_EQ(dropped, "G4XYZ");
    } else if (i >= LoggerHighlights::kLimit) {
      EXPECT_EQ(dropped, "Q" + std::to_string(i - LoggerHighlights::kLimit));
    }
  }
  EXPECT_EQ(table.size(), LoggerHighlights::kLimit);
}

// Random and mutated datagrams: whatever arrives, the reader stays inside the
// datagram (the sanitizer build checks every read) and takes a command only from
// a datagram that still reads as one.
TEST(LoggerMessages, MutatedDatagramsNeverReadOutside) {
  const test::PeerResult made = test::runPeer("logger_decoder.py", "commands");
  ASSERT_EQ(made.status, 0);
  std::vector<std::string> seeds;
  for (const std::string& h : test::linesOf(made.output)) seeds.push_back(test::bytesOfHex(h));
  std::mt19937 random(20261216);
  int commands = 0;
  for (int round = 0; round < 200000; ++round) {
    std::string d = seeds[random() % seeds.size()];
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits; ++e) {
      const std::size_t at = d.empty() ? 0 : random() % d.size();
      switch (random() % 5) {
        case 0:  // flip a byte
          if (!d.empty()) d[at] = static_cast<char>(random());
          break;
        case 1:  // a length field gone huge
          if (d.size() >= at + 4) d.replace(at, 4, "\xff\xff\xff\xfe");
          break;
        case 2:  // cut
          d.resize(at);
          break;
        case 3:  // grow
          d.insert(at, std::string(random() % 16, static_cast<char>(random())));
          break;
        default:  // fresh random bytes
          d.resize(random() % 64);
          for (char& c : d) c = static_cast<char>(random());
      }
    }
    // A private copy of exactly the datagram's size, so a read past it is caught.
    std::vector<unsigned char> exact(d.begin(), d.end());
    const LoggerCommand c = decodeLoggerCommand(exact.data(), exact.size());
    if (c.kind != LoggerCommand::Kind::None) ++commands;
  }
  // Edits that miss the header leave many commands readable: the test ran through them.
  EXPECT_GT(commands, 1000);
}

}  // namespace
}  // namespace qx
