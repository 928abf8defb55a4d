#include "flac/flac_file.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cerrno>
#include <new>
#include <string>
#include <vector>

#include "encode/audio_encoder.h"
#include "output/picture.h"

namespace {

constexpr unsigned CHANNELS = 2;
constexpr unsigned BITS_PER_SAMPLE = 16;
constexpr unsigned SAMPLE_RATE = 44100;
// Sample pairs converted per call into the encoder.
constexpr std::size_t PAIRS_PER_STEP = 2048;
// The FLAC command's default: a seek point every 10 seconds.
constexpr unsigned SEEK_POINT_SAMPLES = 10 * SAMPLE_RATE;
constexpr std::size_t MOST_BLOCKS = 4;

FLAC__StreamEncoderWriteStatus write_out(const FLAC__StreamEncoder*, const FLAC__byte bytes[],
                                         std::size_t count, unsigned, unsigned, void* out) {
  return std::fwrite(bytes, 1, count, static_cast<std::FILE*>(out)) == count
             ? FLAC__STREAM_ENCODER_WRITE_STATUS_OK
             : FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

FLAC__StreamEncoderSeekStatus seek_out(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                       void* out) {
  // A seek sends out the buffered bytes without telling whether they
  // arrived; a flush first does tell.
  std::FILE* stream = static_cast<std::FILE*>(out);
  return std::fflush(stream) == 0 &&
                 fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0
             ? FLAC__STREAM_ENCODER_SEEK_STATUS_OK
             : FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
}

FLAC__StreamEncoderTellStatus tell_out(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                       void* out) {
  const off_t at = ftello(static_cast<std::FILE*>(out));
  if (at < 0) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
  *offset = static_cast<FLAC__uint64>(at);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

bool add_comment(FLAC__StreamMetadata* block, const char* field, const std::string& value) {
  FLAC__StreamMetadata_VorbisComment_Entry entry;
  return value.empty() ||
         (FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, field,
                                                                         value.c_str()) &&
          FLAC__metadata_object_vorbiscomment_append_comment(block, entry, false));
}

bool add_comments(FLAC__StreamMetadata* block, const flac_tags& tags) {
  for (const auto& [field, value] : comment_fields(tags))
    if (!add_comment(block, field.c_str(), value)) return false;
  return true;
}

}  // namespace

struct flac_writer {
  FLAC__StreamEncoder* encoder = nullptr;
  // The metadata blocks in the order they are written; the encoder holds
  // pointers to them until it is finished. A picture's data is the
  // caller's, shared by every writer, and is never freed here.
  FLAC__StreamMetadata* blocks[MOST_BLOCKS] = {};
  unsigned block_count = 0;
  FLAC__StreamMetadata* picture = nullptr;
  std::FILE* out = nullptr;
  bool failed = false;
  FLAC__int32 samples[PAIRS_PER_STEP * CHANNELS];
};

namespace {

FLAC__StreamMetadata* add_block(flac_writer* writer, FLAC__MetadataType type) {
  FLAC__StreamMetadata* block = FLAC__metadata_object_new(type);
  if (block != nullptr) writer->blocks[writer->block_count++] = block;
  return block;
}

bool add_picture(flac_writer* writer, const flac_picture& picture) {
  FLAC__StreamMetadata* block = add_block(writer, FLAC__METADATA_TYPE_PICTURE);
  if (block == nullptr) return false;
  writer->picture = block;
  block->data.picture.type = FLAC__STREAM_METADATA_PICTURE_TYPE_FRONT_COVER;
  block->data.picture.width = picture.width;
  block->data.picture.height = picture.height;
  block->data.picture.depth = picture.depth;
  block->data.picture.colors = picture.colors;
  if (!FLAC__metadata_object_picture_set_mime_type(block, const_cast<char*>(picture.mime.c_str()),
                                                   true))
    return false;
  // Not copied: set_data takes the pointer, and the writer gives it back
  // before the block is freed.
  return FLAC__metadata_object_picture_set_data(
      block, reinterpret_cast<FLAC__byte*>(const_cast<char*>(picture.data.data())),
      static_cast<FLAC__uint32>(picture.data.size()), false);
}

// The blocks of one file: SEEKTABLE, tags, PICTURE and PADDING, as the
// FLAC command orders them.
bool add_blocks(flac_writer* writer, const flac_tags& tags, std::uint64_t samples,
                const flac_layout& layout) {
  if (layout.seek_table && samples > 0) {
    FLAC__StreamMetadata* table = add_block(writer, FLAC__METADATA_TYPE_SEEKTABLE);
    if (table == nullptr ||
        !FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
            table, SEEK_POINT_SAMPLES, samples) ||
        !FLAC__metadata_object_seektable_template_sort(table, true))
      return false;
  }
  FLAC__StreamMetadata* comments = add_block(writer, FLAC__METADATA_TYPE_VORBIS_COMMENT);
  if (comments == nullptr || !add_comments(comments, tags)) return false;
  if (layout.picture != nullptr && !add_picture(writer, *layout.picture)) return false;
  if (layout.padding > 0) {
    FLAC__StreamMetadata* padding = add_block(writer, FLAC__METADATA_TYPE_PADDING);
    if (padding == nullptr) return false;
    padding->length = layout.padding;
  }
  return true;
}

}  // namespace

flac_writer* start_flac(std::FILE* out, int level, const flac_tags& tags,
                        std::uint64_t samples_estimate, const flac_layout& layout) {
  auto* writer = new flac_writer;
  writer->out = out;
  writer->encoder = FLAC__stream_encoder_new();
  FLAC__StreamEncoder* e = writer->encoder;
  bool ready = e != nullptr && add_blocks(writer, tags, samples_estimate, layout);
  ready = ready && FLAC__stream_encoder_set_verify(e, true) &&
          FLAC__stream_encoder_set_compression_level(e, static_cast<unsigned>(level)) &&
          FLAC__stream_encoder_set_channels(e, CHANNELS) &&
          FLAC__stream_encoder_set_bits_per_sample(e, BITS_PER_SAMPLE) &&
          FLAC__stream_encoder_set_sample_rate(e, SAMPLE_RATE) &&
          FLAC__stream_encoder_set_total_samples_estimate(e, samples_estimate) &&
          FLAC__stream_encoder_set_metadata(e, writer->blocks, writer->block_count) &&
          FLAC__stream_encoder_init_stream(e, write_out, seek_out, tell_out, nullptr, out) ==
              FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  if (ready) return writer;
  finish_flac(writer);
  return nullptr;
}

namespace {

struct header_capture {
  std::vector<unsigned char>* bytes;
  bool open = true;  // until the encoder is set up
};

FLAC__StreamEncoderWriteStatus capture_header(const FLAC__StreamEncoder*, const FLAC__byte bytes[],
                                              std::size_t count, unsigned, unsigned, void* to) {
  auto* capture = static_cast<header_capture*>(to);
  // No exception may cross libFLAC's C frames.
  try {
    if (capture->open) capture->bytes->insert(capture->bytes->end(), bytes, bytes + count);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  }
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

}  // namespace

bool flac_stream_header(int level, const flac_tags& tags, std::uint64_t samples,
                        const flac_layout& layout, std::vector<unsigned char>& header,
                        unsigned& block_samples) {
  flac_writer writer;
  writer.encoder = FLAC__stream_encoder_new();
  FLAC__StreamEncoder* e = writer.encoder;
  header_capture capture{&header};
  header.clear();
  bool ready = e != nullptr && add_blocks(&writer, tags, samples, layout) &&
               FLAC__stream_encoder_set_compression_level(e, static_cast<unsigned>(level)) &&
               FLAC__stream_encoder_set_channels(e, CHANNELS) &&
               FLAC__stream_encoder_set_bits_per_sample(e, BITS_PER_SAMPLE) &&
               FLAC__stream_encoder_set_sample_rate(e, SAMPLE_RATE) &&
               FLAC__stream_encoder_set_total_samples_estimate(e, samples) &&
               FLAC__stream_encoder_set_metadata(e, writer.blocks, writer.block_count) &&
               FLAC__stream_encoder_init_stream(e, capture_header, nullptr, nullptr, nullptr,
                                                &capture) == FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  capture.open = false;
  if (e != nullptr) {
    block_samples = FLAC__stream_encoder_get_blocksize(e);
    FLAC__stream_encoder_delete(e);
  }
  if (writer.picture != nullptr) {
    writer.picture->data.picture.data = nullptr;
    writer.picture->data.picture.data_length = 0;
  }
  for (unsigned i = 0; i < writer.block_count; ++i)
    FLAC__metadata_object_delete(writer.blocks[i]);
  return ready;
}

bool add_flac_audio(flac_writer* writer, const unsigned char* pcm, std::size_t bytes) {
  std::size_t pairs = bytes / (CHANNELS * 2);
  while (pairs > 0 && !writer->failed) {
    const std::size_t step = pairs < PAIRS_PER_STEP ? pairs : PAIRS_PER_STEP;
    for (std::size_t i = 0; i < step * CHANNELS; ++i, pcm += 2)
      writer->samples[i] = static_cast<FLAC__int16>(pcm[0] | pcm[1] << 8);
    writer->failed = !FLAC__stream_encoder_process_interleaved(
        writer->encoder, writer->samples, static_cast<unsigned>(step));
    pairs -= step;
  }
  return !writer->failed;
}

bool finish_flac(flac_writer* writer) {
  bool whole = !writer->failed;
  if (writer->encoder != nullptr) {
    // finish also runs the last verify, so its result is the file's.
    const bool initialized = FLAC__stream_encoder_get_state(writer->encoder) ==
                             FLAC__STREAM_ENCODER_OK;
    whole = FLAC__stream_encoder_finish(writer->encoder) && initialized && whole;
    FLAC__stream_encoder_delete(writer->encoder);
  } else {
    whole = false;
  }
  if (writer->picture != nullptr) {
    writer->picture->data.picture.data = nullptr;
    writer->picture->data.picture.data_length = 0;
  }
  for (unsigned i = 0; i < writer->block_count; ++i)
    FLAC__metadata_object_delete(writer->blocks[i]);
  delete writer;
  return whole;
}

namespace {

struct stream_cookie {
  flac_writer* writer;
};

ssize_t write_to_encoder(void* cookie, const char* bytes, std::size_t count) {
  flac_writer* writer = static_cast<stream_cookie*>(cookie)->writer;
  // Whole buffers, and whole frames at the end, so always whole sample pairs.
  if (!add_flac_audio(writer, reinterpret_cast<const unsigned char*>(bytes), count)) return -1;
  return static_cast<ssize_t>(count);
}

int close_encoder(void* cookie) {
  auto* stream = static_cast<stream_cookie*>(cookie);
  const bool whole = finish_flac(stream->writer);
  delete stream;
  return whole ? 0 : EOF;
}

}  // namespace

std::FILE* flac_stream(flac_writer* writer, char* buffer, std::size_t buffer_bytes) {
  auto* cookie = new stream_cookie{writer};
  cookie_io_functions_t calls = {};
  calls.write = write_to_encoder;
  calls.close = close_encoder;
  std::FILE* stream = fopencookie(cookie, "w", calls);
  if (stream == nullptr) {
    delete cookie;
    finish_flac(writer);
    return nullptr;
  }
  if (std::setvbuf(stream, buffer, _IOFBF, buffer_bytes) != 0) {
    std::fclose(stream);
    return nullptr;
  }
  return stream;
}
