#include "output/flac_stream_sink.h"

#include <signal.h>

#include <system_error>

#include "output/flac_pieces.h"
#include "split/cause.h"
#include "split/cd_audio.h"
#include "split/failure.h"
#include "split/temporaries.h"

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
};

namespace {

// The sink whose completing file a failure on the run's thread waits for.
flac_stream_sink* completing_sink = nullptr;

void wait_for_completing_sink() {
  if (completing_sink != nullptr) completing_sink->wait_for_completion();
}

// Closing the encoder encodes the last bytes and completes the stream;
// closing the file sends out its last buffered bytes. Then the file takes
// its name and is announced.
void complete(flac_stream_file& file, const flac_stream_settings& s) {
  set_output_subject(file.place.shown);
  if (std::fclose(file.encoder) != 0 || std::fclose(file.stored) != 0) fail_write();
  put_output_in_place(file.temporary, file.place.name, file.place.shown, s.shared.no_clobber);
  announce_done(s.shared.lines, file.place.shown, file.first, true);
}

void completing_thread(flac_stream_file* handed, const flac_stream_settings* s) {
  const std::unique_ptr<flac_stream_file> file(handed);
  // A reader of the name lines that goes away ends the run by SIGPIPE, as
  // it would on the run's thread: the write that meets it is this one's.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_UNBLOCK, &pipe_signal, nullptr);
  // An exception would end the process without a word from this thread.
  try {
    complete(*file, *s);
  } catch (const std::exception& error) {
    fail_on_exception(error);
  }
}

}  // namespace

flac_stream_sink::flac_stream_sink(flac_stream_settings settings)
    : settings_(std::move(settings)) {
  if (settings_.jobs > 1) {
    completing_sink = this;
    // A failure the run meets on its way (a read error, a sheet's track
    // past the pipe's end) leaves the files before it whole, as it did
    // when each file was completed before the next began.
    wait_before_failing(wait_for_completing_sink);
  }
}

flac_stream_sink::~flac_stream_sink() {
  wait_for_completion();
  if (completing_sink == this) {
    wait_before_failing(nullptr);
    completing_sink = nullptr;
  }
}

void flac_stream_sink::wait_for_completion() {
  if (completing_.joinable()) completing_.join();
}

frame_sink* flac_stream_sink::begin_file(std::uint64_t number, bool first) {
  const flac_stream_settings& s = settings_;
  file_ = std::make_unique<flac_stream_file>();
  flac_stream_file& file = *file_;
  file.place = start_named_file(s.shared.namer, s.shared.lines, number);
  file.first = first;
  const int fd = create_temporary_output(*file.place.folder, file.place.name, file.place.shown,
                                         *s.shared.input, file.temporary);
  file.stored = fdopen(fd, "wb");
  file.stored_buffer.resize(s.buffer_bytes);
  if (file.stored == nullptr ||
      std::setvbuf(file.stored, file.stored_buffer.data(), _IOFBF, s.buffer_bytes) != 0)
    fail("couldn't allocate output buffer\n");
  if (s.jobs > 1) {
    file.encoder = flac_piece_stream(file.stored, s.level, s.tags(number), s.layout, s.jobs);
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
  unsigned char swapped[FRAME_BYTES];
  if (settings_.shared.swap_bytes) {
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
  // Files are completed, named and announced in order.
  wait_for_completion();
  encoder_ = nullptr;
  if (settings_.jobs <= 1) {
    complete(*file_, settings_);
    file_.reset();
    return;
  }
  // The thread starts with the cleanup signals held off, as the encoders
  // do; the handler on the run's thread removes the temporary files.
  sigset_t before;
  block_cleanup_signals(before);
  try {
    completing_ = std::thread(completing_thread, file_.get(), &settings_);
    file_.release();
  } catch (const std::system_error&) {
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  // No thread could start: the file is completed here.
  if (file_) complete(*file_, settings_);
  file_.reset();
}

void flac_stream_sink::end_run() { wait_for_completion(); }
