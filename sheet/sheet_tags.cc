#include "sheet/sheet_tags.h"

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

void add_file_tags(const std::map<std::string, std::string>& file, flac_tags& tags) {
  struct fixed_field {
    std::string* value;
    const char* names[2];
  };
  const fixed_field fixed[] = {
      {&tags.title, {"TITLE", nullptr}},   {&tags.artist, {"ARTIST", nullptr}},
      {&tags.album, {"ALBUM", nullptr}},   {&tags.album_artist, {"ALBUMARTIST", "ALBUM ARTIST"}},
      {&tags.date, {"DATE", "YEAR"}},      {&tags.genre, {"GENRE", nullptr}},
      {&tags.isrc, {"ISRC", nullptr}}};
  for (const fixed_field& field : fixed)
    for (const char* name : field.names) {
      const auto found = name != nullptr ? file.find(name) : file.end();
      if (field.value->empty() && found != file.end()) *field.value = found->second;
    }
  for (const auto& [key, value] : file) {
    bool fixed_name = false;
    for (const fixed_field& field : fixed)
      for (const char* name : field.names) fixed_name |= name != nullptr && key == name;
    bool taken = fixed_name || value.empty() || !known_vorbis_field(key);
    for (const auto& more : tags.more) taken |= more.first == key;
    if (!taken) tags.more.emplace_back(key, value);
  }
}

flac_tags sheet_tags(const cue_input& sheet, std::uint64_t number, std::uint64_t total) {
  flac_tags tags;
  tags.track_number = number;
  // The files of audio tracks: a data track makes none.
  std::uint64_t audio_tracks = 0;
  for (const cue_input_track& track : sheet.tracks) audio_tracks += track.data ? 0 : 1;
  tags.track_total = sheet.tracks.empty() ? total : audio_tracks;
  tags.album = sheet.title;
  tags.album_artist = sheet.performer;
  // The disc's performer, unless the track has its own (a hidden track
  // has none).
  tags.artist = sheet.performer;
  tags.date = sheet.date;
  tags.genre = sheet.genre;
  const cue_input_track* track = nullptr;
  if (number >= 1 && number <= sheet.tracks.size()) track = &sheet.tracks[number - 1];
  // The track's own value over the disc's; CD-TEXT's COMPOSER over a
  // SONGWRITER line of the same part.
  const auto own = [track](std::string cue_input_track::*field, const std::string& disc) {
    return track != nullptr && !(track->*field).empty() ? track->*field : disc;
  };
  const std::string disc_composer = sheet.composer.empty() ? sheet.songwriter : sheet.composer;
  const std::string composer = own(&cue_input_track::composer, own(&cue_input_track::songwriter, disc_composer));
  if (number == 0) {
    tags.title = HIDDEN_TRACK_TITLE;
    tags.artist = sheet.performer;
  }
  if (track != nullptr) {
    tags.title = track->title;
    if (!track->performer.empty()) tags.artist = track->performer;
    tags.isrc = track->isrc;
    tags.genre = own(&cue_input_track::genre, sheet.genre);
  }
  if (!composer.empty()) tags.more.emplace_back("COMPOSER", composer);
  const std::string arranger = own(&cue_input_track::arranger, sheet.arranger);
  if (!arranger.empty()) tags.more.emplace_back("ARRANGER", arranger);
  const std::string barcode = sheet.catalog.empty() ? sheet.upc_ean : sheet.catalog;
  if (!barcode.empty()) tags.more.emplace_back("BARCODE", barcode);
  if (track != nullptr) add_remarks(tags, track->remarks);
  add_remarks(tags, sheet.remarks);
  // CD-TEXT's MESSAGE is the comment where no REM COMMENT gives one.
  const std::string message = own(&cue_input_track::message, sheet.message);
  bool commented = false;
  for (const auto& [field, value] : tags.more) commented |= field == "COMMENT";
  if (!message.empty() && !commented) tags.more.emplace_back("COMMENT", message);
  if (track != nullptr && track->pre_emphasis) tags.more.emplace_back("PRE_EMPHASIS", "1");
  return tags;
}

namespace {

// A value between quotes. Most readers of cue sheets end a value at its
// second quote, so a quote inside it is written as an apostrophe.
std::string quoted(std::string value) {
  for (char& c : value)
    if (c == '"') c = '\'';
  return "\"" + value + "\"";
}

// `KEYWORD "value"` behind `indent`; nothing for an empty value.
std::string quoted_line(const char* indent, const char* keyword, const std::string& value) {
  return value.empty() ? "" : std::string(indent) + keyword + " " + quoted(value) + "\n";
}

// REM lines: quoted when the value has blanks, except REPLAYGAIN_*, which
// rippers and players write bare ("-6.50 dB").
std::string remark_lines(const char* indent, const cue_remarks& remarks) {
  std::string text;
  for (const auto& [key, value] : remarks) {
    if (value.empty()) continue;
    const bool bare = key.compare(0, 11, "REPLAYGAIN_") == 0 ||
                      value.find_first_of(" \t\"") == std::string::npos;
    text += std::string(indent) + "REM " + key + " " + (bare ? value : quoted(value)) + "\n";
  }
  return text;
}

}  // namespace

std::string disc_lines(const cue_input& sheet) {
  cue_remarks remarks;
  if (!sheet.genre.empty()) remarks.emplace_back("GENRE", sheet.genre);
  if (!sheet.date.empty()) remarks.emplace_back("DATE", sheet.date);
  remarks.insert(remarks.end(), sheet.remarks.begin(), sheet.remarks.end());
  std::string text = remark_lines("", remarks);
  if (!sheet.catalog.empty()) text += "CATALOG " + sheet.catalog + "\n";
  if (!sheet.upc_ean.empty()) text += "UPC_EAN " + sheet.upc_ean + "\n";
  return text + quoted_line("", "PERFORMER", sheet.performer) +
         quoted_line("", "SONGWRITER", sheet.songwriter) +
         quoted_line("", "COMPOSER", sheet.composer) +
         quoted_line("", "ARRANGER", sheet.arranger) +
         quoted_line("", "MESSAGE", sheet.message) + quoted_line("", "TITLE", sheet.title);
}

std::string track_lines(const cue_input_track& track) {
  std::string text = quoted_line("    ", "TITLE", track.title) +
                     quoted_line("    ", "PERFORMER", track.performer) +
                     quoted_line("    ", "SONGWRITER", track.songwriter) +
                     quoted_line("    ", "COMPOSER", track.composer) +
                     quoted_line("    ", "ARRANGER", track.arranger) +
                     quoted_line("    ", "MESSAGE", track.message) +
                     quoted_line("    ", "GENRE", track.genre);
  if (track.pre_emphasis) text += "    FLAGS PRE\n";
  if (!track.isrc.empty()) text += "    ISRC " + track.isrc + "\n";
  return text + remark_lines("    ", track.remarks);
}
