// The loggers' UDP messages (see logger_messages.h): the encoding of what the
// station sends, and the reading of what it accepts.
#include "ui/logger_messages.h"

#include <cstring>

namespace qx {

const char* const kLoggerId = "QuavelX";

namespace {

// Tested in Reader::text() before the length limit, so a null text reads as an empty one instead
// of failing the datagram.
constexpr std::uint32_t kNullText = 0xffffffffu;
constexpr std::int64_t kJulianDayOf1970 = 2440588;  // 1 January 1970
constexpr std::uint8_t kTimeSpecUtc = 1;
constexpr std::int8_t kColourInvalid = 0, kColourRgb = 1;
// A text longer than any datagram holds is a length field gone wrong.
constexpr std::uint32_t kLongestText = 65536;

// Builds one datagram. The constructor writes the common header, so an encoder adds only its own
// fields. Nothing in the output marks where a field starts, so the order and width of the calls
// are the format itself: a field left out or resized shifts all that follow it.
class Writer {
 public:
  explicit Writer(LoggerType type) {
    u32(kLoggerMagic);
    u32(kLoggerSchema);
    u32(static_cast<std::uint32_t>(type));
    text(kLoggerId);
  }
  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void boolean(bool v) { u8(v ? 1 : 0); }
  void u32(std::uint32_t v) {
    // Most significant byte first whatever the host's byte order: 0xadbccbda goes out as ad, bc,
    // cb, da.
    for (int shift = 24; shift >= 0; shift -= 8) u8(static_cast<std::uint8_t>(v >> shift));
  }
  void u64(std::uint64_t v) {
    u32(static_cast<std::uint32_t>(v >> 32));
    u32(static_cast<std::uint32_t>(v));
  }
  void f64(double v) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &v, sizeof bits);
    u64(bits);
  }
  void text(std::string_view t) {
    u32(static_cast<std::uint32_t>(t.size()));
    out_.append(t);
  }
  void dateTime(const UtcTime& t) {
    const std::int64_t seconds = unixSecondsOf(t);
    // Rounds down, where plain division would round towards zero. One second before 1970 (-1)
    // gives (-1 - 86399) / 86400 = day -1, leaving 86399 seconds into that day rather than a
    // negative time.
    const std::int64_t day = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    u64(static_cast<std::uint64_t>(day + kJulianDayOf1970));
    u32(static_cast<std::uint32_t>((seconds - day * 86400) * 1000));
    u8(kTimeSpecUtc);
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads fields in sequence from bytes it does not own. The first read that fails clears ok_ for
// good, and later reads then give zero or empty, so a caller can read a whole message and ask ok()
// once at the end.
class Reader {
 public:
  Reader(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
  bool ok() const { return ok_; }
  std::uint32_t u32() {
    std::uint32_t v = 0;
    if (!take(4)) return 0;
    // take() has already moved at_ past the four bytes, so they lie just behind it.
    for (int i = 0; i < 4; ++i) v = (v << 8) | data_[at_ - 4 + static_cast<std::size_t>(i)];
    return v;
  }
  std::uint16_t u16() {
    if (!take(2)) return 0;
    return static_cast<std::uint16_t>((data_[at_ - 2] << 8) | data_[at_ - 1]);
  }
  std::uint8_t u8() { return take(1) ? data_[at_ - 1] : 0; }
  bool boolean() { return u8() != 0; }
  void skip(std::size_t n) { take(n); }
  std::string text() {
    const std::uint32_t length = u32();
    if (!ok_ || length == kNullText) return {};
    if (length > kLongestText || !take(length)) {
      // Set by hand because an overlong length short-circuits the test and take() never runs to
      // record the failure.
      ok_ = false;
      return {};
    }
    return std::string(reinterpret_cast<const char*>(data_ + at_ - length), length);
  }
  // A colour; false (and the reader failed) for a colour kind other than invalid or RGB.
  LoggerColour colour() {
    LoggerColour c;
    const auto kind = static_cast<std::int8_t>(u8());
    // All eleven bytes of a colour are consumed even when its kind is invalid, otherwise the next
    // field would be read from the middle of this one.
    u16();  // alpha
    // Initialisers in one declaration run left to right, so the channels come off the wire in
    // order; as arguments of a single call their order would not be fixed.
    const std::uint16_t r = u16(), g = u16(), b = u16();
    u16();  // padding
    if (kind == kColourRgb) {
      // Keeps the high byte of each 16-bit channel: 0x80ff becomes 0x80.
      c = {true, static_cast<std::uint8_t>(r >> 8), static_cast<std::uint8_t>(g >> 8),
           static_cast<std::uint8_t>(b >> 8)};
    } else if (kind != kColourInvalid) {
      ok_ = false;
    }
    return c;
  }

 private:
  bool take(std::size_t n) {
    // at_ never exceeds size_, so the subtraction cannot wrap, whereas at_ + n could for a huge n.
    // A failed take leaves at_ where it was.
    if (!ok_ || size_ - at_ < n) {
      ok_ = false;
      return false;
    }
    at_ += n;
    return true;
  }
  const unsigned char* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

}  // namespace

std::string encodeHeartbeat(std::string_view version) {
  Writer w(LoggerType::Heartbeat);
  w.u32(kLoggerMaxSchema);
  w.text(version);
  w.text("");  // revision
  return w.take();
}

std::string encodeStatus(const LoggerStatus& s) {
  Writer w(LoggerType::Status);
  w.u64(s.dialFrequencyHz);
  w.text(s.mode);
  w.text(s.dxCall);
  w.text("");                 // report
  w.text(s.mode);             // transmit mode
  w.boolean(s.transmitting);  // transmitting enabled: the station sends only while keyed
  w.boolean(s.transmitting);
  w.boolean(!s.transmitting);  // decoding: the receiver runs whenever it is not sending
  w.u32(s.offsetHz);           // receive offset
  w.u32(s.offsetHz);           // transmit offset
  w.text(s.deCall);
  w.text(s.deGrid);
  w.text(s.dxGrid);
  w.boolean(false);  // transmit watchdog
  w.text(s.subMode);
  w.boolean(false);    // fast mode
  w.u8(0);             // special operating activity: none
  w.u32(0xffffffffu);  // frequency tolerance: not applicable
  w.u32(0xffffffffu);  // period: not applicable, the mode is not slotted
  w.text("");          // configuration name
  w.text("");          // message being sent
  return w.take();
}

std::string encodeDecode(const LoggerDecode& d) {
  Writer w(LoggerType::Decode);
  w.boolean(d.isNew);
  w.u32(d.millisecondsOfDay);
  // The cast keeps the two's complement bits, so -12 travels as 0xfffffff4.
  w.u32(static_cast<std::uint32_t>(d.snr));
  w.f64(0.0);  // time offset: the receiver's timing follows the signal
  w.u32(d.offsetHz);
  w.text(d.mode);
  w.text(d.text);
  w.boolean(false);  // low confidence
  w.boolean(false);  // off air
  return w.take();
}

std::string encodeClear() {
  Writer w(LoggerType::Clear);
  w.u8(0);  // which window: the received text
  return w.take();
}

std::string encodeClose() {
  return Writer(LoggerType::Close).take();
}

std::string encodeQsoLogged(const QsoRecord& q, std::string_view power) {
  Writer w(LoggerType::QsoLogged);
  // The end time leads the message; the start time follows only after the name.
  w.dateTime(q.end);
  w.text(q.call);
  // A locator that isLocator() refuses goes out as an empty text, which keeps the field in its
  // place.
  w.text(isLocator(q.locator) ? q.locator : std::string());
  w.u64(q.frequencyHz);
  w.text("MFSK");
  w.text(q.rstSent);
  w.text(q.rstReceived);
  w.text(power);
  w.text(q.comment);
  w.text(q.name);
  w.dateTime(q.start);
  w.text(q.ownCall);  // operator
  w.text(q.ownCall);
  w.text(isLocator(q.ownLocator) ? q.ownLocator : std::string());
  w.text("");  // exchange sent
  w.text("");  // exchange received
  w.text("");  // propagation mode
  return w.take();
}

std::string encodeLoggedAdif(std::string_view adifText) {
  Writer w(LoggerType::LoggedAdif);
  w.text(adifText);
  return w.take();
}

LoggerCommand decodeLoggerCommand(const unsigned char* data, std::size_t size) {
  Reader r(data, size);
  LoggerCommand none;
  // A datagram shorter than four bytes reads as 0 here, which is not the magic, so it is refused
  // too.
  if (r.u32() != kLoggerMagic) return none;
  const std::uint32_t schema = r.u32();
  const std::uint32_t type = r.u32();
  const std::string id = r.text();
  if (!r.ok() || schema == 0 || id != kLoggerId) return none;
  LoggerCommand c;
  // Any 32-bit value may be cast, as the enum's underlying type is fixed; types the station does
  // not act on reach the default.
  switch (static_cast<LoggerType>(type)) {
    case LoggerType::HaltTx:
      c.kind = LoggerCommand::Kind::HaltTx;
      c.autoOnly = r.boolean();
      break;
    case LoggerType::FreeText:
      c.kind = LoggerCommand::Kind::FreeText;
      c.text = r.text();
      c.send = r.boolean();
      break;
    case LoggerType::Reply:
      c.kind = LoggerCommand::Kind::Reply;
      c.millisecondsOfDay = r.u32();
      r.u32();    // quality
      r.skip(8);  // time offset
      c.offsetHz = r.u32();
      c.mode = r.text();
      c.text = r.text();
      break;
    case LoggerType::Replay:
      c.kind = LoggerCommand::Kind::Replay;
      break;
    case LoggerType::HighlightCallsign:
      c.kind = LoggerCommand::Kind::Highlight;
      c.callsign = r.text();
      c.background = r.colour();
      c.foreground = r.colour();
      c.highlightLast = r.boolean();
      break;
    default:
      return none;
  }
  // The one check for all fields read above: if any ran short, the partly filled c is discarded
  // for the untouched none.
  return r.ok() ? c : none;
}

namespace {

bool isCallCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/';
}

char capital(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

// One unfit character refuses the whole call. "k1abc/p" gives "K1ABC/P", while "//" gives an empty
// text.
std::string highlightCallsign(std::string_view call) {
  if (call.empty() || call.size() > kLongestHighlightCall) return {};
  std::string out;
  for (char c : call) {
    if (!isCallCharacter(c)) return {};
    out.push_back(capital(c));
  }
  // At least one letter or digit.
  return out.find_first_not_of('/') == std::string::npos ? std::string() : out;
}

// Keeps calls_ and byAge_ in step: each call has one entry in both, joined by its order number.
// Keys are compared exactly, so the call must already be in capitals for scan() to find it.
bool LoggerHighlights::set(const std::string& call, const Colours& colours, std::string& dropped) {
  dropped.clear();
  const auto at = calls_.find(call);
  if (!colours.background.valid && !colours.foreground.valid) {
    if (at == calls_.end()) return false;
    // Goes first, since the order number is read through the entry that the next line erases.
    byAge_.erase(at->second.order);
    calls_.erase(at);
    return true;
  }
  if (at != calls_.end()) {
    if (at->second.colours == colours) return false;
    // The order number stays, so recolouring a call does not change its turn to be pushed out.
    at->second.colours = colours;
    return true;
  }
  if (calls_.size() >= kLimit) {
    const auto oldest = byAge_.begin();
    // Copied before either erase, because the name belongs to the byAge_ entry about to go.
    dropped = oldest->second;
    calls_.erase(dropped);
    byAge_.erase(oldest);
  }
  calls_.emplace(call, Entry{colours, next_});
  byAge_.emplace(next_++, call);
  return true;
}

// The pointer leads into the table and holds only until set() removes that call.
const LoggerHighlights::Colours* LoggerHighlights::find(std::string_view call) const {
  const auto at = calls_.find(call);
  return at == calls_.end() ? nullptr : &at->second.colours;
}

void LoggerHighlights::scan(
    std::string_view text,
    const std::function<void(std::size_t, std::size_t, const Colours&)>& found) const {
  if (calls_.empty()) return;
  char word[kLongestHighlightCall];
  // A word of at most a callsign's length, in capitals, looked up in the table.
  const auto look = [&](std::size_t at, std::size_t length) {
    if (length == 0 || length > kLongestHighlightCall) return;
    for (std::size_t i = 0; i < length; ++i) word[i] = capital(text[at + i]);
    if (const Colours* c = find(std::string_view(word, length))) found(at, length, *c);
  };
  std::size_t i = 0;
  while (i < text.size()) {
    if (!isCallCharacter(text[i])) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < text.size() && isCallCharacter(text[end])) ++end;
    const bool hasParts = text.substr(i, end - i).find('/') != std::string_view::npos;
    // The whole word is looked up before its parts. "K1ABC/P" at 0 is tried as (0, 7), then (0, 5)
    // and (6, 1), so overlapping places may both be reported.
    if (const std::size_t length = end - i; length <= kLongestHighlightCall) look(i, length);
    // Parts are tried even when the whole word is too long to be a call.
    if (hasParts) {
      for (std::size_t part = i; part < end;) {
        std::size_t partEnd = part;
        while (partEnd < end && text[partEnd] != '/') ++partEnd;
        look(part, partEnd - part);
        // Steps over the '/'. Two in a row leave a part of length 0, which look() ignores.
        part = partEnd + 1;
      }
    }
    i = end;
  }
}

}  // namespace qx
