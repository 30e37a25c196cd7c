// Reception reports (see spot_reports.h): the calling-pattern watch and the IPFIX
// datagrams.
#include "ui/spot_reports.h"

#include <algorithm>

namespace qx {

namespace {

constexpr std::uint16_t kIpfixVersion = 10;
constexpr std::uint16_t kTemplateSet = 2, kOptionsTemplateSet = 3;
constexpr std::uint16_t kReceiverTemplate = 0x9992, kSenderTemplate = 0x9993;
constexpr std::uint32_t kEnterprise = 30351;  // PSK Reporter's private enterprise number
constexpr std::uint16_t kVariable = 0xffff;
constexpr std::uint16_t kEnterpriseBit = 0x8000;
// The collector's own elements.
constexpr std::uint16_t kSenderCallsign = 1, kReceiverCallsign = 2, kReceiverLocator = 4,
                        kFrequency = 5, kSnr = 6, kDecoderSoftware = 8, kMode = 10,
                        kInformationSource = 11;
constexpr std::uint16_t kFlowStartSeconds = 150;  // IANA's element
constexpr std::uint8_t kAutomaticallyExtracted = 1;

void put16(std::string& out, std::uint16_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v >> 16));
  put16(out, static_cast<std::uint16_t>(v));
}
// A variable-length text: one length byte, or 255 and two length bytes.
void putText(std::string& out, std::string_view text) {
  if (text.size() < 255) {
    out.push_back(static_cast<char>(text.size()));
  } else {
    out.push_back(static_cast<char>(255));
    put16(out, static_cast<std::uint16_t>(std::min<std::size_t>(text.size(), 0xffff)));
  }
  out.append(text.substr(0, 0xffff));
}
void putField(std::string& out, std::uint16_t element, std::uint16_t length, bool enterprise) {
  put16(out, enterprise ? static_cast<std::uint16_t>(element | kEnterpriseBit) : element);
  put16(out, length);
  if (enterprise) put32(out, kEnterprise);
}
// Closes a set begun at `start`: pads it to four bytes and writes its length.
void endSet(std::string& out, std::size_t start) {
  while ((out.size() - start) % 4 != 0) out.push_back(0);
  const std::size_t length = out.size() - start;
  out[start + 2] = static_cast<char>(length >> 8);
  out[start + 3] = static_cast<char>(length);
}

std::string upperCase(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool isWordCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/';
}

}  // namespace

bool isCallsign(std::string_view word) {
  if (word.size() < 3 || word.size() > 12 || word.front() == '/' || word.back() == '/')
    return false;
  bool letter = false, digit = false;
  for (char c : word) {
    if (!isWordCharacter(c)) return false;
    letter = letter || (c >= 'A' && c <= 'Z');
    digit = digit || (c >= '0' && c <= '9');
  }
  return letter && digit;
}

std::string callingStation(std::string_view text, std::string_view ownCall) {
  const std::string own = upperCase(ownCall);
  std::string afterDe, last, previous, word;
  const std::string all = upperCase(text) + " ";
  for (char c : all) {
    if (isWordCharacter(c)) {
      word.push_back(c);
      continue;
    }
    if (word.empty()) continue;
    if (isCallsign(word) && word != own) {
      last = word;
      if (previous == "DE") afterDe = word;
    }
    previous = word;
    word.clear();
  }
  return afterDe.empty() ? last : afterDe;
}

void CallPatternWatch::setOwnCall(std::string_view call) {
  ownCall_ = upperCase(call);
}

void CallPatternWatch::feed(std::string_view text, std::vector<std::string>& heard) {
  for (char c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (isWordCharacter(c)) {
      // A run longer than any callsign is no word worth keeping whole.
      if (current_.size() < 16) current_.push_back(c);
    } else {
      endWord(heard);
    }
  }
}

void CallPatternWatch::endWord(std::vector<std::string>& heard) {
  if (current_.empty()) return;
  if (words_.size() == kWordsKept) words_.erase(words_.begin());
  words_.push_back(current_);
  current_.clear();
  const std::size_t n = words_.size();
  if (n < 2 || words_[n - 1] != words_[n - 2] || !isCallsign(words_[n - 1]) ||
      words_[n - 1] == ownCall_)
    return;
  // "CALL CALL CALL": the third is no new sighting.
  if (n >= 3 && words_[n - 3] == words_[n - 1]) return;
  bool calling = n >= 3 && words_[n - 3] == "DE";
  for (std::size_t i = 0; !calling && i + 2 < n; ++i) calling = words_[i] == "CQ";
  if (calling) heard.push_back(words_[n - 1]);
}

SpotReporter::SpotReporter(const SpotReceiver& receiver, std::uint32_t observationDomain,
                           double start, double firstDelay)
    : receiver_{upperCase(receiver.callsign), receiver.locator, receiver.software},
      domain_(observationDomain),
      lastSend_(start - kSpotInterval + firstDelay) {}

bool SpotReporter::add(const std::string& call, std::uint64_t rfHz, int quality,
                       std::string_view mode, double now, std::int64_t unixTime) {
  auto seen = std::find_if(reported_.begin(), reported_.end(),
                           [&](const Reported& r) { return r.call == call; });
  if (seen != reported_.end() && now - seen->at < kSpotInterval) return false;
  // Forget callsigns whose five minutes are over, so the list stays as short as
  // the stations heard in the last five minutes.
  reported_.erase(std::remove_if(reported_.begin(), reported_.end(),
                                 [&](const Reported& r) { return now - r.at >= kSpotInterval; }),
                  reported_.end());
  reported_.push_back({call, now});

  std::string record;
  putText(record, call);
  put32(record, static_cast<std::uint32_t>(std::min<std::uint64_t>(rfHz, 0xffffffffu)));
  record.push_back(static_cast<char>(static_cast<std::int8_t>(std::clamp(quality, -128, 127))));
  putText(record, mode);
  record.push_back(static_cast<char>(kAutomaticallyExtracted));
  put32(record, static_cast<std::uint32_t>(unixTime));
  pendingBytes_ += record.size();
  pending_.push_back(std::move(record));
  dueRecords_ = 0;  // the records may move below
  // Nothing sent for a while (no collector yet, no network): what waits stays
  // within one datagram's worth, the newest kept. Sending, the limit is never met:
  // a full datagram goes at the next turn.
  while (pending_.size() > 1 && pendingBytes_ - pending_.front().size() > kSpotDatagramLimit) {
    pendingBytes_ -= pending_.front().size();
    pending_.erase(pending_.begin());
  }
  return true;
}

std::string SpotReporter::due(double now, std::int64_t unixTime, bool closing) {
  dueRecords_ = 0;
  if (pending_.empty()) return {};
  const bool templates = datagramsSent_ < 3 || now - lastTemplates_ >= kTemplateInterval;
  // What one datagram holds besides the sender records.
  const std::size_t overhead = datagram(0, unixTime, templates).size() + 4 + 3;
  const bool full = overhead + pendingBytes_ > kSpotDatagramLimit;
  if (!full && !closing && now - lastSend_ < kSpotInterval) return {};
  std::size_t count = 0, bytes = overhead;
  while (count < pending_.size() && bytes + pending_[count].size() <= kSpotDatagramLimit)
    bytes += pending_[count++].size();
  count = std::max<std::size_t>(count, 1);
  dueRecords_ = count;
  dueTemplates_ = templates;
  return datagram(count, unixTime, templates);
}

void SpotReporter::sent(double now) {
  if (dueRecords_ == 0) return;
  for (std::size_t i = 0; i < dueRecords_; ++i) pendingBytes_ -= pending_[i].size();
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(dueRecords_));
  sequence_ += static_cast<std::uint32_t>(dueRecords_) + 1;  // the receiver record counts too
  lastSend_ = now;
  if (dueTemplates_) lastTemplates_ = now;
  ++datagramsSent_;
  dueRecords_ = 0;
}

std::string SpotReporter::datagram(std::size_t records, std::int64_t unixTime, bool templates) {
  std::string out;
  put16(out, kIpfixVersion);
  put16(out, 0);  // length, below
  put32(out, static_cast<std::uint32_t>(unixTime));
  put32(out, sequence_);
  put32(out, domain_);
  if (templates) {
    std::size_t set = out.size();
    put16(out, kOptionsTemplateSet);
    put16(out, 0);
    put16(out, kReceiverTemplate);
    put16(out, 3);  // fields
    put16(out, 1);  // of which scope: the receiver's callsign
    putField(out, kReceiverCallsign, kVariable, true);
    putField(out, kReceiverLocator, kVariable, true);
    putField(out, kDecoderSoftware, kVariable, true);
    endSet(out, set);
    set = out.size();
    put16(out, kTemplateSet);
    put16(out, 0);
    put16(out, kSenderTemplate);
    put16(out, 6);
    putField(out, kSenderCallsign, kVariable, true);
    putField(out, kFrequency, 4, true);
    putField(out, kSnr, 1, true);
    putField(out, kMode, kVariable, true);
    putField(out, kInformationSource, 1, true);
    putField(out, kFlowStartSeconds, 4, false);
    endSet(out, set);
  }
  std::size_t set = out.size();
  put16(out, kReceiverTemplate);
  put16(out, 0);
  putText(out, receiver_.callsign);
  putText(out, receiver_.locator);
  putText(out, receiver_.software);
  endSet(out, set);
  if (records > 0) {
    set = out.size();
    put16(out, kSenderTemplate);
    put16(out, 0);
    for (std::size_t i = 0; i < records; ++i) out += pending_[i];
    endSet(out, set);
  }
  out[2] = static_cast<char>(out.size() >> 8);
  out[3] = static_cast<char>(out.size());
  return out;
}

}  // namespace qx
