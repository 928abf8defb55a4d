// The dry run's kind of output: no file is made. Each file is checked as
// the real run would check it before writing, and listed: at once, or,
// with checksums or JSON, once the input has ended and the last track is
// known (the checksums are taken as the frames go by).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "analysis/checksum_analysis.h"
#include "analysis/checksums.h"
#include "analysis/loudness_analysis.h"
#include "output/file_sink.h"
#include "output/listing.h"

struct listing_settings {
  sink_context shared;  // as the real run's, of the kind it would make
  bool checksums = false;
  bool replaygain = false;  // each file's and the album's ReplayGain figures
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
};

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
  bool waits() const { return settings_.checksums || settings_.replaygain || settings_.json; }
  void add_analysed_figures();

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
  // With checksums or ReplayGain, each file's analyses: its checksums,
  // its loudness, and the album's.
  analysis_settings analysed_;
  std::shared_ptr<loudness_album> album_;
  analysis_feed feed_;
  std::vector<file_analyses> analyses_;
};
