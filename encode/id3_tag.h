// ID3v2.4 tags, as an MP3 file carries them at its start: made from the
// Vorbis comments every kind maps from (encode/audio_encoder.h), with a
// front cover and padding, and rewritten in that padding once the file is
// done. Text is UTF-8 throughout.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

struct flac_picture;

// The room left after the frames, so that a tag editor, or the run once a
// file's analyses are done, can change the tags without moving the audio.
constexpr std::size_t ID3_PADDING = 8192;

// A whole tag: its 10-byte header, one frame per field (values of one
// field joined in one frame, as ID3v2.4 holds several), an APIC frame for
// `picture` (a front cover; null: none) and `padding` zero bytes. The
// fields' names map to frames: TITLE TIT2, ARTIST TPE1, ALBUM TALB,
// ALBUMARTIST TPE2, TRACKNUMBER and TRACKTOTAL TRCK as N/T, DISCNUMBER
// and DISCTOTAL TPOS, DATE TDRC, GENRE TCON, COMPOSER TCOM, COMMENT COMM,
// ISRC TSRC, a few more of Picard's names their frames; any other field a
// TXXX frame described by its name (the REPLAYGAIN_* keys so). Empty when a
// frame would be too large for the format.
std::string id3_tag(const std::vector<std::pair<std::string, std::string>>& fields,
                    const flac_picture* picture, std::size_t padding);

// The fields a tag's text frames give back, in their order, as id3_tag
// made them: the inverse of its mapping. Frames of other kinds (a cover,
// text in another encoding) are left out. False when `tag` is no ID3v2.4
// tag this reads whole.
bool id3_fields(const std::string& tag,
                std::vector<std::pair<std::string, std::string>>& fields);

// `fields` in the ID3v2.4 tag at the start of the MP3 file open for reading
// and writing at `fd`: each replaces the values of its field (case aside)
// and joins the others after them; every other frame (a cover) is kept as
// it is. The tag keeps its size, the new frames taking from its padding,
// so the audio does not move. False, the file untouched, when it starts
// with no such tag or the padding is too small; false too when a read or
// a write fails.
bool rewrite_mp3_tags(int fd,
                      const std::vector<std::pair<std::string, std::string>>& fields);
