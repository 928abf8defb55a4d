// --deemphasis end to end: the tracks a sheet flags FLAGS PRE (or every
// track with =all) against the de-emphasis biquad computed here in double
// precision, a 10 kHz tone's level, sox's deemph effect as a second
// opinion, every kind of output and input giving the same samples (FLAC by
// pieces as by one encoder and from a pipe), the tracks left alone bit for
// bit, the tags metaflac reads, dither, the refusals and the notes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

bool have(const char* tool) {
  return run_shell(std::string("command -v ") + tool + " >/dev/null") == 0;
}

using samples = std::vector<int>;  // 16-bit values, left and right in turn

samples samples_of(const std::string& bytes, bool big_endian = false) {
  samples values(bytes.size() / 2);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const unsigned first = static_cast<unsigned char>(bytes[2 * i]);
    const unsigned second = static_cast<unsigned char>(bytes[2 * i + 1]);
    values[i] = static_cast<std::int16_t>(big_endian ? first << 8 | second : second << 8 | first);
  }
  return values;
}

std::string bytes_of(const samples& values, bool big_endian = false) {
  std::string bytes;
  for (int value : values) {
    const auto bits = static_cast<std::uint16_t>(value);
    const char low = static_cast<char>(bits & 0xff), high = static_cast<char>(bits >> 8);
    bytes += big_endian ? std::string{high, low} : std::string{low, high};
  }
  return bytes;
}

// The 50/15 us shelf at 44.1 kHz as a biquad, each channel from silence,
// in double precision and not rounded.
std::vector<double> biquad(const samples& in) {
  const double b0 = 0.4603507789, b1 = -0.2844082119, b2 = 0.0338887723;
  const double a1 = -1.0542914628, a2 = 0.2641228020;
  std::vector<double> out(in.size());
  for (int c = 0; c < 2; ++c) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = c; i < in.size(); i += 2) {
      const double x = in[i];
      const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      out[i] = y;
    }
  }
  return out;
}

// The largest distance between `got` and the reference, each rounded to
// 16 bits and held at full scale; a large number when the lengths differ.
double farthest(const samples& got, const std::vector<double>& reference) {
  if (got.size() != reference.size()) return 1e9;
  double most = 0;
  for (std::size_t i = 0; i < got.size(); ++i) {
    const double expected = std::fmax(-32768.0, std::fmin(32767.0, std::round(reference[i])));
    most = std::fmax(most, std::fabs(got[i] - expected));
  }
  return most;
}

double rms(const samples& values, std::size_t from) {
  double sum = 0;
  for (std::size_t i = from; i < values.size(); ++i) sum += double(values[i]) * values[i];
  return std::sqrt(sum / double(values.size() - from));
}

// The album: four tracks of whole frames. 1: 20 s of noise whose
// spectrum wanders (several FLAC pieces); 2: 3 s of other noise; 3: 6 s
// of a 10 kHz tone; 4: 2 s at full scale.
std::vector<samples> album_tracks() {
  std::vector<samples> tracks(4);
  std::uint32_t state = 12345;
  const auto next = [&state] {
    state = state * 1664525u + 1013904223u;
    return static_cast<int>(state >> 16) - 32768;
  };
  double left = 0, right = 0;
  for (int i = 0; i < 1500 * 588; ++i) {
    // Noise, smoothed more or less as the track goes, near full scale.
    const double smooth = 0.5 + 0.45 * std::sin(i / 20000.0);
    left = smooth * left + (1 - smooth) * next();
    right = smooth * right + (1 - smooth) * next();
    tracks[0].push_back(static_cast<int>(left * 0.9));
    tracks[0].push_back(static_cast<int>(right * 0.9));
  }
  for (int i = 0; i < 225 * 588 * 2; ++i) tracks[1].push_back(next() / 2);
  const double pi = std::acos(-1.0);
  for (int i = 0; i < 450 * 588; ++i) {
    const int value = static_cast<int>(std::lround(16000 * std::sin(2 * pi * 10000 * i / 44100.0)));
    tracks[2].push_back(value);
    tracks[2].push_back(-value);
  }
  tracks[3].assign(150 * 588 * 2, 32767);
  return tracks;
}

const char* const SHEET_TRACKS =
    "  TRACK 01 AUDIO\n    FLAGS PRE\n    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    INDEX 01 00:20:00\n"
    "  TRACK 03 AUDIO\n    FLAGS DCP PRE\n    INDEX 01 00:23:00\n"
    "  TRACK 04 AUDIO\n    FLAGS PRE\n    INDEX 01 00:29:00\n";

// The album as raw files (little- and big-endian), a FLAC image and a sheet
// of each, in `dir`.
void write_album(const scratch_dir& dir, const std::vector<samples>& tracks) {
  samples all;
  for (const samples& track : tracks) all.insert(all.end(), track.begin(), track.end());
  write_file(dir / "album.raw", bytes_of(all));
  write_file(dir / "motorola.raw", bytes_of(all, true));
  write_file(dir / "album.cue", std::string("FILE \"album.raw\" BINARY\n") + SHEET_TRACKS);
  write_file(dir / "motorola.cue", std::string("FILE \"motorola.raw\" MOTOROLA\n") + SHEET_TRACKS);
  write_file(dir / "image.cue", std::string("FILE \"album.flac\" WAVE\n") + SHEET_TRACKS);
}

// What a run says of the sheet's flagged tracks.
std::string notes_of(const std::string& sheet) {
  std::string notes;
  for (const char* track : {"01", "03", "04"})
    notes += std::string("track ") + track + " of cue sheet " + sheet +
             " is pre-emphasised: its audio is de-emphasised\n";
  return notes;
}

// The samples of output file `number` of a case's run in `dir`.
struct output_case {
  const char* what;
  std::vector<std::string> args;  // OUTFILE is "t"
  const char* suffix;             // "001" + suffix names file 1
  enum { raw, big_raw, wav, flac, wavpack } form;
  bool pipe = false;              // the input (album.raw) through a pipe
};

samples track_samples(const scratch_dir& dir, const output_case& c, int number) {
  char name[16];
  const bool dotted = c.form == output_case::raw || c.form == output_case::big_raw;
  std::snprintf(name, sizeof name, "%s%03d%s", dotted ? "t." : "t", number, c.suffix);
  const std::string path = dir / name;
  if (c.form == output_case::flac) return samples_of(decode_flac(path));
  if (c.form == output_case::wavpack) {
    if (run_shell("wvunpack -q -r '" + path + "' -o '" + path + ".raw'") != 0) return {};
    return samples_of(read_file(path + ".raw"));
  }
  const std::string bytes = read_file(path);
  if (c.form == output_case::wav) return samples_of(bytes.size() >= 44 ? bytes.substr(44) : "");
  return samples_of(bytes, c.form == output_case::big_raw);
}

const std::vector<output_case>& output_cases() {
  static const std::vector<output_case> cases = {
      {"WAV", {"--from-cue=album.cue", "album.raw", "t", "WAV"}, ".wav", output_case::wav},
      {"raw", {"--from-cue=album.cue", "album.raw", "t"}, "", output_case::raw},
      {"raw, big-endian", {"--from-cue=motorola.cue", "motorola.raw", "t"}, "",
       output_case::big_raw},
      {"WAV, big-endian input", {"--from-cue=motorola.cue", "motorola.raw", "t", "WAV"}, ".wav",
       output_case::wav},
      {"WAV from a pipe", {"--from-cue=album.cue", "-", "t", "WAV"}, ".wav", output_case::wav,
       true},
      {"FLAC by pieces", {"--from-cue=album.cue", "--flac", "--jobs=4", "album.raw", "t"},
       ".flac", output_case::flac},
      {"FLAC, one encoder", {"--from-cue=album.cue", "--flac", "--jobs=1", "album.raw", "t"},
       ".flac", output_case::flac},
      {"FLAC level 0 by pieces",
       {"--from-cue=album.cue", "--flac", "--flac-level=0", "--jobs=3", "album.raw", "t"},
       ".flac", output_case::flac},
      {"FLAC, big-endian input by pieces",
       {"--from-cue=motorola.cue", "--flac", "--jobs=3", "motorola.raw", "t"}, ".flac",
       output_case::flac},
      {"FLAC from a pipe by pieces", {"--from-cue=album.cue", "--flac", "--jobs=3", "-", "t"},
       ".flac", output_case::flac, true},
      {"FLAC from a pipe, one encoder",
       {"--from-cue=album.cue", "--flac", "--jobs=1", "-", "t"}, ".flac", output_case::flac,
       true},
      {"FLAC from a FLAC image by pieces",
       {"--from-cue=image.cue", "--flac", "--jobs=4", "album.flac", "t"}, ".flac",
       output_case::flac},
      {"WAV from a FLAC image", {"--from-cue=image.cue", "album.flac", "t", "WAV"}, ".wav",
       output_case::wav},
      // The flags of the image's own CUESHEET block.
      {"FLAC from a FLAC image's CUESHEET block",
       {"--embedded-cue", "--flac", "--jobs=2", "blocked.flac", "t"}, ".flac", output_case::flac},
      // The kinds encoded whole: each file by one encoder, planned or from
      // a pipe.
      {"WavPack", {"--from-cue=album.cue", "--wavpack", "--jobs=3", "album.raw", "t"}, ".wv",
       output_case::wavpack},
      {"WavPack, big-endian input",
       {"--from-cue=motorola.cue", "--wavpack", "--jobs=1", "motorola.raw", "t"}, ".wv",
       output_case::wavpack},
      {"WavPack from a pipe", {"--from-cue=album.cue", "--wavpack", "--jobs=2", "-", "t"},
       ".wv", output_case::wavpack, true},
  };
  return cases;
}

TEST(Deemphasis, FlaggedTracksAreTheBiquadsInEveryKindOfOutput) {
  if (!have("flac") || !have("metaflac") || !have("wvunpack")) GTEST_SKIP() << "no flac, metaflac or wvunpack";
  const std::vector<samples> tracks = album_tracks();
  scratch_dir dir;
  write_album(dir, tracks);
  ASSERT_EQ(run_shell("cd '" + dir.path() +
                      "' && flac -s --force-raw-format --endian=little --sign=signed "
                      "--channels=2 --bps=16 --sample-rate=44100 album.raw -o album.flac && "
                      "cp album.flac blocked.flac && "
                      "metaflac --import-cuesheet-from=image.cue blocked.flac"),
            0);
  const std::vector<bool> flagged = {true, false, true, true};
  std::vector<samples> first_case;  // the WAV run's tracks
  for (const output_case& c : output_cases()) {
    scratch_dir out;
    for (const char* file : {"album.raw", "motorola.raw", "album.flac", "blocked.flac",
                             "album.cue", "motorola.cue", "image.cue"})
      ASSERT_EQ(run_shell("ln -s '" + (dir / file) + "' '" + (out / file) + "'"), 0);
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--deemphasis");
    run_options options;
    options.stdin_is_pipe = c.pipe;
    if (c.pipe) options.stdin_bytes = read_file(dir / "album.raw");
    const run_result r = run_mutecut(out.path(), args, options);
    ASSERT_EQ(r.status, 0) << c.what << "\n" << r.err;
    const std::string sheet = args[1] == "--embedded-cue"
                                  ? "inside " + args[4]
                                  : args[1].substr(std::string("--from-cue=").size());
    EXPECT_EQ(r.err, notes_of(sheet)) << c.what;
    for (int t = 0; t < 4; ++t) {
      const samples got = track_samples(out, c, t + 1);
      if (flagged[t]) {
        EXPECT_LE(farthest(got, biquad(tracks[t])), 2) << c.what << ", track " << t + 1;
      } else {
        EXPECT_TRUE(got == tracks[t]) << c.what << ", track " << t + 1 << " is not the input";
      }
      // Pieces, pipes, images and byte orders give the same samples, bit
      // for bit, as one WAV file written as the frames go by.
      if (first_case.size() < 4) first_case.push_back(got);
      else EXPECT_TRUE(got == first_case[t]) << c.what << ", track " << t + 1 << " differs";
    }
  }
}

// The shelf's depth at 10 kHz: -7.60 dB.
TEST(Deemphasis, TenKilohertzComesOutSevenPointSixDecibelsDown) {
  const std::vector<samples> tracks = album_tracks();
  scratch_dir dir;
  write_album(dir, tracks);
  const run_result r = run_mutecut(dir.path(), {"--deemphasis", "--from-cue=album.cue",
                                                "album.raw", "t", "WAV"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string wav = read_file(dir / "t003.wav");
  ASSERT_GT(wav.size(), 44u);
  // Past the filter's start.
  const double down = 20 * std::log10(rms(samples_of(wav.substr(44)), 2000) / rms(tracks[2], 2000));
  EXPECT_NEAR(down, -7.60, 0.1);
}

// sox's deemph effect, a filter designed on its own, as a second opinion:
// within 2 LSB of ours (on this album they differ by 1 at most).
TEST(Deemphasis, SoxDeemphAgrees) {
  if (!have("sox")) GTEST_SKIP() << "no sox";
  const std::vector<samples> tracks = album_tracks();
  scratch_dir dir;
  write_album(dir, tracks);
  const run_result r = run_mutecut(dir.path(), {"--deemphasis", "--from-cue=album.cue",
                                                "album.raw", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* track : {"001", "003"}) {
    const std::string name = std::string("t.") + track;
    const std::string own = std::string("in") + track + ".raw";
    write_file(dir / own, bytes_of(tracks[track[2] == '1' ? 0 : 2]));
    // -D: no dither of sox's own.
    ASSERT_EQ(run_shell("cd '" + dir.path() + "' && sox -D -t raw -r 44100 -e signed -b 16 -c 2 " +
                        own + " -t raw sox" + track + ".raw deemph"),
              0);
    const samples ours = samples_of(read_file(dir / name));
    const samples theirs = samples_of(read_file(dir / (std::string("sox") + track + ".raw")));
    ASSERT_EQ(ours.size(), theirs.size()) << track;
    int most = 0;
    for (std::size_t i = 0; i < ours.size(); ++i) most = std::max(most, std::abs(ours[i] - theirs[i]));
    EXPECT_LE(most, 2) << "track " << track;
  }
}

// TPDF dither: the same files on every run and in every kind, each sample
// within 2 LSB of the biquad; at full scale the dither clips, counted.
TEST(Deemphasis, DitherRepeatsAndClipsAtFullScale) {
  if (!have("flac")) GTEST_SKIP() << "no flac";
  const std::vector<samples> tracks = album_tracks();
  scratch_dir dir;
  write_album(dir, tracks);
  std::vector<std::string> wav_args = {"--deemphasis", "--deemphasis-dither",
                                       "--from-cue=album.cue", "album.raw", "t", "WAV"};
  const run_result first = run_mutecut(dir.path(), wav_args);
  ASSERT_EQ(first.status, 0) << first.err;
  const std::string first_track = read_file(dir / "t001.wav");
  const run_result again = run_mutecut(dir.path(), wav_args);
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.err, first.err);
  EXPECT_TRUE(read_file(dir / "t001.wav") == first_track) << "a second run differs";
  const samples dithered = samples_of(first_track.substr(44));
  EXPECT_LE(farthest(dithered, biquad(tracks[0])), 2);
  // Not the rounding alone.
  EXPECT_GT(farthest(samples_of(first_track.substr(44)), biquad(tracks[0])), 0);
  const samples full = samples_of(read_file(dir / "t004.wav").substr(44));
  // Held at full scale, never wrapped, once the filter has risen from
  // the silence it starts from.
  int lowest = 32767;
  for (std::size_t i = 200; i < full.size(); ++i) lowest = std::min(lowest, full[i]);
  EXPECT_GE(lowest, 32765);
  // Dither past half an LSB, an eighth of the samples, is clipped.
  const std::string note = "de-emphasis clipped ";
  const std::size_t at = first.err.find(note);
  ASSERT_NE(at, std::string::npos) << first.err;
  const long clipped = std::atol(first.err.c_str() + at + note.size());
  EXPECT_NEAR(double(clipped) / double(full.size()), 0.125, 0.01) << first.err;
  EXPECT_NE(first.err.find(" samples of t004.wav\n", at), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find(note, at + 1), std::string::npos) << "only t004.wav clips";
  // FLAC by pieces dithers each sample as the WAV run did.
  const run_result flac = run_mutecut(
      dir.path(), {"--deemphasis", "--deemphasis-dither", "--from-cue=album.cue", "--flac",
                   "--jobs=4", "album.raw", "t"});
  ASSERT_EQ(flac.status, 0) << flac.err;
  EXPECT_EQ(flac.err, first.err.substr(0, first.err.find(note)) +
                          "de-emphasis clipped " + std::to_string(clipped) +
                          " samples of t004.flac\n");
  EXPECT_TRUE(decode_flac(dir / "t001.flac") == first_track.substr(44));
}

// The tags: PRE_EMPHASIS is dropped from the tracks filtered, kept without
// the option; so is FLAGS PRE in the sheet of the files made.
TEST(Deemphasis, PreEmphasisTagOnlyOnAudioLeftPreEmphasised) {
  if (!have("metaflac")) GTEST_SKIP() << "no metaflac";
  scratch_dir dir;
  write_album(dir, album_tracks());
  const std::vector<std::pair<std::vector<std::string>, std::vector<const char*>>> runs = {
      {{"--deemphasis"}, {"", "", "", ""}},
      {{"--deemphasis=all"}, {"", "", "", ""}},
      {{}, {"PRE_EMPHASIS=1\n", "", "PRE_EMPHASIS=1\n", "PRE_EMPHASIS=1\n"}},
  };
  for (const auto& [options, tags] : runs) {
    std::vector<std::string> args = {"--flac", "--from-cue=album.cue", "--files-cue=made.cue",
                                     "album.raw", "t"};
    args.insert(args.begin(), options.begin(), options.end());
    const run_result r = run_mutecut(dir.path(), args);
    ASSERT_EQ(r.status, 0) << r.err;
    // The sheet of the files made flags what they hold, so that it does
    // not have them filtered again.
    const std::string made = read_file(dir / "made.cue");
    std::size_t flagged = 0;
    for (std::size_t at = made.find("FLAGS"); at != std::string::npos; at = made.find("FLAGS", at + 1))
      ++flagged;
    EXPECT_EQ(flagged, options.empty() ? 3u : 0u) << made;
    for (int t = 0; t < 4; ++t) {
      std::string read;
      run_shell("metaflac --show-tag=PRE_EMPHASIS " + (dir / ("t00" + std::to_string(t + 1) + ".flac")),
                &read);
      EXPECT_EQ(read, tags[t]) << (options.empty() ? "no option" : options[0]) << ", track "
                               << t + 1;
    }
  }
}

// --deemphasis=all on a silence cut: every file; without =all a silence
// cut is refused, and so are dither alone and other values.
TEST(Deemphasis, RefusalsNotesAndEveryTrack) {
  scratch_dir dir;
  const std::vector<samples> tracks = album_tracks();
  write_album(dir, tracks);
  const std::string gap(588 * 4 * 10, '\0');
  write_file(dir / "gaps.raw", bytes_of(tracks[1]) + gap + bytes_of(tracks[2]));
  const run_result all = run_mutecut(dir.path(), {"--deemphasis=all", "gaps.raw", "s", "WAV"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(all.err, "");
  EXPECT_LE(farthest(samples_of(read_file(dir / "s001.wav").substr(44)), biquad(tracks[1])), 2);
  EXPECT_LE(farthest(samples_of(read_file(dir / "s002.wav").substr(44)), biquad(tracks[2])), 2);
  struct refusal {
    std::vector<std::string> args;
    const char* line;
  };
  const std::vector<refusal> refusals = {
      {{"--deemphasis", "gaps.raw", "s"},
       "--deemphasis needs --from-cue or --embedded-cue, or =all (see mutecut --help)\n"},
      {{"--deemphasis", "--list", "gaps.raw", "s"},
       "--deemphasis needs --from-cue or --embedded-cue, or =all (see mutecut --help)\n"},
      {{"--deemphasis-dither", "--from-cue=album.cue", "album.raw", "s"},
       "--deemphasis-dither needs --deemphasis (see mutecut --help)\n"},
      {{"--deemphasis=some", "--from-cue=album.cue", "album.raw", "s"},
       "bad value for --deemphasis: some (see mutecut --help)\n"
       "--deemphasis must be all (or given alone)\n"},
      {{"--deemphasis-dither=yes", "--deemphasis", "--from-cue=album.cue", "album.raw", "s"},
       "--deemphasis-dither takes no value (see mutecut --help)\n"},
  };
  for (const refusal& each : refusals) {
    scratch_dir out;
    for (const char* file : {"gaps.raw", "album.raw", "album.cue"})
      ASSERT_EQ(run_shell("ln -s '" + (dir / file) + "' '" + (out / file) + "'"), 0);
    const run_result r = run_mutecut(out.path(), each.args);
    EXPECT_EQ(r.status, 255) << each.args[0];
    EXPECT_EQ(r.err, each.line) << each.args[0];
    EXPECT_EQ(list_dir(out.path()).size(), 3u) << each.args[0] << ": made a file";
  }
  // A sheet that flags no track: the run goes on and says so; the files
  // are the input's frames.
  write_file(dir / "plain.cue", "FILE \"gaps.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
                                "  TRACK 02 AUDIO\n    INDEX 01 00:03:10\n");
  const run_result none =
      run_mutecut(dir.path(), {"--deemphasis", "--from-cue=plain.cue", "--gaps=prepend", "gaps.raw", "p"});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.err,
            "no track of cue sheet plain.cue is pre-emphasised: --deemphasis filters none\n");
  EXPECT_TRUE(read_file(dir / "p.001") + read_file(dir / "p.002") == read_file(dir / "gaps.raw"));
  // --min-track joins the short track 2, not flagged, to track 1, which
  // is: a file is filtered whole, so the join is refused (the dry run
  // too), unless every track is filtered alike.
  for (const char* run : {"", "--list"}) {
    std::vector<std::string> args = {"--deemphasis", "--min-track=4s", "--from-cue=album.cue",
                                     "album.raw", "j"};
    if (*run != '\0') args.insert(args.begin(), run);
    const run_result mixed = run_mutecut(dir.path(), args);
    EXPECT_EQ(mixed.status, 255) << run;
    EXPECT_NE(mixed.err.find("--min-track won't join track 02 to track 01: only one is "
                             "pre-emphasised, and --deemphasis filters whole files\n"),
              std::string::npos)
        << mixed.err;
    EXPECT_FALSE(exists(dir / "j.001")) << run;
  }
  for (const char* alike : {"--deemphasis=all", "--no-progress"}) {
    const run_result joined = run_mutecut(
        dir.path(), {alike, "--min-track=4s", "--from-cue=album.cue", "album.raw", alike + 2});
    EXPECT_EQ(joined.status, 0) << alike << joined.err;
  }
}

// The dry run takes the options and lists the files the run makes, with
// the checksums of the audio as stored.
TEST(Deemphasis, DryRunListsTheSameFiles) {
  scratch_dir dir;
  write_album(dir, album_tracks());
  for (const char* kind : {"WAV", "--flac"}) {
    const std::vector<std::string> plain = {"--list", "--checksums", "--from-cue=album.cue",
                                            "album.raw", "t", kind};
    const run_result without = run_mutecut(dir.path(), plain);
    ASSERT_EQ(without.status, 0) << without.err;
    for (const char* option : {"--deemphasis", "--deemphasis=all"}) {
      std::vector<std::string> args = plain;
      args.insert(args.begin(), {option, "--deemphasis-dither"});
      const run_result with = run_mutecut(dir.path(), args);
      ASSERT_EQ(with.status, 0) << with.err;
      EXPECT_EQ(with.out, without.out) << option << " " << kind;
      EXPECT_EQ(with.err, notes_of("album.cue")) << option << " " << kind;
    }
  }
  EXPECT_EQ(list_dir(dir.path()).size(), 5u) << "the dry run made a file";
}

// A hidden track lies in track 1's pregap and follows its flag.
TEST(Deemphasis, HiddenTrackFollowsTrackOne) {
  const std::vector<samples> tracks = album_tracks();
  scratch_dir dir;
  write_file(dir / "in.raw", bytes_of(tracks[1]) + bytes_of(tracks[2]));
  write_file(dir / "in.cue", "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    FLAGS PRE\n"
                             "    INDEX 01 00:03:00\n");
  const run_result r = run_mutecut(dir.path(), {"--deemphasis", "--from-cue=in.cue", "in.raw", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_LE(farthest(samples_of(read_file(dir / "t.000")), biquad(tracks[1])), 2);
  EXPECT_LE(farthest(samples_of(read_file(dir / "t.001")), biquad(tracks[2])), 2);
}

}  // namespace
}  // namespace test
