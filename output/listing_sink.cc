#include "output/listing_sink.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "output/wave_header.h"
#include "base/cause.h"
#include "base/cd_audio.h"
#include "base/failure.h"

listing_sink::listing_sink(listing_settings settings) : settings_(std::move(settings)) {
  if (settings_.checksums) analysed_.makers.push_back(make_checksum_analysis);
  if (settings_.replaygain) {
    album_ = std::make_shared<loudness_album>();
    analysed_.makers.push_back(loudness_maker(album_));
  }
  analysed_.big_endian = settings_.shared.big_endian;
  feed_.settings = &analysed_;
  // The CRC is of the bytes as the file holds them.
  feed_.holds_pcm = settings_.shared.swap_bytes;
  if (!settings_.json) print_listing_header(settings_.checksums, settings_.replaygain);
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
  if (!analysed_.any()) return nullptr;
  feed_.begin(number);
  return this;
}

void listing_sink::take_frame(const unsigned char* frame, std::uint64_t, std::uint64_t) {
  feed_.frames(frame, 1);
}

void listing_sink::take_silence(std::size_t frames) { feed_.silence(frames); }

void listing_sink::end_file(const file_range& file) {
  const listing_settings& s = settings_;
  // A raw or WAV file is closed at its end; a FLAC file is held until it
  // is named, as far as the dry run can tell.
  if (s.next_folder_first) let_go(held_.back());
  const std::uint64_t silence = static_cast<std::uint64_t>(s.shared.silence_frames);
  listing_row row;
  row.name = place_.shown;
  row.number = number_;
  row.first_frame = file.input_frames != 0 ? file.first_frame : s.shared.reader->frames_read;
  row.frames = file.input_frames;
  // As the kind says: a FLAC file's size is known only once it is encoded.
  const std::uint64_t bytes = file_bytes(*s.shared.kind, file.input_frames + silence);
  row.bytes = bytes == SIZE_NOT_KNOWN ? UNKNOWN_BYTES : bytes;
  // Finished once the last track is known.
  if (analysed_.any()) analyses_.push_back(feed_.take(number_, file.input_frames));
  if (waits()) {
    rows_.push_back(row);
    return;
  }
  if (s.shared.lines.before_line != nullptr) s.shared.lines.before_line();
  print_listing_line(row);
}

// The checksums, with the last track's AccurateRip sums cut short as the
// algorithm asks, and the loudness of each file and of the album.
void listing_sink::add_analysed_figures() {
  std::vector<std::uint64_t> numbers, frames;
  for (const listing_row& row : rows_) {
    numbers.push_back(row.number);
    frames.push_back(row.frames);
  }
  const std::vector<track_place> places = places_of_tracks(numbers, frames);
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    listing_row& row = rows_[i];
    row.has_accuraterip = row.frames != 0 && row.number != 0;
    analyses_[i].finish(places[i]);
    for (const auto& analysis : analyses_[i].each) {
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
  if (!album_) return;
  const replaygain_figures album = album_->figures();
  for (listing_row& row : rows_) row.album = album;
}

// The listing that waited for the end, and the disc.
void listing_sink::end_run() {
  const listing_settings& s = settings_;
  if (!waits()) return;
  if (s.shared.lines.before_line != nullptr) s.shared.lines.before_line();
  if (analysed_.any()) add_analysed_figures();
  if (!s.json) {
    for (const listing_row& row : rows_) print_listing_line(row);
    return;
  }
  listing_facts facts;
  facts.input_name = s.input_name;
  facts.wave_header = s.wave_input;
  facts.layout = s.cut_at_sheet ? "cue" : "silence";
  facts.checksums = s.checksums;
  facts.replaygain = s.replaygain;
  for (const track_mark& mark : *s.tracks) facts.track_starts.push_back(mark.start);
  facts.lead_out = s.shared.reader->frames_read;
  std::vector<disc_track> disc = s.sheet_tracks;
  if (disc.empty())
    for (const track_mark& mark : *s.tracks) disc.push_back({0, mark.start, mark.gap_start, false});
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
  print_listing_json(facts, rows_);
}
