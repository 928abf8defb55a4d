// WavPack files through libwavpack's encoder: lossless, the audio's MD5
// stored, an APEv2 tag at the end (encode/apev2_tags.h) with the cover as
// `Cover Art (Front)`; each file decoded again once written, and refused
// unless it gives back every sample.
#pragma once

#include <memory>
#include <string>

#include "encode/audio_encoder.h"

// The levels --wavpack-level takes, fastest first; "" is the default
// (normal).
bool is_wavpack_level(const std::string& level);

// The row's starter: `setting` is a level of is_wavpack_level's.
std::unique_ptr<audio_encoder> start_wavpack(const std::string& setting, const encoded_file& file,
                                             encoded_output out);
