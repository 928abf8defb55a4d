// --replaygain: each FLAC file's ReplayGain 2.0 tags, as metaflac reads
// them, against independent measures of the same audio: ffmpeg's ebur128
// filter on each track and on the album's concatenation (the input), and
// loudgain on the files, within 0.1 dB; the sample peak against the
// samples the test made. The same figures from a pipe, by pieces on
// several encoders, and in the dry run's listing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cctype>
#include <cstdlib>
#include <map>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace {

using namespace test;

bool have(const char* tool) {
  return run_shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

// One track of a test disc: a sine (`hertz` > 0), white noise whose level
// swells and falls (`hertz` 0), or digital silence (`dbfs` NAN), at
// `dbfs` of full scale, `seconds` long.
struct signal {
  double hertz;
  double dbfs;
  int seconds;
};

constexpr double SILENT = NAN;

// The track's samples, both channels alike for a sine (EBU Tech 3341's
// case), apart for noise; and its largest magnitude.
std::vector<std::int16_t> samples_of(const signal& s, unsigned seed, int& peak) {
  const std::size_t pairs = static_cast<std::size_t>(s.seconds) * 44100;
  std::vector<std::int16_t> out(2 * pairs, 0);
  if (std::isnan(s.dbfs)) return out;
  const double amplitude = 32768.0 * std::pow(10.0, s.dbfs / 20);
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (std::size_t i = 0; i < pairs; ++i) {
    const double t = static_cast<double>(i) / 44100;
    for (int channel = 0; channel < 2; ++channel) {
      const double value =
          s.hertz > 0 ? amplitude * std::sin(2 * M_PI * s.hertz * t)
                      : amplitude * uniform(random) * (0.55 + 0.45 * std::sin(2 * M_PI * t / 7));
      const long rounded = std::lround(value);
      out[2 * i + channel] = static_cast<std::int16_t>(rounded);
      peak = std::max(peak, static_cast<int>(std::labs(rounded)));
    }
  }
  return out;
}

struct disc {
  std::vector<int> peaks;  // each track's largest magnitude
};

// in.raw (the tracks one after another) and in.cue, which cuts it at them
// and gives ReplayGain figures of its own, which the measured ones replace.
disc write_disc(const scratch_dir& dir, const std::vector<signal>& tracks) {
  disc made;
  std::string raw,
      cue = "REM REPLAYGAIN_ALBUM_GAIN -3.00 dB\nREM REPLAYGAIN_ALBUM_PEAK 0.5\n"
            "REM REPLAYGAIN_REFERENCE_LOUDNESS 89.0 dB\nFILE \"in.raw\" BINARY\n";
  std::uint64_t frames = 0;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    int peak = 0;
    const std::vector<std::int16_t> samples = samples_of(tracks[i], 7 + i, peak);
    for (const std::int16_t sample : samples) {
      raw += static_cast<char>(sample & 0xFF);
      raw += static_cast<char>((sample >> 8) & 0xFF);
    }
    made.peaks.push_back(peak);
    char line[128];
    std::snprintf(line, sizeof line,
                  "  TRACK %02zu AUDIO\n    REM REPLAYGAIN_TRACK_GAIN +1.00 dB\n"
                  "    INDEX 01 %s\n",
                  i + 1, cd_time(frames).c_str());
    cue += line;
    frames += static_cast<std::uint64_t>(tracks[i].seconds) * 75;
  }
  write_file(dir / "in.raw", raw);
  write_file(dir / "in.cue", cue);
  return made;
}

// `text` cut at each `separator`.
std::vector<std::string> split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = std::min(text.find(separator, from), text.size());
    parts.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return parts;
}

// The ReplayGain tags of a file, by field.
std::map<std::string, std::string> replaygain_of(const std::string& path) {
  std::string out;
  run_shell("metaflac --export-tags-to=- '" + path + "'", &out);
  std::map<std::string, std::string> tags;
  for (const std::string& line : split(out, '\n')) {
    const std::size_t equals = line.find('=');
    if (line.compare(0, 11, "REPLAYGAIN_") == 0 && equals != std::string::npos)
      tags[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return tags;
}

// The integrated loudness ffmpeg's ebur128 filter gives `input` (ffmpeg's
// input options first).
double ffmpeg_loudness(const std::string& input) {
  std::string out;
  run_shell("ffmpeg -nostdin -nostats -hide_banner " + input +
                " -af ebur128 -f null - 2>&1 | sed -n 's/^ *I: *\\(-\\?[0-9.]*\\) LUFS$/\\1/p' | "
                "tail -1",
            &out);
  return std::atof(out.c_str());
}

// loudgain's gains in album mode: each file's, then the album's ("Album").
std::map<std::string, double> loudgain_gains(const std::string& dir,
                                             const std::vector<std::string>& files) {
  std::string names, out;
  for (const std::string& file : files) names += " '" + file + "'";
  run_shell("cd '" + dir + "' && loudgain -a -q -O" + names + " 2>/dev/null", &out);
  std::map<std::string, double> gains;
  for (const std::string& line : split(out, '\n')) {
    const std::vector<std::string> cells = split(line, '\t');
    if (cells.size() >= 9 && cells[0] != "File") gains[cells[0]] = std::atof(cells[8].c_str());
  }
  return gains;
}

// "+5.00 dB" as a number.
double gain_of(const std::string& tag) { return std::atof(tag.c_str()); }

std::string peak_text(int magnitude) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", magnitude / 32768.0);
  return text;
}

struct replaygain_case {
  const char* what;
  std::vector<signal> tracks;
  std::vector<std::string> options;  // beside --flac --replaygain
  double track1_gain;                // expected of track 1, within 0.1; NAN: not checked
};

class ReplayGainCases : public ::testing::TestWithParam<replaygain_case> {};

TEST_P(ReplayGainCases, TagsAgreeWithFfmpegAndLoudgain) {
  if (!have("metaflac") || !have("ffmpeg") || !have("loudgain"))
    GTEST_SKIP() << "no metaflac, ffmpeg or loudgain";
  const replaygain_case& c = GetParam();
  scratch_dir dir;
  const disc made = write_disc(dir, c.tracks);
  std::vector<std::string> args = {"--flac", "--replaygain"};
  args.insert(args.end(), c.options.begin(), c.options.end());
  for (const char* more : {"--from-cue=in.cue", "in.raw", "t"}) args.push_back(more);
  const run_result r = run_mutecut(dir.path(), args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  std::vector<std::string> files;
  std::string album_gain, album_peak;
  bool silent_album = true;
  for (std::size_t i = 0; i < c.tracks.size(); ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "t%03zu.flac", i + 1);
    files.push_back(name);
    SCOPED_TRACE(files.back());
    const auto tags = replaygain_of(dir / name);
    EXPECT_EQ(tags.count("REPLAYGAIN_REFERENCE_LOUDNESS"), 0u);
    EXPECT_EQ(tags.at("REPLAYGAIN_TRACK_PEAK"), peak_text(made.peaks[i]));
    if (std::isnan(c.tracks[i].dbfs)) {
      // Silence has no loudness: no gain is written, its peak is 0.
      EXPECT_EQ(tags.count("REPLAYGAIN_TRACK_GAIN"), 0u);
    } else {
      silent_album = false;
      const std::string& gain = tags.at("REPLAYGAIN_TRACK_GAIN");
      EXPECT_TRUE(std::regex_match(gain, std::regex("[+-][0-9]+\\.[0-9]{2} dB"))) << gain;
      EXPECT_NEAR(gain_of(gain), -18 - ffmpeg_loudness("-i '" + dir / name + "'"), 0.1);
      if (i == 0 && !std::isnan(c.track1_gain)) {
        EXPECT_NEAR(gain_of(gain), c.track1_gain, 0.1);
      }
    }
    EXPECT_TRUE(std::regex_match(tags.at("REPLAYGAIN_TRACK_PEAK"),
                                 std::regex("[01]\\.[0-9]{6}")));
    // Every file carries the same album figures.
    if (i == 0) {
      album_gain = tags.count("REPLAYGAIN_ALBUM_GAIN") ? tags.at("REPLAYGAIN_ALBUM_GAIN") : "";
      album_peak = tags.at("REPLAYGAIN_ALBUM_PEAK");
    }
    EXPECT_EQ(tags.count("REPLAYGAIN_ALBUM_GAIN") ? tags.at("REPLAYGAIN_ALBUM_GAIN") : "",
              album_gain);
    EXPECT_EQ(tags.at("REPLAYGAIN_ALBUM_PEAK"), album_peak);
  }
  int album_magnitude = 0;
  for (const int peak : made.peaks) album_magnitude = std::max(album_magnitude, peak);
  EXPECT_EQ(album_peak, peak_text(album_magnitude));
  if (silent_album) return;
  // The album gates the blocks of every track together: ffmpeg measures
  // the tracks one after another.
  EXPECT_NEAR(gain_of(album_gain),
              -18 - ffmpeg_loudness("-f s16le -ar 44100 -ac 2 -i '" + dir / "in.raw" + "'"),
              0.1);
  std::map<std::string, double> loudgain = loudgain_gains(dir.path(), files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (std::isnan(c.tracks[i].dbfs)) continue;
    EXPECT_NEAR(gain_of(replaygain_of(dir / files[i]).at("REPLAYGAIN_TRACK_GAIN")),
                loudgain[files[i]], 0.1)
        << files[i];
  }
  EXPECT_NEAR(gain_of(album_gain), loudgain["Album"], 0.1);
}

const replaygain_case CASES[] = {
    // EBU Tech 3341, case 1: a 1 kHz sine at -23 dBFS in both channels
    // reads -23.0 LUFS; an album of one track is that track.
    {"tech3341_case1", {{1000, -23, 20}}, {}, 5.00},
    {"three_tracks", {{1000, -23, 30}, {0, -14, 25}, {440, -6, 20}}, {}, 5.00},
    {"silent_track", {{0, -20, 6}, {0, SILENT, 5}, {220, -9, 6}}, {}, NAN},
    {"silent_album", {{0, SILENT, 4}, {0, SILENT, 3}}, {}, NAN},
    // A long track in many pieces, encoded four at once.
    {"pieces", {{0, -16, 70}, {3000, -30, 12}}, {"--jobs=4"}, NAN},
};

INSTANTIATE_TEST_SUITE_P(, ReplayGainCases, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<replaygain_case>& info) {
                           return std::string(info.param.what);
                         });

// The figures of one pass, whichever way the files are made: a FLAC file
// encoded in pieces on four encoders, on one, from a pipe (one encoder,
// and pieces), and the dry run's listing, all give the same text.
TEST(ReplayGain, SameFiguresEveryWayTheFilesAreMade) {
  if (!have("metaflac")) GTEST_SKIP() << "no metaflac";
  scratch_dir dir;
  write_disc(dir, {{0, -16, 70}, {3000, -30, 12}, {0, SILENT, 2}});
  const std::vector<std::string> fields = {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
                                           "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK"};
  const auto figures_of = [&](const std::string& base) {
    std::vector<std::string> all;
    for (int track = 1; track <= 3; ++track) {
      const auto tags = replaygain_of(dir / (base + "00" + std::to_string(track) + ".flac"));
      for (const std::string& field : fields)
        all.push_back(tags.count(field) ? tags.at(field) : "none");
    }
    return all;
  };
  const std::string in = read_file(dir / "in.raw");
  run_options pipe;
  pipe.stdin_is_pipe = true;
  pipe.stdin_bytes = in;
  struct way {
    std::string base;
    std::vector<std::string> options;
    bool from_pipe;
  };
  const way ways[] = {{"a", {"--jobs=1"}, false},
                      {"b", {"--jobs=4"}, false},
                      {"c", {"--jobs=1"}, true},
                      {"d", {"--jobs=3"}, true}};
  std::vector<std::string> first;
  for (const way& each : ways) {
    std::vector<std::string> args = {"--flac", "--replaygain", "--from-cue=in.cue"};
    args.insert(args.end(), each.options.begin(), each.options.end());
    args.push_back(each.from_pipe ? "-" : "in.raw");
    args.push_back(each.base);
    const run_result r = run_mutecut(dir.path(), args, each.from_pipe ? pipe : run_options());
    ASSERT_EQ(r.status, 0) << each.base << r.err;
    const std::vector<std::string> figures = figures_of(each.base);
    if (first.empty()) first = figures;
    EXPECT_EQ(figures, first) << each.base;
  }
  ASSERT_EQ(first.size(), 12u);
  EXPECT_EQ(first[8], "none");  // the silent track's gain
  EXPECT_EQ(first[9], "0.000000");
  // The listing: the same figures, as numbers.
  const run_result listed = run_mutecut(
      dir.path(), {"--list", "--json", "--replaygain", "--from-cue=in.cue", "in.raw", "t"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const auto number = [](const std::string& tag) {
    if (tag == "none") return std::string("null");
    const std::string value = tag.substr(0, tag.find(' '));
    return value[0] == '+' ? value.substr(1) : value;
  };
  for (int track = 0; track < 3; ++track) {
    const std::string expected = "\"replaygain_track_gain\": " + number(first[4 * track]) +
                                 ", \"replaygain_track_peak\": " + first[4 * track + 1] + "}";
    EXPECT_NE(listed.out.find(expected), std::string::npos) << expected << listed.out;
  }
  EXPECT_NE(listed.out.find("\"replaygain_album_gain\": " + number(first[2]) +
                            ", \"replaygain_album_peak\": " + first[3] + "}"),
            std::string::npos)
      << listed.out;
  const run_result table =
      run_mutecut(dir.path(), {"--list", "--replaygain", "--from-cue=in.cue", "in.raw", "t"});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("\ttrack_gain\ttrack_peak\talbum_gain\talbum_peak\n"),
            std::string::npos)
      << table.out;
  EXPECT_NE(table.out.find("\t-\t0.000000\t" + number(first[2]) + "\t" + first[3] + "\n"),
            std::string::npos)
      << table.out;
}

// The album's tags go only into the files this run made, opened again
// by name without following a link: a file put in a track's place after
// it was done (a copy, a link) fails the run, and is left as it was.
TEST(ReplayGain, AFileReplacedBeforeTheAlbumTagsFailsTheRun) {
  if (!have("flac")) GTEST_SKIP() << "no flac";
  for (const bool link : {false, true}) {
    SCOPED_TRACE(link ? "a link" : "a copy");
    scratch_dir dir;
    write_disc(dir, {{0, -16, 6}, {440, -10, 8}});
    // Track 1 and half of track 2, then, once t001.flac is done, it is
    // replaced, and the rest follows.
    const std::string replace =
        link ? "cp t001.flac kept.flac && ln -sf kept.flac t001.flac"
             : "cp t001.flac kept.flac && cp t001.flac new && mv new t001.flac";
    const std::string command =
        "cd '" + dir.path() + "' && (head -c " + std::to_string(10 * 44100 * 4) +
        " in.raw; for i in $(seq 200); do [ -e t001.flac ] && break; sleep 0.05; done; " +
        replace + "; tail -c +" + std::to_string(10 * 44100 * 4 + 1) + " in.raw) | '" +
        MUTECUT_BINARY +
        "' --flac --replaygain --jobs=1 --from-cue=in.cue - t >/dev/null 2>err.txt";
    EXPECT_EQ(run_shell(command), 255);
    const std::string err = read_file(dir / "err.txt");
    EXPECT_EQ(err.substr(0, err.find('\n') + 1),
              "can't add the album's ReplayGain tags to t001.flac\n")
        << err;
    // The file in its place is untouched, and both tracks' files decode.
    EXPECT_EQ(read_file(dir / "kept.flac"), read_file(dir / "t001.flac"));
    EXPECT_EQ(replaygain_of(dir / "kept.flac").count("REPLAYGAIN_ALBUM_GAIN"), 0u);
    EXPECT_EQ(replaygain_of(dir / "kept.flac").count("REPLAYGAIN_TRACK_GAIN"), 1u);
    EXPECT_EQ(run_shell("cd '" + dir.path() + "' && flac -s -t kept.flac t002.flac"), 0);
  }
}

}  // namespace

// Every kind that carries tags is given the same figures as FLAC files,
// the album's in each file, as ffprobe reads them: under the ReplayGain
// names in WavPack's APEv2 tag and MP3's TXXX frames, and in an Opus file
// as R128 gains (Q7.8 to -23 LUFS: the gain less 5 dB, times 256), from
// a file and from a pipe.
TEST(ReplayGain, EveryTaggedKindCarriesTheFigures) {
  if (!have("metaflac") || !have("ffprobe")) GTEST_SKIP() << "no metaflac or ffprobe";
  scratch_dir dir;
  write_disc(dir, {{0, -16, 8}, {3000, -30, 6}, {0, -22, 5}});
  const run_result flac = run_mutecut(
      dir.path(), {"--flac", "--replaygain", "--from-cue=in.cue", "in.raw", "f"});
  ASSERT_EQ(flac.status, 0) << flac.err;
  const auto tags_of = [&](const std::string& name) {
    std::string out;
    run_shell("ffprobe -v error -show_entries format_tags:stream_tags -of default=nw=1 '" +
                  (dir / name) + "'",
              &out);
    std::map<std::string, std::string> tags;
    for (const std::string& line : split(out, '\n')) {
      const std::size_t equals = line.find('=');
      if (equals != std::string::npos && line.compare(0, 4, "TAG:") == 0) {
        std::string field = line.substr(4, equals - 4);
        for (char& c : field) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        tags[field] = line.substr(equals + 1);
      }
    }
    return tags;
  };
  const auto r128 = [](const std::string& gain) {
    return std::to_string(static_cast<int>(std::lround((std::stod(gain) - 5.0) * 256.0)));
  };
  run_options pipe;
  pipe.stdin_is_pipe = true;
  pipe.stdin_bytes = read_file(dir / "in.raw");
  for (const char* kind : {"--wavpack", "--opus", "--mp3"})
    for (const bool piped : {false, true}) {
      const std::string suffix = std::string(kind) == "--wavpack" ? ".wv"
                                 : std::string(kind) == "--opus"  ? ".opus"
                                                                  : ".mp3";
      const run_result r =
          run_mutecut(dir.path(), {kind, "--replaygain", "--from-cue=in.cue", piped ? "-" : "in.raw", "k"},
                      piped ? pipe : run_options());
      ASSERT_EQ(r.status, 0) << kind << r.err;
      for (int track = 1; track <= 3; ++track) {
        const std::string number = "00" + std::to_string(track);
        const auto expected = replaygain_of(dir / ("f" + number + ".flac"));
        ASSERT_EQ(expected.size(), 4u);
        const auto got = tags_of("k" + number + suffix);
        const std::string what = std::string(kind) + (piped ? " piped" : "") + " track " + number;
        if (suffix == ".opus") {
          EXPECT_EQ(got.count("REPLAYGAIN_TRACK_GAIN"), 0u) << what;
          EXPECT_EQ(got.at("R128_TRACK_GAIN"), r128(expected.at("REPLAYGAIN_TRACK_GAIN"))) << what;
          EXPECT_EQ(got.at("R128_ALBUM_GAIN"), r128(expected.at("REPLAYGAIN_ALBUM_GAIN"))) << what;
          continue;
        }
        for (const auto& [field, value] : expected) EXPECT_EQ(got.at(field), value) << what << field;
      }
    }
}
