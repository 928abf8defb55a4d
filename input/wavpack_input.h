// Reading a WavPack image with libwavpack, whose reads come from the
// input's descriptor: lossless CD audio only, each block checked, and at
// the end the audio checked against the stored MD5 and length.
#pragma once

#include <memory>
#include <string>

#include "input/encoded_input.h"

// Opens the image and reads its first block: refuses what is not lossless
// CD audio, before any file is made. A hybrid image is lossless with its
// correction file, the image's path with a `c` after it (album.wv,
// album.wvc), beside it; a pipe, or a file read from where its descriptor
// was left, has none. A further opening reads the correction file the
// first one reads, if any.
std::unique_ptr<audio_decoder> open_wavpack(encoded_bytes bytes, const std::string& name,
                                            bool own_md5, const image_opening& how);
