// Fuzz target for FLAC and WavPack images as input: the first byte picks
// raw or FLAC mode, the jobs and --embedded-cue, the rest is the image (the
// seeds are small images made by the flac and wavpack commands). Each run
// happens in a child process, since a damaged image ends a run by design:
// it must end with status 0 or 255, never by a signal (a sanitizer's
// finding) or any other status. When it succeeds, its files must hold the
// audio that libFLAC or libwavpack, used directly, decode the image to,
// and they must have decoded it without fault: no failure passes for a
// success. Bytes that are not an image by their marker must be cut as
// the bytes they are. The run's coverage stays in the child, so the
// fuzzer mutates around its seeds without its guidance; the child is
// built with the sanitizers, whose findings end it by a signal. The child
// is this program started afresh, not a fork of it: a forked child lacks
// the fuzzer's own thread (its memory watch), and the address sanitizer
// could hang starting a thread of the run's on that thread's stack.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <FLAC/stream_decoder.h>
#include <wavpack/wavpack.h>

#include "app/run.h"
#include "base/cd_audio.h"
#include "input/input_formats.h"
#include "tests/fuzz/scratch.h"

namespace fs = std::filesystem;

namespace {

struct decoded {
  std::string audio;
  bool faulty = false;
};

FLAC__StreamDecoderWriteStatus take_samples(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const channels[], void* out) {
  auto* into = static_cast<decoded*>(out);
  if (frame->header.channels != 2) {
    into->faulty = true;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  for (unsigned i = 0; i < frame->header.blocksize; ++i)
    for (unsigned c = 0; c < 2; ++c) {
      into->audio.push_back(static_cast<char>(channels[c][i] & 0xFF));
      into->audio.push_back(static_cast<char>((channels[c][i] >> 8) & 0xFF));
    }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void note_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* out) {
  static_cast<decoded*>(out)->faulty = true;
}

// The image's audio by libFLAC's own file decoder, MD5 checked.
decoded decode_flac(const std::string& path) {
  decoded result;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  const bool read =
      FLAC__stream_decoder_init_file(decoder, path.c_str(), take_samples, nullptr, note_error,
                                     &result) == FLAC__STREAM_DECODER_INIT_STATUS_OK &&
      FLAC__stream_decoder_process_until_end_of_stream(decoder);
  const std::uint64_t total = FLAC__stream_decoder_get_total_samples(decoder);
  result.faulty |= !read || !FLAC__stream_decoder_finish(decoder) ||
                   (total != 0 && total * 4 != result.audio.size());
  FLAC__stream_decoder_delete(decoder);
  return result;
}

// The image's audio by libwavpack's own file reader.
decoded decode_wavpack(const std::string& path) {
  decoded result;
  char error[80];
  WavpackContext* context = WavpackOpenFileInput(path.c_str(), error, 0, 0);
  if (context == nullptr || WavpackGetNumChannels(context) != 2) {
    result.faulty = true;
    if (context != nullptr) WavpackCloseFile(context);
    return result;
  }
  std::vector<int32_t> samples(2 * 4096);
  while (const uint32_t got = WavpackUnpackSamples(context, samples.data(), 4096))
    for (std::size_t i = 0; i < 2 * got; ++i) {
      result.audio.push_back(static_cast<char>(samples[i] & 0xFF));
      result.audio.push_back(static_cast<char>((samples[i] >> 8) & 0xFF));
    }
  const int64_t total = WavpackGetNumSamples64(context);
  result.faulty = WavpackGetNumErrors(context) != 0 || WavpackLossyBlocks(context) ||
                  (total > 0 && static_cast<std::size_t>(total) * 4 != result.audio.size());
  WavpackCloseFile(context);
  return result;
}

// The PCM of file `number`: its bytes in raw mode, its decoded audio in
// FLAC mode; empty when it is missing.
std::string output_audio(int number, bool flac) {
  char name[32];
  std::snprintf(name, sizeof name, flac ? "t%03d.flac" : "t.%03d", number);
  if (!fs::exists(name)) return "";
  return flac ? decode_flac(name).audio : fuzz::read_whole(name);
}

// Set in the environment of a child that is to run the tool.
constexpr char RUN_IN_CHILD[] = "MUTECUT_IMAGE_FUZZ_RUN=1";

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // A child started by run_in_child: the tool's run, and its status.
  const char* child = std::getenv("MUTECUT_IMAGE_FUZZ_RUN");
  if (child != nullptr && std::string(child) == "1") _exit(split_run(*argc, *argv));
  fuzz::enter_scratch_folder("mutecut-image-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool flac = (data[0] & 1) != 0;
  const bool embedded = (data[0] & 2) != 0;
  const int jobs = 1 + ((data[0] >> 2) & 3);
  const std::string image(reinterpret_cast<const char*>(data) + 1, size - 1);
  fuzz::empty_scratch_folder();
  fuzz::write_whole("in.img", image);
  std::vector<std::string> words = {"mutecut", "--gaps=append", "in.img", "t"};
  if (embedded) words.insert(words.begin() + 1, "--embedded-cue");
  if (flac) {
    words.insert(words.begin() + 1, "--flac");
    words.insert(words.begin() + 1, "--jobs=" + std::to_string(jobs));
  }
  const int status = fuzz::run_in_child(words, RUN_IN_CHILD);
  if (status != 0 && status != 255) std::abort();
  if (status != 0) return 0;
  // A success: the files hold the whole frames of the audio in order
  // (every frame reaches a file with --gaps=append): the image's, decoded
  // without fault, or, for bytes that are no whole marker of one, the
  // bytes themselves.
  const input_format format = probe_format(data + 1, std::min<std::size_t>(size - 1, PROBE_BYTES));
  decoded wanted{image, false};
  if (format == input_format::flac) wanted = decode_flac("in.img");
  if (format == input_format::wavpack) wanted = decode_wavpack("in.img");
  if (wanted.faulty) std::abort();
  std::string joined;
  for (int number = 0; number < 1000; ++number) joined += output_audio(number, flac);
  if (joined != wanted.audio.substr(0, wanted.audio.size() / FRAME_BYTES * FRAME_BYTES))
    std::abort();
  return 0;
}
