// End-to-end tests of Opus output, read back by independent tools: ffprobe
// lists each file's stream and tags, ffmpeg decodes it to the track's
// length within a millisecond, opusinfo finds its stream sound; from a
// file, a pipe, a sheet, an image and a timeline, at silence or at the
// sheet's tracks, named by a template or by number.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/opus_check.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// Three tracks of 150, 100 and 75 frames, 10 silent frames between them.
std::string album() {
  return audio(150, 1) + silence(10) + audio(100, 2) + silence(10) + audio(75, 3);
}

// The tracks at 0, 2:10 and 3:45, the first file's sheet or a timeline's
// of two files split at frame 200.
std::string sheet(bool timeline) {
  return std::string("PERFORMER \"Band\"\nTITLE \"Album\"\nREM DATE 1999\n") +
         (timeline ? "FILE \"p1.raw\" BINARY\n" : "FILE \"album.raw\" BINARY\n") +
         "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    PERFORMER \"Guest\"\n"
         "    REM REPLAYGAIN_TRACK_GAIN -6.50 dB\n    REM REPLAYGAIN_TRACK_PEAK 0.9\n"
         "    INDEX 01 00:02:10\n" +
         (timeline ? "FILE \"p2.raw\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:70\n"
                   : "  TRACK 03 AUDIO\n    INDEX 01 00:03:45\n");
}

// The tags of file `number` of `total` (0: not known) at silence.
std::string numbered(int number, int total) {
  return "TAG:track=" + std::to_string(number) + "\n" +
         (total != 0 ? "TAG:TRACKTOTAL=" + std::to_string(total) + "\n" : "");
}

const files SHEET_TAGS = {
    numbered(1, 3) + "TAG:TITLE=One\nTAG:ARTIST=Band\nTAG:ALBUM=Album\nTAG:album_artist=Band\n"
                     "TAG:DATE=1999\n",
    // The ReplayGain gain as an R128 gain, its peak left out.
    numbered(2, 3) + "TAG:TITLE=Two\nTAG:ARTIST=Guest\nTAG:ALBUM=Album\nTAG:album_artist=Band\n"
                     "TAG:DATE=1999\nTAG:R128_TRACK_GAIN=-2944\n",
    numbered(3, 3) + "TAG:ARTIST=Band\nTAG:ALBUM=Album\nTAG:album_artist=Band\nTAG:DATE=1999\n",
};

// The audio stream's tag lines, as ffprobe lists them.
std::string audio_tags(const std::string& streams) {
  std::string tags;
  for (std::size_t at = 0, end; at < streams.size(); at = end + 1) {
    end = streams.find('\n', at);
    const std::string line = streams.substr(at, end - at + 1);
    if (line.rfind("codec_name=", 0) == 0 && at != 0) break;
    if (line.rfind("TAG:", 0) == 0) tags += line;
  }
  return tags;
}

TEST(Opus, EveryInputAndModeDecodesToItsTracks) {
  if (!have_opus_tools()) GTEST_SKIP() << "no ffmpeg";
  const bool have_flac = run_shell("command -v flac >/dev/null") == 0;
  const files at_silence = {numbered(1, 3), numbered(2, 3), numbered(3, 3)};
  const files numbered_names = {"t001.opus", "t002.opus", "t003.opus"};
  struct opus_case {
    const char* what;
    files args;
    bool piped;
    files names;  // as the run names them, in order
    std::vector<std::uint64_t> frames;
    files tags;
    std::string lines = "";  // standard output; empty: the names, each with ":"
    bool cover = false;
  };
  const std::vector<opus_case> cases = {
      {"at silence", {"--opus", "album.raw", "t"}, false, numbered_names, {150, 100, 75},
       at_silence},
      {"frames added, one job, 96 kb/s",
       {"--opus=96", "--jobs=1", "album.raw", "t", "2"},
       false,
       numbered_names,
       {152, 102, 77},
       at_silence,
       "adding 2 frames of digital silence\nt001.opus:\nt002.opus:\nt003.opus:\n"},
      {"a pipe, three jobs", {"--opus", "--jobs=3", "-", "t"}, true, numbered_names,
       {150, 100, 75}, {numbered(1, 0), numbered(2, 0), numbered(3, 0)}},
      {"a pipe, one job", {"--jobs=1", "--opus", "-", "t"}, true, numbered_names,
       {150, 100, 75}, {numbered(1, 0), numbered(2, 0), numbered(3, 0)}},
      {"a sheet", {"--opus", "--from-cue=album.cue", "album.raw", "t"}, false, numbered_names,
       {160, 110, 75}, SHEET_TAGS},
      {"a timeline of two files", {"--opus", "--from-cue=timeline.cue", "t"}, false,
       numbered_names, {160, 110, 75}, SHEET_TAGS},
      {"a FLAC image at silence", {"--opus", "album.flac", "t"}, false, numbered_names,
       {150, 100, 75}, at_silence},
      {"a template, a folder, the finished paths",
       {"--opus", "--template", "--dir=out", "--print-done", "--from-cue=album.cue",
        "album.raw", "%n - %t"},
       false,
       {"out/01 - One.opus", "out/02 - Two.opus", "out/03 - Track 03.opus"},
       {160, 110, 75},
       SHEET_TAGS,
       "out/01 - One.opus\nout/02 - Two.opus\nout/03 - Track 03.opus\n"},
      {"a cover, atomic", {"--opus", "--picture=cover.jpg", "--atomic", "album.raw", "t"},
       false, numbered_names, {150, 100, 75}, at_silence, "", true},
      {"a cover found beside the sheet",
       {"--opus=320", "--picture=auto", "--from-cue=album.cue", "album.raw", "t"}, false,
       numbered_names, {160, 110, 75}, SHEET_TAGS, "", true},
  };
  for (const opus_case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.args[1] == "album.flac" && !have_flac) continue;
    scratch_dir dir;
    write_file(dir / "album.raw", album());
    write_file(dir / "p1.raw", album().substr(0, 200 * FRAME));
    write_file(dir / "p2.raw", album().substr(200 * FRAME));
    write_file(dir / "album.cue", sheet(false));
    write_file(dir / "timeline.cue", sheet(true));
    write_file(dir / "cover.jpg", jpeg_image());
    if (have_flac) {
      ASSERT_EQ(run_shell("cd " + dir.path() + " && flac -s --force-raw-format --endian=little "
                          "--sign=signed --channels=2 --bps=16 --sample-rate=44100 album.raw"),
                0);
    }
    const files inputs = list_dir(dir.path());
    run_options options;
    options.stdin_is_pipe = c.piped;
    if (c.piped) options.stdin_bytes = album();
    const run_result r = run_mutecut(dir.path(), c.args, options);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string lines;
    for (const std::string& name : c.names) lines += name + ":\n";
    EXPECT_EQ(r.out, c.lines.empty() ? lines : c.lines);
    files left = list_dir(dir.path());
    if (exists(dir / "out"))
      for (const std::string& name : list_dir(dir / "out")) left.push_back("out/" + name);
    files wanted = inputs;
    if (c.names[0].rfind("out/", 0) == 0) wanted.push_back("out");
    wanted.insert(wanted.end(), c.names.begin(), c.names.end());
    EXPECT_EQ(sorted(left), sorted(wanted));
    for (std::size_t i = 0; i < c.names.size(); ++i) {
      SCOPED_TRACE(c.names[i]);
      const opus_report report = probe_opus(dir / c.names[i]);
      EXPECT_EQ(report.streams.rfind("codec_name=opus\nsample_rate=48000\nchannels=2\n", 0), 0u)
          << report.streams;
      EXPECT_EQ(audio_tags(report.streams), c.tags[i]);
      EXPECT_EQ(report.streams.find("codec_name=mjpeg") != std::string::npos, c.cover);
      EXPECT_TRUE(same_length(report.decoded, c.frames[i] * 588))
          << report.decoded << " samples at 48 kHz for " << c.frames[i] << " frames";
      EXPECT_EQ(report.opusinfo_warnings, "");
    }
  }
}

// No cover found: a note that names the kind's files.
TEST(Opus, NoCoverFoundIsANote) {
  scratch_dir dir;
  write_file(dir / "album.raw", album());
  const run_result r = run_mutecut(dir.path(), {"--opus", "--picture=auto", "album.raw", "t"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "no cover found in .: the Opus files have no picture\n");
}

// The dry run names the files and knows no size ahead, as for FLAC.
TEST(Opus, TheListingNamesTheFilesWithoutSizes) {
  scratch_dir dir;
  write_file(dir / "album.raw", album());
  const run_result r = run_mutecut(dir.path(), {"--opus=64", "--list", "album.raw", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "file\tstart\tstart_frame\tframes\tlength\tbytes\n"
            "t001.opus\t0:00:00\t0\t150\t0:02:00\t-\n"
            "t002.opus\t0:02:10\t160\t100\t0:01:25\t-\n"
            "t003.opus\t0:03:45\t270\t75\t0:01:00\t-\n");
  EXPECT_EQ(list_dir(dir.path()), files{"album.raw"});
}

}  // namespace
}  // namespace test
