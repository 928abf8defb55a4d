#include "app/help_text.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/options.h"
#include "base/failure.h"

#ifndef MUTECUT_VERSION
#define MUTECUT_VERSION "unknown"
#endif

void print_usage(const char* program) {
  std::fprintf(stderr,
               "\n"
               "mutecut ver. msc-7.1\n"
               "\n"
               "split file on digital silence (1/75th second)\n"
               "written by the mutecut developers, 2026\n"
               "\n"
               "usage: %s <infile> <outfile> [WAV] format output "
               "[#] add # frames of digital silence\n",
               program);
}

namespace {

// The help's head: the usage lines and what the input may be.
void print_help_usage(const char* program) {
  // The help's own header names the release; the usage text of the plain
  // command line keeps its own.
  std::printf("\nmutecut %s", MUTECUT_VERSION);
  std::printf(R"(

split file on digital silence (1/75th second)
written by the mutecut developers, 2026

usage: %s <infile> <outfile> [WAV] format output [#] add # frames of digital silence
       %s [OPTION]... INFILE OUTFILE [WAV] [#]
       %s --from-cue=CUE [OPTION]... OUTFILE [WAV] [#]

INFILE - reads standard input. Options may stand anywhere; -- ends them.
Values are given as --name=VALUE or --name VALUE.

INFILE is raw CD audio, a WAVE file (WAV and FLAC modes), or in any mode a
FLAC or WavPack image of CD audio, which is decoded and checked. APE, TTA,
Ogg, MP4/M4A and MP3 are refused; convert them first:
  ffmpeg -i IN -ar 44100 -ac 2 -f wav - | mutecut - ...

With --from-cue and OUTFILE alone, the input is the files the sheet's FILE
lines name (beside the sheet; a missing NAME.wav may be NAME.flac or
NAME.wv), several of them as one timeline. The first argument is INFILE
when it names a file; else, followed only by WAV and a count, OUTFILE.

)",
              program, program, program);
}

// One line or two for each option, every description in one column.
void print_help_options() {
  // Every description starts in one column, two blanks after the widest
  // option.
  int width = 0;
  for (const option_spec& option : all_options())
    width = std::max(width, static_cast<int>(std::strlen(option.name) +
                                             std::strlen(option.value_word)));
  const auto put_line = [width](const std::string& left, const std::string& text) {
    std::string line = "  " + left;
    line.resize(static_cast<std::size_t>(width) + 4, ' ');
    std::puts((line + text).c_str());
  };
  for (const option_spec& option : all_options()) {
    put_line(std::string(option.name) + option.value_word, option.help[0]);
    if (!option.help[1].empty()) put_line("", option.help[1]);
  }
}

// Example command lines, by what they cut at.
void print_help_examples() {
  std::fputs(R"(
examples:
  at silence:
    mutecut album.raw trk WAV                 trk001.wav, trk002.wav, ...
    mutecut --min-gap=2s --threshold=2 live.raw part
                                              parts at 2 s of near-silence
    mutecut --gaps=append album.wav trk WAV   keep every sample
    mutecut --dir=out/disc1 album.raw trk WAV
                                              out/disc1/trk001.wav, ...
    mutecut --list --cue=album.cue album.raw t
                                              dry run and a cue sheet
  at a cue sheet's tracks:
    mutecut --from-cue=album.cue album.wav trk WAV
                                              the sheet's tracks as WAV files
    mutecut --from-cue=rip/album.cue trk WAV  the files the sheet names, such
                                              as one file per track
    mutecut --embedded-cue --flac album.flac trk
                                              at the sheet inside the image
    mutecut --from-cue=album.cue --flac album.wav trk
                                              FLAC files tagged from the sheet
    mutecut --byte-order=big --from-cue=a.cue image.bin trk
                                              a big-endian image
    mutecut --template --from-cue=album.cue --flac album.wav '%A/%a/%n - %t'
                                              named and filed by the sheet
  FLAC:
    mutecut --flac album.wav trk              trk001.flac, ..., on every core
    mutecut --flac --flac-level=8 --jobs=4 album.raw trk
                                              smallest files, four at a time
  WavPack:
    mutecut --wavpack album.wav trk           trk001.wv, ..., a file per core
  Opus:
    mutecut --opus album.wav trk              trk001.opus, ... at 160 kb/s
    mutecut --opus=96 --from-cue=album.cue album.flac trk
                                              96 kb/s, tagged from the sheet
  MP3:
    mutecut --mp3=V0 --from-cue=album.cue album.flac trk
                                              gapless MP3 files, tagged
  in a pipeline:
    ripper | mutecut - trk WAV                from standard input
    mutecut --print-done --null --min-track=1 album.wav t WAV |
      xargs -0 -n 1 -P 4 flac -s              encode each file once it is whole
)",
             stdout);
}

// A dry run and the cue sheet it writes, as they come out.
void print_help_sample() {
  std::fputs(R"(
a dry run with a cue sheet, on three 2-second tones 10 frames apart:
  $ mutecut --list --cue=album.cue sample.raw trk WAV 2
  file	start	start_frame	frames	length	bytes
  trk001.wav	0:00:00	0	150	0:02:00	357548
  trk002.wav	0:02:10	160	150	0:02:00	357548
  trk003.wav	0:04:20	320	150	0:02:00	357548
  $ cat album.cue
  FILE "sample.raw" BINARY
    TRACK 01 AUDIO
      INDEX 01 00:00:00
    TRACK 02 AUDIO
      INDEX 00 00:02:00
      INDEX 01 00:02:10
  ...
)",
             stdout);
}

}  // namespace

void print_help(const char* program) {
  print_help_usage(program);
  print_help_options();
  print_help_examples();
  print_help_sample();
}

void print_version() { std::puts("mutecut " MUTECUT_VERSION); }

int show_text(const run_settings& settings, const char* program) {
  if (settings.action == run_settings::usage) print_usage(program);
  if (settings.action == run_settings::help) print_help(program);
  if (settings.action == run_settings::version) print_version();
  // A failed flush leaves the stream's error set: check_stdout names it.
  std::fflush(stdout);
  check_stdout();
  return 0;
}
