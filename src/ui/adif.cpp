// ADIF 3.1 records for the station's log (see adif.h).
#include "ui/adif.h"

#include <chrono>
#include <cstdio>

#include "platform/output_file.h"
#include "platform/regular_file.h"

namespace qx {

const char* const kLogFile = "QUAVELX.ADI";

namespace {

// The amateur bands as ADIF names them, edges in hertz (inclusive).
struct Band {
  const char* name;
  std::uint64_t low, high;
};
constexpr Band kBands[] = {
    {"2190m", 135700, 137800},        {"630m", 472000, 479000},
    {"560m", 501000, 504000},         {"160m", 1800000, 2000000},
    {"80m", 3500000, 4000000},        {"60m", 5060000, 5450000},
    {"40m", 7000000, 7300000},        {"30m", 10100000, 10150000},
    {"20m", 14000000, 14350000},      {"17m", 18068000, 18168000},
    {"15m", 21000000, 21450000},      {"12m", 24890000, 24990000},
    {"10m", 28000000, 29700000},      {"8m", 40000000, 45000000},
    {"6m", 50000000, 54000000},       {"5m", 54000001, 69900000},
    {"4m", 70000000, 71000000},       {"2m", 144000000, 148000000},
    {"1.25m", 222000000, 225000000},  {"70cm", 420000000, 450000000},
    {"33cm", 902000000, 928000000},   {"23cm", 1240000000, 1300000000},
    {"13cm", 2300000000, 2450000000}, {"9cm", 3300000000, 3500000000},
    {"6cm", 5650000000, 5925000000},  {"3cm", 10000000000, 10500000000},
};

// The most a log's head is read for its <EOH>: far beyond any real header.
constexpr std::size_t kHeadLimit = 1 << 20;

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string dateText(const UtcTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%04d%02d%02d", t.year, t.month, t.day);
  return text;
}

std::string timeText(const UtcTime& t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d%02d%02d", t.hour, t.minute, t.second);
  return text;
}

}  // namespace

UtcTime utcTimeOf(std::int64_t unixSeconds) {
  using namespace std::chrono;
  const sys_seconds moment{seconds{unixSeconds}};
  const sys_days day = floor<days>(moment);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> clock{moment - day};
  return {static_cast<int>(ymd.year()),
          static_cast<int>(static_cast<unsigned>(ymd.month())),
          static_cast<int>(static_cast<unsigned>(ymd.day())),
          static_cast<int>(clock.hours().count()),
          static_cast<int>(clock.minutes().count()),
          static_cast<int>(clock.seconds().count())};
}

std::int64_t unixSecondsOf(const UtcTime& t) {
  using namespace std::chrono;
  const sys_days day{year{t.year} / month{static_cast<unsigned>(t.month)} /
                     std::chrono::day{static_cast<unsigned>(t.day)}};
  return day.time_since_epoch().count() * 86400LL + t.hour * 3600LL + t.minute * 60LL + t.second;
}

std::string bandOf(std::uint64_t hz) {
  for (const Band& b : kBands)
    if (hz >= b.low && hz <= b.high) return b.name;
  return {};
}

std::string appModeOf(int speed) {
  return speed == 1 ? "QUAVEL-1" : "QUAVEL-2";
}

bool isLocator(std::string_view text) {
  if (text.size() != 2 && text.size() != 4 && text.size() != 6 && text.size() != 8) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = upper(text[i]);
    const bool ok = i < 2   ? c >= 'A' && c <= 'R'
                    : i < 4 ? c >= '0' && c <= '9'
                    : i < 6 ? c >= 'A' && c <= 'X'
                            : c >= '0' && c <= '9';
    if (!ok) return false;
  }
  return true;
}

std::string lastReport(std::string_view text) {
  std::string report, word;
  bool reportNext = false;
  auto endWord = [&] {
    if (word.empty()) return;
    const bool digits = (word.size() == 2 || word.size() == 3) &&
                        word.find_first_not_of("0123456789") == std::string::npos;
    if (reportNext && digits) report = word;
    if (word == "RST" || word == "UR")
      reportNext = true;
    else if (word != "IS")
      reportNext = false;
    word.clear();
  };
  for (char c : text) {
    c = upper(c);
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
      word.push_back(c);
    else
      endWord();
  }
  endWord();
  return report;
}

std::string adifField(std::string_view name, std::string_view value) {
  std::string field = "<";
  field += name;
  field += ':';
  field += std::to_string(value.size());
  field += '>';
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    field += b >= 32 && b <= 126 ? c : ' ';
  }
  return field;
}

std::string adifHeader(std::string_view programVersion, const UtcTime& created) {
  std::string text = "QuavelX log of contacts\n";
  text += adifField("ADIF_VER", "3.1.4") + "\n";
  text += adifField("PROGRAMID", "QuavelX") + "\n";
  text += adifField("PROGRAMVERSION", programVersion) + "\n";
  text += adifField("CREATED_TIMESTAMP", dateText(created) + " " + timeText(created)) + "\n";
  text += "<EOH>\n";
  return text;
}

std::string adifRecord(const QsoRecord& q) {
  std::string text;
  auto add = [&](std::string_view name, const std::string& value) {
    if (value.empty()) return;
    text += adifField(name, value);
    text += ' ';
  };
  std::string call;
  for (char c : q.call) call += upper(c);
  add("CALL", call);
  add("QSO_DATE", dateText(q.start));
  add("TIME_ON", timeText(q.start));
  add("QSO_DATE_OFF", dateText(q.end));
  add("TIME_OFF", timeText(q.end));
  if (q.frequencyHz != 0) {
    // MHz with six decimals: the hertz exactly.
    char mhz[32];
    std::snprintf(mhz, sizeof mhz, "%llu.%06llu",
                  static_cast<unsigned long long>(q.frequencyHz / 1000000),
                  static_cast<unsigned long long>(q.frequencyHz % 1000000));
    add("FREQ", mhz);
    add("BAND", bandOf(q.frequencyHz));
  }
  add("MODE", "MFSK");
  add("APP_QUAVELX_MODE", appModeOf(q.speed));
  add("RST_SENT", q.rstSent);
  add("RST_RCVD", q.rstReceived);
  add("NAME", q.name);
  add("QTH", q.qth);
  if (isLocator(q.locator)) add("GRIDSQUARE", q.locator);
  add("COMMENT", q.comment);
  add("STATION_CALLSIGN", q.ownCall);
  if (isLocator(q.ownLocator)) add("MY_GRIDSQUARE", q.ownLocator);
  text += "<EOR>\n";
  return text;
}

LogFileKind classifyLogText(std::string_view head) {
  std::size_t first = 0;
  while (first < head.size() &&
         (head[first] == ' ' || head[first] == '\t' || head[first] == '\r' || head[first] == '\n'))
    ++first;
  if (first == head.size()) return LogFileKind::Missing;
  if (head[first] == '<') return LogFileKind::Adif;
  static constexpr std::string_view kEoh = "<EOH>";
  for (std::size_t i = first; i + kEoh.size() <= head.size(); ++i) {
    std::size_t k = 0;
    while (k < kEoh.size() && upper(head[i + k]) == kEoh[k]) ++k;
    if (k == kEoh.size()) return LogFileKind::Adif;
  }
  return LogFileKind::NotAdif;
}

LogResult appendQso(const std::string& name, const QsoRecord& qso, std::string_view programVersion,
                    const UtcTime& now) {
  LogFileKind kind = LogFileKind::Missing;
  {
    RegularFileReader file(name);
    if (!file.isOpen() && !file.missing()) return LogResult::CannotWrite;
    if (file.isOpen()) {
      std::string head;
      int c = 0;
      while (head.size() < kHeadLimit && (c = file.get()) != -1)
        head.push_back(static_cast<char>(c));
      if (file.failed()) return LogResult::CannotWrite;
      kind = classifyLogText(head);
    }
  }
  if (kind == LogFileKind::NotAdif) return LogResult::NotAdif;
  std::string text = kind == LogFileKind::Missing ? adifHeader(programVersion, now) : "\n";
  text += adifRecord(qso);
  return appendToFileSynced(name, text) ? LogResult::Logged : LogResult::CannotWrite;
}

}  // namespace qx
