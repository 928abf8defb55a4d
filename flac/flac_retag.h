// Rewrites the Vorbis comments of a finished FLAC file in place, so that
// what is known only once its audio is done (an analysis's results) can
// join its tags. The room comes from the PADDING block that follows the
// VORBIS_COMMENT block: the file keeps its length, and every byte outside
// the comments and the padding stays as it was (the blocks between them,
// a PICTURE say, move by the difference, their bytes unchanged).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

// `fields` (FIELD and value) in the comments of the FLAC file open for
// reading and writing at `fd`: each replaces the comments of its field
// (case aside) and is added after the others, in order. False, with the
// file untouched, when it is no FLAC file, has no comments or no padding
// after them, or the padding is too small; false too when a read or a
// write fails (the file may then be harmed: rewrite it under a temporary
// name).
bool rewrite_flac_comments(
    int fd, const std::vector<std::pair<std::string, std::string>>& fields);

// `fields` into the comments of the finished FLAC file written through
// `out` (its buffered bytes sent first); true at once when there are none.
bool add_comments_in_padding(
    std::FILE* out, const std::vector<std::pair<std::string, std::string>>& fields);

// The body of a Vorbis comment block (vendor, count, comments; bytes
// after the comments are ignored) in `old`, with `fields` in place of
// their comments as rewrite_flac_comments puts them, into `body`. False
// when `old` is cut short.
bool merge_comments(const std::vector<unsigned char>& old,
                    const std::vector<std::pair<std::string, std::string>>& fields,
                    std::vector<unsigned char>& body);

