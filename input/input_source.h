// The run's input, whatever it is: a raw or WAVE file or pipe, a FLAC or
// WavPack image (a format of the table in input/input_formats.h), or a
// timeline of the files a sheet's FILE lines name. It is opened here, it
// fills the frame reader's ring, and it answers what the rest of the run
// asks of it: its length, whether its samples' byte order is its own, the
// FILE type a written sheet gives it, its own tags, the sheet inside it,
// and a reader by position for the FLAC jobs that read it again.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "input/image_input.h"
#include "app/settings.h"
#include "input/sheet_files.h"
#include "flac/flac_file.h"
#include "sheet/timeline_sheet.h"
#include "sheet/cue_input.h"
#include "input/encoded_input.h"
#include "input/frames.h"
#include "input/timeline_input.h"

struct flac_batch;

bool is_standard_input(const run_settings& settings);

// Name lines written into the input would change it: standard output may
// not be the input file (`shown` names it).
void refuse_stdout_as_input(const struct stat& input, const std::string& shown);

// The plain command line reads and writes in the blocks it always has;
// any option lets the run use large ones.
std::size_t block_bytes_of(const run_settings& settings);

// A FILE line that says raw samples (BINARY, MOTOROLA) of a file whose
// header says otherwise: the header wins, and the run says so. `found`
// is the format found, or empty for raw samples.
void note_header_wins(const cue_input& sheet, const std::string& sheet_name, std::size_t file,
                      const std::string& path, const std::string& found);

// An image's or a timeline's audio read by position from several threads:
// each read takes a decoder an earlier read left (or opens one), seeks it
// and decodes, so that a job opens a decoder once, not once a read. Near
// the end of the audio, where a decoder may end its stream, the decoder
// is not kept.
class audio_by_position {
 public:
  audio_by_position(std::function<std::unique_ptr<audio_decoder>()> open,
                    std::uint64_t total_bytes);
  std::size_t read(std::uint64_t at, unsigned char* into, std::size_t count);

 private:
  std::function<std::unique_ptr<audio_decoder>()> open_;
  std::uint64_t total_bytes_;  // 0: not known
  std::mutex lock_;
  std::vector<std::unique_ptr<audio_decoder>> idle_;
};

struct input_source {
  input_source() = default;
  input_source(const input_source&) = delete;
  input_source& operator=(const input_source&) = delete;

  // Opening, in the order the run's messages come.
  // Before the first line goes out: standard output may not be the
  // input, by its name, not yet opened.
  void check_stdout_before_opening(const run_settings& settings, const std::string& path,
                                   bool input_closed) const;
  // One file or pipe (`path`, "-" for standard input), read as it stands.
  void open_file(const run_settings& settings, const std::string& path, bool input_closed);
  // Probes what open_file opened (in every mode): an image is decoded
  // into the ring from now on; formats that are not read are refused.
  void open_image(const run_settings& settings, const std::string& path);
  // WAV and FLAC modes, and a sheet's raw input that is not BINARY or
  // MOTOROLA: the WAVE header at the start is read and skipped; refuses
  // what is not CD audio.
  void read_wave_header(const std::string& path);
  // A sheet's FILE lines name several files (`found`, beside the sheet):
  // they become one timeline.
  void take_files(const std::vector<sheet_file>& found, const cue_input& sheet,
                  const run_settings& settings);
  // Measures the timeline's files, lays the sheet's tracks out on them,
  // chooses their byte order into `big_endian`, and feeds the ring from
  // them one after another.
  void open_timeline(const run_settings& settings, cue_input& sheet,
                     const std::string& sheet_name, bool& big_endian);

  // Answers.
  bool is_image() const { return image != nullptr; }
  bool is_timeline() const { return timeline != nullptr; }
  // One file or pipe of bare samples or a WAVE file: a sheet's FILE type
  // and MOTOROLA speak for it.
  bool is_plain() const { return !is_image() && !is_timeline(); }
  // Starts with a WAVE header (a timeline: each of its files does).
  bool has_wave_header() const { return wave_header; }
  // Holds bare samples, whose byte order the sheet may give.
  bool bare_samples() const { return is_plain() && !wave_header; }
  // What a header shows the input to be ("FLAC", "WAVE"), empty for bare
  // samples: a single input's, for note_header_wins.
  std::string format_found() const;
  // The whole frames from the first audio frame, as far as they are known
  // before the input is read: a regular file's, an image's or a timeline's
  // as they state them; UINT64_MAX for a pipe or an image that does not
  // say.
  std::uint64_t known_frames() const;
  // The bytes of audio the reader will give, for the progress line (0 when
  // not known), never an image's compressed size.
  std::uint64_t progress_bytes() const;
  // The FILE type a written sheet gives a single input.
  const char* cue_file_type(bool big_endian) const;
  // A timeline's files as a written sheet's FILE lines name them, from the
  // sheet's folder.
  std::vector<sheet_file_line> cue_file_lines(const std::string& cue_path,
                                              bool big_endian) const;
  // Its own tags where the sheet gives none: an image's, or the tags of
  // the timeline's file that holds track `number`'s INDEX 01.
  void add_tags(const cue_input& sheet, std::uint64_t number, flac_tags& tags) const;
  // The tags of file `number` of `total` (0: not known): what `sheet`
  // says of its track and the disc, then the source's own where the sheet
  // gives none. Both must outlive what is given.
  std::function<flac_tags(std::uint64_t number, std::uint64_t total)> file_tags(
      const cue_input& sheet) const;
  // --embedded-cue: the sheet inside the image into `sheet`. Refuses an
  // input without one, or one that is not understood.
  void read_inner_sheet(const std::string& name, cue_input& sheet) const;
  // An image's check beside the FLAC encoders (see image_batch), when its
  // format has one to run; null otherwise.
  std::unique_ptr<image_batch> check_beside_encoders(bool sheet_layout, int jobs,
                                                     const std::string& name,
                                                     worker_pool& workers);
  // Reads by position for the FLAC jobs, of an image or a timeline (null
  // for a file, which jobs read by pread): `count` bytes from byte `at`.
  // `check` is the image's check, if any: what it has decoded is copied,
  // and a decoder's faults wait for it.
  std::function<std::size_t(std::uint64_t at, unsigned char* into, std::size_t count)>
  positional_reader(image_batch* check, const std::string& name);
  // How the FLAC encoders read the input again by position, as a batch is
  // set up: by descriptor, or an image's or a timeline's decoders. An
  // image whose format has a check gets it beside them, in `check`, for
  // the run to finish; `sheet_layout`: the sheet cuts it. The source,
  // `workers` and `check` must outlive what is given.
  std::function<void(flac_batch&)> encoders_reread(bool sheet_layout, const std::string& name,
                                                   worker_pool& workers,
                                                   std::unique_ptr<image_batch>& check);

  frame_reader reader;
  struct stat stat = {};
  off_t start_offset = 0;  // where the input was when opened
  off_t audio_start = 0;   // where its frame 0 is
  bool wave_header = false;
  std::unique_ptr<audio_decoder> image;  // a FLAC or WavPack image's decoder
  // A timeline's files, what they were when measured, and their reader.
  std::vector<timeline_file> timeline_files;
  std::vector<struct stat> file_stats;
  std::unique_ptr<timeline_source> timeline;
  std::unique_ptr<audio_by_position> by_position;  // the FLAC jobs' reads
};
