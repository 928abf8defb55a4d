#include "encode/audio_encoder.h"

std::vector<std::pair<std::string, std::string>> comment_fields(const flac_tags& tags) {
  std::vector<std::pair<std::string, std::string>> fields;
  auto add = [&fields](const char* field, const std::string& value) {
    if (!value.empty()) fields.emplace_back(field, value);
  };
  add("TRACKNUMBER", std::to_string(tags.track_number));
  if (tags.track_total != 0) add("TRACKTOTAL", std::to_string(tags.track_total));
  add("TITLE", tags.title);
  add("ARTIST", tags.artist);
  add("ALBUM", tags.album);
  add("ALBUMARTIST", tags.album_artist);
  add("DATE", tags.date);
  add("GENRE", tags.genre);
  add("ISRC", tags.isrc);
  for (const auto& [field, value] : tags.more) add(field.c_str(), value);
  return fields;
}
