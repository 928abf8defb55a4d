#include "listing/listing_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "analysis/ctdb_toc.h"
#include "analysis/offset_analysis.h"
#include "output/wave_header.h"
#include "base/cause.h"
#include "base/cd_audio.h"
#include "base/failure.h"

namespace {
listing_columns columns_of(const listing_settings& s);
}

listing_sink::listing_sink(listing_settings settings) : settings_(std::move(settings)) {
  checksums_.makers = listed_analyses(settings_);
  checksums_.big_endian = settings_.shared.big_endian;
  feed_.settings = &checksums_;
  // The CRC is of the bytes as the file holds them.
  feed_.holds_pcm = settings_.shared.swap_bytes;
  if (!settings_.json) print_listing_header(columns_of(settings_));
}

listing_sink::~listing_sink() {
  for (held_file& file : held_) let_go(file);
}

void listing_sink::let_go(held_file& file) {
  if (file.stand_in >= 0) close(file.stand_in);
  file.stand_in = -1;
}

void listing_sink::hold_at_most(std::size_t files) {
  for (; held_.size() > files; held_.pop_front()) let_go(held_.front());
}

frame_sink* listing_sink::begin_file(std::uint64_t number, bool) {
  const listing_settings& s = settings_;
  // The files the real run would let go of before it opens this one's
  // folder go first.
  if (!s.next_folder_first) {
    place_ = output_place();
    hold_at_most(s.files_at_once - 1);
  }
  place_ = s.shared.namer(number, false);
  held_.push_back({place_, -1});
  hold_at_most(s.files_at_once);
  number_ = number;
  tell_file(s.shared.lines, place_.shown);
  // A dry run refuses what the real run would refuse before writing.
  if (place_.folder != nullptr)
    check_output_name(*place_.folder, place_.name, place_.shown, *s.shared.input,
                      s.shared.whole_or_nothing);
  // The descriptor the file would be written through.
  held_.back().stand_in = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
  if (held_.back().stand_in < 0) {
    note_cause(place_.shown, errno);
    fail("can't open %s\n", place_.shown.c_str());
  }
  if (checksums_.makers.empty()) return nullptr;
  feed_.begin(number);
  return this;
}

void listing_sink::take_frame(const unsigned char* frame, std::uint64_t, std::uint64_t) {
  feed_.frames(frame, 1);
}

void listing_sink::take_silence(std::size_t frames) { feed_.silence(frames); }

std::vector<analysis_maker> listed_analyses(const listing_settings& s) {
  std::vector<analysis_maker> makers;
  if (s.checksums) makers.push_back(make_checksum_analysis);
  if (s.checksums && !s.accuraterip.empty() && s.frame450_sums)
    makers.push_back(make_offset_analysis(s.frame450_sums));
  if (s.album && s.measures_loudness) makers.push_back(loudness_maker(s.album));
  return makers;
}

listing_row row_of_file(const listing_settings& s, const std::string& shown,
                        std::uint64_t number, const file_range& file) {
  const std::uint64_t silence = static_cast<std::uint64_t>(s.shared.silence_frames);
  listing_row row;
  row.name = shown;
  row.number = number;
  row.first_frame = file.input_frames != 0 ? file.first_frame : s.shared.reader->frames_read;
  row.frames = file.input_frames;
  // As the kind says: a FLAC file's size is known only once it is encoded.
  const std::uint64_t bytes = file_bytes(*s.shared.kind, file.input_frames + silence);
  row.bytes = bytes == SIZE_NOT_KNOWN ? UNKNOWN_BYTES : bytes;
  return row;
}

void listing_sink::end_file(const file_range& file) {
  const listing_settings& s = settings_;
  // A raw or WAV file is closed at its end; a FLAC file is held until it
  // is named, as far as the dry run can tell.
  if (s.next_folder_first) let_go(held_.back());
  // As the real run would refuse it once its frames are all given.
  if (s.shared.kind->empty_refused && file.input_frames == 0 && s.shared.silence_frames == 0)
    refuse_empty_file(place_.shown, *s.shared.kind);
  const listing_row row = row_of_file(s, place_.shown, number_, file);
  // Finished once the last track is known.
  if (!checksums_.makers.empty()) analyses_.push_back(feed_.take(number_, file.input_frames));
  if (waits()) {
    rows_.push_back(row);
    return;
  }
  if (s.shared.lines.before_line != nullptr) s.shared.lines.before_line();
  print_listing_line(row, listing_columns());
}

namespace {

listing_columns columns_of(const listing_settings& s) {
  listing_columns columns;
  columns.checksums = s.checksums;
  columns.accuraterip = !s.accuraterip.empty();
  columns.log = s.log != nullptr;
  columns.replaygain = s.album != nullptr;
  return columns;
}

// Each file's analyses finished, the last track known: the checksums,
// with the last track's AccurateRip sums cut short as the algorithm asks,
// and the loudness of each file and of the album.
void add_analysed_figures(const listing_settings& s, std::vector<listing_row>& rows,
                          std::vector<file_analyses>& analyses) {
  std::vector<std::uint64_t> numbers, frames;
  for (const listing_row& row : rows) {
    numbers.push_back(row.number);
    frames.push_back(row.frames);
  }
  const std::vector<track_place> places = places_of_tracks(numbers, frames);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    listing_row& row = rows[i];
    row.has_accuraterip = row.frames != 0 && row.number != 0;
    analyses[i].finish(places[i]);
    for (const auto& analysis : analyses[i].each) {
      if (const auto* sums = dynamic_cast<const checksum_analysis*>(analysis.get())) {
        row.has_sums = true;
        row.crc32 = sums->crc32();
        row.ar1 = sums->ar1();
        row.ar2 = sums->ar2();
      }
      if (const auto* loudness = dynamic_cast<const loudness_analysis*>(analysis.get())) {
        row.has_replaygain = true;
        row.track = loudness->figures();
      }
    }
  }
  if (!s.album) return;
  const replaygain_figures album = s.album->figures();
  for (listing_row& row : rows) row.album = album;
}

// The disc as the sheet places its tracks, or as the cutter found them.
std::vector<disc_track> disc_of(const listing_settings& s) {
  std::vector<disc_track> disc = s.sheet_tracks;
  if (disc.empty())
    for (const track_mark& mark : *s.tracks) disc.push_back({0, mark.start, mark.gap_start, false});
  return disc;
}

// The disc's facts: its tracks, data tracks and IDs.
void add_disc_facts(const listing_settings& s, listing_facts& facts) {
  for (const track_mark& mark : *s.tracks) facts.track_starts.push_back(mark.start);
  facts.lead_out = s.shared.reader->frames_read;
  const std::vector<disc_track> disc = disc_of(s);
  // Where the input ends: the cut stops before a data track at its end,
  // and reads every other input to its end.
  bool data_tracks = false;
  for (const disc_track& track : disc) data_tracks |= track.data;
  std::uint64_t input_end = s.input_frames;
  if (s.shared.reader->input_ended) input_end = s.shared.reader->frames_read + frames_ready(*s.shared.reader);
  if (!data_tracks) input_end = facts.lead_out;
  for (std::size_t i = 0; i < disc.size(); ++i) {
    if (!disc[i].data) continue;
    // A data track runs to the next track's pregap, or to the input's end.
    const std::uint64_t end = i + 1 < disc.size() ? disc[i + 1].pregap : input_end;
    facts.data_tracks.push_back({disc[i].number, disc[i].start,
                                 end != UNKNOWN_FRAMES && disc[i].start < end
                                     ? end - disc[i].start
                                     : UNKNOWN_FRAMES});
  }
  const disc_ids ids = disc_ids_of(disc, input_end == UNKNOWN_FRAMES ? facts.lead_out : input_end,
                                   input_end != UNKNOWN_FRAMES);
  facts.ids_of_audio_tracks = ids.audio_only;
  facts.musicbrainz_id = ids.musicbrainz;
  facts.freedb_id = ids.freedb;
  facts.accuraterip_id = ids.accuraterip;
  if (!facts.track_starts.empty()) {
    // The table of contents from track 1's start.
    std::vector<std::uint64_t> starts;
    for (const std::uint64_t start : facts.track_starts)
      starts.push_back(start - facts.track_starts.front());
    facts.ctdb_toc_id = ctdb_toc_id(starts, facts.lead_out - facts.track_starts.front());
  }
}

// The place among the database's tracks (the audio tracks, from 0) of the
// file that starts with track `number`, or -1 for none.
long database_track(const listing_settings& s, std::uint64_t number) {
  if (number == 0) return -1;
  if (s.sheet_tracks.empty()) return static_cast<long>(number) - 1;
  long audio = 0;
  for (const disc_track& track : s.sheet_tracks) {
    if (static_cast<std::uint64_t>(track.number) == number) return track.data ? -1 : audio;
    if (!track.data) ++audio;
  }
  return -1;
}

// The file's offset analysis, or null.
const offset_analysis* offset_of(const file_analyses& analyses) {
  for (const auto& analysis : analyses.each)
    if (const auto* offset = dynamic_cast<const offset_analysis*>(analysis.get())) return offset;
  return nullptr;
}

// The shift the rip was made at, as the database's frame-450 sums suggest
// it: the shifts most tracks agree on first, each confirmed by a track's
// whole v1 or v2 sum at that shift. False when none is.
bool find_offset(const listing_settings& s, const std::vector<accuraterip_response>& responses,
                 const std::vector<listing_row>& rows, const std::vector<file_analyses>& analyses,
                 int& offset) {
  std::vector<std::vector<int>> track_shifts;
  std::size_t last = rows.size();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].frames != 0 && rows[i].number != 0) last = i;
    const offset_analysis* track = offset_of(analyses[i]);
    if (!rows[i].has_match || track == nullptr) continue;
    std::vector<std::uint32_t> sums;
    const auto place = static_cast<std::size_t>(database_track(s, rows[i].number));
    for (const accuraterip_response& response : responses) sums.push_back(response.tracks[place].frame450);
    track_shifts.push_back(track->shifts(sums));
  }
  for (const shift_votes& vote : shifts_by_agreement(track_shifts)) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const offset_analysis* track = offset_of(analyses[i]);
      if (!rows[i].has_match || track == nullptr || !track->tried(vote.shift)) continue;
      std::uint32_t v1 = 0, v2 = 0;
      track->shifted_sums(vote.shift, i > 0 ? offset_of(analyses[i - 1]) : nullptr,
                          i + 1 < rows.size() ? offset_of(analyses[i + 1]) : nullptr, i == last,
                          v1, v2);
      const auto place = static_cast<std::size_t>(database_track(s, rows[i].number));
      if (match_track(responses, place, v1, v2).confidence == 0) continue;
      offset = vote.shift;
      return true;
    }
  }
  return false;
}

// Each track's standing in the database, and the offset the rip was made
// at; false when a track is not accurate.
bool match_database(const listing_settings& s, const std::string& id,
                    std::vector<listing_row>& rows, const std::vector<file_analyses>& analyses,
                    listing_facts& facts) {
  const std::vector<accuraterip_response> responses = load_accuraterip(s.accuraterip, id);
  const unsigned tracks = responses.front().disc.tracks;
  bool proven = true;
  for (listing_row& row : rows) {
    const long track = database_track(s, row.number);
    if (!row.has_accuraterip || track < 0 || track >= static_cast<long>(tracks)) continue;
    row.has_match = true;
    row.match = match_track(responses, static_cast<std::size_t>(track), row.ar1, row.ar2);
    proven = proven && row.match.confidence > 0;
    // Tracks that match as cut were ripped at the database's offset.
    facts.offset_confirmed = facts.offset_confirmed || row.match.confidence > 0;
  }
  if (!facts.offset_confirmed)
    facts.offset_confirmed = find_offset(s, responses, rows, analyses, facts.offset);
  return proven;
}

// Each track's CRC-32 against the log's copy CRC; false when one differs.
bool match_log(const listing_settings& s, std::vector<listing_row>& rows) {
  std::vector<unsigned> numbers;
  for (const listing_row& row : rows)
    if (row.has_accuraterip) numbers.push_back(static_cast<unsigned>(row.number));
  check_log_tracks(*s.log, s.log_path, numbers);
  bool proven = true;
  for (listing_row& row : rows) {
    if (!row.has_accuraterip) continue;
    const bool same = s.log->copy_crcs.at(static_cast<unsigned>(row.number)) == row.crc32;
    row.log = same ? listing_row::log_check::match : listing_row::log_check::differs;
    proven = proven && same;
  }
  return proven;
}

// The lines on standard error that tell a real run without a report what
// the listing would: each track not proven good, and the offset the
// database confirmed where the rip was not made at its own.
std::string proof_notes(const listing_settings& s, const std::vector<listing_row>& rows,
                        const listing_facts& facts) {
  std::string notes;
  char line[160];
  for (const listing_row& row : rows) {
    const int number = static_cast<int>(row.number);
    if (row.has_match && row.match.confidence == 0) {
      std::snprintf(line, sizeof line, "track %02d is not accurate: 0/%d in the AccurateRip database\n",
                    number, static_cast<int>(row.match.total));
      notes += line;
    }
    if (row.log == listing_row::log_check::differs) {
      std::snprintf(line, sizeof line, "track %02d differs from the log: CRC %s, the log says %s\n",
                    number, hex32(row.crc32).c_str(),
                    hex32(s.log->copy_crcs.at(static_cast<unsigned>(number))).c_str());
      notes += line;
    }
  }
  if (!s.accuraterip.empty() && facts.offset_confirmed && facts.offset != 0)
    notes += "AccurateRip confirms the rip's offset: " + std::string(facts.offset > 0 ? "+" : "") +
             std::to_string(facts.offset) + " samples\n";
  return notes;
}

}  // namespace

std::string accuraterip_id_of_sheet(const std::vector<disc_track>& tracks,
                                    std::uint64_t input_frames) {
  return disc_ids_of(tracks, input_frames).accuraterip;
}

std::vector<accuraterip_response> load_accuraterip(const std::string& path,
                                                   const std::string& id) {
  accuraterip_disc disc;
  if (!accuraterip_disc_of_id(id, disc)) fail("no AccurateRip ID for this disc to look up\n");
  std::vector<accuraterip_response> responses;
  const std::string fault = load_dbar(path, disc, responses);
  if (!fault.empty()) fail("%s\n", fault.c_str());
  return responses;
}

void check_log_tracks(const ripper_log& log, const std::string& path,
                      const std::vector<unsigned>& numbers) {
  const std::string fault = log_fits_tracks(log, numbers);
  if (!fault.empty()) fail("the log %s %s\n", path.c_str(), fault.c_str());
}

finished_listing finish_listing(const listing_settings& s, std::vector<listing_row> rows,
                                std::vector<file_analyses>& analyses) {
  finished_listing done;
  listing_facts facts;
  facts.columns = columns_of(s);
  if (s.checksums || s.album) {
    add_analysed_figures(s, rows, analyses);
    add_disc_facts(s, facts);
  }
  if (!s.accuraterip.empty()) {
    done.proven = match_database(s, facts.accuraterip_id, rows, analyses, facts);
    accuraterip_disc disc;
    if (accuraterip_disc_of_id(facts.accuraterip_id, disc))
      done.database_file = dbar_file_of(s.accuraterip, disc);
  }
  if (s.log != nullptr) done.proven = match_log(s, rows) && done.proven;
  done.notes = proof_notes(s, rows, facts);
  if (!s.json) {
    done.text = listing_header_text(facts.columns);
    for (const listing_row& row : rows) done.text += listing_line_text(row, facts.columns);
    if (facts.columns.accuraterip) done.text += listing_offset_text(facts.offset_confirmed, facts.offset);
    if (facts.columns.accuraterip || facts.columns.log) done.text += listing_ctdb_text(facts.ctdb_toc_id);
    return done;
  }
  facts.input_name = s.input_name;
  facts.wave_header = s.wave_input;
  facts.layout = s.cut_at_sheet ? "cue" : "silence";
  facts.checksums = s.checksums;
  done.text = listing_json_text(facts, rows);
  return done;
}

// The listing that waited for the end, and the disc.
void listing_sink::end_run() {
  if (!waits()) return;
  finished_listing done = finish_listing(settings_, std::move(rows_), analyses_);
  // The header went out when the run began.
  if (!settings_.json) done.text.erase(0, done.text.find('\n') + 1);
  if (settings_.shared.lines.before_line != nullptr) settings_.shared.lines.before_line();
  std::fputs(done.text.c_str(), stdout);
  check_stdout();
  if (settings_.proven != nullptr) *settings_.proven = done.proven;
}
