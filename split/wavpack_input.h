// Reading a WavPack image with libwavpack, whose reads come from the
// input's descriptor: lossless CD audio only, each block checked, and at
// the end the audio checked against the stored MD5 and length.
#pragma once

#include <memory>
#include <string>

#include "split/encoded_input.h"

// Opens the image and reads its first block: refuses what is not lossless
// CD audio, before any file is made.
// `own_md5` false leaves the MD5 to the caller.
std::unique_ptr<audio_decoder> open_wavpack(encoded_bytes bytes, const std::string& name,
                                            bool own_md5);
