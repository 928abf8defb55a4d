#include "output/output_kind.h"

#include "flac/flac_retag.h"
#include "encode/apev2_tags.h"
#include "encode/id3_tag.h"
#include "encode/mp3_encoder.h"
#include "output/kind_sinks.h"
#include "encode/wavpack_encoder.h"
#include "encode/opus_encoder.h"
#include "output/wave_header.h"
#include "base/cd_audio.h"

namespace {

// One row per kind, in the order of output_form. The columns: form; dot
// before the number; numbered suffix; template suffix; reads a WAVE
// header; little-endian; sheet type; whole or nothing; never empty; short
// base; WAVE header; header bytes; size known; encoded by jobs; named when
// done; sink; rewriting a finished file's tags; the encoder of a kind
// encoded whole; the files in messages; a file of no samples refused.
const output_kind KINDS[] = {
    {output_form::raw, true, "", ".raw", false, false, nullptr, false, false, false, false, 0,
     true, false, false, make_ring_files, nullptr, nullptr, nullptr, false},
    {output_form::wav, false, ".wav", ".wav", true, true, "WAVE", false, false, true, true,
     WAVE_HEADER_BYTES, true, false, false, make_ring_files, nullptr, nullptr, nullptr, false},
    // A FLAC file's size is known only once it is encoded, and it always
    // holds audio.
    {output_form::flac, false, ".flac", ".flac", true, true, "WAVE", true, true, false, false, 0,
     false, true, true, make_flac_files, rewrite_flac_comments, nullptr, "FLAC files", false},
    // WavPack files are encoded whole, each by a job of its own, and their
    // tags are the file's last bytes.
    {output_form::wavpack, false, ".wv", ".wv", true, true, "WAVE", true, true, false, false, 0,
     false, true, true, make_encoded_files, rewrite_apev2_tags, start_wavpack,
     "WavPack files", true},
    // Opus files are encoded whole, as FLAC's are tagged, and named in a
    // sheet as FLAC files are.
    {output_form::opus, false, ".opus", ".opus", true, true, "WAVE", true, true, false, false, 0,
     false, true, true, make_encoded_files, rewrite_opus_tags, start_opus, "Opus files", false},
    // MP3 files are encoded whole, each by one encoder, as FLAC files are
    // named: when done, in order.
    {output_form::mp3, false, ".mp3", ".mp3", true, true, "MP3", true, true, false, false, 0,
     false, true, true, make_encoded_files, rewrite_mp3_tags, start_mp3, "MP3 files", false},
};

}  // namespace

const output_kind& kind_of(output_form form) { return KINDS[static_cast<std::size_t>(form)]; }

std::uint64_t file_bytes(const output_kind& kind, std::uint64_t frames) {
  if (!kind.size_known) return SIZE_NOT_KNOWN;
  return kind.header_bytes + frames * FRAME_BYTES;
}
