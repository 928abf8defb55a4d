// Per-track analyses: computations over the audio of each file a run
// makes (its checksums; a loudness measure or a database check would be
// others). Every kind of output feeds a file's analyses the file's own
// samples, each with its position in the file; a file encoded in pieces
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
// only once the input has ended: the listing and the FLAC plan know it
// when they finish a file's analyses; the kinds that complete each file
// as the input goes (raw and WAV files, a pipe's FLAC) finish it false.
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
  // `samples` input samples (4-byte stereo pairs) of the file from sample
  // `position` on (counted from the file's first, 0): `audio` is what the
  // file holds, `pcm` the same samples as little-endian PCM (often the
  // same bytes). A file's input samples come before its silence, and its
  // input ends at a frame's end. One analysis is given its samples in
  // order; pieces of a file may be analysed in any order, each by an
  // analysis of its own, and cut anywhere. An analysis that needs only
  // some samples (those around a track's frame 450) keeps them by their
  // position.
  virtual void add(const unsigned char* audio, const unsigned char* pcm,
                   std::uint64_t position, std::size_t samples) = 0;
  // `samples` samples of digital silence added at the file's end: in the
  // file, but no part of the disc.
  virtual void add_silence(std::uint64_t samples) = 0;
  // Takes in `later`, an analysis of the same kind over the samples that
  // follow this one's, as if they had been added here.
  virtual void merge(const track_analysis& later) = 0;
  // The file's audio is all given.
  virtual void finish(const track_place& place) = 0;
  // True for an analysis whose pieces could only hold their samples till
  // merged (a filter or a window running across any cut): a file made in
  // pieces gives it the file's samples in order instead, where the pieces
  // are summed, and makes no piece of it.
  virtual bool in_order() const { return false; }
  // What the finished analysis writes into the file's tags; none by
  // default.
  virtual std::vector<analysis_tag> tags() const { return {}; }
};

// Makes the analyses of one file, given its place as known when it
// begins.
using analysis_maker =
    std::function<std::unique_ptr<track_analysis>(const track_place& place)>;

// The analyses of one file, fed together.
struct file_analyses {
  // In a piece's analyses, the entry of an in-order analysis is null.
  std::vector<std::unique_ptr<track_analysis>> each;

  bool empty() const { return each.empty(); }
  // Empty analyses of the same kinds, for a piece of the file (null for
  // the in-order ones).
  file_analyses pieces() const;
  void add(const unsigned char* audio, const unsigned char* pcm, std::uint64_t position,
           std::size_t samples);
  void add_silence(std::uint64_t samples);
  // `later` holds analyses of the same kinds, in the same order.
  void merge(const file_analyses& later);
  void finish(const track_place& place);
  std::vector<analysis_tag> tags() const;
};

// The analyses `makers` make for a file at `place`.
file_analyses make_analyses(const std::vector<analysis_maker>& makers,
                            const track_place& place);

// The analyses a run attaches to every file it makes, for a kind of
// output's settings. With no makers nothing is analysed, and the kinds
// of output do what they did without analyses.
struct analysis_settings {
  std::vector<analysis_maker> makers;
  bool big_endian = false;  // the input's samples
  // Told of each file's analyses once finished, with its name as lines
  // show it; may be called on an encoder's thread.
  std::function<void(const std::string& shown, const file_analyses& done)> on_finished;

  bool any() const { return !makers.empty(); }
};

// Feeds one file at a time its analyses, for a kind of output that is
// given the file's frames in order, as the input holds them.
struct analysis_feed {
  const analysis_settings* settings = nullptr;
  bool holds_pcm =
      false;  // the files hold the samples little-endian, whatever the input's order
  file_analyses current;
  std::uint64_t position = 0;  // the file's input samples so far
  bool earlier_track = false;  // a file of the disc's tracks with frames has ended

  // File `number` begins (0 is a hidden track, no track of the disc's).
  void begin(std::uint64_t number);
  // `frames` input frames at `input`, as the input holds them.
  void frames(const unsigned char* input, std::size_t frames);
  void silence(std::size_t frames);
  // The file has ended, `input_frames` of the input in it: gives its
  // analyses, not yet finished, for a sink that waits for the input's end.
  file_analyses take(std::uint64_t number, std::uint64_t input_frames);
  // The file has ended, `input_frames` of the input in it; finished, its
  // analyses go to settings->on_finished. Gives the tags they write.
  std::vector<analysis_tag> end(std::uint64_t number, std::uint64_t input_frames,
                                const std::string& shown);
};

// The analyses of a piece of a file's audio, `bytes` of little-endian
// samples at `pcm` from byte `at` of the file's audio, whose input samples
// end at byte `input_bytes` (the added silence after them); empty
// analyses when `file` has none. `file`: the file's, for their kinds.
file_analyses analyse_piece(const file_analyses& file, const unsigned char* pcm,
                            std::uint64_t at, std::size_t bytes,
                            std::uint64_t input_bytes);

// For a file made in pieces: `fresh`, the file's analyses as made, becomes
// the kinds its pieces are made of, and gives the analyses the pieces are
// summed into: the in-order ones themselves (moved out of `fresh`), a
// piece of each other one.
file_analyses summed_in_pieces(file_analyses& fresh);

// Gives the in-order analyses of `file` the same bytes as analyse_piece,
// the file's next in order.
void analyse_in_order(file_analyses& file, const unsigned char* pcm, std::uint64_t at,
                      std::size_t bytes, std::uint64_t input_bytes);

// Gives every analysis of `file` the same bytes as analyse_piece, the
// file's next in order: for a file read once from start to end.
void analyse_next(file_analyses& file, const unsigned char* pcm, std::uint64_t at,
                  std::size_t bytes, std::uint64_t input_bytes);

// The places of files numbered `numbers` (0: a hidden track, no track of
// the disc's) holding `frames` input frames each, the whole disc known.
std::vector<track_place> places_of_tracks(const std::vector<std::uint64_t>& numbers,
                                          const std::vector<std::uint64_t>& frames);
