#include "encode/encoding_file.h"

#include <unistd.h>

#include <cerrno>

#include "base/cause.h"
#include "base/cd_audio.h"
#include "base/failure.h"
#include "output/file_sink.h"

namespace {

// What an encoder writes is gathered up to this many bytes per write.
constexpr std::size_t WRITE_BUFFER_BYTES = LARGE_BLOCK_BYTES;

}  // namespace

bool encoded_writer::write_all(const unsigned char* bytes, std::size_t count, std::uint64_t at) {
  while (count > 0) {
    const ssize_t wrote = pwrite(fd, bytes, count, static_cast<off_t>(at));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      error = wrote < 0 ? errno : ENOSPC;
      return false;
    }
    bytes += wrote;
    count -= static_cast<std::size_t>(wrote);
    at += static_cast<std::uint64_t>(wrote);
  }
  return true;
}

bool encoded_writer::flush() {
  if (pending.empty()) return true;
  const bool written = write_all(pending.data(), pending.size(), on_disk);
  on_disk += pending.size();
  pending.clear();
  return written;
}

bool encoded_writer::append(const void* bytes, std::size_t count) {
  if (pending.size() + count > WRITE_BUFFER_BYTES && !flush()) return false;
  if (count >= WRITE_BUFFER_BYTES) {
    const bool written = write_all(static_cast<const unsigned char*>(bytes), count, on_disk);
    on_disk += count;
    return written;
  }
  const auto* from = static_cast<const unsigned char*>(bytes);
  pending.insert(pending.end(), from, from + count);
  return true;
}

bool encoded_writer::write_at(std::uint64_t at, const void* bytes, std::size_t count) {
  return flush() && write_all(static_cast<const unsigned char*>(bytes), count, at);
}

std::size_t encoded_writer::read_at(std::uint64_t at, void* into, std::size_t count) {
  if (!flush()) return 0;
  std::size_t got = 0;
  while (got < count) {
    const ssize_t read = pread(fd, static_cast<unsigned char*>(into) + got, count - got,
                               static_cast<off_t>(at + got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) break;
    got += static_cast<std::size_t>(read);
  }
  return got;
}

[[noreturn]] void fail_writing(const encoding_file& file) {
  set_output_subject(file.shown);
  if (file.writer.error == 0) note_cause_text(file.shown + ": the encoder failed");
  errno = file.writer.error;
  fail_write();
}

void start_encoding(encoding_file& file, const output_folder& folder, const std::string& name,
                    const std::string& shown, const struct stat& input,
                    const whole_encoding& encoding, const encoded_file& about) {
  file.shown = shown;
  set_output_subject(shown);
  file.writer.fd = create_temporary_output(folder, name, shown, input, file.temporary);
  encoded_writer* writer = &file.writer;
  encoded_output out;
  out.append = [writer](const void* bytes, std::size_t count) {
    return writer->append(bytes, count);
  };
  out.write_at = [writer](std::uint64_t at, const void* bytes, std::size_t count) {
    return writer->write_at(at, bytes, count);
  };
  out.read_at = [writer](std::uint64_t at, void* into, std::size_t count) {
    return writer->read_at(at, into, count);
  };
  file.encoder = encoding.start(encoding.setting, about, out);
  if (!file.encoder) fail_writing(file);
}

void add_audio(encoding_file& file, const unsigned char* pcm, std::size_t bytes) {
  file.samples += bytes / 4;
  if (!file.encoder->add(pcm, bytes / 4)) fail_writing(file);
}

void finish_encoding(encoding_file& file, const std::vector<analysis_tag>& tags,
                     const whole_encoding& encoding) {
  if (file.samples == 0 && encoding.kind->empty_refused) refuse_empty_file(file.shown, *encoding.kind);
  if (!file.encoder->finish() || !file.writer.flush()) fail_writing(file);
  file.encoder.reset();
  if (!tags.empty() &&
      (encoding.kind->rewrite_tags == nullptr || !encoding.kind->rewrite_tags(file.writer.fd, tags)))
    fail_writing(file);
  if (close(file.writer.fd) != 0) {
    file.writer.error = errno;
    fail_writing(file);
  }
  file.writer.fd = -1;
  std::vector<unsigned char>().swap(file.writer.pending);
}
