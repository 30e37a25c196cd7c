// Reception reports: which received text makes a callsign heard, the timing rules,
// and the datagrams as an IPFIX collector written from the protocol's description
// decodes them.
#include "ui/spot_reports.h"

#include <gtest/gtest.h>

#include "peer.h"
#include "working_folder.h"

namespace qx {
namespace {

std::vector<std::string> heardIn(const std::string& text) {
  CallPatternWatch watch;
  watch.setOwnCall("q7kvl");
  std::vector<std::string> heard;
  // Fed a character at a time, as the receiver prints.
  for (char c : text) watch.feed(std::string_view(&c, 1), heard);
  return heard;
}

TEST(SpotReports, CallingPatterns) {
  struct Case {
    const char* text;
    std::vector<std::string> heard;
  } const cases[] = {
      {"CQ CQ DE K1ABC K1ABC K ", {"K1ABC"}},
      {"cq cq de k1abc k1abc k ", {"K1ABC"}},      // either case
      {"CQ CQ CQ G4XYZ G4XYZ PSE K ", {"G4XYZ"}},  // CQ without DE
      {"Q7KVL DE DL1AA DL1AA KN ", {"DL1AA"}},     // an answer
      {"DE K1ABC K1ABC K1ABC ", {"K1ABC"}},        // a third time is no new one
      {"DE K1ABC K1ABD ", {}},                     // a misprint: not twice
      {"K1ABC K1ABC ", {}},                        // no calling pattern
      {"CQ ONE TWO THREE FOUR FIVE SIX SEVEN EIGHT NINE K1ABC K1ABC ", {}},  // CQ too far back
      {"DE Q7KVL Q7KVL ", {}},  // the station's own call
      {"DE TEST TEST ", {}},    // no digit: not a callsign
      {"DE 599 599 ", {}},      // no letter
      {"DE K1ABC K1ABC", {}},   // the word not finished yet
      {"DE VK2/K1ABC VK2/K1ABC ", {"VK2/K1ABC"}},
      {"DE K1ABC K1ABC DE G4XYZ G4XYZ ", {"K1ABC", "G4XYZ"}},
  };
  for (const Case& c : cases) EXPECT_EQ(heardIn(c.text), c.heard) << c.text;
}

TEST(SpotReports, CallingStationToAnswer) {
  struct Case {
    const char* text;
    const char* call;
  } const cases[] = {{"CQ CQ DE K1ABC K1ABC K", "K1ABC"},
                     {"q7kvl de g4xyz g4xyz kn", "G4XYZ"},  // not the own call
                     {"Q7KVL K1ABC", "K1ABC"},              // no DE: the last call
                     {"DE Q7KVL", ""},
                     {"DE K1ABC QRZ DE G4XYZ", "G4XYZ"},  // the last DE
                     {"NOTHING HERE 599", ""}};
  for (const Case& c : cases) EXPECT_EQ(callingStation(c.text, "Q7KVL"), c.call) << c.text;
}

SpotReceiver receiver() {
  return {"q7kvl", "JO65ab", "QuavelX 1.2"};
}

TEST(SpotReports, TimingRules) {
  const std::int64_t unix0 = 1797426000;
  // Started at 1000 s on the steady clock; the first datagram no sooner than 60 s on.
  SpotReporter r(receiver(), 0x5eed, 1000.0, 60.0);
  EXPECT_TRUE(r.add("K1ABC", 14071000, 20, "MFSK", 1010.0, unix0));
  EXPECT_FALSE(r.add("K1ABC", 14071000, 20, "MFSK", 1200.0, unix0));  // inside five minutes
  EXPECT_EQ(r.due(1059.0, unix0), "");
  const std::string first = r.due(1060.0, unix0 + 60);
  EXPECT_FALSE(first.empty());
  // Not gone until the link says so: due again, the same datagram.
  EXPECT_EQ(r.due(1061.0, unix0 + 60), first);
  r.sent(1061.0);
  EXPECT_EQ(r.pending(), 0u);

  // The next datagram waits five minutes after the last, however much is heard.
  EXPECT_TRUE(r.add("G4XYZ", 7040000, 5, "MFSK", 1100.0, unix0));
  EXPECT_EQ(r.due(1360.0, unix0), "");
  EXPECT_FALSE(r.due(1361.0, unix0).empty());
  r.sent(1361.0);
  EXPECT_TRUE(r.add("K1ABC", 14071000, 20, "MFSK", 1310.0, unix0));  // five minutes on
  EXPECT_EQ(r.due(1400.0, unix0), "");                               // nothing more before 1661
  // Unless the station closes: then what is pending goes at once.
  EXPECT_FALSE(r.due(1400.0, unix0, true).empty());
  r.sent(1400.0);
  EXPECT_EQ(r.pending(), 0u);
  EXPECT_EQ(r.due(1400.0, unix0, true), "");

  // Nothing pending: nothing to send, whenever asked.
  SpotReporter quiet(receiver(), 1, 0.0, 60.0);
  EXPECT_EQ(quiet.due(10000.0, unix0), "");
}

TEST(SpotReports, FullDatagramGoesEarlyAndStaysWithinTheLimit) {
  SpotReporter r(receiver(), 7, 0.0, 60.0);
  r.add("K1ABC", 14071000, 1, "MFSK", 0.0, 0);
  EXPECT_FALSE(r.due(61.0, 0).empty());
  r.sent(61.0);
  int added = 0;
  std::string full;
  for (int i = 0; full.empty() && i < 500; ++i) {
    std::string call = "K";
    call += std::to_string(1000 + i);
    call += 'A';
    r.add(call, 14071000, 1, "MFSK", 62.0, 0);
    ++added;
    full = r.due(62.0, 0);  // long before five minutes
  }
  ASSERT_FALSE(full.empty());
  r.sent(62.0);
  EXPECT_LE(full.size(), kSpotDatagramLimit);
  EXPECT_GT(full.size(), kSpotDatagramLimit - 40);  // full: another record would not fit
  EXPECT_GT(r.pending(), 0u);                       // the rest waits its turn
  EXPECT_LT(r.pending(), static_cast<std::size_t>(added));
}

// Nothing could be sent for an hour (no network): a call every ten seconds, each
// once in five minutes as ever, and what waits stays within one datagram, the
// newest kept; once the network is there it goes at once, being full, and the
// next waits its five minutes again.
TEST(SpotReports, WhatWaitsForTheNetworkStaysWithinOneDatagram) {
  SpotReporter r(receiver(), 9, 0.0, 60.0);
  std::string last;
  for (int i = 0; i < 360; ++i) {
    last = std::to_string(1000 + i);  // K1000Z, K1001Z, ...
    last.insert(last.begin(), 'K');
    last.push_back('Z');
    EXPECT_TRUE(r.add(last, 14071000, 1, "MFSK", 10.0 * i, 0));
    // Due, but nothing went: no datagram is counted sent, nothing is lost for it.
    EXPECT_LE(r.due(10.0 * i, 0).size(), kSpotDatagramLimit);
  }
  const std::size_t waiting = r.pending();
  EXPECT_LT(waiting, 80u);  // 360 heard; a datagram holds some 60
  const std::string first = r.due(3600.0, 0);
  EXPECT_GT(first.size(), kSpotDatagramLimit - 40);    // full
  EXPECT_EQ(first.find("K1000Z"), std::string::npos);  // the oldest went
  r.sent(3600.0);
  // The few newest that did not fit wait five minutes.
  ASSERT_GT(r.pending(), 0u);
  EXPECT_LT(r.pending(), waiting);
  EXPECT_EQ(r.due(3601.0, 0), "");
  EXPECT_NE(r.due(3900.0, 0).find(last), std::string::npos);
}

TEST(SpotReports, DatagramsReadByACollector) {
  test::WorkingFolder folder("qx-spots");
  const std::int64_t unix0 = 1797426000;
  SpotReporter r(receiver(), 0x01020304, 0.0, 60.0);
  std::vector<std::string> sent;
  double now = 0.0;
  // Four datagrams, one call each, five minutes apart; then one an hour after the third.
  const char* calls[] = {"K1ABC", "G4XYZ", "DL1AA", "VK2/K1ABC"};
  for (int i = 0; i < 4; ++i) {
    now = i < 3 ? 60.0 + 300.0 * i : 60.0 + 600.0 + 3600.0;
    r.add(calls[i], 14071000 + static_cast<std::uint64_t>(i), -3 + i, "MFSK", now - 1.0,
          unix0 + static_cast<std::int64_t>(now) - 1);
    sent.push_back(r.due(now, unix0 + static_cast<std::int64_t>(now)));
    ASSERT_FALSE(sent.back().empty()) << i;
    r.sent(now);
  }
  // A fifth only 5 minutes after the fourth: no templates.
  now += 300.0;
  r.add("JA1XYZ", 21074000, 0, "MFSK", now, unix0);
  sent.push_back(r.due(now, unix0));
  r.sent(now);
  test::writeDatagrams("spots.hex", sent);

  const test::PeerResult read = test::runPeer("ipfix_collector.py", "decode spots.hex");
  ASSERT_EQ(read.status, 0) << read.output;
  const std::vector<std::string> lines = test::linesOf(read.output);
  ASSERT_EQ(lines.size(), 5u);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const bool templates = i != 4;  // the first three, and the fourth an hour after the third
    EXPECT_EQ(l.find("\"templates\": [39314, 39315]") != std::string::npos, templates) << l;
    EXPECT_NE(l.find("\"domain\": 16909060"), std::string::npos) << l;
    EXPECT_NE(l.find("{\"template\": 39314, \"receiverCallsign\": \"Q7KVL\", \"receiverLocator\": "
                     "\"JO65ab\", \"decoderSoftware\": \"QuavelX 1.2\"}"),
              std::string::npos)
        << l;
    // Records numbered across the datagrams: one receiver and one sender record each.
    EXPECT_NE(l.find("\"sequence\": " + std::to_string(2 * i)), std::string::npos) << l;
  }
  EXPECT_NE(lines[0].find("\"senderCallsign\": \"K1ABC\", \"frequency\": 14071000, \"sNR\": -3, "
                          "\"mode\": \"MFSK\", \"informationSource\": 1, \"flowStartSeconds\": " +
                          std::to_string(unix0 + 59)),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[3].find("\"senderCallsign\": \"VK2/K1ABC\", \"frequency\": 14071003, \"sNR\": 0"),
            std::string::npos)
      << lines[3];
  EXPECT_NE(lines[4].find("\"senderCallsign\": \"JA1XYZ\", \"frequency\": 21074000"),
            std::string::npos)
      << lines[4];
}

}  // namespace
}  // namespace qx
