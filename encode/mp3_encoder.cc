#include "encode/mp3_encoder.h"

#include <lame/lame.h>

#include <cstdarg>
#include <mutex>
#include <vector>

#include "encode/id3_tag.h"

namespace {

// The CBR rates of MPEG-1 Layer III whose frames hold LAME's header: at
// 32 to 56 kb/s it leaves it out, and with it the delay and padding that
// make a file gapless.
const int CBR_RATES[] = {64, 80, 96, 112, 128, 160, 192, 224, 256, 320};

// Samples handed to LAME at once, and the room its output may need for
// them (LAME's own bound: 1.25 times the samples and 7,200 bytes).
constexpr std::size_t CHUNK_SAMPLES = 4096;
constexpr std::size_t CHUNK_BYTES = CHUNK_SAMPLES * 5 / 4 + 7200;

// LAME's own messages: the run's standard error carries only its own lines,
// and a failure is told by the calls' results.
void say_nothing(const char*, va_list) {}

class mp3_encoder : public audio_encoder {
 public:
  mp3_encoder(lame_t lame, encoded_output out) : lame_(lame), out_(std::move(out)) {}
  ~mp3_encoder() override { lame_close(lame_); }
  mp3_encoder(const mp3_encoder&) = delete;
  mp3_encoder& operator=(const mp3_encoder&) = delete;

  bool start(const encoded_file& file) {
    const std::vector<std::pair<std::string, std::string>> fields =
        file.tags != nullptr ? comment_fields(*file.tags)
                             : std::vector<std::pair<std::string, std::string>>{};
    const std::string tag = id3_tag(fields, file.picture, ID3_PADDING);
    if (tag.empty() || !out_.append(tag.data(), tag.size())) return false;
    // LAME's first frame, the header completed at the end, follows the tag.
    first_frame_at_ = tag.size();
    return true;
  }

  bool add(const unsigned char* pcm, std::size_t samples) override {
    while (samples > 0) {
      const std::size_t count = samples < CHUNK_SAMPLES ? samples : CHUNK_SAMPLES;
      for (std::size_t i = 0; i < 2 * count; ++i)
        chunk_[i] = static_cast<short>(pcm[2 * i] | pcm[2 * i + 1] << 8);
      const int made = lame_encode_buffer_interleaved(
          lame_, chunk_, static_cast<int>(count), encoded_, sizeof encoded_);
      if (made < 0 || !out_.append(encoded_, static_cast<std::size_t>(made)))
        return false;
      pcm += count * 4;
      samples -= count;
    }
    return true;
  }

  bool finish() override {
    const int made = lame_encode_flush(lame_, encoded_, sizeof encoded_);
    if (made < 0 || !out_.append(encoded_, static_cast<std::size_t>(made))) return false;
    const std::size_t header = lame_get_lametag_frame(lame_, encoded_, sizeof encoded_);
    return header > 0 && header <= sizeof encoded_ &&
           out_.write_at(first_frame_at_, encoded_, header);
  }

 private:
  lame_t lame_;
  encoded_output out_;
  std::uint64_t first_frame_at_ = 0;
  short chunk_[2 * CHUNK_SAMPLES];
  unsigned char encoded_[CHUNK_BYTES];
};

}  // namespace

bool read_mp3_preset(const std::string& text, mp3_preset& preset) {
  if (text.size() == 2 && (text[0] == 'V' || text[0] == 'v') && text[1] >= '0' &&
      text[1] <= '9') {
    preset = {true, text[1] - '0', 0};
    return true;
  }
  for (const int rate : CBR_RATES)
    if (text == std::to_string(rate)) {
      preset = {false, 0, rate};
      return true;
    }
  return false;
}

std::unique_ptr<audio_encoder> start_mp3(const std::string& setting,
                                         const encoded_file& file, encoded_output out) {
  mp3_preset preset;
  if (!read_mp3_preset(setting.empty() ? DEFAULT_MP3_PRESET : setting, preset))
    return nullptr;
  lame_t lame = lame_init();
  if (lame == nullptr) return nullptr;
  auto encoder = std::make_unique<mp3_encoder>(lame, std::move(out));
  lame_set_errorf(lame, say_nothing);
  lame_set_debugf(lame, say_nothing);
  lame_set_msgf(lame, say_nothing);
  lame_set_num_channels(lame, 2);
  lame_set_in_samplerate(lame, 44100);
  lame_set_out_samplerate(lame, 44100);
  if (file.samples != 0 && file.samples <= 0xFFFFFFFFu)
    lame_set_num_samples(lame, static_cast<unsigned long>(file.samples));
  if (preset.vbr) {
    lame_set_VBR(lame, vbr_default);
    lame_set_VBR_quality(lame, static_cast<float>(preset.quality));
  } else {
    lame_set_VBR(lame, vbr_off);
    lame_set_brate(lame, preset.kbps);
  }
  // The tag is ours; LAME writes its header frame, completed at the end.
  lame_set_write_id3tag_automatic(lame, 0);
  lame_set_bWriteVbrTag(lame, 1);
  // LAME's setting up fills tables shared by every encoder of the process
  // (the same values each time, but written, not only read): encoders
  // started on several threads at once take turns at it.
  static std::mutex setting_up;
  int set_up;
  {
    std::lock_guard<std::mutex> one_at_a_time(setting_up);
    set_up = lame_init_params(lame);
  }
  if (set_up < 0 || !encoder->start(file)) return nullptr;
  return encoder;
}
