#include "input/encoded_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/cd_audio.h"
#include "base/failure.h"
#include "input/input_formats.h"

std::string describe_audio(unsigned channels, unsigned rate, unsigned bits) {
  std::string text = channels == 1   ? "mono"
                     : channels == 2 ? "stereo"
                                     : std::to_string(channels) + " channels";
  return text + ", " + std::to_string(rate) + " Hz, " + std::to_string(bits) + "-bit";
}

namespace {

// An image's own companion files (a correction file) lie beside it: a
// pipe, or a file read from where its descriptor was left, has none.
std::string path_beside(const std::string& name, bool regular, off_t start_offset) {
  return regular && start_offset == 0 && name != "-" ? name : "";
}

// `name` as one word for the POSIX shell, to be pasted: as it stands when
// it holds only characters the shell takes literally, else in single
// quotes (a quote in it closes them, is escaped, and opens them again).
std::string shell_word(const std::string& name) {
  const char* const SAFE =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%+,-./:=@_";
  if (!name.empty() && name.find_first_not_of(SAFE) == std::string::npos) return name;
  std::string quoted = "'";
  for (const char c : name)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// A format that is not read, with the command that turns it into what is:
// WAVE for the modes that read a header, bare samples for raw mode.
[[noreturn]] void refuse_format(input_format format, const std::string& name, bool raw_mode) {
  const char* conversion = raw_mode ? "-f s16le -ar 44100 -ac 2" : "-ar 44100 -ac 2 -f wav";
  fail("%s input is not read: %s (convert it first: ffmpeg -i %s %s - | mutecut - ...)\n",
       format_name(format), name.c_str(), shell_word(name).c_str(), conversion);
}

// The start of the input, as much as the probe needs to tell its format.
std::vector<unsigned char> probe_start(frame_reader& reader) {
  std::vector<unsigned char> start(FIRST_PROBE_BYTES);
  start.resize(peek_start(reader, start.data(), start.size()));
  for (std::size_t wanted;
       (wanted = probe_bytes_wanted(start.data(), start.size())) > start.size();) {
    const std::size_t had = start.size();
    start.resize(wanted);
    start.resize(peek_start(reader, start.data(), wanted));
    if (start.size() <= had) break;  // the input ends there
  }
  return start;
}

}  // namespace

std::unique_ptr<audio_decoder> open_encoded_input(frame_reader& reader, off_t start_offset,
                                                  std::uint64_t file_length,
                                                  const std::string& name, bool raw_mode) {
  const std::vector<unsigned char> start = probe_start(reader);
  const input_format format = probe_format(start.data(), start.size());
  if (format == input_format::plain) return nullptr;
  // Standard input can't be given as the sheet: the sheet's FILE lines
  // are found beside it.
  if (format == input_format::cue_sheet)
    fail("%s is a cue sheet: give it as --from-cue=%s\n", name.c_str(),
         name == "-" ? "CUE" : shell_word(name).c_str());
  const input_format_row* row = format_row(format);
  if (row->open == nullptr) refuse_format(format, name, raw_mode);
  // A pipe's bytes that the probe has taken go to the decoder first; a
  // regular file is read by position from its start.
  const bool regular = reader.regular_file;
  std::string taken;
  if (!regular) taken.assign(reinterpret_cast<const char*>(reader.ring), reader.filled);
  encoded_bytes bytes(reader.fd, regular, start_offset, file_length, std::move(taken),
                      reader.block_bytes > PLAIN_BLOCK_BYTES ? reader.block_bytes : 0);
  image_opening how;
  how.start = start.data();
  how.start_count = start.size();
  how.beside = path_beside(name, regular, start_offset);
  std::unique_ptr<audio_decoder> decoder = row->open(std::move(bytes), name, true, how);
  read_decoded(reader, decoder.get());
  return decoder;
}

std::unique_ptr<audio_decoder> reopen_encoded_input(const audio_decoder& first, int fd,
                                                    off_t start_offset,
                                                    std::uint64_t file_length,
                                                    const std::string& name, bool own_md5) {
  encoded_bytes bytes(fd, true, start_offset, file_length, "");
  image_opening how;
  how.first = &first;
  return format_row(first.format)->open(std::move(bytes), name, own_md5, how);
}
