// The kinds of output file, one row each in one table: what a kind's
// files are called, what the run reads and checks for them, their size,
// and how their sink is made. The driver and the sinks ask the row; no
// other code tells the kinds apart by name.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "encode/audio_encoder.h"

struct file_sink;
struct sink_parts;

// The kinds of output file: bare frames, PCM WAVE, FLAC, WavPack, Ogg Opus
// and MP3.
enum class output_form { raw, wav, flac, wavpack, opus, mp3 };

// A file's size that is known only once it is written.
constexpr std::uint64_t SIZE_NOT_KNOWN = UINT64_MAX;

struct output_kind {
  output_form form;
  // A numbered file's name: the base, a dot before the number when
  // `dot_before_number`, the number, `numbered_suffix` ("base.001",
  // "base001.wav").
  bool dot_before_number;
  const char* numbered_suffix;
  const char* template_suffix;  // after a templated name (".raw" too)
  // The input's WAVE header is read and skipped; without it a WAVE file
  // is read as the bytes it holds.
  bool reads_wave_header;
  // The files hold little-endian samples: a big-endian input's are swapped.
  bool little_endian;
  // The FILE type a sheet of the files made gives them; null: the raw
  // samples' type, BINARY or MOTOROLA by their byte order.
  const char* sheet_type;
  // Written under a temporary name and renamed when complete.
  bool whole_or_nothing;
  // Every file holds at least one frame of audio: an empty track joins
  // the file before it.
  bool never_empty;
  // The base name, folders and all, may be at most MAX_WAV_BASE_CHARS
  // bytes long (output/naming.h), unless a template names the files.
  bool short_base;
  // The file starts with a WAVE header, written with its sizes once its
  // frames are all written.
  bool wave_header;
  // Bytes before the frames; and whether the size follows from the
  // frames (false: it is known only once the file is encoded).
  std::uint64_t header_bytes;
  bool size_known;
  // The files are made by the --jobs encoders, several at once; each is
  // named only once it is complete (else as it is begun).
  bool encoded_by_jobs;
  bool named_when_done;
  // Makes the run's sink of this kind (output/kind_sinks.h).
  std::unique_ptr<file_sink> (*make_sink)(const sink_parts& parts);
  // Rewrites the tags of a finished file of the kind, open for reading
  // and writing at `fd`, in place: each of `fields` (a Vorbis comment's
  // FIELD and value, which the kind names in its own way) replaces the
  // tags of its field and joins the others. False, the file untouched
  // where it can be, when the file has no room or a read or write fails.
  // Null for a kind whose files carry no tags.
  bool (*rewrite_tags)(int fd, const std::vector<std::pair<std::string, std::string>>& fields);
  // A kind encoded whole: starts the encoder of each of its files
  // (make_encoded_files makes its sink). Null for the others.
  encoder_starter start_encoder;
  // The files in messages ("FLAC files"); null for a kind whose files
  // carry no tags or cover.
  const char* files_word;
  // A file of no samples is refused, by the dry run too: the format holds
  // none (libwavpack can neither end nor read back such a file).
  bool empty_refused;
};

// The row of `form`.
const output_kind& kind_of(output_form form);

// The size of a file of the kind that holds `frames` frames (the added
// silence counted), or SIZE_NOT_KNOWN.
std::uint64_t file_bytes(const output_kind& kind, std::uint64_t frames);
