/*
 * Builds one sheet from what an image carries. The text is parsed by read_cue_input, and the block
 * is checked and converted by sheet_of_block; if only one of them is there, it becomes the sheet
 * alone. With both, the block's sheet is the base and take_text lays the text's fields over it. A
 * fault in either ends the work early, so a caller has to look at `fault` before using `sheet`.
 */
#include "split/embedded_cue.h"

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
    // With two tracks accepted, only a track numbered 3 passes. take_text depends on this when it
    // uses number - 1 as an index.
    const int wanted = static_cast<int>(sheet.tracks.size()) + 1;
    if (track.number != wanted)
      return "CUESHEET block: track " + two_digits(track.number) + " where track " +
             two_digits(wanted) + " should come";
    // If the track before has its INDEX 01 at frame 1000, this pregap has to be 1001 or later.
    if (!sheet.tracks.empty() && track.pregap <= sheet.tracks.back().start)
      return "CUESHEET block: track " + two_digits(track.number) +
             " does not start after the track before it";
    cue_input_track added;
    added.number = track.number;
    added.start = track.start;
    added.pregap = track.pregap;
    added.isrc = track.isrc;
    sheet.tracks.push_back(added);
  }
  return "";
}

bool same_positions(const cue_input& a, const cue_input& b) {
  if (a.tracks.size() != b.tracks.size()) return false;
  for (std::size_t i = 0; i < a.tracks.size(); ++i)
    if (a.tracks[i].start != b.tracks[i].start || a.tracks[i].pregap != b.tracks[i].pregap)
      return false;
  return true;
}

// The text's titles, performers and the rest, over the block's positions.
void take_text(const cue_input& text, cue_input& sheet) {
  sheet.title = text.title;
  sheet.performer = text.performer;
  sheet.songwriter = text.songwriter;
  sheet.date = text.date;
  sheet.genre = text.genre;
  // The block's own catalog number and ISRCs win; the text only fills those left empty.
  if (sheet.catalog.empty()) sheet.catalog = text.catalog;
  for (cue_input_track& track : sheet.tracks) {
    // Tracks pair up by place in the text. With 12 in the block and 10 in the text, tracks 11 and
    // 12 keep empty titles.
    if (static_cast<std::size_t>(track.number) > text.tracks.size()) continue;
    const cue_input_track& from = text.tracks[static_cast<std::size_t>(track.number) - 1];
    track.title = from.title;
    track.performer = from.performer;
    track.songwriter = from.songwriter;
    if (track.isrc.empty()) track.isrc = from.isrc;
  }
}

}  // namespace

embedded_sheet read_embedded_sheet(const image_facts& facts) {
  embedded_sheet found;
  const bool have_text = !facts.cue_text.empty(), have_block = !facts.cue_block.empty();
  found.found = have_text || have_block;
  cue_input text;
  if (have_text) found.fault = read_cue_input(facts.cue_text, text);
  // A faulty text ends here even when the block could have given a sheet.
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
  take_text(text, found.sheet);
  return found;
}
