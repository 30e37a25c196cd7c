// Recording I/O of the file tool (see wav_file.h): libsndfile for every container
// and sample format it knows, the shared rate converter for any rate other than
// 8000 per second.
#include "wav/wav_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>

#include "convert/rate_converter.h"
#include "platform/output_file.h"

namespace qx {
namespace {

// Input frames read from the file per pass (at 8000 per second; scaled with the
// rate so the converted output of a pass stays the same size), and the most
// samples of all channels one pass may hold.
constexpr std::size_t kChunkFrames = 8192;
constexpr std::size_t kMostInterleaved = 65536;
// Rates the converter takes: 1/256 to 256 times the station's rate.
constexpr int kLowestRate = 32;
constexpr int kHighestRate = 2048000;

// Full scale of a normalised float sample (libsndfile divides 16-bit input by
// 32768), rounded to the nearest step and held inside the 16-bit range.
std::int16_t toPcm16(float v) {
  const double scaled = std::nearbyint(static_cast<double>(v) * 32768.0);
  if (!(scaled > -32768.0)) return -32768;  // also catches NaN
  if (scaled > 32767.0) return 32767;
  return static_cast<std::int16_t>(scaled);
}

bool isStationFormat(const SF_INFO& info) {
  return info.samplerate == kWavSampleRate && info.channels == 1 &&
         (info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16;
}

// What a recording that arrives through a pipe, a FIFO or a socket may be. The
// library reads such an input without knowing where it ends, and only these
// containers and encodings hold whole samples at a fixed size after a plain
// header: a compressed encoding (ADPCM, GSM, G.72x) whose header promises more
// than arrives, or another container, can make it invent audio or read without
// end. Anything else must be given by its file name.
constexpr const char* kStreamHelp =
    "only PCM or float WAV and AU recordings can be read from a pipe; give the file name";

bool streamsSafely(const SF_INFO& info) {
  const int major = info.format & SF_FORMAT_TYPEMASK;
  const int sub = info.format & SF_FORMAT_SUBMASK;
  const bool container =
      major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_AU;
  const bool encoding = sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8 ||
                        sub == SF_FORMAT_PCM_16 || sub == SF_FORMAT_PCM_24 ||
                        sub == SF_FORMAT_PCM_32 || sub == SF_FORMAT_FLOAT ||
                        sub == SF_FORMAT_DOUBLE || sub == SF_FORMAT_ULAW || sub == SF_FORMAT_ALAW;
  return container && encoding;
}

// The first bytes of a pipe or FIFO, left in it for the library to read: copied
// with tee(), which consumes nothing. Waits until `want` bytes are there or the
// writer has gone; returns how many were seen, or -1.
ssize_t peekPipe(int fd, unsigned char* out, std::size_t want) {
  int copy[2];
  if (::pipe2(copy, O_CLOEXEC) != 0) return -1;
  ssize_t seen = -1;
  for (;;) {
    const ssize_t n = ::tee(fd, copy[1], want, 0);
    if (n < 0) break;
    seen = ::read(copy[0], out, static_cast<std::size_t>(n));
    if (seen < 0 || static_cast<std::size_t>(seen) >= want || n == 0) break;
    // Part of the header is there: wait for the rest or for the writer to go.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 0);
    if (p.revents & POLLHUP) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ::close(copy[0]);
  ::close(copy[1]);
  return seen;
}

// Whether the input on `fd`, which cannot seek, starts like a WAV or AU file.
bool looksStreamable(int fd, const struct stat& st) {
  unsigned char head[12] = {};
  ssize_t n = -1;
  if (S_ISFIFO(st.st_mode)) {
    n = peekPipe(fd, head, sizeof head);
  } else if (S_ISSOCK(st.st_mode)) {
    n = ::recv(fd, head, sizeof head, MSG_PEEK | MSG_WAITALL);
  }
  if (n < static_cast<ssize_t>(sizeof head)) return false;
  const bool wav = (std::memcmp(head, "RIFF", 4) == 0 || std::memcmp(head, "RIFX", 4) == 0) &&
                   std::memcmp(head + 8, "WAVE", 4) == 0;
  const bool au = std::memcmp(head, ".snd", 4) == 0 || std::memcmp(head, "dns.", 4) == 0;
  return wav || au;
}

// The library and the decoders under it print diagnostics of their own on
// standard output and standard error (a malformed SDS file: hundreds of lines),
// where they would mix with the decoded text and the one-line report of a
// failure. While one of its calls runs, both point at /dev/null, and what it
// printed goes there too. A descriptor that is closed stays closed.
class LibraryMessagesDropped {
 public:
  LibraryMessagesDropped() {
    std::fflush(stdout);
    std::fflush(stderr);
    bool open[2];
    for (int i = 0; i < 2; ++i) open[i] = ::fcntl(i + 1, F_GETFD) != -1;
    const int opened = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (opened < 0) return;
    // Above the standard three, so that it cannot stand in for a closed one.
    const int null = ::fcntl(opened, F_DUPFD_CLOEXEC, 3);
    ::close(opened);
    if (null < 0) return;
    for (int i = 0; i < 2; ++i) {
      if (!open[i]) continue;
      saved_[i] = ::fcntl(i + 1, F_DUPFD_CLOEXEC, 3);
      if (saved_[i] >= 0) ::dup2(null, i + 1);
    }
    ::close(null);
  }
  ~LibraryMessagesDropped() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i) {
      if (saved_[i] < 0) continue;
      ::dup2(saved_[i], i + 1);
      ::close(saved_[i]);
    }
  }
  LibraryMessagesDropped(const LibraryMessagesDropped&) = delete;
  LibraryMessagesDropped& operator=(const LibraryMessagesDropped&) = delete;

 private:
  int saved_[2] = {-1, -1};
};

void putLittleEndian(unsigned char* at, std::uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

struct RecordingReader::State {
  ~State() {
    if (!handle) return;
    const LibraryMessagesDropped quiet;
    sf_close(handle);
  }
  SNDFILE* handle = nullptr;
  SF_INFO info{};
  bool direct = false;  // the station's format: samples go straight through
  std::size_t chunkFrames = kChunkFrames;
  std::unique_ptr<RateConverter> converter;  // none at 8000 per second
  std::vector<float> interleaved, mono, converted;
  std::vector<std::int16_t> ready;  // samples read (and converted) not yet handed out
  std::size_t readyNext = 0, readyCount = 0;
  bool ended = false;  // the file's data is used up (and the converter flushed)
};

RecordingReader::RecordingReader() = default;
RecordingReader::~RecordingReader() = default;

bool RecordingReader::open(const std::string& path, std::string& error) {
  state_ = std::make_unique<State>();
  path_ = path;
  error_.clear();
  delivered_ = 0;
  rereadable_ = false;
  State& st = *state_;
  // "-" is standard input, which stays open; a name is opened here, so that what
  // it is can be looked at before the library reads from it.
  const bool standardInput = path == "-";
  const int fd = standardInput ? 0 : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat status {};
  if (fd < 0 || ::fstat(fd, &status) != 0) {
    error = "cannot read '" + path + "': " + std::strerror(errno);
    if (fd > 0) ::close(fd);
    return false;
  }
  if (S_ISDIR(status.st_mode)) {
    error = "cannot read '" + path + "': it is a directory";
    if (!standardInput) ::close(fd);
    return false;
  }
  const bool seekable = S_ISREG(status.st_mode) || S_ISBLK(status.st_mode);
  rereadable_ = seekable && !standardInput;
  if (!seekable && !looksStreamable(fd, status)) {
    error = "cannot read '" + path + "': " + kStreamHelp;
    if (!standardInput) ::close(fd);
    return false;
  }
  {
    const LibraryMessagesDropped quiet;
    st.handle = sf_open_fd(fd, SFM_READ, &st.info, standardInput ? SF_FALSE : SF_TRUE);
  }
  if (!st.handle) {
    error = "cannot read '" + path + "': " + sf_strerror(nullptr);
    if (!seekable) error = error + " (" + kStreamHelp + ")";
    return false;
  }
  const SF_INFO& info = st.info;
  if (!seekable && !streamsSafely(info)) {
    error = "cannot read '" + path + "': " + kStreamHelp;
    return false;
  }
  if (info.channels < 1 || info.samplerate < 1) {
    error = "cannot read '" + path + "': no channels or no sample rate in its header";
    return false;
  }
  if (info.samplerate < kLowestRate || info.samplerate > kHighestRate) {
    error = "cannot convert '" + path + "': sample rate " + std::to_string(info.samplerate) +
            " is out of range (" + std::to_string(kLowestRate) + " to " +
            std::to_string(kHighestRate) + ")";
    return false;
  }
  st.direct = isStationFormat(info);
  if (st.direct) {
    // Taken as they are, a chunk at a time (not a read of the file per request).
    st.ready.resize(kChunkFrames);
    return true;
  }

  const auto channels = static_cast<std::size_t>(info.channels);
  const auto rate = static_cast<std::size_t>(info.samplerate);
  st.chunkFrames = std::max<std::size_t>(
      1, std::min({kChunkFrames * rate / kWavSampleRate, kMostInterleaved / channels}));
  st.interleaved.resize(st.chunkFrames * channels);
  st.mono.resize(st.chunkFrames);
  if (info.samplerate != kWavSampleRate) {
    try {
      st.converter =
          std::make_unique<RateConverter>(info.samplerate, kWavSampleRate, st.chunkFrames);
    } catch (const std::exception& e) {
      error = "cannot convert '" + path + "': " + e.what();
      return false;
    }
    st.converted.resize(st.converter->outputCapacity());
  }
  st.ready.resize(std::max(st.converted.size(), st.chunkFrames));
  return true;
}

std::size_t RecordingReader::read(std::int16_t* out, std::size_t max) {
  if (!state_ || !state_->handle || failed() || max == 0) return 0;
  State& st = *state_;
  while (st.readyNext == st.readyCount) {
    if (st.ended || !refill()) return 0;
  }
  const std::size_t n = std::min(max, st.readyCount - st.readyNext);
  std::copy(st.ready.begin() + static_cast<std::ptrdiff_t>(st.readyNext),
            st.ready.begin() + static_cast<std::ptrdiff_t>(st.readyNext + n), out);
  st.readyNext += n;
  delivered_ += n;
  return n;
}

// Reads one chunk, mixes it down and converts it into `ready`; at the end of the
// data, drains the converter. False once nothing more will come (or on an error).
bool RecordingReader::refill() {
  State& st = *state_;
  const LibraryMessagesDropped quiet;
  st.readyNext = st.readyCount = 0;
  if (st.direct) {
    const sf_count_t got =
        sf_read_short(st.handle, st.ready.data(), static_cast<sf_count_t>(st.ready.size()));
    if (got <= 0) {
      if (sf_error(st.handle) != SF_ERR_NO_ERROR)
        error_ = "error reading '" + path_ + "': " + sf_strerror(st.handle);
      st.ended = true;
      return false;
    }
    st.readyCount = static_cast<std::size_t>(got);
    return true;
  }
  const sf_count_t got =
      sf_readf_float(st.handle, st.interleaved.data(), static_cast<sf_count_t>(st.chunkFrames));
  if (got <= 0) {
    if (sf_error(st.handle) != SF_ERR_NO_ERROR) {
      error_ = "error reading '" + path_ + "': " + sf_strerror(st.handle);
      st.ended = true;
      return false;
    }
    if (!st.converter) {
      st.ended = true;
      return false;
    }
    // The converter still holds the filter's tail.
    const std::size_t n = st.converter->flush(st.converted.data(), st.converted.size());
    if (n == 0) {
      st.ended = true;
      return false;
    }
    for (std::size_t i = 0; i < n; ++i) st.ready[i] = toPcm16(st.converted[i]);
    st.readyCount = n;
    return true;
  }
  const auto frames = static_cast<std::size_t>(got);
  const auto channels = static_cast<std::size_t>(st.info.channels);
  float* mono = st.mono.data();
  if (channels == 1) {
    std::copy(st.interleaved.begin(), st.interleaved.begin() + static_cast<std::ptrdiff_t>(frames),
              mono);
  } else {
    // Channels averaged into one.
    for (std::size_t f = 0; f < frames; ++f) {
      double sum = 0;
      for (std::size_t c = 0; c < channels; ++c) sum += st.interleaved[f * channels + c];
      mono[f] = static_cast<float>(sum / static_cast<double>(channels));
    }
  }
  if (!st.converter) {
    for (std::size_t f = 0; f < frames; ++f) st.ready[f] = toPcm16(mono[f]);
    st.readyCount = frames;
    return true;
  }
  const std::size_t n =
      st.converter->process(mono, frames, st.converted.data(), st.converted.size());
  for (std::size_t i = 0; i < n; ++i) st.ready[i] = toPcm16(st.converted[i]);
  st.readyCount = n;
  return true;
}

bool readWavFile(const std::string& path, std::vector<std::int16_t>& samples, std::string& error) {
  samples.clear();
  RecordingReader reader;
  if (!reader.open(path, error)) return false;
  std::int16_t chunk[kChunkFrames];
  for (std::size_t n; (n = reader.read(chunk, kChunkFrames)) > 0;)
    samples.insert(samples.end(), chunk, chunk + n);
  if (reader.failed() || samples.empty()) {
    samples.clear();
    error = reader.failed() ? reader.error() : "'" + path + "' holds no audio samples";
    return false;
  }
  return true;
}

namespace {

constexpr std::size_t kHeaderBytes = 44;
// The RIFF length field counts everything after itself in 32 bits.
constexpr std::uint64_t kMostSamples = (0xFFFFFFFFu - (kHeaderBytes - 8)) / 2;

void wavHeader(unsigned char* header, std::uint64_t count) {
  const auto dataBytes = static_cast<std::uint32_t>(count * 2);
  const unsigned char start[] = {'R', 'I', 'F', 'F', 0,  0, 0, 0, 'W', 'A', 'V', 'E',
                                 'f', 'm', 't', ' ', 16, 0, 0, 0, 1,   0,   1,   0};
  std::memcpy(header, start, sizeof start);
  putLittleEndian(header + 4, dataBytes + kHeaderBytes - 8, 4);
  putLittleEndian(header + 24, kWavSampleRate, 4);
  putLittleEndian(header + 28, kWavSampleRate * 2, 4);  // bytes per second
  putLittleEndian(header + 32, 2, 2);                   // bytes per frame
  putLittleEndian(header + 34, 16, 2);                  // bits per sample
  std::memcpy(header + 36, "data", 4);
  putLittleEndian(header + 40, dataBytes, 4);
}

}  // namespace

WavOutput::WavOutput() = default;

WavOutput::~WavOutput() {
  if (spool_) std::fclose(spool_);
}

bool WavOutput::open(const std::string& path, std::string& error) {
  path_ = path;
  out_ = std::make_unique<OutputFile>();
  if (!out_->open(path, true, error)) return false;
  file_ = out_->stream();
  if (out_->toStdout()) {
    spool_ = std::tmpfile();
    if (!spool_) {
      error = std::string("cannot write to standard output: no temporary file: ") +
              std::strerror(errno);
      return false;
    }
    file_ = spool_;
  }
  unsigned char header[kHeaderBytes];
  wavHeader(header, 0);
  if (std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes) writeError_ = errno;
  return true;
}

bool WavOutput::add(const std::int16_t* samples, std::size_t count) {
  if (writeError_ != 0 || tooLong_) return false;
  if (count > kMostSamples - count_) {
    tooLong_ = true;
    return false;
  }
  // Little-endian 16-bit samples, a block at a time.
  unsigned char block[8192];
  for (std::size_t at = 0; at < count;) {
    const std::size_t n = std::min(count - at, sizeof(block) / 2);
    for (std::size_t i = 0; i < n; ++i)
      putLittleEndian(block + 2 * i, static_cast<std::uint16_t>(samples[at + i]), 2);
    if (std::fwrite(block, 2, n, file_) != n) {
      writeError_ = errno;
      return false;
    }
    at += n;
  }
  count_ += count;
  return true;
}

bool WavOutput::commit(std::string& error) {
  const std::string where =
      spool_ ? "cannot write to standard output: " : "cannot write '" + path_ + "': ";
  if (tooLong_) {
    error = where + "too long for a WAV file";
    return false;
  }
  unsigned char header[kHeaderBytes];
  wavHeader(header, count_);
  if (writeError_ == 0 &&
      (std::fseek(file_, 0, SEEK_SET) != 0 ||
       std::fwrite(header, 1, kHeaderBytes, file_) != kHeaderBytes || std::fflush(file_) != 0))
    writeError_ = errno;
  if (writeError_ == 0 && spool_) {
    // Standard output gets the finished file, a block at a time.
    std::rewind(spool_);
    char block[65536];
    for (std::size_t n; writeError_ == 0 && (n = std::fread(block, 1, sizeof block, spool_)) > 0;)
      if (std::fwrite(block, 1, n, stdout) != n) writeError_ = errno;
    if (writeError_ == 0 && std::ferror(spool_)) writeError_ = EIO;
  }
  if (writeError_ != 0) {
    error = where + std::strerror(writeError_);
    return false;
  }
  return out_->commit(error);
}

bool writeWavFile(const std::string& path, const std::int16_t* samples, std::size_t count,
                  std::string& error) {
  WavOutput out;
  if (!out.open(path, error)) return false;
  out.add(samples, count);  // a failure is told by commit()
  return out.commit(error);
}

}  // namespace qx
