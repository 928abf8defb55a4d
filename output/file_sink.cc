#include "output/file_sink.h"

#include <cstdio>

#include "split/cause.h"
#include "split/failure.h"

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

static void clear_line(const name_lines& lines) {
  if (lines.before_line != nullptr) lines.before_line();
}

static void print_name_line(const name_lines& lines, const std::string& shown, bool first) {
  std::printf("%s:\n", shown.c_str());
  check_stdout();
  if (first && lines.wave_input) {
    std::fputs("Skipping existing WAVE header...\n", stdout);
    check_stdout();
  }
}

void name_file(const name_lines& lines, const std::string& shown, bool first) {
  if (lines.print_done) return;
  clear_line(lines);
  print_name_line(lines, shown, first);
}

void announce_done(const name_lines& lines, const std::string& shown, bool first,
                   bool named_when_done) {
  clear_line(lines);
  if (lines.print_done) {
    // A script may act on the path at once: the file is complete and closed.
    std::fputs(shown.c_str(), stdout);
    std::fputc(lines.null_ends ? '\0' : '\n', stdout);
    // A failed flush leaves the stream's error set, for check_stdout below.
    std::fflush(stdout);
  } else if (named_when_done) {
    print_name_line(lines, shown, first);
  }
  check_stdout();
}
