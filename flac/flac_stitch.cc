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

void put_coded(std::vector<unsigned char>& out, std::uint64_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<unsigned char>(value));
    return;
  }
  unsigned length = 2;
  while (length < 7 && value >= (std::uint64_t{1} << (5 * length + 1))) ++length;
  out.push_back(static_cast<unsigned char>((0xFF00 >> length) | (value >> (6 * (length - 1)))));
  for (unsigned i = length - 1; i-- > 0;)
    out.push_back(static_cast<unsigned char>(0x80 | ((value >> (6 * i)) & 0x3F)));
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

// `frame` numbered as frame `number` into `out`, both CRCs anew. False
// when it is too short to be a frame.
bool renumber_frame(const unsigned char* frame, std::size_t length, std::uint64_t number,
                    std::vector<unsigned char>& out) {
  const std::size_t coded = coded_length(frame[4]);
  const std::size_t rest = header_extra(frame[2]);
  const std::size_t body = 4 + coded + rest + 1;  // after the CRC-8
  if (length < body + 2) return false;
  out.assign(frame, frame + 4);
  put_coded(out, number);
  out.insert(out.end(), frame + 4 + coded, frame + 4 + coded + rest);
  out.push_back(crc8_of(out.data(), out.size()));
  out.insert(out.end(), frame + body, frame + length - 2);
  const std::uint16_t crc = crc16_of(out.data(), out.size());
  out.push_back(static_cast<unsigned char>(crc >> 8));
  out.push_back(static_cast<unsigned char>(crc));
  return true;
}

// Writes `frame`, of `samples` samples, as the stream's next.
bool write_frame(flac_stitch& stitch, const unsigned char* frame, std::size_t length,
                 unsigned samples) {
  fill_seek_points(stitch, samples);
  if (std::fwrite(frame, 1, length, stitch.out) != length) return false;
  const auto size = static_cast<std::uint32_t>(length);
  if (stitch.frames == 0 || size < stitch.min_frame) stitch.min_frame = size;
  if (size > stitch.max_frame) stitch.max_frame = size;
  ++stitch.frames;
  stitch.audio_bytes += length;
  stitch.samples += samples;
  return true;
}

// Writes `frame`, numbered anew as the stream's next unless it is already.
bool add_frame(flac_stitch& stitch, const unsigned char* frame, std::size_t length,
               unsigned samples, bool numbered) {
  if (numbered) return write_frame(stitch, frame, length, samples);
  return renumber_frame(frame, length, stitch.frames, stitch.frame) &&
         write_frame(stitch, stitch.frame.data(), stitch.frame.size(), samples);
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

bool number_piece(flac_piece& piece, std::uint64_t first) {
  std::vector<unsigned char> numbered, frame;
  std::vector<std::size_t> ends;
  numbered.reserve(piece.bytes.size() + 8 * piece.frame_ends.size());
  std::size_t start = 0;
  std::uint64_t number = first;
  for (std::size_t end : piece.frame_ends) {
    if (!renumber_frame(piece.bytes.data() + start, end - start, number++, frame)) return false;
    numbered.insert(numbered.end(), frame.begin(), frame.end());
    ends.push_back(numbered.size());
    start = end;
  }
  piece.bytes.swap(numbered);
  piece.frame_ends.swap(ends);
  piece.numbered_from = first;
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
  // Numbered ahead for where it lands, or numbered here.
  const bool numbered = piece.numbered_from == stitch.frames;
  for (std::size_t end : piece.frame_ends) {
    // Whole blocks, but the last frame of the last piece may be short.
    const unsigned samples =
        static_cast<unsigned>(left < stitch.block_samples ? left : stitch.block_samples);
    if (!add_frame(stitch, piece.bytes.data() + start, end - start, samples, numbered))
      return false;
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
