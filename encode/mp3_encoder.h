// MP3 files made by LAME: an ID3v2.4 tag of our own at the start (LAME
// writes none), the audio, and LAME's Xing/LAME header frame before it,
// completed once the audio is done with the stream's length, its encoder
// delay and its padding, so that players and decoders trim both and play
// the track gapless, to its very sample count.
#pragma once

#include <memory>
#include <string>

#include "encode/audio_encoder.h"

// How LAME encodes: VBR at a quality (V0 best ... V9), or CBR at a rate.
struct mp3_preset {
  bool vbr = true;
  int quality = 2;  // VBR: 0 to 9
  int kbps = 0;     // CBR
};

// The preset a bare --mp3 asks for.
constexpr const char* DEFAULT_MP3_PRESET = "V2";

// Reads "V0" to "V9" (or "v0"...), or a CBR rate of MPEG-1 Layer III in
// kb/s: 64, 80, 96, 112, 128, 160, 192, 224, 256 or 320 (the lower rates'
// frames are too small for LAME's header, so their files would not be
// gapless). False for anything else.
bool read_mp3_preset(const std::string& text, mp3_preset& preset);

// An encoder_starter (encode/audio_encoder.h) for MP3 files at 44,100 Hz
// stereo, whatever the preset (LAME would resample the lowest rates).
// The setting is a preset read_mp3_preset takes (empty: the default). The tag goes first,
// through `out.append`; the header frame is completed by `out.write_at`.
std::unique_ptr<audio_encoder> start_mp3(const std::string& setting,
                                         const encoded_file& file, encoded_output out);
