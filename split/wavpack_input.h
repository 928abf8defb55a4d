// Reading a WavPack image with libwavpack, whose reads come from the
// input's descriptor: lossless CD audio only, each block checked, and at
// the end the audio checked against the stored MD5 and length.
#pragma once

#include <memory>
#include <string>

#include "split/encoded_input.h"

// Opens the image and reads its first block: refuses what is not lossless
// CD audio, before any file is made. A hybrid image is lossless with its
// correction file, `correction` (empty: none can be beside the image, as
// for a pipe), which is then read beside it.
// `own_md5` false leaves the MD5 to the caller.
std::unique_ptr<audio_decoder> open_wavpack(encoded_bytes bytes, const std::string& name,
                                            bool own_md5, const std::string& correction);

// Another decoder of the image that `first` (a WavPack decoder) reads,
// with the correction file it reads, if any.
std::unique_ptr<audio_decoder> reopen_wavpack(const audio_decoder& first,
                                              encoded_bytes bytes,
                                              const std::string& name, bool own_md5);
