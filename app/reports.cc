#include "app/reports.h"

#include <unistd.h>

#include "base/cause.h"

void start_reports(const run_settings& settings) {
  show_causes(settings.any_option || isatty(STDERR_FILENO) == 1);
  set_input_subject(settings.input_path == "-" ? "standard input" : settings.input_path);
}

progress_mode progress_of(const run_settings& settings) {
  return choose_progress(settings.progress, settings.no_progress,
                         isatty(STDERR_FILENO) == 1);
}

name_lines name_lines_of(const run_settings& settings, bool wave_input) {
  name_lines lines;
  lines.print_done = settings.print_done;
  lines.null_ends = settings.null_ends;
  lines.wave_input = wave_input;
  lines.on_file = progress_file;
  lines.before_line = hide_progress;
  lines.hold_line = hold_progress;
  lines.release_line = release_progress;
  return lines;
}

std::string folder_named(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  // A slash at position 0 is the root itself: "/a.cue" gives "/", not an empty name.
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::uint64_t input_length(const struct stat& input, off_t offset, const frame_reader& reader) {
  // An offset past the end would wrap to a huge unsigned length.
  if (S_ISREG(input.st_mode))
    return input.st_size <= offset ? 0 : static_cast<std::uint64_t>(input.st_size - offset);
  // Bytes already read are added back, so the total counts from where reading began.
  return reader.bytes_left == NO_BYTE_LIMIT ? 0 : reader.consumed + reader.bytes_left;
}
