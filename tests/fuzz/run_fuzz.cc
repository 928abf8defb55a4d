// Fuzz target for a whole run: the first byte picks raw or WAV mode and a
// count of 0 to 3 added frames, a dry run and a cue sheet, --atomic,
// --print-done and FLAC (FLAC and WAV together, which no run takes, mean
// FLAC from a pipe), the second the split controls (gap length, threshold,
// what happens to gaps) and the FLAC jobs, the rest is the input. The run
// happens in a
// scratch folder, and every output file must be exactly what the frames of
// the input call for. Any failure of the run ends the process, which the
// fuzzer reports: in a scratch folder nothing may fail.
#include <unistd.h>

#include <algorithm>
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::enter_scratch_folder("mutecut-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool piped = (data[0] & 1) != 0 && (data[0] & 128) != 0;
  const bool wav = (data[0] & 1) != 0 && !piped;
  const int count = (data[0] >> 1) & 3;
  const bool dry_run = (data[0] & 8) != 0;
  const bool cue = (data[0] & 16) != 0;
  const bool atomic = (data[0] & 32) != 0;
  const bool print_done = (data[0] & 64) != 0 && !dry_run;
  const bool flac = (data[0] & 128) != 0 && !wav;
  const int jobs = 1 + ((data[1] >> 6) & 3);
  test::model_rules rules;
  rules.min_gap = 1 + (data[1] & 3);
  rules.threshold = (data[1] >> 2) & 3;
  const char* modes[] = {"drop", "append", "prepend", "drop"};
  rules.gaps = modes[(data[1] >> 4) & 3];
  const std::string input(reinterpret_cast<const char*>(data) + 2, size - 2);
  // A FLAC run makes no file without input audio: as if --min-track=1.
  test::model_rules modelled = rules;
  if (flac) modelled.min_track = 1;
  const test::expected_split expected = test::expect_split(input, wav || flac, modelled);
  // A refused header ends the process by design; the tests cover those.
  if (expected.refused() || (cue && expected.tracks.size() > 99)) return 0;
  // An input that is an image, or a format refused, by its marker is no
  // raw audio for the model: image_fuzz covers those.
  if (probe_format(data + 2, std::min<std::size_t>(size - 2, PROBE_BYTES)) != input_format::plain)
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
  if (flac) {
    words.insert(words.begin() + 1, "--flac");
    words.insert(words.begin() + 1, "--jobs=" + std::to_string(jobs));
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
  const std::string added(count * test::FRAME, '\0');
  int number = 1;
  for (const auto& frames : expected.files) {
        std::string wanted = frames + added;
    if (flac) {
      if (decode_flac(test::flac_name("t", number++)) != wanted) std::abort();
      continue;
    }
    if (wav) wanted = test::our_header(static_cast<std::uint32_t>(wanted.size())) + wanted;
    if (fuzz::read_whole(test::output_name("t", wav, number++)) != wanted) std::abort();
  }
  if (fs::exists(flac ? test::flac_name("t", number) : test::output_name("t", wav, number)))
    std::abort();
  // No temporary file is left beside them.
  std::size_t files = 0;
  for (const auto& entry : fs::directory_iterator(".")) {
    (void)entry;
    ++files;
  }
  if (files != expected.files.size() + 1 + (cue ? 1 : 0)) std::abort();
  return 0;
}
