// What independent tools say of an Ogg Opus file: ffprobe its stream and
// tags, ffmpeg the length it decodes to, opusinfo whether the stream is
// sound (its pages' checksums, granule positions and headers).
#pragma once

#include <cstdint>
#include <string>

namespace test {

bool have_opus_tools();  // ffprobe and ffmpeg

struct opus_report {
  // ffprobe's lines: codec_name=, sample_rate=, channels= of the audio
  // stream, then its tags as TAG:FIELD=value in the file's order; a cover
  // adds a stream of its own (codec_name=mjpeg or png).
  std::string streams;
  // The samples per channel ffmpeg decodes, at Opus's 48 kHz; -1 when it
  // does not decode.
  std::int64_t decoded = -1;
  // opusinfo's complaints (empty where it has none or is not installed).
  std::string opusinfo_warnings;
};

opus_report probe_opus(const std::string& path);

// Whether `decoded` samples at 48 kHz last as long as `samples` at
// 44.1 kHz, to within a millisecond.
bool same_length(std::int64_t decoded, std::uint64_t samples);

}  // namespace test
