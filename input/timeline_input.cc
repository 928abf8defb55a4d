#include "input/timeline_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/cause.h"
#include "base/failure.h"
#include "input/frames.h"
#include "input/input_formats.h"
#include "input/wave_input.h"

namespace {

// Opens `path` for reading without waiting on a FIFO, and refuses what is
// not a regular file: a device or FIFO may never end, a folder holds no
// audio.
int open_regular(const std::string& path, struct stat& info) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0 || fstat(fd, &info) != 0) {
    note_cause(path, errno);
    fail("can't open %s\n", path.c_str());
  }
  if (!S_ISREG(info.st_mode)) fail("won't read %s: not a regular file\n", path.c_str());
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// The image in `fd`, opened as a decoder that is read directly; null when
// the file is raw audio or a WAVE file.
std::unique_ptr<audio_decoder> open_file_image(int fd, const struct stat& info,
                                               const std::string& path, bool raw_mode) {
  frame_reader probe;
  if (!start_reading(probe, fd)) fail("couldn't allocate input buffer\n");
  std::unique_ptr<audio_decoder> decoder = open_encoded_input(
      probe, 0, static_cast<std::uint64_t>(info.st_size), path, raw_mode);
  stop_reading(probe);
  return decoder;
}

// A WAVE header at the start of `fd`: where its audio starts and how many
// bytes of it there are. False when the file has none.
bool read_file_header(int fd, const struct stat& info, const std::string& path,
                      std::uint64_t& offset, std::uint64_t& bytes) {
  frame_reader probe;
  if (!start_reading(probe, fd)) fail("couldn't allocate input buffer\n");
  const wave_probe found = read_wave_header(probe);
  offset = probe.consumed;
  const std::uint64_t size = static_cast<std::uint64_t>(info.st_size);
  const std::uint64_t after = size > offset ? size - offset : 0;
  bytes = probe.bytes_left < after ? probe.bytes_left : after;
  stop_reading(probe);
  if (found.found == wave_probe::not_cd_audio)
    fail("not CD audio (%s): %s\n", found.format.c_str(), path.c_str());
  if (found.found == wave_probe::incomplete) fail("incomplete WAVE header: %s\n", path.c_str());
  return found.found == wave_probe::cd_audio;
}

}  // namespace

void measure_file(timeline_file& file, const std::string& sheet, bool raw_mode) {
  struct stat info;
  const int fd = open_regular(file.path, info);
  set_input_subject(file.path);
  std::uint64_t bytes = static_cast<std::uint64_t>(info.st_size);
  std::unique_ptr<audio_decoder> decoder = open_file_image(fd, info, file.path, raw_mode);
  file.image = decoder != nullptr;
  if (file.image) {
    file.format = format_name(decoder->format);
    if (decoder->facts.total_samples == 0)
      fail("can't tell the length of %s: its header does not say\n", file.path.c_str());
    bytes = decoder->facts.total_samples * 4;
    file.tags = decoder->facts.tags;
  } else if (file.wave || file.skip_header) {
    file.has_header = read_file_header(fd, info, file.path, file.audio_offset, bytes);
    if (file.wave && !file.has_header)
      fail("cue sheet %s says WAVE, but %s has no WAVE header\n", sheet.c_str(),
           file.path.c_str());
    if (!file.has_header) bytes = static_cast<std::uint64_t>(info.st_size);
  }
  decoder.reset();
  close(fd);
  // The next file's frames would be shifted by the remainder.
  if (!file.last && bytes % FRAME_BYTES != 0)
    fail("%s does not end on a whole frame\n", file.path.c_str());
  file.frames = bytes / FRAME_BYTES;
}

timeline_source::timeline_source(std::vector<timeline_file> files, bool raw_mode)
    : files_(std::move(files)), raw_mode_(raw_mode) {}

timeline_source::~timeline_source() { close_current(); }

void timeline_source::close_current() {
  decoder_.reset();
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

void timeline_source::open_next() {
  const timeline_file& file = files_[next_++];
  struct stat info;
  fd_ = open_regular(file.path, info);
  set_input_subject(file.path);
  if (file.image) {
    decoder_ = open_file_image(fd_, info, file.path, raw_mode_);
    if (!decoder_) fail_short_read();  // no longer the image it was
  }
  left_ = file.frames * FRAME_BYTES;
  at_ = file.audio_offset;
}

void timeline_source::seek(std::uint64_t offset) {
  close_current();
  next_ = 0;
  left_ = 0;
  while (next_ < files_.size() && offset >= files_[next_].frames * FRAME_BYTES)
    offset -= files_[next_++].frames * FRAME_BYTES;
  if (next_ == files_.size()) return;
  open_next();
  if (decoder_) decoder_->seek(offset / 4);
  else at_ += offset;
  left_ -= offset;
}

void timeline_decoder::refuse_md5() const { fail_short_read(); }

std::size_t timeline_source::read_some(unsigned char* into, std::size_t count) {
  if (decoder_) {
    const std::size_t got = decoder_->decode(into, count);
    if (got < count) fail_short_read();
    return got;
  }
  ssize_t got;
  do got = pread(fd_, into, count, static_cast<off_t>(at_));
  while (got < 0 && errno == EINTR);
  if (got < 0) fail_read();
  if (got == 0) fail_short_read();
  at_ += static_cast<std::uint64_t>(got);
  return static_cast<std::size_t>(got);
}

std::size_t timeline_source::decode(unsigned char* into, std::size_t count) {
  std::size_t given = 0;
  while (given < count) {
    if (left_ == 0) {
      // An image is decoded to its end, so that its length and MD5 are
      // checked, past the remainder that is no whole frame.
      if (decoder_) {
        std::vector<unsigned char> rest(FRAME_BYTES);
        while (decoder_->decode(rest.data(), rest.size()) == rest.size()) {
        }
      }
      close_current();
      if (next_ == files_.size()) break;
      open_next();
      continue;
    }
    const std::size_t step =
        count - given < left_ ? count - given : static_cast<std::size_t>(left_);
    const std::size_t got = read_some(into + given, step);
    given += got;
    left_ -= got;
  }
  return given;
}

namespace {

std::string past_the_end(std::size_t line, const char* index, std::uint64_t position,
                         const timeline_file& file) {
  return "line " + std::to_string(line) + ": " + index + " " + cue_position(position) +
         " is past the end of " + file.path;
}

}  // namespace

std::string lay_out_tracks(cue_input& sheet, const std::vector<timeline_file>& files) {
  std::vector<std::uint64_t> starts;
  std::uint64_t at = 0;
  for (const timeline_file& file : files) {
    starts.push_back(at);
    at += file.frames;
  }
  for (cue_input_track& track : sheet.tracks) {
    const timeline_file& own = files[track.file];
    const bool kept_past = track.data && track.file + 1 == files.size();
    if (track.start >= own.frames && !kept_past)
      return past_the_end(track.start_line, "INDEX 01", track.start, own);
    const timeline_file& gap_file = files[track.pregap_file];
    if (track.pregap_line != 0 && track.pregap > gap_file.frames && !kept_past)
      return past_the_end(track.pregap_line, "INDEX 00", track.pregap, gap_file);
    track.start += starts[track.file];
    track.pregap += starts[track.pregap_file];
  }
  return "";
}
