#include "app/run_parts.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>

#include "analysis/analysis_report.h"
#include "app/progress.h"
#include "app/reports.h"
#include "output/output_kind.h"

void drop_replaced_tags(bool measured, bool filtered, flac_tags& tags) {
  if (!measured && !filtered) return;
  tags.more.erase(std::remove_if(tags.more.begin(), tags.more.end(),
                                 [measured, filtered](
                                     const std::pair<std::string, std::string>& field) {
                                   return (measured && strncasecmp(field.first.c_str(),
                                                                   "REPLAYGAIN_", 11) == 0) ||
                                          (filtered && field.first == "PRE_EMPHASIS");
                                 }),
                  tags.more.end());
}

bool deemphasised(const run_settings& settings, const cue_input& sheet, std::uint64_t number) {
  using kind = run_settings::deemphasis_kind;
  if (settings.deemphasis == kind::all) return true;
  if (settings.deemphasis == kind::off) return false;
  for (const cue_input_track& track : sheet.tracks)
    if (!track.data && (static_cast<std::uint64_t>(track.number) == number || number == 0))
      return track.pre_emphasis;
  return false;
}

flac_layout layout_of(int padding, const flac_picture* picture) {
  flac_layout layout;
  if (padding >= 0) layout.padding = static_cast<unsigned>(padding);
  layout.picture = picture;
  return layout;
}

bool whole_or_nothing(const run_settings& settings) {
  return settings.atomic || kind_of(settings.kind).whole_or_nothing;
}

bool lists_real_run(const run_settings& settings) {
  return !settings.report.empty() || !settings.accuraterip.empty() ||
         !settings.check_log.empty();
}

sink_parts parts_of(const run_settings& settings, input_source& source, bool big_endian) {
  sink_parts parts;
  sink_context& shared = parts.shared;
  shared.kind = &kind_of(settings.kind);
  shared.reader = &source.reader;
  shared.input = &source.stat;
  shared.lines = name_lines_of(settings, source.has_wave_header());
  shared.big_endian = big_endian;
  // Samples that go big-endian into a file that holds little-endian ones.
  shared.swap_bytes = big_endian && shared.kind->little_endian;
  shared.whole_or_nothing = whole_or_nothing(settings);
  shared.no_clobber = settings.no_clobber;
  shared.silence_frames = settings.silence_frames;
  shared.deemphasis.dither = settings.deemphasis_dither;
  // The plain command line leaves a file cut short where it stopped.
  parts.remove_unfinished = settings.any_option;
  parts.level = settings.flac_level;
  parts.encoder_setting = settings.encoder_setting;
  parts.jobs = encoder_count(settings.jobs, S_ISREG(source.stat.st_mode));
  parts.rereadable = S_ISREG(source.stat.st_mode);
  parts.analyses = test_analyses(big_endian);
  if (progress_shown()) parts.on_encoded = progress_at;
  return parts;
}


listing_settings listing_of(const run_settings& settings, const listed_run& run) {
  listing_settings listing;
  listing.checksums = settings.checksums || !settings.accuraterip.empty() ||
                      !settings.check_log.empty();
  if (settings.replaygain) listing.album = std::make_shared<loudness_album>();
  listing.json = settings.json;
  listing.accuraterip = settings.accuraterip;
  if (!settings.check_log.empty()) listing.log = run.log;
  listing.log_path = settings.check_log;
  listing.frame450_sums = run.frame450_sums;
  listing.input_name = run.input_name;
  listing.wave_input = run.wave_input;
  listing.cut_at_sheet = run.cut_at_sheet;
  listing.tracks = &run.cut->tracks();
  for (const cue_input_track& track : run.sheet->tracks)
    listing.sheet_tracks.push_back({track.number, track.start, track.pregap, track.data});
  listing.input_frames = run.input_frames;
  return listing;
}
