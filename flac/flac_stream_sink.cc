#include "flac/flac_stream_sink.h"

#include "flac/flac_pieces.h"
#include "flac/flac_retag.h"
#include "base/cause.h"
#include "base/cd_audio.h"
#include "base/failure.h"
#include "base/temporaries.h"
#include "base/workers.h"

// The frames come on one thread, so the stream lock that fwrite takes on
// every frame buys nothing; glibc has an unlocked form.
#if defined(__GLIBC__)
#define write_block fwrite_unlocked
#else
#define write_block std::fwrite
#endif

// One file on its way: where it goes, its temporary, its two streams and
// their buffers.
struct flac_stream_file {
  output_place place;
  bool first = false;
  temporary_file temporary;
  std::FILE* stored = nullptr;   // the file's stream
  std::FILE* encoder = nullptr;  // what goes to its encoder
  std::vector<char> stored_buffer;
  char encoder_buffer[PLAIN_BLOCK_BYTES];
  std::vector<analysis_tag> analysis_tags;  // written in its padding once encoded
};

namespace {

void wait_for_completing_file(void* sink) {
  static_cast<flac_stream_sink*>(sink)->wait_for_completion();
}

// Closing the encoder encodes the last bytes and completes the stream;
// closing the file sends out its last buffered bytes. Then the file takes
// its name and is announced.
void complete(flac_stream_file& file, const flac_stream_settings& s) {
  set_output_subject(file.place.shown);
  if (std::fclose(file.encoder) != 0 || !add_comments_in_padding(file.stored, file.analysis_tags) ||
      std::fclose(file.stored) != 0)
    fail_write();
  put_output_in_place(file.temporary, file.place.name, file.place.shown, s.shared.no_clobber);
  announce_done(s.shared.lines, file.place.shown, file.first, true);
}

void complete_beside(flac_stream_file* handed, const flac_stream_settings* s) {
  const std::unique_ptr<flac_stream_file> file(handed);
  take_pipe_signal();
  complete(*file, *s);
}

}  // namespace

flac_stream_sink::flac_stream_sink(flac_stream_settings settings)
    : settings_(std::move(settings)), completing_(*settings_.workers) {
  analyses_.settings = &settings_.analyses;
  analyses_.holds_pcm = true;
  // A failure the run meets on its way (a read error, a sheet's track
  // past the pipe's end) leaves the files before it whole, as it did
  // when each file was completed before the next began.
  if (settings_.jobs > 1) wait_before_failing(wait_for_completing_file, this);
}

flac_stream_sink::~flac_stream_sink() {
  wait_for_completion();
  if (settings_.jobs > 1) wait_before_failing(nullptr, nullptr);
}

void flac_stream_sink::wait_for_completion() { completing_.wait(); }

frame_sink* flac_stream_sink::begin_file(std::uint64_t number, bool first) {
  const flac_stream_settings& s = settings_;
  file_ = std::make_unique<flac_stream_file>();
  flac_stream_file& file = *file_;
  file.place = start_named_file(s.shared.namer, s.shared.lines, number);
  file.first = first;
  number_ = number;
  analyses_.begin(number);
  filtered_ = s.shared.deemphasis.of(number);
  if (filtered_) filter_ = start_deemphasis(number, s.shared.deemphasis.dither);
  const int fd = create_temporary_output(*file.place.folder, file.place.name, file.place.shown,
                                         *s.shared.input, file.temporary);
  file.stored = fdopen(fd, "wb");
  file.stored_buffer.resize(s.buffer_bytes);
  if (file.stored == nullptr ||
      std::setvbuf(file.stored, file.stored_buffer.data(), _IOFBF, s.buffer_bytes) != 0)
    fail("couldn't allocate output buffer\n");
  if (s.jobs > 1) {
    file.encoder =
        flac_piece_stream(file.stored, s.level, s.tags(number), s.layout, s.jobs, *s.workers);
  } else {
    flac_writer* encoder = start_flac(file.stored, s.level, s.tags(number), 0, s.layout);
    file.encoder = encoder == nullptr
                       ? nullptr
                       : flac_stream(encoder, file.encoder_buffer, PLAIN_BLOCK_BYTES);
  }
  if (file.encoder == nullptr) fail_write();
  // The pieces' stream takes what the cutter gives in blocks of its own.
  if (s.jobs > 1 &&
      std::setvbuf(file.encoder, file.encoder_buffer, _IOFBF, PLAIN_BLOCK_BYTES) != 0)
    fail("couldn't allocate output buffer\n");
  encoder_ = file.encoder;
  return this;
}

void flac_stream_sink::take_frame(const unsigned char* frame, std::uint64_t, std::uint64_t) {
  analyses_.frames(frame, 1);
  unsigned char swapped[FRAME_BYTES];
  if (filtered_) {
    // The encoder takes little-endian samples.
    deemphasise(filter_, frame, settings_.shared.big_endian, swapped, false, FRAME_BYTES / 4);
    frame = swapped;
  } else if (settings_.shared.swap_bytes) {
    swap_sample_bytes(frame, swapped, FRAME_BYTES);
    frame = swapped;
  }
  if (write_block(frame, 1, FRAME_BYTES, encoder_) != FRAME_BYTES) fail_write();
}

void flac_stream_sink::take_silence(std::size_t frames) {
  for (std::size_t i = 0; i < frames; ++i)
    if (write_block(zero_frame(), 1, FRAME_BYTES, encoder_) != FRAME_BYTES) fail_write();
  analyses_.silence(frames);
}

void flac_stream_sink::end_file(const file_range& range) {
  file_->analysis_tags = analyses_.end(number_, range.input_frames, file_->place.shown);
  if (filtered_) note_clipped(settings_.shared.lines, file_->place.shown, filter_.clipped);
  // Files are completed, named and announced in order.
  wait_for_completion();
  encoder_ = nullptr;
  if (settings_.jobs <= 1) {
    complete(*file_, settings_);
    file_.reset();
    return;
  }
  flac_stream_file* handed = file_.get();
  const flac_stream_settings* s = &settings_;
  if (completing_.run([handed, s] { complete_beside(handed, s); }))
    file_.release();
  else
    complete(*file_, settings_);  // no thread could start: the file is completed here
  file_.reset();
}

void flac_stream_sink::end_run() { wait_for_completion(); }
