// What a cue sheet says of a track, as the Vorbis comments of its FLAC
// file. Field names follow MusicBrainz Picard's Vorbis names.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "flac/flac_file.h"
#include "sheet/cue_input.h"

// The title of a hidden track (the audio before track 1's INDEX 01), in
// its tags and for a template's %t: a sheet gives it none.
constexpr const char* HIDDEN_TRACK_TITLE = "Hidden track";

// The tags of file `number` (0 for a hidden track, which gets the disc's
// ARTIST and HIDDEN_TRACK_TITLE): the track's and the disc's fields of
// `sheet`. TRACKTOTAL counts the sheet's audio tracks; `total` is used
// when the sheet has no tracks (a silence run), and 0 leaves TRACKTOTAL
// out.
flac_tags sheet_tags(const cue_input& sheet, std::uint64_t number, std::uint64_t total);

// A file's own tags (names in upper case, as a FLAC or WavPack file of a
// per-track rip holds them) where `tags` has no value: TITLE, ARTIST,
// ALBUM, ALBUMARTIST (or ALBUM ARTIST), DATE (or YEAR), GENRE, ISRC, and
// every other Vorbis field known_vorbis_field takes.
void add_file_tags(const std::map<std::string, std::string>& file, flac_tags& tags);

// True when `key` (upper case) is a Vorbis field a `REM KEY VALUE` line
// may carry into the tags as it stands.
bool known_vorbis_field(const std::string& key);

// The lines of a written cue sheet that give back what `sheet` says: of
// the disc (before the FILE line), and of its audio track `track` (an
// index into sheet.tracks, after its TRACK line).
std::string disc_lines(const cue_input& sheet);
std::string track_lines(const cue_input_track& track);
