#include "app/image_input.h"

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "split/embedded_cue.h"
#include "split/md5.h"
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

std::function<std::unique_ptr<audio_decoder>(bool own_md5)> image_opener(const audio_decoder& decoder, int fd,
                                                             off_t start_offset,
                                                             const struct stat& input,
                                                             const std::string& name) {
  const std::uint64_t length = length_after(input, start_offset);
  return [&decoder, fd, start_offset, length, name](bool own_md5) {
    return reopen_encoded_input(decoder, fd, start_offset, length, name, own_md5);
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

struct image_batch::shared {
  std::function<std::unique_ptr<audio_decoder>(bool own_md5)> opener;
  std::thread checker;
  std::mutex lock;
  std::condition_variable changed;
  bool checked = true;  // no check running
  std::uint64_t zeros_left = 0;  // what the plan still reads
};

namespace {

// The plan's source past the decoded start: zeros, as long as the image.
std::size_t plan_zeros(void* state, unsigned char* into, std::size_t count) {
  std::uint64_t& left = *static_cast<std::uint64_t*>(state);
  const std::size_t step = left < count ? static_cast<std::size_t>(left) : count;
  std::memset(into, 0, step);
  left -= step;
  return step;
}

// Decoded blocks on their way from the checker's decoder to its MD5 sum,
// which runs on a thread of its own so that the two take no longer than
// the decode alone.
struct block_queue {
  std::mutex lock;
  std::condition_variable changed;
  std::deque<std::vector<unsigned char>> blocks;
  std::vector<std::vector<unsigned char>> spare;  // summed, for reuse
  bool ended = false;
};

constexpr std::size_t CHECK_BLOCK_BYTES = 1 << 18;
constexpr std::size_t CHECK_BLOCKS_HELD = 16;

void sum_blocks(block_queue& queue, unsigned char digest[16]) {
  md5_sum sum;
  for (;;) {
    std::vector<unsigned char> block;
    {
      std::unique_lock<std::mutex> locked(queue.lock);
      queue.changed.wait(locked, [&] { return queue.ended || !queue.blocks.empty(); });
      if (queue.blocks.empty()) break;
      block = std::move(queue.blocks.front());
      queue.blocks.pop_front();
    }
    sum.add(block.data(), block.size());
    std::lock_guard<std::mutex> locked(queue.lock);
    queue.spare.push_back(std::move(block));
    queue.changed.notify_all();
  }
  sum.finish(digest);
}

}  // namespace

// Decodes the whole image, which checks its CRCs and length, and sums it
// against its MD5; a fault ends the run. Then the jobs' faults, if any,
// are reported.
void image_batch::check_whole_image(shared* state) {
  std::unique_ptr<audio_decoder> whole = state->opener(false);
  block_queue queue;
  unsigned char computed[16];
  std::thread summer(sum_blocks, std::ref(queue), computed);
  for (bool more = true; more;) {
    // Blocks go round between the two threads, so that no new memory is
    // touched block after block.
    std::vector<unsigned char> block;
    {
      std::unique_lock<std::mutex> locked(queue.lock);
      queue.changed.wait(locked, [&] { return queue.blocks.size() < CHECK_BLOCKS_HELD; });
      if (!queue.spare.empty()) {
        block = std::move(queue.spare.back());
        queue.spare.pop_back();
      }
    }
    block.resize(CHECK_BLOCK_BYTES);
    block.resize(whole->decode(block.data(), block.size()));
    more = block.size() == CHECK_BLOCK_BYTES;
    std::lock_guard<std::mutex> locked(queue.lock);
    queue.blocks.push_back(std::move(block));
    queue.ended = !more;
    queue.changed.notify_all();
  }
  summer.join();
  unsigned char stored[16];
  if (whole->stored_md5(stored) && std::memcmp(stored, computed, 16) != 0) whole->refuse_md5();
  std::lock_guard<std::mutex> locked(state->lock);
  state->checked = true;
  state->changed.notify_all();
}

image_batch::image_batch(frame_reader& reader, audio_decoder& decoder, bool sheet_layout,
                         std::function<std::unique_ptr<audio_decoder>(bool own_md5)> opener)
    : state_(std::make_unique<shared>()) {
  state_->opener = std::move(opener);
  const std::uint64_t bytes = decoder.facts.total_samples * 4;
  if (!sheet_layout || bytes == 0 || reader.input_ended || reader.filled > bytes) return;
  state_->zeros_left = bytes - reader.filled;
  reader.decode = plan_zeros;
  reader.decoder = &state_->zeros_left;
  state_->checked = false;
  // The checker never takes SIGINT, SIGTERM or SIGHUP, as the encoders do
  // not: the main thread's handler removes the temporary files.
  sigset_t cleanup_signals, before;
  sigemptyset(&cleanup_signals);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&cleanup_signals, signal_number);
  pthread_sigmask(SIG_BLOCK, &cleanup_signals, &before);
  shared* state = state_.get();
  state_->checker = std::thread(check_whole_image, state);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

image_batch::~image_batch() {
  if (state_->checker.joinable()) state_->checker.join();
}

std::function<std::unique_ptr<audio_decoder>()> image_batch::job_opener() {
  shared* state = state_.get();
  return [state] {
    // A job seeks, after which no decoder sums the audio.
    std::unique_ptr<audio_decoder> decoder = state->opener(false);
    decoder->before_fault = [state] {
      std::unique_lock<std::mutex> locked(state->lock);
      state->changed.wait(locked, [state] { return state->checked; });
    };
    return decoder;
  };
}

void image_batch::finish() {
  if (state_->checker.joinable()) state_->checker.join();
}
