// Several files laid end to end as one input, as a cue sheet with a FILE
// line per track describes its disc: each file is read as what it is (raw
// samples, a WAVE file from its data chunk, a FLAC or WavPack image
// decoded), and the frame reader takes their audio as one stream. The
// files are opened one after another, each when the one before it ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sheet/cue_input.h"
#include "input/encoded_input.h"

struct timeline_file {
  std::string path;          // as it is opened and as messages name it
  bool wave = false;         // the sheet says WAVE: the file must have a WAVE header
  bool skip_header = false;  // a WAVE header is skipped even without WAVE (WAV and FLAC modes)
  bool last = false;         // the timeline's last file may end inside a frame
  // What measure_file finds.
  bool image = false;         // a FLAC or WavPack image, decoded
  std::string format;         // an image's format, as messages name it
  bool has_header = false;    // a WAVE file read from its data chunk
  std::uint64_t audio_offset = 0;  // raw and WAVE: its first audio byte
  std::uint64_t frames = 0;        // its whole frames
  // An image's own tags (a per-track rip's FLAC comments or APEv2 tags),
  // names in upper case.
  std::map<std::string, std::string> tags;
};

// Opens the file, tells what it is and counts its whole frames (by its
// size, its WAVE header, or the image's STREAMINFO or block header), then
// closes it. Refuses a file that is not regular, not CD audio, a WAVE
// sheet's file without a header (naming `sheet`), an image that does not
// say its length, and a file other than the last that ends inside a frame.
// `raw_mode` picks the conversion that a refused format's message gives.
void measure_file(timeline_file& file, const std::string& sheet, bool raw_mode);

// The frames of measured files, one after another, as the frame reader's
// source.
class timeline_source : public ring_source {
 public:
  timeline_source(std::vector<timeline_file> files, bool raw_mode);
  ~timeline_source() override;
  timeline_source(const timeline_source&) = delete;
  timeline_source& operator=(const timeline_source&) = delete;
  // Up to `count` bytes of the timeline, fewer only at its end. Ends the
  // run on a read fault or a file that became shorter.
  std::size_t decode(unsigned char* into, std::size_t count) override;
  // Goes to byte `offset` of the timeline, within its length.
  void seek(std::uint64_t offset);

 private:
  std::size_t read_some(unsigned char* into, std::size_t count);
  void open_next();
  void close_current();
  std::vector<timeline_file> files_;
  bool raw_mode_;
  std::size_t next_ = 0;  // the next file to open
  int fd_ = -1;
  std::unique_ptr<audio_decoder> decoder_;
  std::uint64_t left_ = 0;  // the current file's bytes still to give
  std::uint64_t at_ = 0;    // where its next byte lies in the file
};

// A timeline as a decoder, for a FLAC job that reads its own frames after
// seeking to them. Stores no MD5: each image's is checked by the pass that
// plans the files.
class timeline_decoder : public audio_decoder {
 public:
  timeline_decoder(std::vector<timeline_file> files, bool raw_mode)
      : source_(std::move(files), raw_mode) {}
  std::size_t decode(unsigned char* into, std::size_t count) override {
    return source_.decode(into, count);
  }
  void seek(std::uint64_t sample) override { source_.seek(sample * 4); }
  bool stored_md5(unsigned char*) override { return false; }
  [[noreturn]] void refuse_md5() const override;

 private:
  timeline_source source_;
};

// Moves each track's positions in `sheet` from the start of its own file
// to the timeline of `files` (measured, one per FILE line, in order).
// Gives "" or what is wrong, "line N: INDEX 01 T is past the end of NAME":
// a position past its own file would fall in the next one. A data track
// past the end of the last file (CD-Extra) is kept there, as for one file.
std::string lay_out_tracks(cue_input& sheet, const std::vector<timeline_file>& files);
