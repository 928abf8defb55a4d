// Per-track analyses: computations over the audio of each file a run
// makes (its checksums; a loudness measure or a database check would be
// others). Every kind of output feeds a file's analyses the file's own
// frames, each with its position in the file; a file encoded in pieces
// beside the run has each piece analysed on its own, and the pieces are
// merged in order, each analysis saying how its sums join. Once the
// file's audio is all given the analysis is finished, and its results go
// to the listing and to the file's tags.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// Where a file stands among the disc's tracks, as far as its analyses
// need it. `first_track` is known when the file begins, `last_track`
// only once the input has ended.
struct track_place {
  bool first_track = false;  // the first file of the disc that holds frames
  bool last_track = false;   // the last one
};

// A tag an analysis gives its file: its field name and its text.
using analysis_tag = std::pair<std::string, std::string>;

class track_analysis {
 public:
  virtual ~track_analysis() = default;
  // A new, empty analysis of the same kind for the same file, to take a
  // piece of it (merged back with merge()).
  virtual std::unique_ptr<track_analysis> piece() const = 0;
  // `frames` input frames of the file from frame `position` on (counted
  // from the file's first frame, 0): `audio` is what the file holds,
  // `pcm` the same frames as little-endian PCM (often the same bytes).
  // One analysis is given its frames in order; pieces of a file may be
  // analysed in any order, each by an analysis of its own.
  virtual void add(const unsigned char* audio, const unsigned char* pcm, std::uint64_t position,
                   std::size_t frames) = 0;
  // `frames` frames of digital silence added at the file's end: in the
  // file, but no part of the disc.
  virtual void add_silence(std::size_t frames) = 0;
  // Takes in `later`, an analysis of the same kind over the frames that
  // follow this one's, as if they had been added here.
  virtual void merge(const track_analysis& later) = 0;
  // The file's audio is all given.
  virtual void finish(const track_place& place) = 0;
  // What the finished analysis writes into the file's tags; none by
  // default.
  virtual std::vector<analysis_tag> tags() const { return {}; }
};

// Makes the analyses of one file, given its place as known when it
// begins.
using analysis_maker = std::function<std::unique_ptr<track_analysis>(const track_place& place)>;

// The analyses of one file, fed together.
struct file_analyses {
  std::vector<std::unique_ptr<track_analysis>> each;

  bool empty() const { return each.empty(); }
  // Empty analyses of the same kinds, for a piece of the file.
  file_analyses pieces() const;
  void add(const unsigned char* audio, const unsigned char* pcm, std::uint64_t position,
           std::size_t frames);
  void add_silence(std::size_t frames);
  // `later` holds analyses of the same kinds, in the same order.
  void merge(const file_analyses& later);
  void finish(const track_place& place);
  std::vector<analysis_tag> tags() const;
};

// The analyses `makers` make for a file at `place`.
file_analyses make_analyses(const std::vector<analysis_maker>& makers, const track_place& place);
