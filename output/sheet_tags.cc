#include "output/sheet_tags.h"

#include <cstring>

namespace {

// Picard's Vorbis names that a sheet's REM line may carry. TRACKNUMBER and
// TRACKTOTAL are the tool's own, from the layout, and are not among them.
const char* const VORBIS_FIELDS[] = {
    "ACOUSTID_ID", "ALBUM", "ALBUMARTIST", "ALBUMARTISTSORT", "ALBUMSORT", "ARRANGER",
    "ARTIST", "ARTISTSORT", "ASIN", "BARCODE", "BPM", "CATALOGNUMBER", "COMMENT",
    "COMPILATION", "COMPOSER", "COMPOSERSORT", "CONDUCTOR", "COPYRIGHT", "DATE", "DIRECTOR",
    "DISCNUMBER", "DISCSUBTITLE", "DISCTOTAL", "DJMIXER", "ENCODEDBY", "ENCODERSETTINGS",
    "ENGINEER", "GENRE", "GROUPING", "ISRC", "KEY", "LABEL", "LANGUAGE", "LICENSE",
    "LYRICIST", "LYRICS", "MEDIA", "MIXER", "MOOD", "ORIGINALDATE", "ORIGINALYEAR",
    "PERFORMER", "PRODUCER", "RELEASECOUNTRY", "RELEASESTATUS", "RELEASETYPE", "REMIXER",
    "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK", "REPLAYGAIN_REFERENCE_LOUDNESS",
    "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK", "SCRIPT", "SUBTITLE", "TITLE",
    "TITLESORT", "WEBSITE", "WORK", "WRITER"};

// A sheet's own spellings of a field, and Picard's name for it.
std::string vorbis_name(const std::string& key) {
  if (key == "TOTALDISCS") return "DISCTOTAL";
  if (key == "SONGWRITER") return "COMPOSER";
  if (key == "CATALOG" || key == "UPC" || key == "EAN") return "BARCODE";
  return key;
}

bool already_set(const flac_tags& tags, const std::string& field) {
  const std::pair<const char*, const std::string*> fixed[] = {
      {"TITLE", &tags.title},   {"ARTIST", &tags.artist},     {"ALBUM", &tags.album},
      {"ALBUMARTIST", &tags.album_artist}, {"DATE", &tags.date}, {"GENRE", &tags.genre},
      {"ISRC", &tags.isrc}};
  for (const auto& [name, value] : fixed)
    if (field == name && !value->empty()) return true;
  return false;
}

// Adds the REM lines of one part of the sheet; a field the tags hold
// already (the track's own, or one from the sheet's structure) wins.
void add_remarks(flac_tags& tags, const cue_remarks& remarks) {
  const std::size_t before = tags.more.size();
  for (const auto& [key, value] : remarks) {
    const std::string field = vorbis_name(key);
    bool taken = already_set(tags, field) || value.empty() || !known_vorbis_field(field);
    for (std::size_t i = 0; i < before && !taken; ++i) taken = tags.more[i].first == field;
    if (!taken) tags.more.emplace_back(field, value);
  }
}

}  // namespace

bool known_vorbis_field(const std::string& key) {
  for (const char* field : VORBIS_FIELDS)
    if (key == field) return true;
  return key.compare(0, 12, "MUSICBRAINZ_") == 0 && key.size() > 12;
}

flac_tags sheet_tags(const cue_input& sheet, std::uint64_t number, std::uint64_t total) {
  flac_tags tags;
  tags.track_number = number;
  tags.track_total = sheet.tracks.empty() ? total : sheet.tracks.size();
  tags.album = sheet.title;
  tags.album_artist = sheet.performer;
  tags.date = sheet.date;
  tags.genre = sheet.genre;
  std::string songwriter = sheet.songwriter;
  const cue_input_track* track = nullptr;
  if (number >= 1 && number <= sheet.tracks.size()) track = &sheet.tracks[number - 1];
  if (track != nullptr) {
    tags.title = track->title;
    tags.artist = track->performer.empty() ? sheet.performer : track->performer;
    tags.isrc = track->isrc;
    if (!track->songwriter.empty()) songwriter = track->songwriter;
  }
  if (!songwriter.empty()) tags.more.emplace_back("COMPOSER", songwriter);
  if (!sheet.catalog.empty()) tags.more.emplace_back("BARCODE", sheet.catalog);
  if (track != nullptr) add_remarks(tags, track->remarks);
  add_remarks(tags, sheet.remarks);
  if (track != nullptr && track->pre_emphasis) tags.more.emplace_back("PRE_EMPHASIS", "1");
  return tags;
}
