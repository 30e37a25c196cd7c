// ADIF 3.1 records for the station's log (see adif.h).
#include "ui/adif.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <utility>

#include "platform/output_file.h"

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

// The ASCII form of U+00A0..U+017F (Latin-1's letters and Latin Extended-A): the
// letter without its marks, ligatures and letters of their own spelled out;
// nullptr where a sign has no ASCII form.
// clang-format off
constexpr const char* kLatin[] = {
    // U+00A0: no-break space ... soft hyphen (invisible) ...
    " ", nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, "a", "\"", nullptr, "", nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, "'", nullptr, nullptr, nullptr,
    nullptr, nullptr, "o", "\"", nullptr, nullptr, nullptr, nullptr,
    // U+00C0
    "A", "A", "A", "A", "A", "A", "AE", "C", "E", "E", "E", "E", "I", "I", "I", "I",
    "D", "N", "O", "O", "O", "O", "O", nullptr, "O", "U", "U", "U", "U", "Y", "TH", "ss",
    "a", "a", "a", "a", "a", "a", "ae", "c", "e", "e", "e", "e", "i", "i", "i", "i",
    "d", "n", "o", "o", "o", "o", "o", nullptr, "o", "u", "u", "u", "u", "y", "th", "y",
    // U+0100
    "A", "a", "A", "a", "A", "a", "C", "c", "C", "c", "C", "c", "C", "c", "D", "d",
    "D", "d", "E", "e", "E", "e", "E", "e", "E", "e", "E", "e", "G", "g", "G", "g",
    "G", "g", "G", "g", "H", "h", "H", "h", "I", "i", "I", "i", "I", "i", "I", "i",
    "I", "i", "IJ", "ij", "J", "j", "K", "k", "k", "L", "l", "L", "l", "L", "l", "L",
    "l", "L", "l", "N", "n", "N", "n", "N", "n", "'n", "N", "n", "O", "o", "O", "o",
    "O", "o", "OE", "oe", "R", "r", "R", "r", "R", "r", "S", "s", "S", "s", "S", "s",
    "S", "s", "T", "t", "T", "t", "T", "t", "U", "u", "U", "u", "U", "u", "U", "u",
    "U", "u", "U", "u", "W", "w", "Y", "y", "Y", "Z", "z", "Z", "z", "Z", "z", "s",
};
// clang-format on
static_assert(std::size(kLatin) == 0x180 - 0xA0);

// Further characters that names and comments are typed with, and their ASCII.
struct AsciiForm {
  char32_t code;
  const char* ascii;
};
constexpr AsciiForm kOtherForms[] = {
    {0x0218, "S"}, {0x0219, "s"}, {0x021A, "T"},  {0x021B, "t"},  // Romanian comma below
    {0x2010, "-"}, {0x2011, "-"}, {0x2012, "-"},  {0x2013, "-"},  {0x2014, "-"},  {0x2018, "'"},
    {0x2019, "'"}, {0x201A, "'"}, {0x201C, "\""}, {0x201D, "\""}, {0x201E, "\""}, {0x2026, "..."},
};

// The code point starting at `text[at]`, advancing `at` past it; -1 for bytes that
// are not UTF-8 (each such byte on its own).
long nextCode(std::string_view text, std::size_t& at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at++);
  if (first < 0x80) return first;
  const int more = first >= 0xF0 && first <= 0xF4 ? 3 : first >= 0xE0 ? 2 : first >= 0xC2 ? 1 : -1;
  if (first > 0xF4 || more < 0 || at + static_cast<std::size_t>(more) > text.size()) return -1;
  long code = first & (0x3F >> more);
  for (int k = 0; k < more; ++k) {
    if ((byte(at + static_cast<std::size_t>(k)) & 0xC0) != 0x80) return -1;
    code = code << 6 | (byte(at + static_cast<std::size_t>(k)) & 0x3F);
  }
  const long least[] = {0, 0x80, 0x800, 0x10000};
  if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  at += static_cast<std::size_t>(more);
  return code;
}

// The ASCII form of one code point; nullptr when it has none.
const char* asciiFormOf(long code) {
  if (code >= 0xA0 && code < 0x180) return kLatin[code - 0xA0];
  for (const AsciiForm& f : kOtherForms)
    if (f.code == static_cast<char32_t>(code)) return f.ascii;
  return nullptr;
}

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

std::string asciiOf(std::string_view text, bool* lost) {
  std::string ascii;
  for (std::size_t at = 0; at < text.size();) {
    const long code = nextCode(text, at);
    if (code >= 0 && code < 0x80) {
      ascii += code >= 32 && code < 127 ? static_cast<char>(code) : ' ';
      continue;
    }
    const char* form = code < 0 ? nullptr : asciiFormOf(code);
    if (form == nullptr && code >= 0x80 && code < 0xA0) form = " ";  // C1 controls
    if (form == nullptr) {
      if (lost) *lost = true;
      form = "?";
    }
    ascii += form;
  }
  return ascii;
}

std::string fieldWithoutAscii(const QsoRecord& q) {
  // The locators are written only when they are locators, ASCII by themselves.
  const std::pair<const char*, const std::string*> fields[] = {
      {"the Call field", &q.call},
      {"the RST sent field", &q.rstSent},
      {"the RST received field", &q.rstReceived},
      {"the Name field", &q.name},
      {"the QTH field", &q.qth},
      {"the Comment field", &q.comment},
      {"your callsign (Set Up)", &q.ownCall}};
  for (const auto& [words, value] : fields) {
    bool lost = false;
    asciiOf(*value, &lost);
    if (lost) return words;
  }
  return {};
}

std::string adifField(std::string_view name, std::string_view value) {
  const std::string ascii = asciiOf(value);
  std::string field = "<";
  field += name;
  field += ':';
  field += std::to_string(ascii.size());
  field += '>';
  field += ascii;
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
  std::string call = asciiOf(q.call);  // capitals after the marks are gone
  for (char& c : call) c = upper(c);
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

namespace {

// True when `text` starts with an ADIF data specifier: <NAME:LENGTH> or
// <NAME:LENGTH:TYPE>, a name of letters, digits and underscores.
bool startsWithField(std::string_view text) {
  std::size_t i = 1;
  const auto isName = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
  };
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  const std::size_t nameStart = i;
  while (i < text.size() && isName(text[i])) ++i;
  if (i == nameStart || i >= text.size() || text[i++] != ':') return false;
  const std::size_t lengthStart = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  if (i == lengthStart || i >= text.size()) return false;
  if (text[i] == ':') {
    const std::size_t typeStart = ++i;
    while (i < text.size() && isName(text[i])) ++i;
    if (i == typeStart || i >= text.size()) return false;
  }
  return text[i] == '>';
}

}  // namespace

LogFileKind classifyLogText(std::string_view head) {
  static constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  if (head.substr(0, kByteOrderMark.size()) == kByteOrderMark)
    head.remove_prefix(kByteOrderMark.size());
  std::size_t first = 0;
  while (first < head.size() &&
         (head[first] == ' ' || head[first] == '\t' || head[first] == '\r' || head[first] == '\n'))
    ++first;
  if (first == head.size()) return LogFileKind::Missing;
  // Records without a header start with their first field. Any other markup (ADIF's
  // XML form, a web page) is not this log.
  if (head[first] == '<')
    return startsWithField(head.substr(first)) ? LogFileKind::Adif : LogFileKind::NotAdif;
  static constexpr std::string_view kEoh = "<EOH>";
  for (std::size_t i = first; i + kEoh.size() <= head.size(); ++i) {
    std::size_t k = 0;
    while (k < kEoh.size() && upper(head[i + k]) == kEoh[k]) ++k;
    if (k == kEoh.size()) return LogFileKind::Adif;
  }
  return LogFileKind::NotAdif;
}

LogResult appendQso(const std::string& name, const QsoRecord& qso, std::string_view programVersion,
                    const UtcTime& now, std::string& why) {
  why = fieldWithoutAscii(qso);
  if (!why.empty()) return LogResult::NotAscii;
  AppendFile file;
  std::string head;
  if (!file.open(name, why) || !file.readHead(kHeadLimit, head, why)) return LogResult::CannotWrite;
  const LogFileKind kind = classifyLogText(head);
  if (kind == LogFileKind::NotAdif) {
    why = "'" + name +
          "' is not an ADIF log: it starts with neither an ADIF field nor a header "
          "ending in <EOH>";
    return LogResult::NotAdif;
  }
  // A record always starts a line of its own; a header only where nothing is yet.
  std::string text = kind == LogFileKind::Missing ? adifHeader(programVersion, now) : "\n";
  text += adifRecord(qso);
  return file.append(text, why) ? LogResult::Logged : LogResult::CannotWrite;
}

}  // namespace qx
