#include "encode/wavpack_encoder.h"

#include <wavpack/wavpack.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/md5.h"
#include "encode/apev2_tags.h"
#include "output/picture.h"

namespace {

constexpr std::uint32_t CD_RATE = 44100;

// The levels and the flags each gives the encoder, as the wavpack command's
// -f, (none), -h and -hh.
const std::pair<const char*, int> LEVELS[] = {
    {"fast", CONFIG_FAST_FLAG},
    {"normal", 0},
    {"high", CONFIG_HIGH_FLAG},
    {"very-high", CONFIG_HIGH_FLAG | CONFIG_VERY_HIGH_FLAG},
};

int flags_of(const std::string& level) {
  for (const auto& [name, flags] : LEVELS)
    if (level == name) return flags;
  return 0;
}

// Reads the file back for the decoder, through `read_at`, with one byte
// of push-back.
struct written_file {
  const encoded_output* out = nullptr;
  std::uint64_t length = 0, position = 0;
  int pushed = -1;
};

int32_t read_back(void* id, void* data, int32_t count) {
  auto* file = static_cast<written_file*>(id);
  auto* into = static_cast<unsigned char*>(data);
  int32_t got = 0;
  if (count > 0 && file->pushed >= 0) {
    into[got++] = static_cast<unsigned char>(file->pushed);
    file->pushed = -1;
  }
  const std::size_t read = file->out->read_at(file->position, into + got,
                                              static_cast<std::size_t>(count - got));
  file->position += read;
  return got + static_cast<int32_t>(read);
}

int64_t position_of(void* id) {
  auto* file = static_cast<written_file*>(id);
  return static_cast<int64_t>(file->position) - (file->pushed >= 0 ? 1 : 0);
}

int seek_to(void* id, int64_t position) {
  auto* file = static_cast<written_file*>(id);
  file->pushed = -1;
  if (position < 0 || static_cast<std::uint64_t>(position) > file->length) return -1;
  file->position = static_cast<std::uint64_t>(position);
  return 0;
}

int seek_by(void* id, int64_t delta, int mode) {
  auto* file = static_cast<written_file*>(id);
  const int64_t base = mode == SEEK_SET   ? 0
                       : mode == SEEK_CUR ? position_of(id)
                                          : static_cast<int64_t>(file->length);
  return seek_to(id, base + delta);
}

int push_back(void* id, int c) {
  static_cast<written_file*>(id)->pushed = c;
  return c;
}

int64_t length_of(void* id) { return static_cast<int64_t>(static_cast<written_file*>(id)->length); }

int seekable(void*) { return 1; }

WavpackStreamReader64 READ_BACK = {read_back, nullptr, position_of, seek_to, seek_by,
                                   push_back, length_of, seekable,    nullptr, nullptr};

// 16-bit little-endian samples as libwavpack takes them, one int32 each.
void widen(const unsigned char* pcm, std::size_t values, std::int32_t* into) {
  for (std::size_t i = 0; i < values; ++i)
    into[i] = static_cast<std::int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
}

class wavpack_encoder : public audio_encoder {
 public:
  wavpack_encoder(const encoded_file& file, encoded_output out)
      : out_(std::move(out)), tags_(*file.tags), picture_(file.picture) {}
  ~wavpack_encoder() override {
    if (context_ != nullptr) WavpackCloseFile(context_);
  }

  bool start(const std::string& level, std::uint64_t samples) {
    context_ = WavpackOpenFileOutput(write_block, this, nullptr);
    if (context_ == nullptr) return false;
    WavpackConfig config;
    std::memset(&config, 0, sizeof config);
    config.bytes_per_sample = 2;
    config.bits_per_sample = 16;
    config.num_channels = 2;
    config.channel_mask = 3;
    config.sample_rate = CD_RATE;
    config.flags = flags_of(level) | CONFIG_MD5_CHECKSUM;
    const int64_t total = samples == 0 ? -1 : static_cast<int64_t>(samples);
    return WavpackSetConfiguration64(context_, &config, total, nullptr) &&
           WavpackPackInit(context_);
  }

  bool add(const unsigned char* pcm, std::size_t samples) override {
    sum_.add(pcm, samples * 4);
    samples_ += samples;
    wide_.resize(samples * 2);
    widen(pcm, samples * 2, wide_.data());
    return WavpackPackSamples(context_, wide_.data(), static_cast<uint32_t>(samples)) &&
           !failed_;
  }

  // The last samples, the MD5 in a block of its own, the tag, the length
  // in the first block; then the file is decoded again.
  bool finish() override {
    unsigned char digest[16];
    sum_.finish(digest);
    if (!WavpackFlushSamples(context_) || !WavpackStoreMD5Sum(context_, digest) ||
        !WavpackFlushSamples(context_) || !write_tags() || failed_)
      return false;
    if (!complete_first_block()) return false;
    WavpackCloseFile(context_);
    context_ = nullptr;
    std::vector<std::int32_t>().swap(wide_);
    return decodes_to(digest);
  }

 private:
  static int write_block(void* id, void* data, int32_t count) {
    auto* encoder = static_cast<wavpack_encoder*>(id);
    if (encoder->failed_ || !encoder->out_.append(data, static_cast<std::size_t>(count))) {
      encoder->failed_ = true;
      return 0;
    }
    if (encoder->first_block_.empty())
      encoder->first_block_.assign(static_cast<unsigned char*>(data),
                                   static_cast<unsigned char*>(data) + count);
    encoder->written_ += static_cast<std::uint64_t>(count);
    return 1;
  }

  bool write_tags() {
    for (const auto& [key, value] : apev2_items(comment_fields(tags_)))
      if (!WavpackAppendTagItem(context_, key.c_str(), value.data(), static_cast<int>(value.size())))
        return false;
    if (picture_ != nullptr) {
      // An APEv2 cover: a file name, a NUL, then the image's bytes.
      std::string item = picture_->mime == "image/png" ? "cover.png" : "cover.jpg";
      item.push_back('\0');
      item += picture_->data;
      if (!WavpackAppendBinaryTagItem(context_, "Cover Art (Front)", item.data(),
                                      static_cast<int>(item.size())))
        return false;
    }
    return WavpackWriteTag(context_);
  }

  // The first block was written before the length was known (a pipe's
  // file), or to be sure it is the length the samples came to.
  bool complete_first_block() {
    if (first_block_.empty()) return false;
    WavpackUpdateNumSamples(context_, first_block_.data());
    return out_.write_at(0, first_block_.data(), first_block_.size());
  }

  // Every sample decoded from the file as written, their MD5 the input's
  // and the one the file stores, and no block in error.
  bool decodes_to(const unsigned char digest[16]) {
    written_file file;
    file.out = &out_;
    file.length = written_;
    char error[80];
    WavpackContext* decoder =
        WavpackOpenFileInputEx64(&READ_BACK, &file, nullptr, error, OPEN_TAGS, 0);
    if (decoder == nullptr) return false;
    unsigned char stored[16];
    bool same = WavpackGetNumSamples64(decoder) == static_cast<int64_t>(samples_) &&
                WavpackGetMD5Sum(decoder, stored) && std::memcmp(stored, digest, 16) == 0;
    constexpr uint32_t CHUNK = 4096;
    std::vector<std::int32_t> wide(CHUNK * 2);
    std::vector<unsigned char> pcm(CHUNK * 4);
    md5_sum decoded;
    std::uint64_t count = 0;
    while (same) {
      const uint32_t got = WavpackUnpackSamples(decoder, wide.data(), CHUNK);
      if (got == 0) break;
      for (std::size_t i = 0; i < got * 2; ++i) {
        pcm[2 * i] = static_cast<unsigned char>(wide[i]);
        pcm[2 * i + 1] = static_cast<unsigned char>(wide[i] >> 8);
      }
      decoded.add(pcm.data(), got * 4);
      count += got;
    }
    same = same && count == samples_ && WavpackGetNumErrors(decoder) == 0;
    WavpackCloseFile(decoder);
    unsigned char again[16];
    decoded.finish(again);
    return same && std::memcmp(again, digest, 16) == 0;
  }

  encoded_output out_;
  flac_tags tags_;
  const flac_picture* picture_;
  WavpackContext* context_ = nullptr;
  md5_sum sum_;
  std::uint64_t samples_ = 0, written_ = 0;
  std::vector<std::int32_t> wide_;
  std::vector<unsigned char> first_block_;
  bool failed_ = false;
};

}  // namespace

bool is_wavpack_level(const std::string& level) {
  for (const auto& each : LEVELS)
    if (level == each.first) return true;
  return false;
}

std::unique_ptr<audio_encoder> start_wavpack(const std::string& setting, const encoded_file& file,
                                             encoded_output out) {
  auto encoder = std::make_unique<wavpack_encoder>(file, std::move(out));
  if (!encoder->start(setting, file.samples)) return nullptr;
  return encoder;
}
