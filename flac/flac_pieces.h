// FLAC by pieces for audio that arrives as it is read (a pipe): the
// stream's bytes are gathered into pieces of whole blocks, each encoded by
// one of `jobs` encoder threads as soon as it is full, and stitched in
// order into the file. At most `jobs` and two more pieces are held. The
// encoders are `jobs` workers of the run's pool, which every stream of
// the run shares.
#pragma once

#include <cstdio>

#include "flac/flac_file.h"
#include "base/workers.h"

// A stdio stream whose bytes (little-endian 16-bit stereo PCM, whole
// sample pairs) become a FLAC stream in `out`, which must be seekable and
// stay open. Its close encodes the last piece and completes the stream; a
// write or the close gives an error on any failure (a failed write, a
// verify mismatch). Null when it cannot be set up.
std::FILE* flac_piece_stream(std::FILE* out, int level, const flac_tags& tags,
                             const flac_layout& layout, int jobs, worker_pool& workers);
