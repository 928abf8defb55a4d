// End-to-end tests of MP3 output, read by other programs: ffprobe reads
// each file's stream and ID3v2.4 tags, ffmpeg decodes it to the track's
// length (within a millisecond) and to the track's audio, sample 0 on
// sample 0; from a sheet, an image, a timeline, a pipe and a silence cut,
// with a template, a cover and the jobs.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/model.h"

namespace test {
namespace {

using files = std::vector<std::string>;

bool have(const char* tools) {
  return run_shell(std::string("for t in ") + tools +
                   "; do command -v $t >/dev/null || exit 1; done") == 0;
}

// `frames` frames of a tone at `hz`, left and right a fifth apart: no frame
// of it is silent, and a file out of step with it shows.
std::string tone(std::size_t frames, double hz) {
  std::string pcm;
  for (std::size_t i = 0; i < frames * 588; ++i) {
    const double t = static_cast<double>(i) / 44100;
    for (const double value : {9000 * std::sin(2 * M_PI * hz * t), 7000 * std::sin(3 * M_PI * hz * t)}) {
      const int sample = static_cast<int>(std::lround(value));
      pcm.push_back(static_cast<char>(sample & 0xFF));
      pcm.push_back(static_cast<char>((sample >> 8) & 0xFF));
    }
  }
  return pcm;
}

const std::string ONE = tone(100, 330), TWO = tone(80, 550), THREE = tone(60, 770);
// Three tracks with two silent frames between them: 244 frames.
const std::string ALBUM = ONE + silence(2) + TWO + silence(2) + THREE;

// The sheet of ALBUM, its tracks at frames 0, 102 and 184.
std::string album_sheet(const std::string& file_line) {
  return "REM DATE 1999\nREM GENRE Ambient\nREM DISCNUMBER 1\nREM TOTALDISCS 2\n"
         "PERFORMER \"Zo\xC3\xAB\"\nTITLE \"Signals\"\n" + file_line + "\n"
         "  TRACK 01 AUDIO\n    TITLE \"One\"\n    SONGWRITER \"A. Composer\"\n"
         "    REM REPLAYGAIN_TRACK_GAIN -3.00 dB\n    INDEX 01 00:00:00\n"
         "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    PERFORMER \"Guest\"\n    INDEX 01 00:01:27\n"
         "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:02:34\n";
}

// The tags ffprobe gives each file of the sheet's.
const std::vector<files> SHEET_TAGS = {
    {"title=One", "artist=Zo\xC3\xAB", "album=Signals", "album_artist=Zo\xC3\xAB", "track=1/3",
     "date=1999", "genre=Ambient", "disc=1/2", "composer=A. Composer",
     "REPLAYGAIN_TRACK_GAIN=-3.00 dB"},
    {"title=Two", "artist=Guest", "album_artist=Zo\xC3\xAB", "track=2/3", "disc=1/2"},
    {"title=Three", "artist=Zo\xC3\xAB", "track=3/3", "date=1999"}};

// A small JPEG's markers (7 x 5), for a cover.
const char COVER_BYTES[] =
    "\377\330\377\340\000\020JFIF\000\001\001\000\000\001\000\001\000\000"
    "\377\300\000\021\010\000\005\000\007\003\001\042\000\002\021\001\003\021\001\377\331";
const std::string COVER(COVER_BYTES, sizeof COVER_BYTES - 1);

struct mp3_case {
  const char* what;
  void (*make)(const scratch_dir&);  // the inputs
  files args;
  files names;                  // the files, in order
  std::vector<std::string> pcm;  // the audio each must decode to
  std::vector<files> tags;      // lines ffprobe must give each (TAG: aside)
  std::string piped = "";     // standard input, when not empty
  std::string bit_rate = "";  // of a CBR stream
  std::string lines = "";     // standard output; empty: "NAME:" for each
};

void raw_album(const scratch_dir& dir) { write_file(dir / "album.raw", ALBUM); }

void raw_album_with_sheet(const scratch_dir& dir) {
  raw_album(dir);
  write_file(dir / "album.cue", album_sheet("FILE \"album.raw\" BINARY"));
}

// The album's samples big-endian, as a MOTOROLA sheet says.
void big_endian_album_with_sheet(const scratch_dir& dir) {
  std::string swapped = ALBUM;
  for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
  write_file(dir / "album.raw", swapped);
  write_file(dir / "album.cue", album_sheet("FILE \"album.raw\" MOTOROLA"));
}

// A FLAC image, made by the flac command, and its sheet.
void flac_image(const scratch_dir& dir) {
  raw_album(dir);
  ASSERT_EQ(run_shell("cd " + dir.path() + " && flac -s --force-raw-format --endian=little "
                      "--sign=signed --channels=2 --bps=16 --sample-rate=44100 album.raw "
                      "-o album.flac && rm album.raw"),
            0);
  write_file(dir / "album.cue", album_sheet("FILE \"album.flac\" WAVE"));
}

// A rip of one WAVE file a track (the sheet's tracks), cut by sox from the
// image, as one timeline.
void wave_timeline(const scratch_dir& dir) {
  raw_album(dir);
  ASSERT_EQ(run_shell("cd " + dir.path() + " && sox -t raw -r 44100 -b 16 -c 2 -e signed -L "
                      "album.raw 01.wav trim 0s 59976s && sox -t raw -r 44100 -b 16 -c 2 -e "
                      "signed -L album.raw 02.wav trim 59976s 48216s && sox -t raw -r 44100 -b "
                      "16 -c 2 -e signed -L album.raw 03.wav trim 108192s && rm album.raw"),
            0);
  write_file(dir / "rip.cue",
             "PERFORMER \"Zo\xC3\xAB\"\nTITLE \"Signals\"\n"
             "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
             "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 00:00:00\n"
             "FILE \"03.wav\" WAVE\n  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 01 00:00:00\n");
}

void raw_album_and_cover(const scratch_dir& dir) {
  raw_album(dir);
  write_file(dir / "cover.jpg", COVER);
}

// The ratio in dB of the signal to the difference, sample 0 on sample 0.
double signal_to_noise(const std::string& in, const std::string& out) {
  const auto sample = [](const std::string& pcm, std::size_t at) {
    return static_cast<double>(static_cast<std::int16_t>(
        static_cast<unsigned char>(pcm[at]) | static_cast<unsigned char>(pcm[at + 1]) << 8));
  };
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i + 1 < std::min(in.size(), out.size()); i += 2) {
    signal += sample(in, i) * sample(in, i);
    noise += (sample(in, i) - sample(out, i)) * (sample(in, i) - sample(out, i));
  }
  return 10 * std::log10(std::max(signal, 1.0) / std::max(noise, 1.0));
}

// Everything wrong with one file of a run, or empty.
std::string check_mp3_file(const scratch_dir& dir, const std::string& name,
                           const std::string& pcm, const files& tags,
                           const std::string& bit_rate) {
  const std::string path = "'" + (dir / name) + "'";
  std::string probed;
  run_shell("ffprobe -v error -select_streams a -show_entries "
            "stream=codec_name,sample_rate,channels,bit_rate:format_tags -of default=nw=1 " + path,
            &probed);
  if (probed.find("codec_name=mp3\nsample_rate=44100\nchannels=2\n") == std::string::npos)
    return name + ": not 44.1 kHz stereo MP3:\n" + probed;
  if (!bit_rate.empty() && probed.find("bit_rate=" + bit_rate + "\n") == std::string::npos)
    return name + ": not " + bit_rate + " b/s:\n" + probed;
  for (const std::string& tag : tags)
    if (probed.find("TAG:" + tag + "\n") == std::string::npos)
      return name + ": no tag " + tag + ":\n" + probed;
  run_shell("rm -f " + dir / "decoded.raw" + " && ffmpeg -v error -i " + path +
            " -f s16le -acodec pcm_s16le " + dir / "decoded.raw");
  const std::string decoded = read_file(dir / "decoded.raw");
  run_shell("rm -f " + dir / "decoded.raw");
  const long long off = static_cast<long long>(decoded.size() / 4) -
                        static_cast<long long>(pcm.size() / 4);
  // A millisecond at 44.1 kHz.
  if (off < -44 || off > 44)
    return name + ": decodes to " + std::to_string(decoded.size() / 4) + " samples, not " +
           std::to_string(pcm.size() / 4);
  const double ratio = signal_to_noise(pcm, decoded);
  if (ratio < 15) return name + ": not the track's audio (" + std::to_string(ratio) + " dB)";
  return "";
}

TEST(Mp3, EveryFileHasTheTracksLengthAudioAndTags) {
  if (!have("ffmpeg ffprobe flac sox")) GTEST_SKIP() << "no ffmpeg, ffprobe, flac or sox";
  const std::string sheet_one = ALBUM.substr(0, 102 * FRAME);
  const std::string sheet_two = ALBUM.substr(102 * FRAME, 82 * FRAME);
  const std::vector<std::string> sheet_pcm = {sheet_one, sheet_two, THREE};
  const std::vector<std::string> cut_pcm = {ONE, TWO, THREE};
  const files t = {"t001.mp3", "t002.mp3", "t003.mp3"};
  const std::vector<mp3_case> cases = {
      {"a sheet", raw_album_with_sheet, {"--mp3", "--from-cue=album.cue", "album.raw", "t"}, t,
       sheet_pcm, SHEET_TAGS},
      {"big-endian samples", big_endian_album_with_sheet,
       {"--mp3", "--from-cue=album.cue", "album.raw", "t"}, t, sheet_pcm, SHEET_TAGS},
      {"an image, V0", flac_image, {"--mp3=V0", "--from-cue=album.cue", "album.flac", "t"}, t,
       sheet_pcm, SHEET_TAGS},
      {"a timeline", wave_timeline, {"--mp3", "--from-cue=rip.cue", "t"}, t, sheet_pcm,
       {{"title=One", "track=1/3", "album=Signals"}, {"title=Two", "track=2/3"},
        {"title=Three", "track=3/3", "artist=Zo\xC3\xAB"}},
       "", "", "t001.mp3:\nSkipping existing WAVE header...\nt002.mp3:\nt003.mp3:\n"},
      {"a pipe: no track total", nullptr, {"--mp3", "-", "t"}, t, cut_pcm,
       {{"track=1"}, {"track=2"}, {"track=3"}}, ALBUM},
      {"a silence cut, silence added, V9", raw_album, {"--mp3=V9", "album.raw", "t", "2"}, t,
       {ONE + silence(2), TWO + silence(2), THREE + silence(2)},
       {{"track=1/3"}, {"track=2/3"}, {"track=3/3"}}, "", "",
       "adding 2 frames of digital silence\nt001.mp3:\nt002.mp3:\nt003.mp3:\n"},
      {"a template, 320 kb/s, in a folder", raw_album_with_sheet,
       {"--template", "--mp3=320", "--dir=out", "--from-cue=album.cue", "album.raw", "%a/%n - %t"},
       {"out/Signals/01 - One.mp3", "out/Signals/02 - Two.mp3", "out/Signals/03 - Three.mp3"},
       sheet_pcm, SHEET_TAGS, "", "320000"},
      {"one job, 128 kb/s, names when done", raw_album,
       {"--jobs=1", "--mp3=128", "--print-done", "album.raw", "t"}, t, cut_pcm,
       {{"track=1/3"}, {"track=2/3"}, {"track=3/3"}}, "", "128000",
       "t001.mp3\nt002.mp3\nt003.mp3\n"},
      {"eight jobs and a cover, --atomic, --no-clobber", raw_album_and_cover,
       {"--jobs=8", "--mp3", "--picture=cover.jpg", "--atomic", "--no-clobber", "album.raw", "t"},
       t, cut_pcm, {{"track=1/3"}, {"track=2/3"}, {"track=3/3"}}},
      {"a pipe, four jobs, a short track joined", nullptr,
       {"--jobs=4", "--mp3", "--min-track=81", "-", "t"}, {"t001.mp3", "t002.mp3"},
       {ONE, TWO + THREE}, {{"track=1"}, {"track=2"}}, ONE + silence(2) + TWO + THREE},
  };
  for (const mp3_case& c : cases) {
    scratch_dir dir;
    if (c.make) c.make(dir);
    run_options options;
    options.stdin_is_pipe = !c.piped.empty();
    options.stdin_bytes = c.piped;
    const run_result r = run_mutecut(dir.path(), c.args, options);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, "") << c.what;
    std::string lines = c.lines;
    if (lines.empty())
      for (const std::string& name : c.names) lines += name + ":\n";
    EXPECT_EQ(r.out, lines) << c.what;
    std::string found;
    run_shell("cd " + dir.path() + " && find . -type f -name '*.mp3' -o -name '.*' -type f | "
              "LC_ALL=C sort", &found);
    std::string expected_found;
    for (const std::string& name : c.names) expected_found += "./" + name + "\n";
    EXPECT_EQ(found, expected_found) << c.what;
    for (std::size_t i = 0; i < c.names.size(); ++i)
      EXPECT_EQ(check_mp3_file(dir, c.names[i], c.pcm[i], c.tags[i], c.bit_rate), "") << c.what;
    if (c.make == raw_album_and_cover) {
      run_shell("cd " + dir.path() + " && ffmpeg -v error -i t002.mp3 -map 0:v -c copy -f image2 "
                "back.jpg");
      EXPECT_EQ(read_file(dir / "back.jpg"), COVER) << c.what;
    }
  }
}

TEST(Mp3, RefusalsAndTheListing) {
  scratch_dir dir;
  write_file(dir / "in.raw", ALBUM);
  run_result r = run_mutecut(dir.path(), {"--mp3", "in.raw", "t", "WAV"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "--mp3 can't go with WAV (see mutecut --help)\n");
  // A preset is given with "=" only: the word after --mp3 is INFILE.
  r = run_mutecut(dir.path(), {"--mp3", "V0", "in.raw"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "can't open V0\nV0: No such file or directory\n");
  EXPECT_EQ(list_dir(dir.path()), files{"in.raw"});
  // The listing names MP3 files; their sizes are known only once encoded.
  r = run_mutecut(dir.path(), {"--mp3=V0", "--list", "in.raw", "trk"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "file\tstart\tstart_frame\tframes\tlength\tbytes\n"
                   "trk001.mp3\t0:00:00\t0\t100\t0:01:25\t-\n"
                   "trk002.mp3\t0:01:27\t102\t80\t0:01:05\t-\n"
                   "trk003.mp3\t0:02:34\t184\t60\t0:00:60\t-\n");
  EXPECT_EQ(list_dir(dir.path()), files{"in.raw"});
}

}  // namespace
}  // namespace test
