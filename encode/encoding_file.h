// One file of a kind encoded whole, being made: its temporary, the
// writer that gathers its encoder's bytes into large writes, and the
// encoder, started, given the file's samples and finished with its tags.
// The planned jobs and a pipe's encoders make their files through it.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "base/temporaries.h"
#include "encode/audio_encoder.h"
#include "encode/encoder_jobs.h"
#include "output/output_file.h"

// An encoder's bytes into its file, gathered into large writes. Its first
// failure is kept (`error`), for the cause line.
struct encoded_writer {
  int fd = -1;
  std::vector<unsigned char> pending;
  std::uint64_t on_disk = 0;  // bytes written before `pending`
  int error = 0;

  bool write_all(const unsigned char* bytes, std::size_t count, std::uint64_t at);
  bool flush();
  bool append(const void* bytes, std::size_t count);
  bool write_at(std::uint64_t at, const void* bytes, std::size_t count);
  std::size_t read_at(std::uint64_t at, void* into, std::size_t count);
};

// One file being encoded: its temporary, the writer of its bytes and its
// encoder.
struct encoding_file {
  std::string shown;
  temporary_file temporary;
  encoded_writer writer;
  std::unique_ptr<audio_encoder> encoder;
  std::uint64_t samples = 0;  // given to the encoder
};

// A write that failed names its reason; an encoder that failed of its own
// says so.
[[noreturn]] void fail_writing(const encoding_file& file);
// Creates the file's temporary and starts its encoder.
void start_encoding(encoding_file& file, const output_folder& folder, const std::string& name,
                    const std::string& shown, const struct stat& input,
                    const whole_encoding& encoding, const encoded_file& about);
void add_audio(encoding_file& file, const unsigned char* pcm, std::size_t bytes);
// Ends the encoding, puts the analyses' tags into the file, and closes it
// under its temporary name.
void finish_encoding(encoding_file& file, const std::vector<analysis_tag>& tags,
                     const whole_encoding& encoding);
