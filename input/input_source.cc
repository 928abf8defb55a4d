#include "input/input_source.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>

#include "app/reports.h"
#include "flac/flac_jobs.h"
#include "sheet/cue_sheet.h"
#include "output/output_file.h"
#include "sheet/sheet_tags.h"
#include "base/cause.h"
#include "base/cd_audio.h"
#include "sheet/embedded_cue.h"
#include "base/failure.h"
#include "input/input_formats.h"
#include "input/wave_input.h"

namespace {

std::uint64_t length_after(const struct stat& input, off_t start_offset) {
  return S_ISREG(input.st_mode) && input.st_size > start_offset
             ? static_cast<std::uint64_t>(input.st_size - start_offset)
             : 0;
}

// The image's whole frames, as STREAMINFO or the WavPack header gives its
// length; UINT64_MAX when it does not say.
std::uint64_t decoded_frames(const audio_decoder& decoder) {
  const std::uint64_t samples = decoder.facts.total_samples;
  return samples == 0 ? UINT64_MAX : samples * 4 / FRAME_BYTES;
}

std::uint64_t timeline_frames(const std::vector<timeline_file>& files) {
  std::uint64_t frames = 0;
  for (const timeline_file& file : files) frames += file.frames;
  return frames;
}

// The image's own tags (ALBUM, ARTIST, ...) where the sheet gives none.
void add_image_tags(const audio_decoder& decoder, flac_tags& tags) {
  const std::map<std::string, std::string>& image = decoder.facts.tags;
  const auto fill = [&image](std::string& field, std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const auto found = image.find(name);
      if (field.empty() && found != image.end()) field = found->second;
    }
  };
  fill(tags.album, {"ALBUM"});
  fill(tags.album_artist, {"ALBUMARTIST", "ALBUM ARTIST"});
  fill(tags.artist, {"ARTIST", "ALBUMARTIST", "ALBUM ARTIST"});
  fill(tags.date, {"DATE", "YEAR"});
  fill(tags.genre, {"GENRE"});
}

// Opens the image again, for a job that decodes its own part of it.
std::function<std::unique_ptr<audio_decoder>(bool own_md5)> image_opener(
    const audio_decoder& decoder, int fd, off_t start_offset, const struct stat& input,
    const std::string& name) {
  const std::uint64_t length = length_after(input, start_offset);
  return [&decoder, fd, start_offset, length, name](bool own_md5) {
    return reopen_encoded_input(decoder, fd, start_offset, length, name, own_md5);
  };
}

}  // namespace

bool is_standard_input(const run_settings& settings) {
  return settings.input_path == "-";  // as the command line names it
}

void refuse_stdout_as_input(const struct stat& input, const std::string& shown) {
  struct stat out;
  if (fstat(STDOUT_FILENO, &out) == 0 && S_ISREG(out.st_mode) && same_file(out, input))
    fail("won't overwrite the input file %s\n", shown.c_str());
}

std::size_t block_bytes_of(const run_settings& settings) {
  return settings.any_option ? LARGE_BLOCK_BYTES : PLAIN_BLOCK_BYTES;
}

void note_header_wins(const cue_input& sheet, const std::string& sheet_name, std::size_t file,
                      const std::string& path, const std::string& found) {
  if (found.empty() || file >= sheet.files.size() || !sheet.files[file].raw) return;
  std::fprintf(stderr, "cue sheet %s line %s says %s, but %s is a %s file: reading it as one\n",
               sheet_name.c_str(), std::to_string(sheet.files[file].line).c_str(),
               sheet.files[file].type.c_str(), path.c_str(), found.c_str());
}

void input_source::check_stdout_before_opening(const run_settings& settings,
                                               const std::string& path,
                                               bool input_closed) const {
  struct stat input;
  const int found = is_standard_input(settings) ? fstat(STDIN_FILENO, &input)
                                                : ::stat(path.c_str(), &input);
  if (found == 0 && !(is_standard_input(settings) && input_closed))
    refuse_stdout_as_input(input, path);
}

void input_source::open_file(const run_settings& settings, const std::string& path,
                             bool input_closed) {
  // A closed standard input is held by /dev/null, which would read as an
  // empty input and replace the first output with an empty file.
  int fd = -1;
  if (!is_standard_input(settings)) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  else if (!input_closed) fd = STDIN_FILENO;
  if (fd < 0 || fstat(fd, &stat) != 0 || S_ISDIR(stat.st_mode)) {
    note_cause(is_standard_input(settings) ? "standard input" : path,
               fd < 0 && input_closed ? EBADF : fd < 0 ? errno : EISDIR);
    fail("can't open %s\n", path.c_str());
  }
  refuse_stdout_as_input(stat, path);
  start_offset = std::max<off_t>(0, lseek(fd, 0, SEEK_CUR));
  audio_start = start_offset;
  if (!start_reading(reader, fd, block_bytes_of(settings)))
    fail("couldn't allocate input buffer\n");
}

// Refuses a byte order asked for an image, whose samples have one of
// their own.
void input_source::open_image(const run_settings& settings, const std::string& path) {
  const bool raw_mode = !kind_of(settings.kind).reads_wave_header;
  image = open_encoded_input(reader, start_offset, length_after(stat, start_offset), path,
                             raw_mode);
  if (image && settings.order == run_settings::byte_order::big)
    fail("--byte-order=big can't go with %s input %s\n", format_name(image->format),
         path.c_str());
}

void input_source::read_wave_header(const std::string& path) {
  const wave_probe probe = ::read_wave_header(reader);
  if (probe.found == wave_probe::not_cd_audio)
    fail("not CD audio (%s): %s\n", probe.format.c_str(), path.c_str());
  if (probe.found == wave_probe::incomplete) fail("incomplete WAVE header: %s\n", path.c_str());
  wave_header = probe.found == wave_probe::cd_audio;
  audio_start = start_offset + static_cast<off_t>(reader.consumed);
}

void input_source::take_files(const std::vector<sheet_file>& found, const cue_input& sheet,
                              const run_settings& settings) {
  for (std::size_t i = 0; i < found.size(); ++i) {
    timeline_file file;
    file.path = found[i].path;
    file.wave = sheet.files[i].wave;
    // The content decides: a WAVE header is skipped whatever the type,
    // but for raw samples in raw mode, as for one file.
    file.skip_header = kind_of(settings.kind).reads_wave_header || !sheet.files[i].raw;
    file.last = i + 1 == found.size();
    timeline_files.push_back(file);
  }
}

namespace {

// The byte order of a timeline's samples: an image's is little-endian, a
// file's as --byte-order or its FILE type says (a WAVE file's must be
// little-endian).
// Files of both orders are refused: the stream has one.
void choose_timeline_order(const run_settings& settings, const std::vector<timeline_file>& files,
                           const cue_input& sheet, const std::string& sheet_name,
                           bool& big_endian) {
  const bool given = settings.order != run_settings::byte_order::unset;
  bool first = true;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const timeline_file& file = files[i];
    // An image's order is its own whatever the FILE type says; a MOTOROLA
    // file with a WAVE header is refused, as for one file.
    const bool big = given ? settings.order == run_settings::byte_order::big
                           : !file.image && !file.has_header && sheet.files[i].big_endian;
    note_header_wins(sheet, sheet_name, i, file.path,
                     file.image ? file.format : file.has_header ? "WAVE" : "");
    if (file.has_header && big)
      fail("a WAVE file holds little-endian samples: %s\n", file.path.c_str());
    if (file.image && big)
      fail("--byte-order=big can't go with %s input %s\n", file.format.c_str(), file.path.c_str());
    if (!first && big != big_endian)
      fail("cue sheet %s line %s: %s holds samples of the other byte order\n",
           sheet_name.c_str(), std::to_string(sheet.files[i].line).c_str(), file.path.c_str());
    big_endian = big;
    first = false;
  }
}

}  // namespace

void input_source::open_timeline(const run_settings& settings, cue_input& sheet,
                                 const std::string& sheet_name, bool& big_endian) {
  const bool raw_mode = !kind_of(settings.kind).reads_wave_header;
  bool all_headers = true;
  for (timeline_file& file : timeline_files) {
    measure_file(file, settings.from_cue, raw_mode);
    all_headers &= file.has_header;
    file_stats.emplace_back();
    if (::stat(file.path.c_str(), &file_stats.back()) != 0) fail_short_read();
  }
  choose_timeline_order(settings, timeline_files, sheet, sheet_name, big_endian);
  wave_header = all_headers;
  const std::string fault = lay_out_tracks(sheet, timeline_files);
  if (!fault.empty()) fail("cue sheet %s %s\n", sheet_name.c_str(), fault.c_str());
  stat = file_stats.front();
  timeline = std::make_unique<timeline_source>(timeline_files, raw_mode);
  if (!start_reading(reader, -1, block_bytes_of(settings)))
    fail("couldn't allocate input buffer\n");
  reader.source = timeline.get();
}

std::string input_source::format_found() const {
  return image ? format_name(image->format) : wave_header ? "WAVE" : "";
}

std::uint64_t input_source::known_frames() const {
  if (timeline) return timeline_frames(timeline_files);
  if (image) return decoded_frames(*image);
  if (!S_ISREG(stat.st_mode)) return UINT64_MAX;
  const std::uint64_t after_start =
      static_cast<std::uint64_t>(stat.st_size) -
      std::min(static_cast<std::uint64_t>(stat.st_size), static_cast<std::uint64_t>(audio_start));
  return std::min(after_start, reader.bytes_left) / FRAME_BYTES;
}

std::uint64_t input_source::progress_bytes() const {
  if (timeline) return timeline_frames(timeline_files) * FRAME_BYTES;
  if (image) return image->facts.total_samples * 4;
  return input_length(stat, start_offset, reader);
}

const char* input_source::cue_file_type(bool big_endian) const {
  return wave_header || image ? "WAVE" : big_endian ? "MOTOROLA" : "BINARY";
}

std::vector<sheet_file_line> input_source::cue_file_lines(const std::string& cue_path,
                                                          bool big_endian) const {
  std::vector<sheet_file_line> lines;
  for (const timeline_file& file : timeline_files) {
    sheet_file_line line;
    line.name = path_from_folder(folder_part(cue_path), file.path);
    line.type = file.image || file.has_header ? "WAVE" : big_endian ? "MOTOROLA" : "BINARY";
    line.frames = file.frames;
    lines.push_back(line);
  }
  return lines;
}

void input_source::add_tags(const cue_input& sheet, std::uint64_t number, flac_tags& tags) const {
  if (image) add_image_tags(*image, tags);
  // A per-track rip: the tags of the file that holds the track's INDEX 01.
  // A hidden track has no file of its own.
  if (!timeline || number < 1 || number > sheet.tracks.size()) return;
  add_file_tags(timeline_files[sheet.tracks[number - 1].file].tags, tags);
}

std::function<flac_tags(std::uint64_t, std::uint64_t)> input_source::file_tags(
    const cue_input& sheet) const {
  return [this, &sheet](std::uint64_t number, std::uint64_t total) {
    flac_tags tags = sheet_tags(sheet, number, total);
    add_tags(sheet, number, tags);
    return tags;
  };
}

void input_source::read_inner_sheet(const std::string& name, cue_input& sheet) const {
  const embedded_sheet found = image ? read_embedded_sheet(image->facts) : embedded_sheet();
  if (!found.found) fail("no cue sheet inside %s\n", name.c_str());
  if (!found.fault.empty()) fail("cue sheet inside %s %s\n", name.c_str(), found.fault.c_str());
  if (!found.warning.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), found.warning.c_str());
  sheet = found.sheet;
}

std::unique_ptr<image_batch> input_source::check_beside_encoders(bool sheet_layout, int jobs,
                                                                 const std::string& name,
                                                                 worker_pool& workers) {
  if (!image || !format_row(image->format)->integrity_check) return nullptr;
  return std::make_unique<image_batch>(
      reader, *image, sheet_layout, image_opener(*image, reader.fd, start_offset, stat, name),
      jobs, workers);
}

std::function<std::size_t(std::uint64_t, unsigned char*, std::size_t)>
input_source::positional_reader(image_batch* check, const std::string& name) {
  std::function<std::unique_ptr<audio_decoder>()> open;
  std::uint64_t total = 0;
  if (check != nullptr) {
    open = check->job_opener();
  } else if (image) {
    // A job seeks, after which no decoder sums the audio.
    const auto opener = image_opener(*image, reader.fd, start_offset, stat, name);
    open = [opener] { return opener(false); };
  } else if (timeline) {
    open = [this] {
      return std::unique_ptr<audio_decoder>(new timeline_decoder(timeline_files, false));
    };
    total = timeline_frames(timeline_files) * FRAME_BYTES;
  } else {
    return nullptr;
  }
  if (image) total = image->facts.total_samples * 4;
  by_position = std::make_unique<audio_by_position>(std::move(open), total);
  audio_by_position* reads = by_position.get();
  // What the image's check has decoded is copied, not decoded again.
  if (check != nullptr && check->shares_decoded())
    return [reads, check](std::uint64_t at, unsigned char* into, std::size_t count) {
      return check->read_decoded(at, into, count) ? count : reads->read(at, into, count);
    };
  return [reads](std::uint64_t at, unsigned char* into, std::size_t count) {
    return reads->read(at, into, count);
  };
}

std::function<void(flac_batch&)> input_source::encoders_reread(
    bool sheet_layout, const std::string& name, worker_pool& workers,
    std::unique_ptr<image_batch>& check) {
  return [this, sheet_layout, name, &workers, &check](flac_batch& batch) {
    batch.input_fd = reader.fd;
    batch.audio_start = audio_start;
    check = check_beside_encoders(sheet_layout, batch.jobs, name, workers);
    batch.read_image = positional_reader(check.get(), name);
    if (check) batch.before_in_place = check->check_waiter();
    // The encoders copy what the check decodes as it goes: they follow it
    // through the image.
    batch.in_input_order = check && check->shares_decoded();
    // An image's plan decodes it (at silence) or reads zeros in its place
    // (at a sheet), far faster than the encoders go: the progress is theirs
    // alone, never a share that runs ahead and falls back.
    if (is_image()) reader.on_blocks = nullptr;
  };
}

audio_by_position::audio_by_position(std::function<std::unique_ptr<audio_decoder>()> open,
                                     std::uint64_t total_bytes)
    : open_(std::move(open)), total_bytes_(total_bytes) {}

namespace {

// A decoder that reads this close to the end may have met it and ended
// its stream: more than a FLAC frame or a WavPack block can hold.
constexpr std::uint64_t NEAR_THE_END_BYTES = 4 * 1048576;

}  // namespace

std::size_t audio_by_position::read(std::uint64_t at, unsigned char* into, std::size_t count) {
  std::unique_ptr<audio_decoder> decoder;
  {
    std::lock_guard<std::mutex> locked(lock_);
    if (!idle_.empty()) {
      decoder = std::move(idle_.back());
      idle_.pop_back();
    }
  }
  if (!decoder) decoder = open_();
  decoder->seek(at / 4);
  const std::size_t got = decoder->decode(into, count);
  if (total_bytes_ == 0 || at + count + NEAR_THE_END_BYTES >= total_bytes_) return got;
  std::lock_guard<std::mutex> locked(lock_);
  idle_.push_back(std::move(decoder));
  return got;
}
