// The formats an input may be in, one row each, in the order the probe
// asks them: how each is told from the bytes at its start, its name in
// messages, how an image of it is opened (none: it is refused, with the
// command that converts it), and what its decoder checks. Raw audio and
// WAVE files are what no row claims: they are read as they stand.
#pragma once

#include <cstddef>

#include "input/encoded_input.h"
#include "input/format_probe.h"

struct input_format_row {
  input_format format;
  const char* name;  // as messages give it
  bool (*probe)(const unsigned char* start, std::size_t count);
  image_opener_of_format open;  // null: the format is not read
  // The image carries checks of its audio (frame CRCs, a stored MD5) that
  // a pass over the whole image runs beside the FLAC encoders, which read
  // it by position; a format without any gets no such pass.
  bool integrity_check;
  // Its decoder tells a frame out of sequence, so that the image can be
  // checked in chunks even when it stores no MD5.
  bool frames_in_sequence;
};

// The row of `format`; null for plain input, which has none.
const input_format_row* format_row(input_format format);

// What the first `count` bytes of an input say it is.
input_format probe_format(const unsigned char* start, std::size_t count);

// The name of a format as messages give it ("raw audio" for plain input).
const char* format_name(input_format format);
