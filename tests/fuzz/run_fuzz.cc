// Fuzz target for a whole run. Three control bytes, then the input:
//   byte 0: bit 0 WAV mode, bits 1-2 a count of 0 to 3 added frames, bit 3
//           a dry run, bit 4 a cue sheet, bit 5 --atomic, bit 6
//           --print-done, bit 7 FLAC (FLAC and WAV together, which no run
//           takes, mean FLAC from a pipe);
//   byte 1: bits 0-1 the gap length, bits 2-3 the threshold, bits 4-5 what
//           happens to gaps, bits 6-7 the encoders' jobs;
//   byte 2: bits 0-1 the kind, 0 as byte 0 says (raw, WAV or FLAC), 1
//           WavPack, 2 Opus, 3 MP3 (bit 0 of byte 0 then means from a
//           pipe); bit 2 --deemphasis=all, bit 3 --replaygain (where a run
//           takes it: a kind with tags or a dry run, not with
//           --deemphasis), bit 4 --report=r.txt --checksums (a real run).
// The run happens in a scratch folder, and every output file must be what
// the frames of the input call for: a lossless kind's audio exactly, a
// de-emphasised raw or WAV file's within 2 LSB of the filter computed
// here, a lossy file present and of its format. Any failure of the run
// ends the process, which the fuzzer reports: in a scratch folder nothing
// may fail.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <FLAC/stream_decoder.h>
#include <wavpack/wavpack.h>

#include "app/run.h"
#include "input/input_formats.h"
#include "tests/fuzz/scratch.h"
#include "cut/silence_cutter.h"
#include "tests/model.h"

namespace fs = std::filesystem;

namespace {

FLAC__StreamDecoderWriteStatus take_samples(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const channels[], void* audio) {
  auto* bytes = static_cast<std::string*>(audio);
  for (unsigned i = 0; i < frame->header.blocksize; ++i)
    for (unsigned c = 0; c < 2; ++c) {
      const FLAC__int32 sample = channels[c][i];
      bytes->push_back(static_cast<char>(sample & 0xFF));
      bytes->push_back(static_cast<char>((sample >> 8) & 0xFF));
    }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void decoding_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void*) {
  std::abort();
}

// The little-endian PCM that the FLAC file at `path` decodes to, by
// libFLAC's decoder; aborts when it does not decode.
std::string decode_flac(const std::string& path) {
  std::string audio;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr ||
      FLAC__stream_decoder_init_file(decoder, path.c_str(), take_samples, nullptr,
                                     decoding_error, &audio) !=
          FLAC__STREAM_DECODER_INIT_STATUS_OK ||
      !FLAC__stream_decoder_process_until_end_of_stream(decoder))
    std::abort();
  FLAC__stream_decoder_delete(decoder);
  return audio;
}

// The little-endian PCM that the WavPack file at `path` decodes to, by
// libwavpack's decoder; aborts when it does not decode as 16-bit stereo.
std::string decode_wavpack(const std::string& path) {
  char error[80];
  WavpackContext* decoder = WavpackOpenFileInput(path.c_str(), error, 0, 0);
  if (decoder == nullptr || WavpackGetNumChannels(decoder) != 2 ||
      WavpackGetBitsPerSample(decoder) != 16)
    std::abort();
  std::string audio;
  std::vector<std::int32_t> wide(4096 * 2);
  for (std::uint32_t got; (got = WavpackUnpackSamples(decoder, wide.data(), 4096)) != 0;)
    for (std::size_t i = 0; i < got * 2; ++i) {
      audio.push_back(static_cast<char>(wide[i] & 0xFF));
      audio.push_back(static_cast<char>((wide[i] >> 8) & 0xFF));
    }
  if (WavpackGetNumErrors(decoder) != 0) std::abort();
  WavpackCloseFile(decoder);
  return audio;
}

// Whether `got` (little-endian 16-bit stereo) is within 2 LSB of the
// 50/15 us de-emphasis shelf over `audio`, each channel from silence, in
// double precision, rounded and held at full scale.
bool deemphasised(const std::string& audio, const std::string& got) {
  if (got.size() != audio.size()) return false;
  const double b0 = 0.4603507789, b1 = -0.2844082119, b2 = 0.0338887723;
  const double a1 = -1.0542914628, a2 = 0.2641228020;
  const auto sample = [](const std::string& bytes, std::size_t i) {
    return static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                     static_cast<unsigned char>(bytes[2 * i + 1]) << 8);
  };
  for (std::size_t c = 0; c < 2; ++c) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = c; i < audio.size() / 2; i += 2) {
      const double x = sample(audio, i);
      const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      const double wanted = std::fmax(-32768.0, std::fmin(32767.0, std::round(y)));
      if (std::fabs(sample(got, i) - wanted) > 2) return false;
    }
  }
  return true;
}

std::string numbered(const char* suffix, int number) {
  char serial[16];
  std::snprintf(serial, sizeof serial, "%03d", number);
  return std::string("t") + serial + suffix;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch_folder("mutecut-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  enum kind_choice { as_byte_0, wavpack, opus, mp3 };
  const auto kind = static_cast<kind_choice>(data[2] & 3);
  const bool encoded = kind != as_byte_0;
  const bool piped = encoded ? (data[0] & 1) != 0 : (data[0] & 1) != 0 && (data[0] & 128) != 0;
  const bool wav = (data[0] & 1) != 0 && !piped && !encoded;
  const int count = (data[0] >> 1) & 3;
  const bool dry_run = (data[0] & 8) != 0;
  const bool cue = (data[0] & 16) != 0;
  const bool atomic = (data[0] & 32) != 0;
  const bool print_done = (data[0] & 64) != 0 && !dry_run;
  const bool flac = (data[0] & 128) != 0 && !wav && !encoded;
  const bool lossy = kind == opus || kind == mp3;
  const bool deemphasis = (data[2] & 4) != 0;
  const bool replaygain = (data[2] & 8) != 0 && !deemphasis && (flac || encoded || dry_run);
  const bool report = (data[2] & 16) != 0 && !dry_run;
  const int jobs = 1 + ((data[1] >> 6) & 3);
  test::model_rules rules;
  rules.min_gap = 1 + (data[1] & 3);
  rules.threshold = (data[1] >> 2) & 3;
  const char* modes[] = {"drop", "append", "prepend", "drop"};
  rules.gaps = modes[(data[1] >> 4) & 3];
  const std::string input(reinterpret_cast<const char*>(data) + 3, size - 3);
  // The lossy encoders are slow: a few seconds of audio at most.
  if (lossy && input.size() > 3 * 75 * test::FRAME) return 0;
  // An encoded run makes no file without input audio: as if --min-track=1.
  test::model_rules modelled = rules;
  if (flac || encoded) modelled.min_track = 1;
  const test::expected_split expected = test::expect_split(input, wav || flac || encoded, modelled);
  // A refused header ends the process by design; the tests cover those.
  if (expected.refused() || (cue && expected.tracks.size() > 99)) return 0;
  // An input that is an image, or a format refused, by its marker is no
  // raw audio for the model: image_fuzz covers those.
  if (probe_format(data + 3, std::min<std::size_t>(size - 3, PROBE_BYTES)) != input_format::plain)
    return 0;

  // A WavPack file with no samples is refused, by the dry run too, which
  // ends the process by design (the property test checks the refusal).
  if (kind == wavpack && count == 0 &&
      std::any_of(expected.files.begin(), expected.files.end(),
                  [](const std::string& frames) { return frames.empty(); }))
    return 0;

  fuzz::empty_scratch_folder();
  fuzz::write_whole("in.raw", input);
  std::vector<std::string> words = {"mutecut",
                                    "--min-gap=" + std::to_string(rules.min_gap),
                                    "--threshold=" + std::to_string(rules.threshold),
                                    "--gaps=" + rules.gaps,
                                    piped ? "-" : "in.raw", "t", wav ? "WAV" : "raw",
                                    std::to_string(count)};
  if (dry_run) words.insert(words.begin() + 1, "--list");
  if (cue) words.insert(words.begin() + 1, "--cue=in.cue");
  if (atomic) words.insert(words.begin() + 1, "--atomic");
  if (print_done) words.insert(words.begin() + 1, "--print-done");
  const char* kind_options[] = {"--flac", "--wavpack", "--opus", "--mp3"};
  if (flac || encoded) {
    words.insert(words.begin() + 1, kind_options[kind]);
    words.insert(words.begin() + 1, "--jobs=" + std::to_string(jobs));
  }
  if (deemphasis) words.insert(words.begin() + 1, "--deemphasis=all");
  if (replaygain) words.insert(words.begin() + 1, "--replaygain");
  if (report) {
    words.insert(words.begin() + 1, "--report=r.txt");
    words.insert(words.begin() + 1, "--checksums");
  }
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  if (piped) {
    if (fuzz::run_from_pipe(input, [&] { return split_run(static_cast<int>(words.size()), argv.data()); }) != 0)
      std::abort();
  } else if (split_run(static_cast<int>(words.size()), argv.data()) != 0) {
    std::abort();
  }

  if (cue && fuzz::read_whole("in.cue") != test::expected_cue_sheet(piped ? "-" : "in.raw",
                                                                    expected.header_skipped(),
                                                                    expected.tracks))
    std::abort();
  if (dry_run) {
    // Nothing but the input and the sheet.
    for (const auto& entry : fs::directory_iterator("."))
      if (entry.path().filename() != "in.raw" && entry.path().filename() != "in.cue") std::abort();
    return 0;
  }
  if (report && fuzz::read_whole("r.txt").empty()) std::abort();
  const char* suffixes[] = {".flac", ".wv", ".opus", ".mp3"};
  const auto name_of = [&](int number) {
    return flac || encoded ? numbered(suffixes[kind], number) : test::output_name("t", wav, number);
  };
  const std::string added(count * test::FRAME, '\0');
  int number = 1;
  for (const auto& frames : expected.files) {
    const std::string name = name_of(number++);
    if (lossy) {
      const std::string marker = kind == opus ? "OggS" : "ID3";
      if (fuzz::read_whole(name).compare(0, marker.size(), marker) != 0) std::abort();
      continue;
    }
    const std::string wanted = frames + added;
    std::string audio;
    if (flac || kind == wavpack) {
      audio = flac ? decode_flac(name) : decode_wavpack(name);
    } else {
      audio = fuzz::read_whole(name);
      if (wav && audio.compare(0, 44, test::our_header(static_cast<std::uint32_t>(wanted.size()))) != 0)
        std::abort();
      if (wav) audio.erase(0, 44);
    }
    // De-emphasis filters the file's frames; the added silence stays zeros.
    if (!deemphasis ? audio != wanted
                    : audio.size() != wanted.size() ||
                          !deemphasised(frames, audio.substr(0, frames.size())) ||
                          audio.compare(frames.size(), std::string::npos, added) != 0)
      std::abort();
  }
  if (fs::exists(name_of(number))) std::abort();
  // No temporary file is left beside them.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(".")) {
    (void)entry;
    ++files;
  }
  if (files != expected.files.size() + 1 + (cue ? 1 : 0) + (report ? 1 : 0)) std::abort();
  return 0;
}
