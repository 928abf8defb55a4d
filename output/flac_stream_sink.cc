#include "output/flac_stream_sink.h"

#include "output/flac_pieces.h"
#include "split/cd_audio.h"
#include "split/failure.h"

// The run has one thread, so the stream lock that fwrite takes on every
// frame buys nothing; glibc has an unlocked form.
#if defined(__GLIBC__)
#define write_block fwrite_unlocked
#else
#define write_block std::fwrite
#endif

flac_stream_sink::flac_stream_sink(flac_stream_settings settings)
    : settings_(std::move(settings)), file_buffer_(settings_.buffer_bytes) {}

frame_sink* flac_stream_sink::begin_file(std::uint64_t number, bool first) {
  const flac_stream_settings& s = settings_;
  place_ = start_named_file(s.namer, s.lines, number);
  first_ = first;
  temporary_ = temporary_file();
  const int fd =
      create_temporary_output(*place_.folder, place_.name, place_.shown, *s.input, temporary_);
  stored_ = fdopen(fd, "wb");
  if (stored_ == nullptr ||
      std::setvbuf(stored_, file_buffer_.data(), _IOFBF, file_buffer_.size()) != 0)
    fail("couldn't allocate output buffer\n");
  if (s.jobs > 1) {
    encoder_ = flac_piece_stream(stored_, s.level, s.tags(number), s.layout, s.jobs);
  } else {
    flac_writer* encoder = start_flac(stored_, s.level, s.tags(number), 0, s.layout);
    encoder_ = encoder == nullptr ? nullptr
                                  : flac_stream(encoder, encoder_buffer_, PLAIN_BLOCK_BYTES);
  }
  if (encoder_ == nullptr) fail_write();
  // The pieces' stream takes what the cutter gives in blocks of its own.
  if (s.jobs > 1 && std::setvbuf(encoder_, encoder_buffer_, _IOFBF, PLAIN_BLOCK_BYTES) != 0)
    fail("couldn't allocate output buffer\n");
  return this;
}

void flac_stream_sink::take_frame(const unsigned char* frame, std::uint64_t, std::uint64_t) {
  unsigned char swapped[FRAME_BYTES];
  if (settings_.swap_bytes) {
    swap_sample_bytes(frame, swapped, FRAME_BYTES);
    frame = swapped;
  }
  if (write_block(frame, 1, FRAME_BYTES, encoder_) != FRAME_BYTES) fail_write();
}

void flac_stream_sink::take_silence(std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i)
    if (write_block(zero_frame(), 1, FRAME_BYTES, encoder_) != FRAME_BYTES) fail_write();
}

void flac_stream_sink::end_file(const file_range&) {
  // Closing the encoder encodes the last bytes and completes the stream;
  // closing the file sends out its last buffered bytes.
  if (std::fclose(encoder_) != 0 || std::fclose(stored_) != 0) fail_write();
  put_output_in_place(temporary_, place_.name, place_.shown, settings_.no_clobber);
  announce_done(settings_.lines, place_.shown, first_, true);
}
