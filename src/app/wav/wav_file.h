// Recordings in and out of the file tool. Reading brings any recording libsndfile
// understands to the station's own format, 8000 samples per second, mono, signed
// 16-bit: a recording already in that format is taken sample for sample; any other
// is mixed down (channels averaged) and converted to 8000 per second with
// libsamplerate at its best quality. Writing stores 16-bit mono at 8000 per second
// in a WAV file. Used by `quavel-wav decode` and `quavel-wav encode`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qx {

constexpr int kWavSampleRate = 8000;  // the station's audio rate, samples per second

// Reads the recording at `path` into `samples` (replaced) at 8000 samples per second,
// mono, 16-bit. Returns true on success. On failure returns false, leaves `samples`
// empty and puts one line of explanation (no trailing newline) into `error`: a file
// that is missing, unreadable, not audio, or holds no samples is a failure.
bool readWavFile(const std::string& path, std::vector<std::int16_t>& samples, std::string& error);

// Writes `count` samples as a 16-bit mono 8000-per-second WAV file at `path`. The
// file is written under a temporary name beside it and renamed into place, so a
// failed write never leaves a truncated file under `path`. Returns true on
// success; on failure false with one line in `error`.
bool writeWavFile(const std::string& path, const std::int16_t* samples, std::size_t count,
                  std::string& error);

}  // namespace qx
