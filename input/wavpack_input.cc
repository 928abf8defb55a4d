#include "input/wavpack_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/failure.h"
#include "base/md5.h"

namespace {

// Sample pairs unpacked per call.
constexpr std::uint32_t PAIRS_PER_STEP = 4096;

std::string upper(std::string word) {
  for (char& c : word)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return word;
}

// libwavpack's reads, over the input's bytes with one byte of push-back.
struct wavpack_source {
  encoded_bytes bytes;
  int pushed = -1;
  // The stream's first bytes as the library reads them: the first block's
  // header.
  unsigned char head[32] = {};
  std::size_t head_bytes = 0;
};

std::uint32_t little_endian_32(const unsigned char* at) {
  return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
         static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

int32_t read_bytes(void* id, void* data, int32_t count) {
  auto* source = static_cast<wavpack_source*>(id);
  auto* into = static_cast<unsigned char*>(data);
  const std::uint64_t start = source->bytes.position() - (source->pushed >= 0 ? 1 : 0);
  int32_t got = 0;
  if (count > 0 && source->pushed >= 0) {
    into[got++] = static_cast<unsigned char>(source->pushed);
    source->pushed = -1;
  }
  while (got < count) {
    const std::size_t step =
        source->bytes.read(into + got, static_cast<std::size_t>(count - got));
    if (step == 0) break;
    got += static_cast<int32_t>(step);
  }
  // The library may read the tags at the end first: the head is kept by
  // its place in the stream.
  for (int32_t i = 0; i < got && start + static_cast<std::uint64_t>(i) < sizeof source->head; ++i) {
    source->head[start + static_cast<std::uint64_t>(i)] = into[i];
    source->head_bytes = std::max<std::size_t>(source->head_bytes, start + i + 1);
  }
  return got;
}

int64_t get_pos(void* id) {
  auto* source = static_cast<wavpack_source*>(id);
  return static_cast<int64_t>(source->bytes.position()) - (source->pushed >= 0 ? 1 : 0);
}

int set_pos_abs(void* id, int64_t position) {
  auto* source = static_cast<wavpack_source*>(id);
  source->pushed = -1;
  return position >= 0 && source->bytes.seek(static_cast<std::uint64_t>(position)) ? 0 : -1;
}

int set_pos_rel(void* id, int64_t delta, int mode) {
  auto* source = static_cast<wavpack_source*>(id);
  const int64_t base = mode == SEEK_SET   ? 0
                       : mode == SEEK_CUR ? get_pos(id)
                                          : static_cast<int64_t>(source->bytes.length());
  return set_pos_abs(id, base + delta);
}

int push_back_byte(void* id, int c) {
  static_cast<wavpack_source*>(id)->pushed = c;
  return c;
}

int64_t get_length(void* id) {
  auto* source = static_cast<wavpack_source*>(id);
  return source->bytes.seekable() ? static_cast<int64_t>(source->bytes.length()) : 0;
}

int can_seek(void* id) { return static_cast<wavpack_source*>(id)->bytes.seekable() ? 1 : 0; }

WavpackStreamReader64 READER = {read_bytes, nullptr, get_pos,  set_pos_abs, set_pos_rel,
                                push_back_byte, get_length, can_seek, nullptr, nullptr};

// A hybrid image's correction file, open for every decoder of the image,
// each of which reads it by position.
struct correction_file {
  int fd = -1;
  std::uint64_t length = 0;
  ~correction_file() {
    if (fd >= 0) close(fd);
  }
};

// The correction file `path`; null when it is not there as a regular file.
std::shared_ptr<const correction_file> open_correction(const std::string& path) {
  auto file = std::make_shared<correction_file>();
  file->fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat info;
  if (file->fd < 0 || fstat(file->fd, &info) != 0 || !S_ISREG(info.st_mode))
    return nullptr;
  file->length = static_cast<std::uint64_t>(info.st_size);
  return file;
}

// libwavpack gives a step of samples at a time: they wait in pending_,
// [pending_at_, pending_end_), until they are asked for.
class wavpack_decoder : public audio_decoder {
 public:
  wavpack_decoder(encoded_bytes bytes, const std::string& name, bool sums,
                  const std::string& correction_path,
                  std::shared_ptr<const correction_file> correction)
      : source_{std::move(bytes)},
        name_(name),
        correction_path_(correction_path),
        correction_(std::move(correction)) {
    format = input_format::wavpack;
    own_md5 = sums;
  }
  ~wavpack_decoder() override {
    if (context_ != nullptr) WavpackCloseFile(context_);
  }
  void open();
  std::size_t decode(unsigned char* into, std::size_t count) override;
  // For another decoder of the same image.
  const std::string& correction_path() const { return correction_path_; }
  const std::shared_ptr<const correction_file>& correction() const { return correction_; }
  void seek(std::uint64_t sample) override;
  bool stored_md5(unsigned char digest[16]) override {
    return WavpackGetMD5Sum(context_, digest) != 0;
  }
  [[noreturn]] void refuse_md5() const override { refuse("audio does not match its MD5"); }
  bool blocks_in_sequence() override;

 private:
  [[noreturn]] void refuse(const std::string& fault) const {
    if (before_fault) before_fault();
    fail("bad WavPack input (%s): %s\n", fault.c_str(), name_.c_str());
  }
  void open_context();
  [[noreturn]] void refuse_lossy() const;
  void check_format() const;
  void check_errors() const;
  void read_tags();
  // Decodes the next step into pending_ from its start, or sets ended_.
  void decode_more();
  void finish_stream();

  wavpack_source source_;
  std::string name_;
  std::string correction_path_;  // where the correction file would be; empty: nowhere
  std::shared_ptr<const correction_file> correction_;
  wavpack_source correction_source_{encoded_bytes(-1, true, 0, 0, "")};
  WavpackContext* context_ = nullptr;
  std::vector<int32_t> samples_ = std::vector<int32_t>(PAIRS_PER_STEP * 2);
  std::uint64_t decoded_ = 0;
  md5_sum sum_;
  bool seeked_ = false;
  std::vector<unsigned char> pending_;
  std::size_t pending_at_ = 0, pending_end_ = 0;
  bool ended_ = false;
};

void wavpack_decoder::open_context() {
  char error[80] = {};
  int flags = source_.bytes.seekable() ? OPEN_TAGS : 0;
  if (correction_) {
    correction_source_ =
        wavpack_source{encoded_bytes(correction_->fd, true, 0, correction_->length, "")};
    flags |= OPEN_WVC;
  }
  context_ = WavpackOpenFileInputEx64(
      &READER, &source_, correction_ ? &correction_source_ : nullptr, error, flags, 0);
  if (context_ == nullptr) refuse(error);
  // Opening reads the first block; a fault found there counts already.
  check_errors();
  // The library takes the first block it finds as the stream's start: an
  // image whose first block is lost would decode to the audio after it.
  const unsigned char* head = source_.head;
  if (source_.head_bytes == sizeof source_.head && std::memcmp(head, "wvpk", 4) == 0 &&
      (little_endian_32(head + 16) != 0 || head[10] != 0))
    refuse("its first block is missing");
}

void wavpack_decoder::open() {
  open_context();
  // A hybrid image is read again, from its start, with its correction
  // file beside it.
  const int mode = WavpackGetMode(context_);
  if ((mode & MODE_HYBRID) != 0 && (mode & MODE_LOSSLESS) == 0 && !correction_ &&
      !correction_path_.empty()) {
    correction_ = open_correction(correction_path_);
    if (!correction_) refuse_lossy();
    WavpackCloseFile(context_);
    context_ = nullptr;
    source_.pushed = -1;
    source_.head_bytes = 0;
    source_.bytes.seek(0);
    open_context();
  }
  check_format();
  const int64_t total = WavpackGetNumSamples64(context_);
  facts.total_samples = total > 0 ? static_cast<std::uint64_t>(total) : 0;
  read_tags();
  // An image that stores no MD5 is not summed. Its MD5 sits in its last
  // block, which libwavpack looks at now in a file; a pipe's is known only
  // at its end, so a pipe is summed in case.
  unsigned char stored[16];
  if (own_md5 && source_.bytes.seekable()) own_md5 = stored_md5(stored);
}

// Lossless CD audio only: a hybrid file without its correction file has
// lost what the correction file holds.
void wavpack_decoder::check_format() const {
  const int mode = WavpackGetMode(context_);
  const unsigned channels = static_cast<unsigned>(WavpackGetNumChannels(context_));
  const unsigned rate = WavpackGetSampleRate(context_);
  const unsigned bits = static_cast<unsigned>(WavpackGetBitsPerSample(context_));
  if ((mode & MODE_FLOAT) != 0 || channels != 2 || rate != 44100 || bits != 16 ||
      WavpackGetBytesPerSample(context_) != 2) {
    const std::string kind = (mode & MODE_FLOAT) != 0 ? "float, " : "";
    fail("not CD audio (%s%s): %s\n", kind.c_str(), describe_audio(channels, rate, bits).c_str(),
         name_.c_str());
  }
  if ((mode & MODE_LOSSLESS) == 0) refuse_lossy();
}

// Lossy audio: a hybrid image without its correction file, or blocks
// that the correction file read beside it does not hold.
void wavpack_decoder::refuse_lossy() const {
  if (correction_) refuse("correction file " + correction_path_ + " does not match");
  if (correction_path_.empty())
    fail("lossy WavPack (hybrid, without its correction file): %s\n", name_.c_str());
  fail("lossy WavPack (hybrid, without its correction file %s): %s\n",
       correction_path_.c_str(), name_.c_str());
}

void wavpack_decoder::read_tags() {
  const int count = WavpackGetNumTagItems(context_);
  for (int i = 0; i < count; ++i) {
    char item[256] = {};
    if (WavpackGetTagItemIndexed(context_, i, item, sizeof item) <= 0) continue;
    const int length = WavpackGetTagItem(context_, item, nullptr, 0);
    if (length <= 0) continue;
    std::vector<char> value(static_cast<std::size_t>(length) + 1);
    WavpackGetTagItem(context_, item, value.data(), length + 1);
    const std::string field = upper(item);
    if (field == "CUESHEET") facts.cue_text = value.data();
    else facts.tags.emplace(field, value.data());
  }
}

std::size_t wavpack_decoder::decode(unsigned char* into, std::size_t count) {
  std::size_t got = 0;
  while (got < count) {
    if (pending_at_ < pending_end_) {
      const std::size_t step = std::min(count - got, pending_end_ - pending_at_);
      std::memcpy(into + got, pending_.data() + pending_at_, step);
      pending_at_ += step;
      got += step;
    } else if (ended_) {
      break;
    } else {
      decode_more();
    }
  }
  if (got < count && after_end) after_end();
  return got;
}

void wavpack_decoder::decode_more() {
  pending_at_ = pending_end_ = 0;
  const uint32_t got = WavpackUnpackSamples(context_, samples_.data(), PAIRS_PER_STEP);
  check_errors();
  if (WavpackLossyBlocks(context_)) {
    if (before_fault) before_fault();
    refuse_lossy();
  }
  pending_end_ = got * 4;
  pending_.resize(pending_end_);
  for (std::size_t i = 0; i < got * 2; ++i) {
    pending_[2 * i] = static_cast<unsigned char>(samples_[i] & 0xFF);
    pending_[2 * i + 1] = static_cast<unsigned char>((samples_[i] >> 8) & 0xFF);
  }
  if (own_md5 && !seeked_) sum_.add(pending_.data(), pending_.size());
  decoded_ += got;
  if (got == 0) finish_stream();
}

// The whole image has been read: it must have been all there, and match
// its MD5 when it stores one.
void wavpack_decoder::finish_stream() {
  ended_ = true;
  // After a seek too: decoded_ counts from the start of the stream.
  const std::uint64_t total = facts.total_samples;
  if (total != 0 && decoded_ != total)
    refuse(decoded_ > total ? "more audio than the " + std::to_string(total) +
                                  " samples its header states"
                            : "cut off after " + std::to_string(decoded_) + " of " +
                                  std::to_string(total) + " samples");
  if (seeked_) return;
  unsigned char stored[16], computed[16];
  sum_.finish(computed);
  if (own_md5 && stored_md5(stored) && std::memcmp(stored, computed, 16) != 0) refuse_md5();
}

void wavpack_decoder::seek(std::uint64_t sample) {
  seeked_ = true;
  pending_at_ = pending_end_ = 0;
  decoded_ = sample;
  if (!WavpackSeekSample64(context_, static_cast<int64_t>(sample)))
    refuse("can't seek to sample " + std::to_string(sample));
  check_errors();
}

// Reads `count` bytes at `at` of the image; false when they are not all
// there.
bool read_at(encoded_bytes& bytes, std::uint64_t at, unsigned char* into, std::size_t count) {
  if (!bytes.seek(at)) return false;
  for (std::size_t got = 0, step; got < count; got += step)
    if ((step = bytes.read(into + got, count - got)) == 0) return false;
  return true;
}

// Each block's 32-byte header: "wvpk", the bytes after the first 8, the
// version, the high bytes of the block's first sample and of the stream's
// length, their low 32 bits, the block's samples and its flags. Only a
// plain file of stereo blocks is told in sequence: each block begins where
// the one before ends, each that holds audio starts at the sample after
// the one before, blocks of no audio aside, and after the last come
// nothing or the APEv2 or ID3v1 tags. A hybrid image's correction file is
// not read here.
bool wavpack_decoder::blocks_in_sequence() {
  if (!source_.bytes.seekable() || correction_) return false;
  source_.pushed = -1;
  const std::uint64_t length = source_.bytes.length();
  std::uint64_t at = 0, next_sample = 0;
  unsigned char header[32];
  while (at + sizeof header <= length && read_at(source_.bytes, at, header, sizeof header) &&
         std::memcmp(header, "wvpk", 4) == 0) {
    const std::uint64_t size = little_endian_32(header + 4);
    const std::uint64_t first = little_endian_32(header + 16) |
                                static_cast<std::uint64_t>(header[10]) << 32;
    const std::uint32_t samples = little_endian_32(header + 20);
    const std::uint32_t flags = little_endian_32(header + 24);
    if (size < 24 || at + 8 + size > length) return false;
    if (samples != 0) {
      if ((flags & (INITIAL_BLOCK | FINAL_BLOCK)) != (INITIAL_BLOCK | FINAL_BLOCK) ||
          (flags & (HYBRID_FLAG | MONO_FLAG)) != 0 || first != next_sample)
        return false;
      next_sample += samples;
    }
    at += 8 + size;
  }
  if (at < length) {
    char tag[8];
    const std::size_t left = static_cast<std::size_t>(std::min<std::uint64_t>(length - at, 8));
    if (!read_at(source_.bytes, at, reinterpret_cast<unsigned char*>(tag), left)) return false;
    const bool ape = left == 8 && std::memcmp(tag, "APETAGEX", 8) == 0;
    const bool id3 = length - at == 128 && std::memcmp(tag, "TAG", 3) == 0;
    if (!ape && !id3) return false;
  }
  return next_sample == facts.total_samples;
}

// The library counts the bad blocks it met, opening, seeking or decoding,
// and gives silence in their place: any count at all is a fault.
void wavpack_decoder::check_errors() const {
  if (WavpackGetNumErrors(context_) != 0)
    refuse("bad block near sample " + std::to_string(decoded_));
}

}  // namespace

std::unique_ptr<audio_decoder> open_wavpack(encoded_bytes bytes, const std::string& name,
                                            bool own_md5, const image_opening& how) {
  std::unique_ptr<wavpack_decoder> decoder;
  if (how.first == nullptr) {
    const std::string correction = how.beside.empty() ? "" : how.beside + "c";
    decoder = std::make_unique<wavpack_decoder>(std::move(bytes), name, own_md5, correction,
                                                nullptr);
  } else {
    const auto& image = dynamic_cast<const wavpack_decoder&>(*how.first);
    decoder = std::make_unique<wavpack_decoder>(std::move(bytes), name, own_md5,
                                                image.correction_path(), image.correction());
  }
  decoder->open();
  return decoder;
}
