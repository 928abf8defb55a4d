#include "app/image_input.h"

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
