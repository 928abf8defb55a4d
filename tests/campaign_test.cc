// The tool's promise under stress: every audio frame reaches exactly one
// output file, in order, byte for byte, or the run ends with status 255 and
// a message. Generated inputs, a sweep of write failures at every size, and
// careless or hostile inputs and names.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/opus_check.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// The options that give `rules`, for a command line.
files rule_options(const model_rules& rules) {
  files options;
  if (rules.min_gap != 1) options.push_back("--min-gap=" + std::to_string(rules.min_gap));
  if (rules.threshold != 0) options.push_back("--threshold=" + std::to_string(rules.threshold));
  if (rules.gaps != "drop") options.push_back("--gaps=" + rules.gaps);
  if (rules.min_track != 0) options.push_back("--min-track=" + std::to_string(rules.min_track));
  return options;
}

// One frame of zeros but for one 16-bit sample of `value`.
std::string one_sample(int value, std::size_t index) {
  std::string frame = silence(1);
  frame[2 * index] = static_cast<char>(value & 0xFF);
  frame[2 * index + 1] = static_cast<char>((value >> 8) & 0xFF);
  return frame;
}

// A frame whose samples all lie within -level..level, not all zero.
std::string dither(std::mt19937& random, int level) {
  std::string frame = silence(1);
  for (std::size_t s = 0; s < FRAME / 2; ++s) {
    const int v = std::uniform_int_distribution<int>(-level, level)(random);
    frame[2 * s] = static_cast<char>(v & 0xFF);
    frame[2 * s + 1] = static_cast<char>((v >> 8) & 0xFF);
  }
  frame[0] = static_cast<char>(level == 0 ? 0 : 1);
  frame[1] = 0;
  return frame;
}

// A WAVE header of one of the shapes that programs write, for `data` bytes
// that follow (its size field may also say less, or nothing).
std::string random_header(std::mt19937& random, std::size_t data) {
  const std::string fmt = "fmt " + u32(16) + fmt_body(1, 2, 44100, 16);
  const std::uint32_t sizes[] = {static_cast<std::uint32_t>(data), 0, 0xFFFFFFFFu,
                                 static_cast<std::uint32_t>(data / 2)};
  const std::uint32_t size = sizes[random() % 4];
  std::string chunks;
  switch (random() % 4) {
    case 0: return our_header(size);
    case 1: chunks = fmt + chunk("LIST", "INFOISFT" + u32(5) + "abcd\x00"); break;
    case 2: chunks = chunk("JUNK", std::string(random() % 40, '\0')) + fmt; break;
    default: chunks = fmt + chunk("fact", "odd"); break;
  }
  return "RIFF" + u32(0) + "WAVE" + chunks + "data" + u32(size);
}

// A random recording for `rules`: runs of audio and of silence, the
// silent runs of every length around the gap length, of zeros or of
// dither within the threshold, audio frames of every awkward kind (one
// sample just past the threshold among them), an optional WAVE header and
// an optional short tail.
std::string random_input(std::mt19937& random, const model_rules& rules) {
  auto pick = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  std::string frames;
  const int runs = pick(0, 8);
  for (int r = 0; r < runs; ++r) {
    const int length = pick(1, 5);
    if (pick(0, 1) == 0) {
      const int silent = std::max(1, rules.min_gap + pick(-2, 1));
      for (int f = 0; f < silent; ++f)
        frames += pick(0, 2) == 0 ? dither(random, rules.threshold) : silence(1);
      continue;
    }
    for (int f = 0; f < length; ++f) {
      const std::size_t at = static_cast<std::size_t>(pick(0, FRAME / 2 - 1));
      switch (pick(0, 4)) {
        case 0: frames += zero_but(static_cast<std::size_t>(pick(0, FRAME - 1)),
                                   static_cast<unsigned char>(pick(1, 255)));
                break;
        case 1: frames += one_sample(pick(0, 1) == 0 ? rules.threshold + 1
                                                     : -rules.threshold - 1, at);
                break;
        case 2: frames += zero_but(static_cast<std::size_t>(pick(1, FRAME - 1)));
                break;
        default: frames += audio(1, static_cast<unsigned>(random()));
      }
    }
  }
  if (pick(0, 2) == 0) frames += audio(1, 77).substr(0, static_cast<std::size_t>(pick(1, FRAME - 1)));
  return pick(0, 3) == 0 ? random_header(random, frames.size()) + frames : frames;
}

model_rules random_rules(std::mt19937& random) {
  const int gaps[] = {1, 1, 2, 3, 5};
  const int thresholds[] = {0, 0, 1, 2};
  const char* modes[] = {"drop", "append", "prepend"};
  model_rules rules;
  rules.min_gap = gaps[random() % 5];
  rules.threshold = thresholds[random() % 4];
  rules.gaps = modes[random() % 3];
  // Now and then --min-track, around the short tracks the inputs hold.
  const int least[] = {0, 0, 0, 1, 2, 4, 7};
  rules.min_track = least[random() % 7];
  return rules;
}

// The whole frames of the audio, which the files of a no-loss mode must
// hold between them, in order.
std::string whole_frames(const expected_split& e) {
  return e.audio.substr(0, e.whole_frames * FRAME);
}

// The frames the run actually left, without headers or added silence.
std::string joined_outputs(const scratch_dir& dir, const run_request& asked, std::size_t files) {
  std::string joined;
  for (std::size_t i = 1; i <= files; ++i) {
    std::string bytes = read_file(dir / output_path(asked, static_cast<int>(i)));
    bytes = bytes.substr(asked.wav ? 44 : 0);
    joined += bytes.substr(0, bytes.size() - static_cast<std::size_t>(asked.count) * FRAME);
  }
  return joined;
}

// A cue sheet numbers at most 99 tracks.
bool expected_sheet_fits(const std::string& input, bool wav, const model_rules& rules) {
  return expect_split(input, wav, rules).tracks.size() <= 99;
}

// The 50/15 us de-emphasis shelf over 16-bit little-endian stereo, each
// channel from silence, in double precision, rounded and held at full
// scale: what a de-emphasised file must hold to within 2 LSB.
std::vector<int> deemphasis_reference(const std::string& pcm) {
  const double b0 = 0.4603507789, b1 = -0.2844082119, b2 = 0.0338887723;
  const double a1 = -1.0542914628, a2 = 0.2641228020;
  std::vector<int> out(pcm.size() / 2);
  for (std::size_t c = 0; c < 2; ++c) {
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = c; i < out.size(); i += 2) {
      const double x = static_cast<std::int16_t>(static_cast<unsigned char>(pcm[2 * i]) |
                                                 static_cast<unsigned char>(pcm[2 * i + 1]) << 8);
      const double y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
      x2 = x1, x1 = x, y2 = y1, y1 = y;
      out[i] = static_cast<int>(std::fmax(-32768.0, std::fmin(32767.0, std::round(y))));
    }
  }
  return out;
}

// The farthest sample of `got` from the reference, or a large number when
// their lengths differ.
int farthest_from(const std::string& got, const std::vector<int>& reference) {
  if (got.size() != reference.size() * 2) return 1 << 20;
  int most = 0;
  for (std::size_t i = 0; i < reference.size(); ++i) {
    const int sample = static_cast<std::int16_t>(static_cast<unsigned char>(got[2 * i]) |
                                                 static_cast<unsigned char>(got[2 * i + 1]) << 8);
    most = std::max(most, std::abs(sample - reference[i]));
  }
  return most;
}

// The modes whose files are not the frames themselves, each a row run on
// some of the generated inputs: the model says how many files, their
// names and their audio, and each kind is checked by what can read it.
enum class new_check { wavpack, opus, mp3, deemphasised_wav, gain_listing, report, differs_from_log };
struct new_mode_row {
  const char* what;
  files options;
  new_check check;
};
const std::vector<new_mode_row> NEW_MODE_ROWS = {
    {"--wavpack", {"--wavpack"}, new_check::wavpack},
    {"--opus=96", {"--opus=96"}, new_check::opus},
    {"--mp3=V5", {"--mp3=V5"}, new_check::mp3},
    {"--deemphasis=all WAV", {"--deemphasis=all"}, new_check::deemphasised_wav},
    {"--flac --replaygain --list", {"--flac", "--replaygain", "--list"}, new_check::gain_listing},
    {"--flac --report --checksums", {"--flac", "--checksums", "--report=r.txt"}, new_check::report},
    {"--flac --check-log --report", {"--flac", "--check-log=rip.log", "--report=r.txt"},
     new_check::differs_from_log},
};

bool have_new_mode_tools() {
  return have_opus_tools() && run_shell("command -v wvunpack >/dev/null && command -v flac >/dev/null") == 0;
}

// Everything wrong with the row's run of `input` (empty when all is right),
// read as it stands or as the image `image` that the command `encode` makes
// of it (its samples, never probed for a WAVE header).
std::string check_new_mode(const new_mode_row& row, const std::string& input,
                           const model_rules& rules, int count, bool piped,
                           const std::string& image = "", const std::string& encode = "") {
  const bool wav = row.check == new_check::deemphasised_wav;
  model_rules modelled = rules;
  if (!wav) modelled.min_track = std::max(modelled.min_track, 1);
  const expected_split expected = expect_split(input, image.empty(), modelled);
  if (expected.refused()) return "refused by the model";
  const char* suffix = row.check == new_check::wavpack ? ".wv"
                       : row.check == new_check::opus  ? ".opus"
                       : row.check == new_check::mp3   ? ".mp3"
                       : wav                           ? ".wav"
                                                       : ".flac";
  const auto name = [&](std::size_t number) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "%03zu", number);
    return std::string("t") + serial + suffix;
  };
  scratch_dir dir;
  write_file(dir / "in.raw", input);
  const std::string source = image.empty() ? "in.raw" : image;
  if (!image.empty() &&
      run_shell("cd " + dir.path() + " && " + encode + " 2>/dev/null && rm in.raw") != 0)
    return "no image made";
  files args = rule_options(rules);
  args.insert(args.end(), row.options.begin(), row.options.end());
  // A file without input frames is no track of the disc, for a log to
  // name. A WavPack file holds at least one sample: one with none is
  // refused, as checked below.
  const bool no_frames = std::any_of(expected.files.begin(), expected.files.end(),
                                     [](const std::string& frames) { return frames.empty(); });
  if (no_frames && row.check == new_check::differs_from_log) return "";
  const bool refused_empty = no_frames && row.check == new_check::wavpack && count == 0;
  if (row.check == new_check::differs_from_log) {
    // A log whose every copy CRC is zeros: no track's audio has that CRC.
    std::string log = "Log created by: whipper 0.10.0\nTracks:\n";
    for (std::size_t i = 1; i <= expected.files.size(); ++i)
      log += "  " + std::to_string(i) + ":\n    Copy CRC: 00000000\n";
    write_file(dir / "rip.log", log);
  }
  for (const std::string& word : {std::string(piped ? "-" : source), std::string("t"),
                                  std::string(wav ? "WAV" : "raw"), std::to_string(count)})
    args.push_back(word);
  run_options options;
  options.stdin_is_pipe = piped;
  options.stdin_bytes = read_file(dir / source);
  const run_result r = run_mutecut(dir.path(), args, options);
  if (refused_empty) {
    // Refused where the file would be made, and nothing left of it.
    if (r.status != 255 || r.err.rfind("no audio for ", 0) != 0 ||
        r.err.find(": WavPack files hold at least one sample\n") == std::string::npos)
      return "an empty WavPack file not refused: " + std::to_string(r.status) + " " + r.err;
    if (list_dir(dir.path()) != files{source}) return "files left by a refused run";
    return "";
  }
  const int status = row.check == new_check::differs_from_log ? 3 : 0;
  if (r.status != status || !r.err.empty())
    return "status " + std::to_string(r.status) + ", not " + std::to_string(status) + ": " + r.err;
  files made = {source};
  if (row.check == new_check::differs_from_log) made.push_back("rip.log");
  if (row.check == new_check::report || row.check == new_check::differs_from_log)
    made.push_back("r.txt");
  if (row.check == new_check::gain_listing) {
    // The dry run lists the model's files, each with its track's gain and
    // peak, and makes none.
    const auto rows = listing_rows(r.out);
    if (rows.size() != expected.files.size()) return "listed " + r.out;
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i].size() != 10 || rows[i][0] != name(i + 1) || rows[i][3] != std::to_string(expected.files[i].size() / FRAME))
        return "listed " + r.out;
    if (list_dir(dir.path()) != sorted(made)) return "files made by a dry run";
    return "";
  }
  if (row.check == new_check::report) {
    // The report is the dry run's listing with the same options.
    files listing = args;
    listing.erase(std::find(listing.begin(), listing.end(), "--report=r.txt"));
    listing.insert(listing.begin(), "--list");
    const run_result dry = run_mutecut(dir.path(), listing, options);
    if (dry.status != 0 || read_file(dir / "r.txt") != dry.out)
      return "the report is not the listing:\n" + read_file(dir / "r.txt") + "\n" + dry.out;
  }
  if (row.check == new_check::differs_from_log && read_file(dir / "r.txt").empty())
    return "no report";
  const std::string added(static_cast<std::size_t>(count) * FRAME, '\0');
  for (std::size_t i = 1; i <= expected.files.size(); ++i) {
    made.push_back(name(i));
    const std::string path = dir / name(i);
    const std::string& frames = expected.files[i - 1];
    const std::uint64_t samples = (frames.size() + added.size()) / 4;
    std::string audio;
    switch (row.check) {
      case new_check::wavpack:
        run_shell("wvunpack -q -r -y '" + path + "' -o - 2>/dev/null", &audio);
        if (audio != frames + added) return name(i) + " does not decode to its frames";
        break;
      case new_check::opus:
      case new_check::mp3: {
        const std::int64_t decoded = probe_opus(path).decoded;
        const auto wanted = static_cast<std::int64_t>(samples);
        if (row.check == new_check::opus ? !same_length(decoded, samples)
                                         : decoded < wanted - 44 || decoded > wanted + 44)
          return name(i) + " decodes to " + std::to_string(decoded) + " samples, not " +
                 std::to_string(samples);
        break;
      }
      case new_check::deemphasised_wav:
        audio = read_file(path);
        if (audio.compare(0, 44, our_header(static_cast<std::uint32_t>(frames.size() + added.size()))) != 0 ||
            farthest_from(audio.substr(44, frames.size()), deemphasis_reference(frames)) > 2 ||
            audio.compare(44 + frames.size(), std::string::npos, added) != 0)
          return name(i) + " is not its frames de-emphasised";
        break;
      default:
        if (decode_flac(path) != frames + added) return name(i) + " does not decode to its frames";
    }
  }
  if (list_dir(dir.path()) != sorted(made)) return "other files than the model's";
  return "";
}

TEST(Promise, GeneratedInputsSplitExactlyInEveryMode) {
  std::mt19937 random(20261220);
  for (int round = 0; round < 400; ++round) {
    const model_rules rules = random_rules(random);
    const std::string input = random_input(random, rules);
    run_request asked;
    asked.wav = random() % 2 == 0;
    // FLAC files in one round of five, with a WAVE input read as WAV mode does.
    asked.flac = !asked.wav && random() % 5 == 0;
    const bool probed = asked.wav || asked.flac;
    asked.count = static_cast<int>(random() % 4);
    const bool piped = random() % 3 == 0;
    if (random() % 4 == 0) asked.folder = "out";
    const bool cue = random() % 3 == 0 && expected_sheet_fits(input, probed, rules);
    const bool atomic = random() % 3 == 0;
    const int print_done = static_cast<int>(random() % 4);  // 2: with --null
    // A FLAC run makes no file without input audio: as if --min-track=1.
    model_rules modelled = rules;
    if (asked.flac) modelled.min_track = std::max(modelled.min_track, 1);
    const expected_split expected = expect_split(input, probed, modelled);
    const std::string what = "round " + std::to_string(round) + (asked.wav ? " WAV" : " raw") +
                                                          (asked.flac ? " --flac" : "") +
                             " count " + std::to_string(asked.count) + (piped ? " piped " : " ") +
                             (atomic ? "--atomic " : "") +
                             (print_done == 1 ? "--print-done " : "") +
                             (print_done == 2 ? "--print-done --null " : "") +
                             ::testing::PrintToString(rule_options(rules));
    ASSERT_FALSE(expected.refused()) << what;
    // Now and then something stands in the way: a file where --dir should
    // be, or a folder at one of the output names. The dry run must then
    // give the real run's status and message.
    const int layout = static_cast<int>(random() % 8);
    std::string in_the_way, refusal;
    if (layout == 0 && !asked.folder.empty()) {
      in_the_way = "touch " + asked.folder;
      refusal = "can't make folder " + asked.folder + "\n";
    } else if (layout == 1) {
      const int number = 1 + static_cast<int>(random() % expected.files.size());
      const std::string name = output_path(asked, number);
      in_the_way = "mkdir -p " + name;
      refusal = "can't open " + name + "\n";
    }
    for (bool dry_run : {true, false}) {
      scratch_dir dir;
      asked.dry_run = dry_run;
      asked.print_done = !dry_run && print_done >= 1 && print_done <= 2;
      asked.null_ends = asked.print_done && print_done == 2;
      files args = rule_options(rules);
      if (dry_run) args.push_back("--list");
      if (atomic) args.push_back("--atomic");
      if (asked.print_done) args.push_back("--print-done");
      if (asked.null_ends) args.push_back("--null");
      if (asked.flac) args.push_back("--flac");
      if (asked.flac && random() % 2 == 0) args.push_back("--jobs=" + std::to_string(1 + random() % 8));
      if (cue) args.push_back("--cue=in.cue");
      if (!asked.folder.empty()) args.push_back("--dir=" + asked.folder);
      for (const std::string& word : {std::string(piped ? "-" : "in.raw"), asked.base,
                                      std::string(asked.wav ? "WAV" : "raw"),
                                      std::to_string(asked.count)})
        args.push_back(word);
      run_options options;
      options.stdin_is_pipe = piped;
      options.stdin_bytes = input;
      options.pipe_chunk = 1 + random() % 5000;
      if (!piped) write_file(dir / "in.raw", input);
      files others = piped ? files{} : files{"in.raw"};
      if (!asked.folder.empty() && !dry_run) others.push_back(asked.folder);
      if (cue) others.push_back("in.cue");
      if (!in_the_way.empty()) {
        ASSERT_EQ(run_shell("cd " + dir.path() + " && " + in_the_way), 0);
        const run_result r = run_mutecut(dir.path(), args, options);
        EXPECT_EQ(r.status, 255) << what << in_the_way << (dry_run ? " --list" : "");
        ASSERT_EQ(check_failure_lines(r.err, args, refusal), "")
            << what << in_the_way << (dry_run ? " --list" : "");
        continue;
      }
      // Now and then the dry run speaks JSON: Python must read it, and it
      // must list the files and sizes of the real run.
      const bool json = dry_run && random() % 4 == 0;
      if (json) {
        args.insert(args.begin(), "--json");
        if (random() % 2 == 0) args.insert(args.begin(), "--checksums");
      }
      const run_result r = run_mutecut(dir.path(), args, options);
      if (json) {
        ASSERT_EQ(r.status, 0) << what << r.err;
        write_file(dir / "listing.json", r.out);
        std::string listed, wanted;
        // json.load reads it as python3 -m json.tool does, strictly.
        ASSERT_EQ(run_shell("cd " + dir.path() + " && "
                            "python3 -c 'import json\nfor f in json.load(open(\"listing.json\"))"
                            "[\"files\"]: print(f[\"name\"], f[\"bytes\"])'",
                            &listed),
                  0)
            << what << r.out;
        for (std::size_t i = 0; i < expected.files.size(); ++i) {
          const std::size_t bytes = (asked.wav ? 44 : 0) + expected.files[i].size() +
                                    static_cast<std::size_t>(asked.count) * FRAME;
          wanted += output_path(asked, static_cast<int>(i + 1)) + " " +
                    (asked.flac ? "None" : std::to_string(bytes)) + "\n";
        }
        ASSERT_EQ(listed, wanted) << what;
        continue;
      }
      ASSERT_EQ(check_complete_run(dir.path(), asked, expected, r, others), "")
          << what << (dry_run ? " --list" : "");
      if (cue) {
        ASSERT_EQ(read_file(dir / "in.cue"),
                  expected_cue_sheet(piped ? "-" : "in.raw", expected.header_skipped(),
                                     expected.tracks))
            << what;
      }
      if (rules.gaps != "drop" && !dry_run && !asked.flac) {
        ASSERT_TRUE(joined_outputs(dir, asked, expected.files.size()) == whole_frames(expected))
            << what << ": the files do not hold every frame";
      }
    }
    // One round in ten runs one of the newer modes' rows on its input, in
    // turn (40 runs, each row 5 or 6 times), from a generator of its own.
    if (round % 10 == 0 && have_new_mode_tools()) {
      std::mt19937 own(static_cast<unsigned>(round));
      const new_mode_row& row = NEW_MODE_ROWS[(round / 10) % NEW_MODE_ROWS.size()];
      const int count = static_cast<int>(own() % 3);
      const bool piped = own() % 3 == 0;
      ASSERT_EQ(check_new_mode(row, input, rules, count, piped), "")
          << "round " << round << " " << row.what << " count " << count << (piped ? " piped " : " ")
          << ::testing::PrintToString(rule_options(rules));
    }
  }
}

// The same generated recordings as FLAC and WavPack images, made by the
// flac and wavpack commands from their samples (a WAVE header among them
// is samples too): every mode, file or pipe, real or dry run, must cut the
// decoded audio exactly as raw mode cuts the samples.
TEST(Promise, GeneratedImagesSplitAsTheirSamples) {
  if (run_shell("command -v flac >/dev/null && command -v wavpack >/dev/null") != 0)
    GTEST_SKIP() << "no flac or wavpack";
  std::mt19937 random(20261221);
  for (int round = 0; round < 60; ++round) {
    const model_rules rules = random_rules(random);
    std::string input = random_input(random, rules);
    input.resize(input.size() / 4 * 4);  // whole sample pairs
    if (input.empty()) continue;
    const bool wavpack = random() % 3 == 0;
    const std::string image = wavpack ? "in.wv" : "in.flac";
    const std::string encode =
        wavpack ? "wavpack -q -m --raw-pcm in.raw -o in.wv"
                : "flac -s --force-raw-format --endian=little --sign=signed --channels=2 "
                  "--bps=16 --sample-rate=44100 -" + std::to_string(random() % 9) +
                      (random() % 3 == 0 ? " --no-md5-sum" : "") + " in.raw -o in.flac";
    run_request asked;
    const int mode = static_cast<int>(random() % 3);
    asked.wav = mode == 1;
    asked.flac = mode == 2;
    asked.count = static_cast<int>(random() % 3);
    const bool piped = random() % 3 == 0;
    // The decoded audio is never probed for a WAVE header: it is samples.
    // A FLAC run joins as if --min-track were at least 1.
    model_rules modelled = rules;
    if (asked.flac) modelled.min_track = std::max(modelled.min_track, 1);
    const expected_split expected = expect_split(input, false, modelled);
    const std::string what = "round " + std::to_string(round) + " " + encode +
                             (asked.wav ? " WAV" : asked.flac ? " --flac" : " raw") +
                             (piped ? " piped " : " ") +
                             ::testing::PrintToString(rule_options(rules));
    for (bool dry_run : {true, false}) {
      scratch_dir dir;
      write_file(dir / "in.raw", input);
      ASSERT_EQ(run_shell("cd " + dir.path() + " && " + encode + " 2>/dev/null && rm in.raw"), 0)
          << what;
      asked.dry_run = dry_run;
      files args = rule_options(rules);
      if (dry_run) args.push_back("--list");
      if (asked.flac) args.push_back("--flac");
      for (const std::string& word : {std::string(piped ? "-" : image), asked.base,
                                      std::string(asked.wav ? "WAV" : "raw"),
                                      std::to_string(asked.count)})
        args.push_back(word);
      run_options options;
      options.stdin_is_pipe = piped;
      if (piped) options.stdin_bytes = read_file(dir / image);
      options.pipe_chunk = 1 + random() % 5000;
      const run_result r = run_mutecut(dir.path(), args, options);
      ASSERT_EQ(check_complete_run(dir.path(), asked, expected, r, {image}), "")
          << what << (dry_run ? " --list" : "");
    }
    // One round in five runs one of the newer modes' rows on the image,
    // in turn (12 runs), from a generator of its own.
    if (round % 5 == 0 && have_new_mode_tools()) {
      std::mt19937 own(static_cast<unsigned>(round));
      const new_mode_row& row = NEW_MODE_ROWS[(round / 5) % NEW_MODE_ROWS.size()];
      const int count = static_cast<int>(own() % 3);
      const bool image_piped = own() % 3 == 0;
      ASSERT_EQ(check_new_mode(row, input, rules, count, image_piped, image, encode), "")
          << what << row.what << " count " << count << (image_piped ? " piped" : "");
    }
  }
}

// The positions of a sheet that --cue wrote: each track's INDEX 00 (or
// its INDEX 01 when it has none) and INDEX 01, in frames.
std::vector<std::pair<std::uint64_t, std::uint64_t>> sheet_positions(const std::string& sheet) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> tracks;
  bool gap = false;
  std::size_t at = 0;
  for (std::size_t end; (end = sheet.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = sheet.substr(at, end - at);
    const std::size_t index = line.find("INDEX 0");
    if (line.find("TRACK") != std::string::npos) gap = false;
    if (index == std::string::npos) continue;
    const std::string time = line.substr(index + 9);
    const std::uint64_t frames = (std::stoull(time.substr(0, 2)) * 60 + std::stoull(time.substr(3, 2))) * 75 +
                                 std::stoull(time.substr(6, 2));
    if (line[index + 7] == '0') {
      tracks.emplace_back(frames, 0);
      gap = true;
    } else {
      if (!gap) tracks.emplace_back(frames, 0);
      tracks.back().second = frames;
    }
  }
  return tracks;
}

// The input cut into one raw file per track at each INDEX 01 (track 1's
// from the start), with the sheet EAC writes for them: each pregap at the
// end of the file before, a FILE line between INDEX 00 and INDEX 01.
std::string write_per_track_rip(const scratch_dir& dir, const std::string& input,
                                const std::string& image_sheet) {
  const auto tracks = sheet_positions(image_sheet);
  std::string sheet;
  for (std::size_t i = 0; i < tracks.size(); ++i) {
    const std::uint64_t begin = i == 0 ? 0 : tracks[i].second;
    const std::size_t end = i + 1 < tracks.size() ? tracks[i + 1].second * FRAME : input.size();
    const std::string name = "p" + std::to_string(i + 1) + ".bin";
    write_file(dir / name, input.substr(begin * FRAME, end - begin * FRAME));
    const std::string file_line = "FILE \"" + name + "\" BINARY\n";
    const std::string track = "  TRACK " + std::string(i < 9 ? "0" : "") + std::to_string(i + 1) + " AUDIO\n";
    const std::uint64_t before = i <= 1 ? 0 : tracks[i - 1].second;  // the previous file's start
    if (i == 0) sheet += file_line + track;
    else if (tracks[i].first != tracks[i].second)
      sheet += track + "    INDEX 00 " + cd_time(tracks[i].first - before) + "\n" + file_line;
    else
      sheet += file_line + track;
    if (i == 0 && tracks[0].first != tracks[0].second) sheet += "    INDEX 00 00:00:00\n";
    sheet += "    INDEX 01 " + cd_time(i == 0 ? tracks[0].second : 0) + "\n";
  }
  return sheet;
}

// A silence run writes a sheet with --cue; the same command line with
// --from-cue=that sheet in place of the silence controls must give the same
// files, byte for byte, in every gap mode, raw and WAV, from files and
// pipes. Compared: the name lines and every byte of every file. Left out,
// as documented: inputs with no track (a sheet needs one), inputs that end
// in a gap in drop or prepend mode (the silence run makes one more file,
// the sheet's last track runs to the end), a leading gap that is not
// digital zeros (to a sheet, a hidden track of its own), and in drop mode
// a track that --min-track joined (its gap is left out). The input cut
// into one raw file per track, under EAC's sheet of them, must give the
// same files too.
TEST(Promise, CueSheetsCutWhereTheirSilenceRunCut) {
  std::mt19937 random(1221);
  int compared = 0, per_track = 0;
  for (int round = 0; round < 300; ++round) {
    const model_rules rules = random_rules(random);
    const std::string input = random_input(random, rules);
    const bool wav = random() % 2 == 0;
    const bool piped = random() % 3 == 0;
    const expected_split expected = expect_split(input, wav, rules);
    // Whether the input ends in a gap is told by the split without
    // --min-track, which would join the empty file after it.
    model_rules unjoined = rules;
    unjoined.min_track = 0;
    const expected_split plain = expect_split(input, wav, unjoined);
    if (expected.tracks.empty() || expected.tracks.size() > 99 ||
        plain.files.size() > plain.tracks.size())
      continue;
    // In drop mode a joined track leaves out the gap before it, which a
    // sheet without that track cannot say.
    if (rules.gaps == "drop" && plain.files.size() != expected.files.size()) continue;
    const model_track& first = expected.tracks.front();
    if (first.after_gap &&
        expected.audio.substr(0, first.start * FRAME) != silence(first.start))
      continue;
    const std::string what = "round " + std::to_string(round) + (wav ? " WAV" : " raw") +
                             (piped ? " piped " : " ") + ::testing::PrintToString(rule_options(rules));
    scratch_dir dir;
    run_options options;
    options.stdin_is_pipe = piped;
    options.stdin_bytes = input;
    write_file(dir / "in.raw", input);
    const std::string in = piped ? "-" : "in.raw";
    files by_silence = rule_options(rules);
    by_silence.insert(by_silence.end(), {"--cue=in.cue", "--dir=s", in, "t", wav ? "WAV" : "raw"});
    const run_result s = run_mutecut(dir.path(), by_silence, options);
    ASSERT_EQ(s.status, 0) << what << s.err;
    const files by_sheet = {"--from-cue=in.cue", "--gaps=" + rules.gaps, "--dir=c", in, "t",
                            wav ? "WAV" : "raw"};
    const run_result c = run_mutecut(dir.path(), by_sheet, options);
    ASSERT_EQ(c.status, 0) << what << c.err << read_file(dir / "in.cue");
    std::string lines = s.out;
    for (std::size_t at; (at = lines.find("s/")) != std::string::npos;) lines.replace(at, 2, "c/");
    EXPECT_EQ(c.out, lines) << what;
    ASSERT_EQ(list_dir(dir / "c"), list_dir(dir / "s")) << what << read_file(dir / "in.cue");
    for (const std::string& name : list_dir(dir / "s"))
      ASSERT_TRUE(read_file(dir / ("c/" + name)) == read_file(dir / ("s/" + name)))
          << what << ": " << name << "\n" << read_file(dir / "in.cue");
    ++compared;
    // The same tracks as one raw file each, under a sheet that names them
    // (a WAVE input's sheet counts from its data chunk: left out here).
    const std::string image_sheet = read_file(dir / "in.cue");
    if (image_sheet.find(" BINARY\n") == std::string::npos) continue;
    write_file(dir / "rip.cue", write_per_track_rip(dir, input, image_sheet));
    files by_rip = {"--from-cue=rip.cue", "--gaps=" + rules.gaps, "--dir=r", "t"};
    if (wav) by_rip.push_back("WAV");
    const run_result r = run_mutecut(dir.path(), by_rip);
    ASSERT_EQ(r.status, 0) << what << r.err << read_file(dir / "rip.cue");
    ASSERT_EQ(list_dir(dir / "r"), list_dir(dir / "s")) << what << read_file(dir / "rip.cue");
    for (const std::string& name : list_dir(dir / "s"))
      ASSERT_TRUE(read_file(dir / ("r/" + name)) == read_file(dir / ("s/" + name)))
          << what << ": " << name << "\n" << read_file(dir / "rip.cue");
    ++per_track;
  }
  std::printf("%d of 300 generated inputs compared, %d as one file per track\n", compared,
              per_track);
  EXPECT_GT(compared, 100);
  EXPECT_GT(per_track, 50);
}

// Runs one input under file-size limits placed where writes can fail: at
// each file's final size and just around it, where the added silence
// starts, at the header and at each stream buffer's edge (the last full
// buffer and the bytes left for the close), at the cue sheet's size, and at
// a few random sizes between, with SIGXFSZ at its default or ignored. A
// file-size limit applies to each file alone, so the outcome of each run is
// known beforehand: the first file (or the sheet) larger than the limit
// fails, every file before it is complete and none after it exists; the
// one that fails is left, short, by the plain command line alone.
struct sweep_mode {
  model_rules rules;
  bool ignore_sigxfsz;  // as a shell that ignores it would start the tool
  bool cue = false;     // with a cue sheet, written whole or not at all
  bool atomic = false;  // --atomic: a failed file never stands under its name
};

std::vector<rlim_t> failure_points(const std::vector<std::size_t>& sizes, std::size_t silence_bytes,
                                   std::size_t header, std::mt19937& random) {
  std::vector<rlim_t> limits = {0, header - 1, header, header + 1, 20479, 20480, 20481,
                                20480 + header};
  std::size_t largest = 0;
  for (std::size_t size : sizes) {
    largest = std::max(largest, size);
    const std::size_t buffer_edge = size / 20480 * 20480;
    for (std::size_t point : {size, size - silence_bytes, buffer_edge, buffer_edge + header})
      for (std::size_t near : {point - 1, point, point + 1})
        if (near < (1u << 30)) limits.push_back(near);
  }
  for (int i = 0; i < 6; ++i)
    limits.push_back(std::uniform_int_distribution<rlim_t>(0, largest + 20480)(random));
  std::sort(limits.begin(), limits.end());
  limits.erase(std::unique(limits.begin(), limits.end()), limits.end());
  return limits;
}

void sweep_write_failures(const std::string& input, const sweep_mode& mode, bool wav,
                          std::mt19937& random) {
  const expected_split expected = expect_split(input, wav, mode.rules);
  run_request asked;
  asked.wav = wav;
  asked.count = 1;
  const std::size_t header = wav ? 44 : 0;
  std::vector<std::size_t> sizes;
  for (const auto& f : expected.files) sizes.push_back(header + f.size() + FRAME);
  const std::string sheet = expected_cue_sheet("in.raw", false, expected.tracks);
  std::vector<std::size_t> all_sizes = sizes;
  if (mode.cue) all_sizes.push_back(sheet.size());
  for (rlim_t limit : failure_points(all_sizes, FRAME, header, random)) {
    scratch_dir dir;
    write_file(dir / "in.raw", input);
    run_options limited;
    limited.file_size_limit = limit;
    limited.ignore_sigxfsz = mode.ignore_sigxfsz;
    files args = rule_options(mode.rules);
    if (mode.cue) args.push_back("--cue=in.cue");
    if (mode.atomic) args.push_back("--atomic");
    for (const char* word : {"in.raw", "t", wav ? "W" : "r", "1"}) args.push_back(word);
    run_result r = run_mutecut(dir.path(), args, limited);
    const std::string what = ::testing::PrintToString(args) + ", limit " + std::to_string(limit);
    // The first file too large for the limit, if any, is where it fails.
    std::size_t failing = 0;
    while (failing < sizes.size() && sizes[failing] <= limit) ++failing;
    const bool sheet_fails = mode.cue && sheet.size() > limit;
    if (failing == sizes.size() && !sheet_fails) {
      files others = {"in.raw"};
      if (mode.cue) others.push_back("in.cue");
      EXPECT_EQ(check_complete_run(dir.path(), asked, expected, r, others), "") << what;
      if (mode.cue) {
        EXPECT_EQ(read_file(dir / "in.cue"), sheet) << what;
      }
      continue;
    }
    ASSERT_EQ(r.status, 255) << what;
    const std::string failed_name =
        failing < sizes.size() ? output_path(asked, static_cast<int>(failing + 1)) : "in.cue";
    EXPECT_EQ(check_failure_lines(r.err, args, "write fails\n", failed_name + ": File too large"),
              "")
        << what;
    // A sheet is whole or missing, and nothing half-written is left.
    for (const auto& name : list_dir(dir.path()))
      EXPECT_TRUE(name == "in.raw" || name.rfind("t", 0) == 0) << what << ": " << name;
    // Every file before the one that failed is complete, and announced.
    const std::size_t announced = std::min(failing + 1, sizes.size());
    std::string lines;
    for (std::size_t i = 0; i < announced; ++i)
      lines += output_name("t", wav, static_cast<int>(i + 1)) + ":\n";
    EXPECT_EQ(r.out, "adding 1 frames of digital silence\n" + lines) << what;
    for (std::size_t i = 0; i < std::min(failing, sizes.size()); ++i) {
      std::string frames = expected.files[i] + silence(1);
      if (wav) frames = our_header(static_cast<std::uint32_t>(frames.size())) + frames;
      EXPECT_TRUE(read_file(dir / output_name("t", wav, static_cast<int>(i + 1))) == frames)
          << what << ": file " << i + 1;
    }
    EXPECT_FALSE(exists(dir / output_name("t", wav, static_cast<int>(announced + 1)))) << what;
    // The file that failed stays, cut short, only on the plain command
    // line: with any option it was removed (with --atomic, under its
    // temporary name).
    const bool plain = args.size() == 4;
    if (failing < sizes.size()) {
      EXPECT_EQ(exists(dir / output_name("t", wav, static_cast<int>(failing + 1))), plain)
          << what;
    }
  }
}

TEST(Promise, WriteFailuresWhereWritesCanFailAreReported) {
  const std::string input = audio(12, 1) + silence(1) + audio(3, 2) + silence(2) +
                            one_sample(2, 5) + audio(10, 3) + audio(1, 4).substr(0, 99);
  model_rules gap2_threshold2;
  gap2_threshold2.min_gap = 2;
  gap2_threshold2.threshold = 2;
  const std::vector<sweep_mode> modes = {
      {{}, false},
      {{}, true},
      {{1, 0, "append"}, false},
      {{1, 0, "prepend"}, false},
      {gap2_threshold2, false},
      {{2, 2, "append"}, false},
      {{1, 0, "prepend"}, false, true},
      {{}, false, false, true},
      {{1, 0, "append"}, true, true, true},
  };
  std::mt19937 random(20261221);
  for (const auto& mode : modes)
    for (bool wav : {false, true}) sweep_write_failures(input, mode, wav, random);
}

struct hostile_case {
  const char* what;
  std::string prepare;  // shell commands run in the scratch folder first
  files args;
  int status;
  std::string out;
  std::string err;
  std::string check;    // shell test that must hold afterwards
};

TEST(Promise, CarelessAndHostileInputs) {
  const std::string long_base(300, 'n');
  const std::string not_utf8 = "\xff\xfe\x80";
  const std::vector<hostile_case> cases = {
      {"input is a folder", "mkdir album", {"album", "t"}, 255, "",
       "can't open album\n", "test ! -e t.001"},
      {"input is /dev/null", "", {"/dev/null", "t"}, 0, "t.001:\n", "",
       "test -f t.001 && test ! -s t.001"},
      {"output is an empty folder", "mkdir t.001", {"in.raw", "t"}, 255, "",
       "can't open t.001\n", "test -d t.001"},
      {"output is a folder with files", "mkdir t.001 && touch t.001/keep",
       {"in.raw", "t"}, 255, "", "can't open t.001\n", "test -f t.001/keep"},
      {"output in a missing folder", "", {"in.raw", "gone/t"}, 255, "",
       "can't open gone/t.001\n", "test ! -e gone"},
      {"names that are not UTF-8", "", {"in.raw", not_utf8}, 0,
       not_utf8 + ".001:\n", "", "test -s '" + not_utf8 + ".001'"},
      {"a name too long for the file system", "", {"in.raw", long_base}, 255, "",
       "can't open " + long_base + ".001\n", "true"},
      {"a very long count", "", {"in.raw", "t", std::string(5000, '0') + "2"}, 0,
       "adding 2 frames of digital silence\nt.001:\n", "",
       "test $(wc -c < t.001) = $((3 * 2352))"},
      {"a very long mode argument", "", {"in.raw", "t", "W" + std::string(5000, 'x')},
       0, "t001.wav:\n", "", "test $(wc -c < t001.wav) = $((44 + 2352))"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(1));
    ASSERT_EQ(run_shell("cd " + dir.path() + " && true " +
                        (c.prepare.empty() ? "" : "&& " + c.prepare)),
              0)
        << c.what;
    run_result r = run_mutecut(dir.path(), c.args);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(run_shell("cd " + dir.path() + " && " + c.check), 0) << c.what;
  }
}

TEST(Promise, SlowPipeIsReadToItsEnd) {
  scratch_dir dir;
  const std::string input = audio(7, 1) + silence(1) + audio(9, 2) + silence(1);
  run_options slow;
  slow.stdin_is_pipe = true;
  slow.stdin_bytes = input;
  slow.pipe_chunk = 1500;  // frames arrive in pieces, with pauses between
  slow.pipe_pause_us = 2000;
  run_result r = run_mutecut(dir.path(), {"/dev/stdin", "t", "WAV"}, slow);
  EXPECT_EQ(r.status, 0) << r.err;
  run_request asked;
  asked.wav = true;
  EXPECT_EQ(check_complete_run(dir.path(), asked, expect_split(input, true), r, {}), "");
}

TEST(Promise, FailedStandardOutputFailsTheRun) {
  if (run_shell("test -w /dev/full") != 0) GTEST_SKIP() << "no /dev/full";
  scratch_dir dir;
  write_file(dir / "in.raw", audio(2));
  std::string out;
  const int status = run_shell("cd " + dir.path() + " && " MUTECUT_BINARY
                               " in.raw t 2>&1 >/dev/full; echo $?", &out);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, "write fails\n255\n");
}

}  // namespace
}  // namespace test
