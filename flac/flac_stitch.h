// FLAC by pieces: a track's audio cut into pieces of whole FLAC blocks,
// each encoded by an encoder of its own (so that pieces can be encoded at
// once), and the pieces' frames put back together in order as one stream.
// Each frame gets its number in the whole stream and both CRCs anew; the
// STREAMINFO (frame sizes, total samples, MD5 of the audio) and the seek
// table are filled in as one encoder fills them.
//
// libFLAC encodes each frame from its own samples at every level but 1 and
// 4: there, loose mid-side stereo chooses the channel coding of most frames
// from the last frame it tried every coding on, once in 0.4 s of frames
// and at the encoder's first frame. At the other levels a stitched stream
// is byte for byte the stream one encoder writes for the whole track,
// whatever the pieces; at 1 and 4 it is when the pieces are a multiple of
// that period (flac_piece_blocks), and else decodes to the same audio.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "flac/flac_file.h"
#include "base/md5.h"

// True when the level's frames depend on no earlier frame.
bool level_frames_independent(int level);

// The encoder's block size at `level`, in samples; ends the run, out of
// memory, when no encoder can be set up to tell it.
unsigned flac_block_samples(int level);

// The blocks of a piece at `level`: at least 4 seconds, and a multiple of
// the loose mid-side period, so that the stitched stream is the one
// encoder's at every level.
unsigned flac_piece_blocks(int level);

// A frame's header given a new frame number, and its CRC-16 to match: the
// frame is `header`, then the encoder's frame past its own header (of
// `replaced` bytes) up to its last two, then `crc16`. The frame's body is
// never read to make it: only the header changed, and the CRC-16 follows
// from the encoder's by the header's change (renumber_frame).
struct frame_head {
  unsigned char header[16];  // sync, codes, number (up to 7 bytes), extras, CRC-8
  std::uint8_t length = 0, replaced = 0;
  unsigned char crc16[2] = {};
};

// One piece: its frames, as its encoder wrote them, and where each ends.
struct flac_piece {
  std::vector<unsigned char> bytes;
  std::vector<std::size_t> frame_ends;
  std::uint64_t samples = 0;
  // The stream's frame number its first frame carries already, with both
  // CRCs to match (number_piece); NOT_NUMBERED when the stitch numbers it.
  std::uint64_t numbered_from = UINT64_MAX;
  // Each frame's new header where it was renumbered; empty when the
  // encoder's numbers are the stream's (a piece at the stream's start).
  std::vector<frame_head> heads;
};

constexpr std::uint64_t NOT_NUMBERED = UINT64_MAX;

// Encodes `bytes` of little-endian 16-bit stereo PCM (whole sample pairs)
// as one piece at `level`, verified by its encoder. False on failure,
// a verify mismatch among them.
bool encode_piece(int level, const unsigned char* pcm, std::size_t bytes, flac_piece& piece);

// `frame`, `length` bytes as an encoder wrote it, numbered as frame
// `number`: its header rewritten with its CRC-8, and its CRC-16 made from
// the encoder's by the change in the header carried through the rest of
// the frame (CRC-16 is linear), so that the encoder's check holds end to
// end. False when it is too short to be a frame.
bool renumber_frame(const unsigned char* frame, std::size_t length, std::uint64_t number,
                    frame_head& head);

// Numbers the piece's frames as the stream's frames `first` on, with both
// CRCs anew, as add_piece does when it comes to them there. Done on the
// encoder's thread, it leaves the stitch, which runs in order on one
// thread at a time, only the writing and the sums. A piece numbered from
// 0 keeps its encoder's frames. False on a frame that cannot be read.
bool number_piece(flac_piece& piece, std::uint64_t first);

// The stream being stitched into `out` (seekable): the metadata blocks as
// start_flac writes them, then the pieces' frames in the order given.
struct flac_stitch {
  std::FILE* out = nullptr;
  unsigned block_samples = 0;
  std::vector<unsigned char> header;  // "fLaC" and every metadata block
  std::size_t streaminfo_at = 0;      // the STREAMINFO block's body in `header`
  std::size_t seektable_at = 0, seek_points = 0;  // 0 points: no table
  std::uint64_t frames = 0, samples = 0, audio_bytes = 0;
  std::uint32_t min_frame = 0, max_frame = 0;
  md5_sum md5;
  frame_head head;  // the header of a frame renumbered here
};

// Writes the stream's metadata; `total_samples` must be exact when
// layout.seek_table is set. False on failure.
bool start_stitch(flac_stitch& stitch, std::FILE* out, int level, const flac_tags& tags,
                  std::uint64_t total_samples, const flac_layout& layout);

// Adds a piece's frames, and the audio they encode (for the MD5). Every
// piece but the last holds whole blocks. False when a write fails.
bool add_piece(flac_stitch& stitch, const flac_piece& piece, const unsigned char* pcm,
               std::size_t bytes);
// The frames alone: the caller sums the audio into stitch.md5 itself, in
// the same order, before finish_stitch.
bool add_piece_frames(flac_stitch& stitch, const flac_piece& piece);

// Writes the final STREAMINFO and seek table over the first ones and
// flushes; `out` stays open. False on failure.
bool finish_stitch(flac_stitch& stitch);
