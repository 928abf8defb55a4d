// What a correct split looks like, worked out independently of the tool:
// the frames of each output file, where the tracks lie, and the headers WAV
// mode must write. Used by the end-to-end tests and by the fuzz target of
// the whole run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test {

constexpr std::size_t FRAME = 2352;

// The little-endian 32-bit number at `at` in `bytes`.
std::uint32_t le32(const std::string& bytes, std::size_t at);
std::string u16(std::uint32_t value);
std::string u32(std::uint32_t value);
// A chunk: tag, size, body and the pad byte after an odd size.
std::string chunk(const std::string& tag, const std::string& body);
// A 16-byte fmt chunk body.
std::string fmt_body(std::uint16_t format, std::uint16_t channels,
                     std::uint32_t rate, std::uint16_t bits);
// A 44-byte PCM WAVE header as another program might have written it.
std::string foreign_header(std::uint16_t channels, std::uint16_t bits,
                           std::uint32_t rate, std::uint32_t data_bytes);
// The header mutecut writes for `data_bytes` bytes of 44.1 kHz stereo.
std::string our_header(std::uint32_t data_bytes);

// The split controls, as the options give them.
struct model_rules {
  int min_gap = 1;
  int threshold = 0;
  std::string gaps = "drop";
  // --min-track: a file of fewer input frames is joined to the one before
  // (a FLAC run joins files of none).
  int min_track = 0;
};

struct model_track {
  std::uint64_t start = 0;
  bool after_gap = false;
  std::uint64_t gap_start = 0;
};

// What a split of `input` must give, worked out from whole runs of frames:
// the input frames of each output file in order (without header or added
// silence), where each file's first frame sits, the tracks, and what WAV
// mode finds at the start of the input.
struct expected_split {
  enum probe_kind { no_header, skipped, not_cd_audio, incomplete };
  probe_kind probe = no_header;
  std::vector<std::string> files;
  std::vector<std::uint64_t> starts;
  std::vector<model_track> tracks;
  std::uint64_t whole_frames = 0;  // the input's whole frames of audio
  std::string audio;               // the input's audio bytes, header taken off
  bool header_skipped() const { return probe == skipped; }
  bool refused() const { return probe == not_cd_audio || probe == incomplete; }
};
expected_split expect_split(const std::string& input, bool wav_mode,
                            const model_rules& rules = {});

// The cue sheet a run must write for `tracks` of the input `input_name`.
std::string expected_cue_sheet(const std::string& input_name, bool wave_input,
                               const std::vector<model_track>& tracks);

// The name of output file `number` for `base`.
std::string output_name(const std::string& base, bool wav_mode, int number);
std::string flac_name(const std::string& base, int number);

}  // namespace test
