#include "output/file_sink.h"

#include <cstdio>
#include <string>

#include "base/cause.h"
#include "base/failure.h"

void tell_file(const name_lines& lines, const std::string& shown) {
  if (lines.on_file != nullptr) lines.on_file(shown);
}

output_place start_named_file(const file_namer& namer, const name_lines& lines,
                              std::uint64_t number) {
  output_place place = namer(number, true);
  tell_file(lines, place.shown);
  set_output_subject(place.shown);
  return place;
}

// Clears the progress line and keeps it away while the lines go out.
static void hold_line(const name_lines& lines) {
  if (lines.hold_line != nullptr)
    lines.hold_line();
  else if (lines.before_line != nullptr)
    lines.before_line();
}

// Lets the progress line be drawn again, then ends the run if the lines
// could not be written (a failure clears the progress line itself).
static void release_line(const name_lines& lines) {
  if (lines.hold_line != nullptr && lines.release_line != nullptr) lines.release_line();
  check_stdout();
}

// A failed write leaves the stream's error set, for release_line's check.
static void print_name_line(const name_lines& lines, const std::string& shown, bool first) {
  std::printf("%s:\n", shown.c_str());
  if (first && lines.wave_input && !std::ferror(stdout))
    std::fputs("Skipping existing WAVE header...\n", stdout);
}

void name_file(const name_lines& lines, const std::string& shown, bool first) {
  if (lines.print_done) return;
  hold_line(lines);
  print_name_line(lines, shown, first);
  release_line(lines);
}

void announce_done(const name_lines& lines, const std::string& shown, bool first,
                   bool named_when_done) {
  hold_line(lines);
  if (lines.print_done) {
    // A script may act on the path at once: the file is complete and closed.
    std::fputs(shown.c_str(), stdout);
    std::fputc(lines.null_ends ? '\0' : '\n', stdout);
    // A failed flush leaves the stream's error set, for the check.
    std::fflush(stdout);
  } else if (named_when_done) {
    print_name_line(lines, shown, first);
  }
  release_line(lines);
}

void note_clipped(const name_lines& lines, const std::string& shown, std::uint64_t clipped) {
  if (clipped == 0) return;
  hold_line(lines);
  std::fprintf(stderr, "de-emphasis clipped %s samples of %s\n", std::to_string(clipped).c_str(),
               shown.c_str());
  release_line(lines);
}

void refuse_empty_file(const std::string& shown, const output_kind& kind) {
  fail("no audio for %s: %s hold at least one sample\n", shown.c_str(), kind.files_word);
}
