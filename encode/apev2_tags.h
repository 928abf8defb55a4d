// APEv2 tags, as WavPack files carry them at their end: the names a file's
// Vorbis comments take there, and a finished file's tag rewritten in
// place (the tag is the file's last bytes, so it may grow or shrink).
#pragma once

#include <string>
#include <utility>
#include <vector>

using tag_fields = std::vector<std::pair<std::string, std::string>>;

// The APEv2 items of a file's Vorbis comments (comment_fields'), KEY and
// value, in order: TRACKNUMBER and TRACKTOTAL as `Track` N/T, DISCNUMBER
// and DISCTOTAL as `Disc`, TITLE as `Title`, ALBUMARTIST as `Album
// Artist`, DATE as `Year`, and so on; the ReplayGain keys and any other
// field under its own name.
tag_fields apev2_items(const tag_fields& comments);

// `fields` (Vorbis comments, named as apev2_items names them) into the
// APEv2 tag at the end of the file open for reading and writing at `fd`:
// each replaces the item of its key (case aside) and is added after the
// others, which keep their bytes. A file without a tag gets one. False,
// the file untouched, when it is no WavPack file or its tag cannot be
// read; false too when a read or write fails.
bool rewrite_apev2_tags(int fd, const tag_fields& fields);
