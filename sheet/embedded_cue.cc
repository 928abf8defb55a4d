#include "sheet/embedded_cue.h"

#include <cstdio>

namespace {

std::string two_digits(int number) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", number);
  return text;
}

// The block's tracks as a sheet: numbered 1, 2, 3, ..., each starting
// after the one before.
std::string sheet_of_block(const image_facts& facts, cue_input& sheet) {
  sheet = cue_input();
  sheet.catalog = facts.catalog;
  for (const embedded_track& track : facts.cue_block) {
    const int wanted = static_cast<int>(sheet.tracks.size()) + 1;
    if (track.number != wanted)
      return "CUESHEET block: track " + two_digits(track.number) + " where track " +
             two_digits(wanted) + " should come";
    if (!sheet.tracks.empty() && track.pregap <= sheet.tracks.back().start)
      return "CUESHEET block: track " + two_digits(track.number) +
             " does not start after the track before it";
    cue_input_track added;
    added.number = track.number;
    added.start = track.start;
    added.pregap = track.pregap;
    added.isrc = track.isrc;
    added.pre_emphasis = track.pre_emphasis;
    sheet.tracks.push_back(added);
  }
  return "";
}

bool same_positions(const cue_input& a, const cue_input& b) {
  if (a.tracks.size() != b.tracks.size()) return false;
  for (std::size_t i = 0; i < a.tracks.size(); ++i)
    if (a.tracks[i].number != b.tracks[i].number || a.tracks[i].start != b.tracks[i].start ||
        a.tracks[i].pregap != b.tracks[i].pregap)
      return false;
  return true;
}

// The text's sheet (titles, performers, remarks, flags and the rest) with
// the block's tracks and positions: each block track takes what the
// text's track of its number says; where the text has none, it has the
// block's alone. The positions were read from no line of the text.
cue_input block_over_text(const cue_input& text, const cue_input& block) {
  cue_input sheet = text;
  sheet.big_endian = false;  // the image's samples are decoded
  if (!block.catalog.empty()) sheet.catalog = block.catalog;
  sheet.tracks.clear();
  for (const cue_input_track& from_block : block.tracks) {
    cue_input_track track = from_block;
    for (const cue_input_track& from_text : text.tracks)
      if (from_text.number == from_block.number) track = from_text;
    track.start = from_block.start;
    track.pregap = from_block.pregap;
    track.track_line = track.start_line = track.pregap_line = 0;
    track.file = track.pregap_file = 0;
    if (!from_block.isrc.empty()) track.isrc = from_block.isrc;
    sheet.tracks.push_back(track);
  }
  return sheet;
}

}  // namespace

embedded_sheet read_embedded_sheet(const image_facts& facts) {
  embedded_sheet found;
  const bool have_text = !facts.cue_text.empty(), have_block = !facts.cue_block.empty();
  found.found = have_text || have_block;
  cue_input text;
  if (have_text) found.fault = read_cue_input(facts.cue_text, text);
  if (!found.fault.empty() || !found.found) return found;
  if (!have_block) {
    found.sheet = text;
    found.sheet.big_endian = false;  // the image's samples are decoded
    return found;
  }
  found.fault = sheet_of_block(facts, found.sheet);
  if (!found.fault.empty() || !have_text) return found;
  if (!same_positions(text, found.sheet))
    found.warning = "the CUESHEET block and the CUESHEET tag give other positions; "
                    "the block's are used";
  found.sheet = block_over_text(text, found.sheet);
  return found;
}
