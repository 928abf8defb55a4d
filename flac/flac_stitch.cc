#include "flac/flac_stitch.h"

#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "base/failure.h"

namespace {

constexpr unsigned CHANNELS = 2;
constexpr std::size_t PAIRS_PER_STEP = 2048;
constexpr std::uint64_t PLACEHOLDER = UINT64_MAX;  // a seek point not in use
constexpr std::size_t SEEK_POINT_BYTES = 18;

// CRC-8, polynomial x^8 + x^2 + x + 1, and CRC-16, x^16 + x^15 + x^2 + 1,
// both from 0 and most significant bit first, as FLAC frames use them.
struct crc_tables {
  std::uint8_t crc8[256];
  std::uint16_t crc16[256];
  crc_tables() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c8 = i, c16 = i << 8;
      for (int bit = 0; bit < 8; ++bit) {
        c8 = (c8 & 0x80) ? (c8 << 1) ^ 0x07 : c8 << 1;
        c16 = (c16 & 0x8000) ? (c16 << 1) ^ 0x8005 : c16 << 1;
      }
      crc8[i] = static_cast<std::uint8_t>(c8);
      crc16[i] = static_cast<std::uint16_t>(c16);
    }
  }
};
const crc_tables CRC;

std::uint8_t crc8_of(const unsigned char* bytes, std::size_t count) {
  std::uint8_t crc = 0;
  for (std::size_t i = 0; i < count; ++i) crc = CRC.crc8[crc ^ bytes[i]];
  return crc;
}

// x^(8 * 2^i) mod the CRC-16 polynomial: the change a CRC-16 goes
// through as 2^i zero bytes follow its message.
struct crc16_powers {
  std::uint16_t of_bytes[64];
  crc16_powers();
};

// a * b mod x^16 + x^15 + x^2 + 1, a and b of degree below 16.
std::uint16_t crc16_multiply(std::uint16_t a, std::uint16_t b) {
  std::uint32_t product = 0;
  for (int bit = 15; bit >= 0; --bit) {
    product <<= 1;
    if (product & 0x10000) product ^= 0x18005;
    if ((b >> bit) & 1) product ^= a;
  }
  return static_cast<std::uint16_t>(product);
}

crc16_powers::crc16_powers() {
  of_bytes[0] = 0x100;  // x^8
  for (int i = 1; i < 64; ++i) of_bytes[i] = crc16_multiply(of_bytes[i - 1], of_bytes[i - 1]);
}
const crc16_powers CRC16_POWERS;

// The CRC-16 of a message whose CRC-16 is `crc`, followed by `zeros` zero
// bytes: crc * x^(8 zeros), in as many steps as `zeros` has bits.
std::uint16_t crc16_after_zeros(std::uint16_t crc, std::uint64_t zeros) {
  for (int i = 0; zeros != 0; ++i, zeros >>= 1)
    if (zeros & 1) crc = crc16_multiply(crc, CRC16_POWERS.of_bytes[i]);
  return crc;
}

std::uint16_t crc16_of(const unsigned char* bytes, std::size_t count) {
  std::uint16_t crc = 0;
  for (std::size_t i = 0; i < count; ++i)
    crc = static_cast<std::uint16_t>(crc << 8 ^ CRC.crc16[(crc >> 8) ^ bytes[i]]);
  return crc;
}

// The length of the UTF-8 coded number that starts with `lead`.
std::size_t coded_length(unsigned char lead) {
  std::size_t ones = 0;
  while (ones < 8 && (lead & (0x80 >> ones)) != 0) ++ones;
  return ones == 0 ? 1 : ones;
}

// Puts `value` UTF-8 coded at `out` (up to 7 bytes); gives its length.
std::size_t put_coded(unsigned char* out, std::uint64_t value) {
  if (value < 0x80) {
    out[0] = static_cast<unsigned char>(value);
    return 1;
  }
  unsigned length = 2;
  while (length < 7 && value >= (std::uint64_t{1} << (5 * length + 1))) ++length;
  *out++ = static_cast<unsigned char>((0xFF00 >> length) | (value >> (6 * (length - 1))));
  for (unsigned i = length - 1; i-- > 0;)
    *out++ = static_cast<unsigned char>(0x80 | ((value >> (6 * i)) & 0x3F));
  return length;
}

// The header bytes after the frame number: an explicit block size or
// sample rate, by their codes.
std::size_t header_extra(unsigned char codes) {
  const unsigned size = codes >> 4, rate = codes & 0x0F;
  return (size == 6 ? 1 : size == 7 ? 2 : 0) + (rate == 12 ? 1 : rate == 13 || rate == 14 ? 2 : 0);
}

void put_big_endian(unsigned char* at, std::uint64_t value, unsigned bytes) {
  for (unsigned i = 0; i < bytes; ++i)
    at[i] = static_cast<unsigned char>(value >> (8 * (bytes - 1 - i)));
}

std::uint64_t big_endian(const unsigned char* at, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < bytes; ++i) value = value << 8 | at[i];
  return value;
}

FLAC__StreamEncoderWriteStatus keep_frame(const FLAC__StreamEncoder*, const FLAC__byte bytes[],
                                          std::size_t count, unsigned samples, unsigned,
                                          void* to) {
  auto* piece = static_cast<flac_piece*>(to);
  // The encoder's own STREAMINFO is not the stitched stream's.
  if (samples == 0) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  // No exception may cross libFLAC's C frames: memory refused is the
  // encoder's failure, told by errno.
  try {
    piece->bytes.insert(piece->bytes.end(), bytes, bytes + count);
    piece->frame_ends.push_back(piece->bytes.size());
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  piece->samples += samples;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

// Finds the STREAMINFO's body and the SEEKTABLE in the header's blocks.
bool find_blocks(flac_stitch& stitch) {
  const std::vector<unsigned char>& header = stitch.header;
  std::size_t at = 4;
  bool last = header.size() < 8;
  while (!last) {
    if (at + 4 > header.size()) return false;
    last = (header[at] & 0x80) != 0;
    const unsigned type = header[at] & 0x7F;
    const std::size_t length = static_cast<std::size_t>(big_endian(&header[at + 1], 3));
    if (type == 0) stitch.streaminfo_at = at + 4;
    if (type == 3) {
      stitch.seektable_at = at + 4;
      stitch.seek_points = length / SEEK_POINT_BYTES;
    }
    at += 4 + length;
  }
  return stitch.streaminfo_at != 0 && at == header.size();
}

// Fills the seek points that fall in the frame of `samples` samples that
// starts at the stitched stream's current sample, as the encoder fills
// them.
void fill_seek_points(flac_stitch& stitch, unsigned samples) {
  const std::uint64_t first = stitch.samples, last = first + samples - 1;
  for (std::size_t i = 0; i < stitch.seek_points; ++i) {
    unsigned char* point = &stitch.header[stitch.seektable_at + i * SEEK_POINT_BYTES];
    const std::uint64_t sample = big_endian(point, 8);
    if (sample == PLACEHOLDER || sample < first || sample > last) continue;
    put_big_endian(point, first, 8);
    put_big_endian(point + 8, stitch.audio_bytes, 8);
    put_big_endian(point + 16, samples, 2);
  }
}

// Writes `frame`, of `samples` samples, as the stream's next: as the
// encoder wrote it, or with `head` in place of its header and CRC-16.
bool write_frame(flac_stitch& stitch, const unsigned char* frame, std::size_t length,
                 unsigned samples, const frame_head* head) {
  fill_seek_points(stitch, samples);
  if (head == nullptr) {
    if (std::fwrite(frame, 1, length, stitch.out) != length) return false;
  } else {
    const std::size_t body = length - head->replaced - 2;
    if (std::fwrite(head->header, 1, head->length, stitch.out) != head->length ||
        std::fwrite(frame + head->replaced, 1, body, stitch.out) != body ||
        std::fwrite(head->crc16, 1, 2, stitch.out) != 2)
      return false;
    length = head->length + body + 2;
  }
  const auto size = static_cast<std::uint32_t>(length);
  if (stitch.frames == 0 || size < stitch.min_frame) stitch.min_frame = size;
  if (size > stitch.max_frame) stitch.max_frame = size;
  ++stitch.frames;
  stitch.audio_bytes += length;
  stitch.samples += samples;
  return true;
}

}  // namespace

bool level_frames_independent(int level) { return level != 1 && level != 4; }

unsigned flac_piece_blocks(int level) {
  // Loose mid-side stereo looks afresh at every 0.4 s of frames, rounded
  // (15 frames of 1,152 samples, 4 of 4,096), and from a new encoder's
  // first frame: pieces of a multiple of 60 blocks start where the one
  // encoder looks afresh too.
  const unsigned block = flac_block_samples(level);
  const unsigned period_blocks = 60;
  const unsigned least_samples = 4 * 44100;
  const unsigned periods = block == 0 ? 1 : (least_samples + period_blocks * block - 1) /
                                                (period_blocks * block);
  return periods * period_blocks;
}

unsigned flac_block_samples(int level) {
  // An encoder tells its level's block size once it is set up. The level
  // is checked already, so only a refusal of memory stops it: the run
  // cannot cut pieces without the size, and says so.
  flac_layout bare;
  bare.padding = 0;
  std::vector<unsigned char> header;
  unsigned samples = 0;
  if (!flac_stream_header(level, flac_tags(), 0, bare, header, samples) || samples == 0)
    fail("out of memory\n");
  return samples;
}

// libFLAC exports this switch without declaring it in its headers (it is
// there for its own tests). A piece's encoder need not sum the piece's MD5:
// the stitch sums the whole file's and writes it into STREAMINFO, and the
// frames are the same either way. Weak, so that a libFLAC without it still
// links and its encoders sum as before.
extern "C" FLAC__bool FLAC__stream_encoder_set_do_md5(FLAC__StreamEncoder* encoder,
                                                      FLAC__bool value) __attribute__((weak));

namespace {

// Spares a piece's encoder the MD5 the stitch sums anyway.
bool skip_piece_md5(FLAC__StreamEncoder* encoder) {
  return FLAC__stream_encoder_set_do_md5 == nullptr ||
         FLAC__stream_encoder_set_do_md5(encoder, false);
}

}  // namespace

bool encode_piece(int level, const unsigned char* pcm, std::size_t bytes, flac_piece& piece) {
  piece = flac_piece();
  // What a failure leaves in errno is the encoder's (ENOMEM: memory
  // refused), not an earlier call's.
  errno = 0;
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  if (e == nullptr) return false;
  std::size_t pairs = bytes / (CHANNELS * 2);
  bool whole = FLAC__stream_encoder_set_verify(e, true) && skip_piece_md5(e) &&
               FLAC__stream_encoder_set_compression_level(e, static_cast<unsigned>(level)) &&
               FLAC__stream_encoder_set_channels(e, CHANNELS) &&
               FLAC__stream_encoder_set_bits_per_sample(e, 16) &&
               FLAC__stream_encoder_set_sample_rate(e, 44100) &&
               FLAC__stream_encoder_set_total_samples_estimate(e, pairs) &&
               FLAC__stream_encoder_init_stream(e, keep_frame, nullptr, nullptr, nullptr,
                                                &piece) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  FLAC__int32 samples[PAIRS_PER_STEP * CHANNELS];
  while (whole && pairs > 0) {
    const std::size_t step = pairs < PAIRS_PER_STEP ? pairs : PAIRS_PER_STEP;
    for (std::size_t i = 0; i < step * CHANNELS; ++i, pcm += 2)
      samples[i] = static_cast<FLAC__int16>(pcm[0] | pcm[1] << 8);
    whole = FLAC__stream_encoder_process_interleaved(e, samples, static_cast<unsigned>(step));
    pairs -= step;
  }
  // finish runs the last verify.
  whole = FLAC__stream_encoder_finish(e) && whole;
  FLAC__stream_encoder_delete(e);
  return whole;
}

bool start_stitch(flac_stitch& stitch, std::FILE* out, int level, const flac_tags& tags,
                  std::uint64_t total_samples, const flac_layout& layout) {
  stitch.out = out;
  return flac_stream_header(level, tags, total_samples, layout, stitch.header,
                            stitch.block_samples) &&
         find_blocks(stitch) &&
         std::fwrite(stitch.header.data(), 1, stitch.header.size(), out) == stitch.header.size();
}

bool renumber_frame(const unsigned char* frame, std::size_t length, std::uint64_t number,
                    frame_head& head) {
  if (length < 6) return false;
  const std::size_t coded = coded_length(frame[4]);
  const std::size_t rest = header_extra(frame[2]);
  const std::size_t old_header = 4 + coded + rest + 1;  // through the CRC-8
  if (length < old_header + 2) return false;
  unsigned char* at = head.header;
  std::memcpy(at, frame, 4);
  at += 4;
  at += put_coded(at, number);
  std::memcpy(at, frame + 4 + coded, rest);
  at += rest;
  *at = crc8_of(head.header, static_cast<std::size_t>(at - head.header));
  ++at;
  head.length = static_cast<std::uint8_t>(at - head.header);
  head.replaced = static_cast<std::uint8_t>(old_header);
  // With a CRC from 0, leading zeros change nothing, so each frame's CRC
  // is its header's carried past the body, added to the body's own: the
  // new one is the encoder's with the two headers' difference carried
  // past the body in its place.
  const std::size_t body = length - old_header - 2;
  const std::uint16_t change = static_cast<std::uint16_t>(
      crc16_of(frame, old_header) ^ crc16_of(head.header, head.length));
  const std::uint16_t crc = static_cast<std::uint16_t>(
      (frame[length - 2] << 8 | frame[length - 1]) ^ crc16_after_zeros(change, body));
  head.crc16[0] = static_cast<unsigned char>(crc >> 8);
  head.crc16[1] = static_cast<unsigned char>(crc);
  return true;
}

bool number_piece(flac_piece& piece, std::uint64_t first) {
  piece.heads.clear();
  piece.numbered_from = first;
  // The encoder numbers its frames from 0.
  if (first == 0) return true;
  piece.heads.resize(piece.frame_ends.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < piece.frame_ends.size(); ++i) {
    const std::size_t end = piece.frame_ends[i];
    if (!renumber_frame(piece.bytes.data() + start, end - start, first + i, piece.heads[i]))
      return false;
    start = end;
  }
  return true;
}

bool add_piece(flac_stitch& stitch, const flac_piece& piece, const unsigned char* pcm,
               std::size_t bytes) {
  if (!add_piece_frames(stitch, piece)) return false;
  stitch.md5.add(pcm, bytes);
  return true;
}

bool add_piece_frames(flac_stitch& stitch, const flac_piece& piece) {
  std::size_t start = 0;
  std::uint64_t left = piece.samples;
  // Numbered ahead for where it lands, or numbered here from the
  // encoder's frames (unless they begin the stream).
  const bool numbered = piece.numbered_from == stitch.frames;
  const bool from_zero = !numbered && stitch.frames == 0;
  for (std::size_t i = 0; i < piece.frame_ends.size(); ++i) {
    const std::size_t end = piece.frame_ends[i];
    // Whole blocks, but the last frame of the last piece may be short.
    const unsigned samples =
        static_cast<unsigned>(left < stitch.block_samples ? left : stitch.block_samples);
    const unsigned char* frame = piece.bytes.data() + start;
    const frame_head* head = nullptr;
    if (numbered && !piece.heads.empty()) {
      head = &piece.heads[i];
    } else if (!numbered && !from_zero) {
      if (!renumber_frame(frame, end - start, stitch.frames, stitch.head)) return false;
      head = &stitch.head;
    }
    if (!write_frame(stitch, frame, end - start, samples, head)) return false;
    left -= samples;
    start = end;
  }
  return true;
}

bool finish_stitch(flac_stitch& stitch) {
  unsigned char* info = &stitch.header[stitch.streaminfo_at];
  put_big_endian(info + 4, stitch.min_frame, 3);
  put_big_endian(info + 7, stitch.max_frame, 3);
  info[13] = static_cast<unsigned char>((info[13] & 0xF0) | ((stitch.samples >> 32) & 0x0F));
  put_big_endian(info + 14, stitch.samples & 0xFFFFFFFF, 4);
  stitch.md5.finish(info + 18);
  return std::fflush(stitch.out) == 0 && fseeko(stitch.out, 0, SEEK_SET) == 0 &&
         std::fwrite(stitch.header.data(), 1, stitch.header.size(), stitch.out) ==
             stitch.header.size() &&
         std::fflush(stitch.out) == 0;
}
