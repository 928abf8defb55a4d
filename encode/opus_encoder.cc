#include "encode/opus_encoder.h"

#include <opus/opusenc.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cstdlib>

#include "flac/flac_file.h"
#include "base/positioned_io.h"
#include "flac/flac_retag.h"

namespace {

// CD audio's sampling rate; libopusenc resamples it to 48 kHz.
constexpr opus_int32 CD_SAMPLE_RATE = 44100;
// The front cover's picture type, as a FLAC PICTURE block numbers it.
constexpr int FRONT_COVER = 3;
// Samples handed to libopusenc at a time.
constexpr std::size_t CHUNK_SAMPLES = 4096;
// ReplayGain's gains are relative to -18 LUFS, an Opus file's R128 gains
// to -23 LUFS: the same loudness needs 5 dB less of R128 gain.
constexpr double REPLAYGAIN_OVER_R128_DB = 5.0;

bool same_name(const std::string& a, const char* b) {
  const std::size_t length = std::strlen(b);
  if (a.size() != length) return false;
  for (std::size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(a[i]);
    if ((c >= 'a' && c <= 'z' ? c - 32 : c) != static_cast<unsigned char>(b[i])) return false;
  }
  return true;
}

bool replaygain_field(const std::string& field) {
  return field.size() > 11 && same_name(field.substr(0, 11), "REPLAYGAIN_");
}

// "-6.50 dB" as an R128 gain: Q7.8, relative to -23 LUFS, held in 16
// bits. False when the value gives no number.
bool r128_gain(const std::string& replaygain, std::string& gain) {
  std::size_t at = 0;
  while (at < replaygain.size() && replaygain[at] == ' ') ++at;
  if (at < replaygain.size() && replaygain[at] == '+') ++at;
  double decibels = 0;
  const char* first = replaygain.data() + at;
  const auto parsed =
      std::from_chars(first, replaygain.data() + replaygain.size(), decibels);
  if (parsed.ec != std::errc() || !std::isfinite(decibels)) return false;
  const double q78 = std::round((decibels - REPLAYGAIN_OVER_R128_DB) * 256);
  gain = std::to_string(static_cast<int>(std::fmax(-32768, std::fmin(32767, q78))));
  return true;
}

// The stream's serial number, from its comments: the same file each time
// it is made, and the tracks of an album apart should they be chained.
opus_int32 serial_number(const std::vector<std::pair<std::string, std::string>>& comments) {
  std::uint32_t hash = 2166136261u;  // FNV-1a
  for (const auto& [field, value] : comments)
    for (const std::string* text : {&field, &value})
      for (const char c : *text + '\n') hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  return static_cast<opus_int32>(hash & 0x7FFFFFFF);
}

class opus_writer final : public audio_encoder {
 public:
  explicit opus_writer(encoded_output out) : out_(std::move(out)) {}
  ~opus_writer() override {
    if (encoder_ != nullptr) ope_encoder_destroy(encoder_);
  }
  opus_writer(const opus_writer&) = delete;
  opus_writer& operator=(const opus_writer&) = delete;

  bool start(int kbps, const encoded_file& file) {
    OggOpusComments* comments = ope_comments_create();
    if (comments == nullptr) return false;
    bool added = true;
    std::vector<std::pair<std::string, std::string>> fields;
    if (file.tags != nullptr) fields = opus_comments(comment_fields(*file.tags));
    for (const auto& [field, value] : fields)
      added = added && ope_comments_add(comments, field.c_str(), value.c_str()) == OPE_OK;
    if (file.picture != nullptr)
      added = added && ope_comments_add_picture_from_memory(
                           comments, file.picture->data.data(), file.picture->data.size(),
                           FRONT_COVER, nullptr) == OPE_OK;
    OpusEncCallbacks callbacks = {write_page, close_stream};
    int error = OPE_OK;
    if (added)
      encoder_ = ope_encoder_create_callbacks(&callbacks, this, comments, CD_SAMPLE_RATE, 2,
                                              0, &error);
    ope_comments_destroy(comments);
    // Unconstrained VBR at the command-line encoder's complexity; the
    // padding is the room a later rewrite of the tags takes.
    return encoder_ != nullptr &&
           ope_encoder_ctl(encoder_, OPUS_SET_BITRATE(kbps * 1000)) == OPE_OK &&
           ope_encoder_ctl(encoder_, OPUS_SET_VBR(1)) == OPE_OK &&
           ope_encoder_ctl(encoder_, OPUS_SET_VBR_CONSTRAINT(0)) == OPE_OK &&
           ope_encoder_ctl(encoder_, OPUS_SET_COMPLEXITY(10)) == OPE_OK &&
           ope_encoder_ctl(encoder_, OPUS_SET_LSB_DEPTH(16)) == OPE_OK &&
           ope_encoder_ctl(encoder_, OPE_SET_COMMENT_PADDING(DEFAULT_FLAC_PADDING)) == OPE_OK &&
           ope_encoder_ctl(encoder_, OPE_SET_SERIALNO(serial_number(fields))) == OPE_OK;
  }

  bool add(const unsigned char* pcm, std::size_t samples) override {
    opus_int16 chunk[2 * CHUNK_SAMPLES];
    while (samples > 0 && !failed_) {
      const std::size_t count = samples < CHUNK_SAMPLES ? samples : CHUNK_SAMPLES;
      for (std::size_t i = 0; i < 2 * count; ++i, pcm += 2)
        chunk[i] = static_cast<opus_int16>(pcm[0] | pcm[1] << 8);
      // A failed write is kept by write_page, whatever the call gives.
      if (ope_encoder_write(encoder_, chunk, static_cast<int>(count)) != OPE_OK) failed_ = true;
      samples -= count;
    }
    return !failed_;
  }

  bool finish() override {
    if (!failed_ && ope_encoder_drain(encoder_) != OPE_OK) failed_ = true;
    return !failed_;
  }

 private:
  static int write_page(void* self, const unsigned char* page, opus_int32 length) {
    auto* writer = static_cast<opus_writer*>(self);
    if (!writer->failed_ && !writer->out_.append(page, static_cast<std::size_t>(length)))
      writer->failed_ = true;
    return writer->failed_ ? 1 : 0;
  }
  static int close_stream(void*) { return 0; }

  encoded_output out_;
  OggOpusEnc* encoder_ = nullptr;
  bool failed_ = false;
};

// Ogg pages: the capture pattern, version, flags, granule position,
// serial number, sequence number, checksum, segment count and table.
constexpr std::size_t PAGE_HEADER = 27;
constexpr std::size_t CHECKSUM_AT = 22;
constexpr unsigned char CONTINUED = 0x01;
// The longest comment header read: a cover that fills a FLAC picture
// block, in base64, and the tags.
constexpr std::size_t MAX_COMMENT_HEADER = 32u << 20;

std::uint32_t ogg_checksum(const unsigned char* bytes, std::size_t count) {
  static const auto table = [] {
    struct words { std::uint32_t at[256]; } t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = r & 0x80000000u ? r << 1 ^ 0x04C11DB7u : r << 1;
      t.at[i] = r;
    }
    return t;
  }();
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) crc = crc << 8 ^ table.at[(crc >> 24) ^ bytes[i]];
  return crc;
}

struct ogg_page {
  off_t at = 0;
  std::vector<unsigned char> bytes;  // the whole page
  std::size_t body = 0;              // where its body starts
};

bool read_page(int fd, off_t at, ogg_page& page) {
  unsigned char head[PAGE_HEADER + 255];
  if (!read_exactly(fd, head, PAGE_HEADER, at) || std::memcmp(head, "OggS", 4) != 0 ||
      head[4] != 0)
    return false;
  const std::size_t segments = head[26];
  if (!read_exactly(fd, head + PAGE_HEADER, segments, at + static_cast<off_t>(PAGE_HEADER)))
    return false;
  std::size_t length = PAGE_HEADER + segments;
  page.body = length;
  for (std::size_t i = 0; i < segments; ++i) length += head[PAGE_HEADER + i];
  page.at = at;
  page.bytes.resize(length);
  std::memcpy(page.bytes.data(), head, page.body);
  return read_exactly(fd, page.bytes.data() + page.body, length - page.body,
                       at + static_cast<off_t>(page.body));
}

// Where one packet's bytes lie: a stretch of a page's body each.
struct packet_piece {
  std::size_t page, at, count;
};

}  // namespace

std::unique_ptr<audio_encoder> start_opus(const std::string& setting, const encoded_file& file,
                                          encoded_output out) {
  const int kbps = setting.empty() ? DEFAULT_OPUS_KBPS : std::atoi(setting.c_str());
  auto writer = std::make_unique<opus_writer>(std::move(out));
  if (kbps < MIN_OPUS_KBPS || kbps > MAX_OPUS_KBPS || !writer->start(kbps, file)) return nullptr;
  return writer;
}

std::vector<std::pair<std::string, std::string>> opus_comments(
    const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::pair<std::string, std::string>> comments;
  for (const auto& [field, value] : fields) {
    if (!replaygain_field(field)) {
      comments.emplace_back(field, value);
      continue;
    }
    std::string gain;
    if (same_name(field, "REPLAYGAIN_TRACK_GAIN") && r128_gain(value, gain))
      comments.emplace_back("R128_TRACK_GAIN", gain);
    else if (same_name(field, "REPLAYGAIN_ALBUM_GAIN") && r128_gain(value, gain))
      comments.emplace_back("R128_ALBUM_GAIN", gain);
  }
  return comments;
}

bool rewrite_opus_tags(int fd, const std::vector<std::pair<std::string, std::string>>& fields) {
  // The identification header fills the first page; the comment header
  // starts the second and ends on the page where a segment is short.
  std::vector<ogg_page> pages(1);
  if (!read_page(fd, 0, pages[0]) || pages[0].bytes.size() < pages[0].body + 8 ||
      std::memcmp(pages[0].bytes.data() + pages[0].body, "OpusHead", 8) != 0)
    return false;
  std::vector<packet_piece> pieces;
  std::vector<unsigned char> packet;
  for (bool ended = false; !ended;) {
    if (packet.size() > MAX_COMMENT_HEADER) return false;
    const ogg_page& last = pages.back();
    ogg_page page;
    if (!read_page(fd, last.at + static_cast<off_t>(last.bytes.size()), page) ||
        ((page.bytes[5] & CONTINUED) != 0) != (pages.size() > 1))
      return false;
    pages.push_back(std::move(page));
    const ogg_page& now = pages.back();
    std::size_t at = now.body, count = 0;
    for (std::size_t i = PAGE_HEADER; i < now.body && !ended; ++i) {
      count += now.bytes[i];
      ended = now.bytes[i] < 255;
    }
    pieces.push_back({pages.size() - 1, at, count});
    packet.insert(packet.end(), now.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  now.bytes.begin() + static_cast<std::ptrdiff_t>(at + count));
  }
  if (packet.size() < 8 || std::memcmp(packet.data(), "OpusTags", 8) != 0) return false;
  const std::vector<unsigned char> old(packet.begin() + 8, packet.end());
  // The comments as they stand re-encode to their own length: what
  // follows them is padding, unless its first bit marks data to keep.
  std::vector<unsigned char> kept, body;
  if (!merge_comments(old, {}, kept) || !merge_comments(old, opus_comments(fields), body))
    return false;
  if (kept.size() < old.size() && (old[kept.size()] & 1) != 0) return false;
  if (body.size() > old.size()) return false;
  body.resize(old.size(), 0);
  std::memcpy(packet.data() + 8, body.data(), body.size());
  std::size_t from = 0;
  for (const packet_piece& piece : pieces) {
    ogg_page& page = pages[piece.page];
    std::memcpy(page.bytes.data() + piece.at, packet.data() + from, piece.count);
    from += piece.count;
    std::memset(page.bytes.data() + CHECKSUM_AT, 0, 4);
    const std::uint32_t crc = ogg_checksum(page.bytes.data(), page.bytes.size());
    for (int i = 0; i < 4; ++i)
      page.bytes[CHECKSUM_AT + i] = static_cast<unsigned char>(crc >> (8 * i));
  }
  for (const packet_piece& piece : pieces)
    if (!write_exactly(fd, pages[piece.page].bytes.data(), pages[piece.page].bytes.size(),
                        pages[piece.page].at))
      return false;
  return true;
}
