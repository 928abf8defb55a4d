// An encoder of one output file of a kind that is encoded whole, on a
// thread of its own (WavPack, Opus, MP3): it knows nothing of files,
// folders or the run. The caller hands it a way to write its bytes, the
// file's tags and cover, and then the file's samples in order; the
// encoder's kind maps the tags to its own format's names.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "flac/flac_file.h"
#include "output/picture.h"

// Where an encoder's bytes go.
struct encoded_output {
  // Appends `count` bytes after what is written; false when the write
  // fails.
  std::function<bool(const void* bytes, std::size_t count)> append;
  // Writes `count` bytes at byte `at` of what is already written (a header
  // completed once the audio is done); false when the write fails.
  std::function<bool(std::uint64_t at, const void* bytes, std::size_t count)> write_at;
  // Reads back `count` bytes from byte `at` of what is written (a file
  // checked by decoding it again); gives how many it read.
  std::function<std::size_t(std::uint64_t at, void* into, std::size_t count)> read_at;
};

// What an encoder is told of its file before its first sample.
struct encoded_file {
  const flac_tags* tags = nullptr;             // as a FLAC file's are given
  const flac_picture* picture = nullptr;       // a front cover, or null
  std::uint64_t samples = 0;                   // the file's, silence added; 0: not known
};

class audio_encoder {
 public:
  virtual ~audio_encoder() = default;
  // `samples` stereo samples of 16-bit little-endian PCM, in order. False
  // when encoding or a write fails.
  virtual bool add(const unsigned char* pcm, std::size_t samples) = 0;
  // Ends the file: the encoder's last bytes, the headers completed. False
  // when encoding or a write fails.
  virtual bool finish() = 0;
};

// Starts an encoder of a kind for `file` into `out`, with the kind's own
// setting as its option gave it (a level, a bitrate, a preset; checked
// when the command line was read). Null when it cannot start.
using encoder_starter = std::unique_ptr<audio_encoder> (*)(const std::string& setting,
                                                          const encoded_file& file,
                                                          encoded_output out);

// The tags of `tags` as a FLAC file's Vorbis comments hold them, FIELD
// and value, in the order it writes them (empty values left out): the
// list each kind maps to its own names.
std::vector<std::pair<std::string, std::string>> comment_fields(const flac_tags& tags);
