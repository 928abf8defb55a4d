// The WAVE header at the start of a WAV-mode input: walking its chunks to
// the audio, and telling whether the audio is CD audio. Reads forward only,
// so it works on pipes.
#pragma once

#include <string>

#include "input/frames.h"

struct wave_probe {
  enum outcome {
    no_header,     // not a WAVE file: the bytes read are audio
    cd_audio,      // a header was read; the audio follows it
    not_cd_audio,  // a WAVE file of another format
    incomplete,    // starts like a WAVE file but breaks off
  } found = no_header;
  std::string format;  // what a not_cd_audio input holds, "mono, 48000 Hz, 16-bit"
};

// Reads the header at the start of the reader's input. With cd_audio the
// reader is left at the first audio byte with bytes_left set to the data
// chunk's size (or no limit when the size is unknown); with no_header it
// is back at the start. Ends the process on a read error.
wave_probe read_wave_header(frame_reader& reader);
