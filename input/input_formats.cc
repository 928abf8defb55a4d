#include "input/input_formats.h"

#include "input/flac_input.h"
#include "input/wavpack_input.h"

namespace {

const input_format_row FORMATS[] = {
    // format, name, probe, open, integrity check, frames in sequence
    {input_format::flac, "FLAC", is_flac, open_flac, true, true},
    {input_format::wavpack, "WavPack", is_wavpack, open_wavpack, true, false},
    {input_format::ape, "Monkey's Audio (APE)", is_ape, nullptr, false, false},
    {input_format::tta, "TTA", is_tta, nullptr, false, false},
    {input_format::ogg, "Ogg", is_ogg, nullptr, false, false},
    {input_format::mp4, "MP4/M4A", is_mp4, nullptr, false, false},
    {input_format::mp3, "MP3", is_mp3, nullptr, false, false},
    // A sheet given as the input: refused with a message of its own.
    {input_format::cue_sheet, "cue sheet", is_cue_sheet, nullptr, false, false},
};

}  // namespace

const input_format_row* format_row(input_format format) {
  for (const input_format_row& row : FORMATS)
    if (row.format == format) return &row;
  return nullptr;
}

input_format probe_format(const unsigned char* start, std::size_t count) {
  for (const input_format_row& row : FORMATS)
    if (row.probe(start, count)) return row.format;
  return input_format::plain;
}

const char* format_name(input_format format) {
  const input_format_row* row = format_row(format);
  return row != nullptr ? row->name : "raw audio";
}
