#include "sheet/cut_sheet.h"

#include <cerrno>
#include <cstdio>

#include "output/run_names.h"
#include "base/cause.h"
#include "cut/sheet_cutter.h"
#include "base/failure.h"
#include "base/temporaries.h"

std::string read_sheet_text(const std::string& path, struct stat& identity) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  std::string text;
  char chunk[4096];
  std::size_t got = 0;
  while (in != nullptr && text.size() <= MAX_CUE_SHEET_BYTES &&
         (got = std::fread(chunk, 1, sizeof chunk, in)) > 0)
    text.append(chunk, got);
  if (in == nullptr || std::ferror(in) || fstat(fileno(in), &identity) != 0) {
    note_cause(path, errno);
    fail("can't open cue sheet %s\n", path.c_str());
  }
  std::fclose(in);
  if (text.size() > MAX_CUE_SHEET_BYTES)
    fail("cue sheet %s is larger than 1 MiB\n", path.c_str());
  return text;
}

void refuse_sheet_as_input(const run_settings& settings, const std::string& name,
                           const input_source& source) {
  struct stat sheet;
  if (!source.is_timeline() && !settings.from_cue.empty() && !settings.embedded_cue &&
      S_ISREG(source.stat.st_mode) && stat(settings.from_cue.c_str(), &sheet) == 0 &&
      same_file(sheet, source.stat))
    refuse_sheet_as_output(name);
}

void refuse_big_endian_wave(const input_source& source, bool big_endian,
                            const std::string& input_path) {
  if (source.has_wave_header() && big_endian)
    fail("a WAVE file holds little-endian samples: %s\n", input_path.c_str());
}

namespace {

// Tells which tracks of the sheet are data, whose frames are left out.
void name_data_tracks(const cutting_sheet& cut) {
  for (const cue_input_track& track : cut.sheet.tracks)
    if (track.data)
      std::fprintf(stderr, "leaving out data track %02d (%s) of cue sheet %s\n", track.number,
                   track.data_mode.c_str(), cut.name.c_str());
}

// A line whose keyword is not known says nothing of where the tracks lie:
// it is passed over, and the run says so.
void name_passed_over(const cutting_sheet& cut) {
  for (const std::string& line : cut.sheet.passed_over)
    std::fprintf(stderr, "cue sheet %s %s passed over\n", cut.name.c_str(), line.c_str());
}

// Pre-emphasised audio is copied as it stands, and FLAC files say so in a
// tag; with --deemphasis it is filtered, and a sheet that flags no track
// leaves it nothing to do.
void name_pre_emphasis(const cutting_sheet& cut, run_settings::deemphasis_kind deemphasis) {
  bool flagged = false;
  for (const cue_input_track& track : cut.sheet.tracks) {
    if (!track.pre_emphasis || track.data) continue;
    flagged = true;
    std::fprintf(stderr, "track %02d of cue sheet %s is pre-emphasised: its audio is %s\n",
                 track.number, cut.name.c_str(),
                 deemphasis == run_settings::deemphasis_kind::off ? "written as it is"
                                                                  : "de-emphasised");
  }
  if (!flagged && deemphasis == run_settings::deemphasis_kind::flagged)
    std::fprintf(stderr,
                 "no track of cue sheet %s is pre-emphasised: --deemphasis filters none\n",
                 cut.name.c_str());
}

}  // namespace

std::string take_input_from_sheet(const run_settings& settings, const cutting_sheet& cut,
                                  input_source& source) {
  const std::string fault =
      read_cue_input(read_sheet_text(settings.from_cue, cut.identity), cut.sheet, true);
  if (!fault.empty()) fail("cue sheet %s %s\n", cut.name.c_str(), fault.c_str());
  const std::vector<sheet_file> files =
      find_sheet_files(cut.sheet, settings.from_cue, cut.identity);
  for (const sheet_file& file : files) refuse_stdout_as_input(file.info, file.path);
  if (files.size() > 1) source.take_files(files, cut.sheet, settings);
  return files.front().path;
}

void read_sheet(const run_settings& settings, const std::string& input_path,
                const cutting_sheet& cut, bool read_first, bool probed, input_source& source,
                bool& big_endian) {
  const std::string& path = cut.name;
  cue_input& sheet = cut.sheet;
  if (settings.embedded_cue) {
    source.read_inner_sheet(input_path, sheet);
  } else if (!read_first) {
    const std::string text = read_sheet_text(settings.from_cue, cut.identity);
    if (S_ISREG(cut.identity.st_mode) && same_file(cut.identity, source.stat))
      refuse_sheet_as_output(cut.name);
    const std::string fault = read_cue_input(text, sheet);
    if (!fault.empty()) fail("cue sheet %s %s\n", path.c_str(), fault.c_str());
  }
  // The content decides what the file is: a WAVE header is looked for
  // whatever the FILE type, but for raw samples (BINARY, MOTOROLA) in raw
  // mode, which reads its input's bytes as they lie.
  const bool says_raw = !sheet.files.empty() && sheet.files[0].raw;
  if (!probed && source.is_plain() && !says_raw) source.read_wave_header(input_path);
  if (!settings.embedded_cue && !source.is_timeline())
    note_header_wins(sheet, cut.name, 0, input_path, source.format_found());
  // An image's samples have a byte order of their own, and its positions
  // count from its first sample whatever the FILE line says (a sheet of
  // album.wav kept beside the album.flac made from it); so do a WAVE
  // file's.
  if (settings.order == run_settings::byte_order::unset && source.is_plain())
    big_endian = sheet.big_endian && source.bare_samples();
  if (sheet.wave && source.bare_samples())
    fail("cue sheet %s says WAVE, but %s has no WAVE header\n", path.c_str(),
         input_path.c_str());
  refuse_big_endian_wave(source, big_endian, input_path);
  name_passed_over(cut);
  name_data_tracks(cut);
  name_pre_emphasis(cut, settings.deemphasis);
  // A timeline's tracks were checked against their own files' ends; an
  // image states its length, from a pipe too; a pipe's is not known.
  if (source.is_timeline()) return;
  const std::uint64_t frames = source.known_frames();
  for (const cue_input_track& track : sheet.tracks)
    if (!track.data && track.start >= frames) refuse_past_the_end(cut.name, track);
}
