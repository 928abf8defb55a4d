// Reading a FLAC image with libFLAC's stream decoder, whose reads come
// from the input's descriptor: the audio as little-endian PCM, checked
// frame by frame (CRC, sync, each frame's place in the stream: none lost
// or out of sequence), a fault ending the run at once, and at the end
// against the MD5 and the length in STREAMINFO.
#pragma once

#include <memory>
#include <string>

#include "input/encoded_input.h"

// Opens the stream and reads its metadata: refuses a first opening whose
// STREAMINFO is not whole, what is not CD audio and metadata that does
// not decode, before any file is made.
std::unique_ptr<audio_decoder> open_flac(encoded_bytes bytes, const std::string& name,
                                         bool own_md5, const image_opening& how);

// Ends the run as a FLAC input with `fault` does.
[[noreturn]] void refuse_flac_input(const std::string& fault, const std::string& name);
