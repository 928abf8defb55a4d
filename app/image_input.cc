#include "app/image_input.h"

#include <cstdio>

#include "split/embedded_cue.h"
#include "split/failure.h"

namespace {

std::uint64_t length_after(const struct stat& input, off_t start_offset) {
  return S_ISREG(input.st_mode) && input.st_size > start_offset
             ? static_cast<std::uint64_t>(input.st_size - start_offset)
             : 0;
}

}  // namespace

std::unique_ptr<audio_decoder> open_image(frame_reader& reader, off_t start_offset,
                                          const struct stat& input,
                                          const run_settings& settings) {
  const std::uint64_t length = length_after(input, start_offset);
  const bool raw_mode = !settings.wav_mode && !settings.flac;
  std::unique_ptr<audio_decoder> decoder =
      open_encoded_input(reader, start_offset, length, settings.input_path, raw_mode);
  if (decoder && settings.order == run_settings::byte_order::big)
    fail("--byte-order=big can't go with %s input %s\n", format_name(decoder->format),
         settings.input_path.c_str());
  return decoder;
}

std::uint64_t decoded_frames(const audio_decoder& decoder) {
  const std::uint64_t samples = decoder.facts.total_samples;
  return samples == 0 ? UINT64_MAX : samples * 4 / FRAME_BYTES;
}

std::function<std::unique_ptr<audio_decoder>()> image_opener(const audio_decoder& decoder, int fd,
                                                             off_t start_offset,
                                                             const struct stat& input,
                                                             const std::string& name) {
  const std::uint64_t length = length_after(input, start_offset);
  return [&decoder, fd, start_offset, length, name] {
    return reopen_encoded_input(decoder, fd, start_offset, length, name);
  };
}

void read_image_sheet(const audio_decoder* decoder, const std::string& name, cue_input& sheet) {
  const embedded_sheet found =
      decoder != nullptr ? read_embedded_sheet(decoder->facts) : embedded_sheet();
  if (!found.found) fail("no cue sheet inside %s\n", name.c_str());
  if (!found.fault.empty()) fail("cue sheet inside %s %s\n", name.c_str(), found.fault.c_str());
  if (!found.warning.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), found.warning.c_str());
  sheet = found.sheet;
}

void add_image_tags(const audio_decoder& decoder, flac_tags& tags) {
  const std::map<std::string, std::string>& image = decoder.facts.tags;
  const auto fill = [&image](std::string& field, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const auto found = image.find(name);
      if (field.empty() && found != image.end()) field = found->second;
    }
  };
  fill(tags.album, {"ALBUM"});
  fill(tags.album_artist, {"ALBUMARTIST", "ALBUM ARTIST"});
  fill(tags.artist, {"ARTIST", "ALBUMARTIST", "ALBUM ARTIST"});
  fill(tags.date, {"DATE", "YEAR"});
  fill(tags.genre, {"GENRE"});
}
