// The dry run's kind of output: no file is made. Each file is checked as
// the real run would check it before writing, and listed: at once, or,
// with checksums or JSON, once the input has ended and the last track is
// known (the checksums are taken as the frames go by).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "analysis/accuraterip_db.h"
#include "analysis/checksum_analysis.h"
#include "analysis/ripper_log.h"
#include "analysis/checksums.h"
#include "analysis/loudness_analysis.h"
#include "output/file_sink.h"
#include "listing/listing.h"

struct listing_settings {
  sink_context shared;  // as the real run's, of the kind it would make
  bool checksums = false;
  // Each file's and the album's ReplayGain figures, the album's loudness
  // summed here.
  std::shared_ptr<loudness_album> album;
  // Whether the listing measures each file's loudness itself, or takes the
  // figures of the run's own loudness analyses (a real run's, whose album
  // `album` is).
  bool measures_loudness = true;
  bool json = false;
  // How many files the real run makes at once, each holding its folder
  // and its descriptor, and whether it opens the next file's folder before
  // it lets go of the last one's: the dry run holds as many descriptors,
  // so that a limit on them stops it where it would stop the real run.
  std::size_t files_at_once = 1;
  bool next_folder_first = false;
  // For the JSON listing.
  std::string input_name;
  bool wave_input = false;
  bool cut_at_sheet = false;
  const std::vector<track_mark>* tracks = nullptr;  // the disc's, complete at the end
  std::vector<disc_track> sheet_tracks;  // a sheet's, data tracks among them
  // The input's frames when known before it is read (UNKNOWN_FRAMES: a
  // pipe): a data track after the audio is not read.
  std::uint64_t input_frames = UNKNOWN_FRAMES;
  // Each track checked against AccurateRip's database file or folder, and
  // against the copy CRCs of a ripper's log (null: none).
  std::string accuraterip;
  const ripper_log* log = nullptr;
  std::string log_path;  // as messages name it
  // The database's frame-450 sums, sorted, when known before the input is
  // read: each file is analysed for the offset it was ripped at too.
  std::shared_ptr<const std::vector<std::uint32_t>> frame450_sums;
  // Told, once the input has ended, whether every track checked proved
  // good; null: not told.
  bool* proven = nullptr;
};

// The analyses the listing takes of each file: with checksums, its
// checksums first, and with the database's frame-450 sums the offset's;
// with an album, its loudness.
std::vector<analysis_maker> listed_analyses(const listing_settings& settings);

// The row of file `number`, shown as `shown`, that `file` completed.
listing_row row_of_file(const listing_settings& settings, const std::string& shown,
                        std::uint64_t number, const file_range& file);

// The listing once the input has ended, of `rows` and each one's
// analyses (its checksums first): its text, and whether every track
// checked against the database and the log proved good. A database with
// no response for the disc, or a log of another number of tracks, ends
// the run.
struct finished_listing {
  std::string text;
  bool proven = true;
  // For standard error: a line for each track not proven good, and one
  // for an offset other than 0 that the database confirmed.
  std::string notes;
  std::string database_file;  // the database's file read (empty: none)
};
finished_listing finish_listing(const listing_settings& settings, std::vector<listing_row> rows,
                                std::vector<file_analyses>& analyses);

// The disc's AccurateRip ID, its tracks as a sheet places them on an input
// of `input_frames` frames; empty when none can be made.
std::string accuraterip_id_of_sheet(const std::vector<disc_track>& tracks,
                                    std::uint64_t input_frames);
// The responses of the disc `id` from the database `path`; a database that
// has none ends the run, naming both discs.
std::vector<accuraterip_response> load_accuraterip(const std::string& path,
                                                   const std::string& id);
// Ends the run unless `log` names each of the audio tracks `numbers`.
void check_log_tracks(const ripper_log& log, const std::string& path,
                      const std::vector<unsigned>& numbers);

class listing_sink : public file_sink, frame_sink {
 public:
  // Prints the listing's header, unless it is JSON.
  explicit listing_sink(listing_settings settings);
  frame_sink* begin_file(std::uint64_t number, bool first) override;
  void end_file(const file_range& file) override;
  void end_run() override;
  ~listing_sink() override;

  void take_frame(const unsigned char* frame, std::uint64_t index,
                  std::uint64_t ring_offset) override;
  void take_silence(std::size_t frames) override;

 private:
  bool waits() const { return settings_.checksums || settings_.album || settings_.json; }

  // A file the real run would be making: its folder, and a stand-in for
  // its descriptor until its frames are all given.
  struct held_file {
    output_place place;
    int stand_in = -1;
  };
  void let_go(held_file& file);
  void hold_at_most(std::size_t files);

  listing_settings settings_;
  output_place place_;
  std::deque<held_file> held_;
  std::uint64_t number_ = 0;
  std::vector<listing_row> rows_;
  // With checksums or ReplayGain, each file's analyses.
  analysis_settings checksums_;
  analysis_feed feed_;
  std::vector<file_analyses> analyses_;
};
