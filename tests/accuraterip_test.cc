// End-to-end tests of --accuraterip, --check-log and --report: each track
// checked against dBAR files the tests build from the format and from sums
// computed apart from the tool (tests/make_dbar.py: whipper's
// accuraterip-checksum for v1 and v2, its own frame-450 sum), on every
// kind of input, on the dry run and the real run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

bool have(const char* tool) {
  return run_shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

// The disc: three tracks of noise, each long enough for its frame 450.
const std::vector<std::size_t> TRACK_FRAMES = {500, 520, 540};
const std::vector<std::size_t> TRACK_STARTS = {0, 500, 1020};
constexpr std::size_t LEAD_OUT = 1560;

std::string disc_audio(const std::vector<std::size_t>& frames = TRACK_FRAMES) {
  std::string image;
  for (std::size_t i = 0; i < frames.size(); ++i)
    image += audio(frames[i], static_cast<unsigned>(i + 7));
  return image;
}

std::string position(std::size_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%02zu:%02zu:%02zu", frames / 4500, frames / 75 % 60,
                frames % 75);
  return text;
}

// A sheet of the disc's tracks in one file.
std::string image_sheet(const std::string& file, const char* type,
                        const std::vector<std::size_t>& starts = TRACK_STARTS) {
  std::string sheet = "FILE \"" + file + "\" " + type + "\n";
  for (std::size_t i = 0; i < starts.size(); ++i)
    sheet += "  TRACK 0" + std::to_string(i + 1) + " AUDIO\n    INDEX 01 " +
             position(starts[i]) + "\n";
  return sheet;
}

// Adds a response to the dBAR file `out` in `dir`, of the audio in
// disc.raw; gives the disc's ID.
std::string add_response(const std::string& dir, const std::string& out, const std::string& version,
                         int confidence, const std::vector<std::size_t>& starts = TRACK_STARTS,
                         std::size_t lead_out = LEAD_OUT) {
  std::string command = "cd " + dir + " && python3 " + MUTECUT_SOURCE_DIR +
                        "/tests/make_dbar.py disc.raw " + out + " " + version + " " +
                        std::to_string(confidence) + " " + std::to_string(lead_out);
  for (std::size_t start : starts) command += " " + std::to_string(start);
  std::string id;
  EXPECT_EQ(run_shell(command, &id), 0) << command;
  return id.substr(0, id.find('\n'));
}

// The input a case reads, made in `dir` from the disc's audio: the command
// line's input arguments.
files make_input(const std::string& dir, const std::string& kind, const std::string& image) {
  if (kind == "flac") {
    write_file(dir + "/image.raw", image);
    run_shell("cd " + dir + " && flac -s --force-raw-format --endian=little --sign=signed "
              "--channels=2 --bps=16 --sample-rate=44100 -o image.flac image.raw && rm image.raw");
    write_file(dir + "/image.cue", image_sheet("image.flac", "WAVE"));
    return {"--from-cue=image.cue", "image.flac"};
  }
  if (kind == "timeline") {
    // A WAV file for each track, one sheet of them all.
    write_file(dir + "/image.raw", image);
    std::string sheet;
    for (std::size_t i = 0; i < TRACK_FRAMES.size(); ++i) {
      const std::string name = "track" + std::to_string(i + 1) + ".wav";
      run_shell("cd " + dir + " && python3 -c 'import wave\n"
                "data = open(\"image.raw\", \"rb\").read()[" +
                std::to_string(TRACK_STARTS[i] * FRAME) + ":" +
                std::to_string((TRACK_STARTS[i] + TRACK_FRAMES[i]) * FRAME) +
                "]\nw = wave.open(\"" + name + "\", \"wb\")\n"
                "w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)\n"
                "w.writeframes(data); w.close()'");
      sheet += "FILE \"" + name + "\" WAVE\n  TRACK 0" + std::to_string(i + 1) +
               " AUDIO\n    INDEX 01 00:00:00\n";
    }
    run_shell("rm " + dir + "/image.raw");
    write_file(dir + "/tracks.cue", sheet);
    return {"--from-cue=tracks.cue"};
  }
  if (kind == "wav" || kind == "wavpack") {
    // A WAVE image, or a WavPack one made from it.
    write_file(dir + "/image.raw", image);
    run_shell("cd " + dir + " && python3 -c 'import wave\n"
              "w = wave.open(\"image.wav\", \"wb\")\n"
              "w.setnchannels(2); w.setsampwidth(2); w.setframerate(44100)\n"
              "w.writeframes(open(\"image.raw\", \"rb\").read()); w.close()' && rm image.raw");
    if (kind == "wav") {
      write_file(dir + "/image.cue", image_sheet("image.wav", "WAVE"));
      return {"--from-cue=image.cue", "image.wav"};
    }
    run_shell("cd " + dir + " && wavpack -q image.wav -o image.wv && rm image.wav");
    write_file(dir + "/image.cue", image_sheet("image.wv", "WAVE"));
    return {"--from-cue=image.cue", "image.wv"};
  }
  write_file(dir + "/image.raw", image);
  write_file(dir + "/image.cue", image_sheet("image.raw", "BINARY"));
  if (kind == "pipe") return {"--from-cue=image.cue", "-"};
  return {"--from-cue=image.cue", "image.raw"};
}

struct verify_case {
  const char* what;
  const char* input;  // raw, wav, flac, wavpack, timeline or pipe
  files responses;    // each "VERSION:CONFIDENCE"
  const char* where;  // the dBAR file itself, a flat folder or the server's layout
  bool changed;       // one sample of track 2 differs from the disc's
  bool real_run;
  std::string standing;  // each track's AR column and matched version
  int status;
  // The input starts `shift` samples before the disc's audio (after it
  // when negative), as a drive's uncorrected read offset leaves it; the
  // offset the listing gives.
  int shift = 0;
  std::string offset = "0";
  // More samples of the input changed (their input sample numbers).
  std::vector<std::size_t> also_changed = {};
  files options = {};  // more options for the run
};

// The input of a rip `shift` samples off the disc's `image`, as long: what
// the disc does not give is other audio.
std::string shifted(const std::string& image, int shift) {
  if (shift == 0) return image;
  const std::size_t bytes = 4 * static_cast<std::size_t>(shift < 0 ? -shift : shift);
  const std::string other = audio(6, 99).substr(0, bytes);
  if (shift > 0) return other + image.substr(0, image.size() - bytes);
  return image.substr(bytes) + other;
}

TEST(AccurateRip, EachTracksStandingInTheDatabase) {
  if (!have("accuraterip-checksum") || !have("python3") || !have("flac") || !have("wavpack"))
    GTEST_SKIP() << "no accuraterip-checksum, python3, flac or wavpack";
  const std::vector<verify_case> cases = {
      {"the same audio, v1 sums", "raw", {"v1:5"}, "file", false, false,
       "5/5 v1, 5/5 v1, 5/5 v1", 0},
      {"the same audio, v2 sums", "raw", {"v2:4"}, "file", false, false,
       "4/4 v2, 4/4 v2, 4/4 v2", 0},
      {"responses of both versions", "raw", {"v1:3", "v2:6"}, "file", false, false,
       "9/9 v2, 9/9 v2, 9/9 v2", 0},
      {"one changed sample", "raw", {"v1:3", "v2:6"}, "file", true, false,
       "9/9 v2, 0/9 null, 9/9 v2", 3},
      {"another disc's response beside", "raw", {"other:8", "v1:2"}, "file", false, false,
       "2/2 v1, 2/2 v1, 2/2 v1", 0},
      {"a flat folder", "raw", {"v1:5"}, "flat", false, false, "5/5 v1, 5/5 v1, 5/5 v1", 0},
      {"the server's layout", "raw", {"v2:5"}, "server", false, false,
       "5/5 v2, 5/5 v2, 5/5 v2", 0},
      {"a FLAC image", "flac", {"v1:5"}, "file", false, false, "5/5 v1, 5/5 v1, 5/5 v1", 0},
      {"a FLAC image, changed", "flac", {"v1:5"}, "file", true, true,
       "5/5 v1, 0/5 null, 5/5 v1", 3},
      {"a WAVE image", "wav", {"v2:5"}, "file", true, false, "5/5 v2, 0/5 null, 5/5 v2", 3},
      {"a WavPack image", "wavpack", {"v1:5"}, "server", false, true,
       "5/5 v1, 5/5 v1, 5/5 v1", 0},
      {"a WavPack image, shifted", "wavpack", {"v2:5"}, "file", false, false,
       "0/5 null, 0/5 null, 0/5 null", 3, -588, "-588"},
      {"a timeline of track files", "timeline", {"v2:5"}, "file", false, false,
       "5/5 v2, 5/5 v2, 5/5 v2", 0},
      {"a timeline, real run", "timeline", {"v2:5"}, "server", true, true,
       "5/5 v2, 0/5 null, 5/5 v2", 3},
      {"a pipe", "pipe", {"v1:5"}, "file", false, false, "5/5 v1, 5/5 v1, 5/5 v1", 0},
      {"a pipe, real run", "pipe", {"v1:5"}, "flat", true, true, "5/5 v1, 0/5 null, 5/5 v1", 3},
      {"no track matches", "raw", {"wrong:5"}, "file", false, false,
       "0/5 null, 0/5 null, 0/5 null", 3, 0, "none confirmed"},
      // A shifted rip matches at its offset alone: found, and confirmed
      // by the whole sums there.
      {"shifted by +6, v1", "raw", {"v1:5"}, "file", false, false,
       "0/5 null, 0/5 null, 0/5 null", 3, 6, "+6"},
      {"shifted by -48, v2", "raw", {"v2:5"}, "file", false, false,
       "0/5 null, 0/5 null, 0/5 null", 3, -48, "-48"},
      {"shifted by +2940, both", "raw", {"v1:2", "v2:3"}, "file", false, false,
       "0/5 null, 0/5 null, 0/5 null", 3, 2940, "+2940"},
      {"shifted by -667, changed", "raw", {"v2:5"}, "file", true, false,
       "0/5 null, 0/5 null, 0/5 null", 3, -667, "-667"},
      // Track 1's frame 450 and track 3 changed: only track 2 confirms,
      // with track 1's last samples before its first.
      {"shifted by -300, track 2 alone confirms", "raw", {"v2:5"}, "file", false, false,
       "0/5 null, 0/5 null, 0/5 null", 3, -300, "-300", {450 * 588 + 100, 1100 * 588}},
      {"shifted by +300, track 2 alone confirms", "raw", {"v1:5"}, "file", false, true,
       "0/5 null, 0/5 null, 0/5 null", 3, 300, "+300", {450 * 588 + 400, 1100 * 588}},
      {"shifted, sums wrong", "raw", {"wrong:5"}, "file", false, false,
       "0/5 null, 0/5 null, 0/5 null", 3, 102, "none confirmed"},
      {"shifted, a FLAC image by pieces", "flac", {"v2:5"}, "file", false, true,
       "0/5 null, 0/5 null, 0/5 null", 3, -1234, "-1234"},
      // The analyses take the audio as stored, the files its de-emphasis.
      {"shifted, a FLAC image by pieces, de-emphasised", "flac", {"v1:5"}, "file", false, true,
       "0/5 null, 0/5 null, 0/5 null", 3, 700, "+700", {}, {"--deemphasis=all"}},
      {"shifted, a timeline", "timeline", {"v1:5"}, "file", false, true,
       "0/5 null, 0/5 null, 0/5 null", 3, 30, "+30"},
      {"shifted, a pipe", "pipe", {"v2:5"}, "file", false, false,
       "0/5 null, 0/5 null, 0/5 null", 3, -6, "-6"},
  };
  for (const verify_case& c : cases) {
    scratch_dir dir;
    const std::string image = disc_audio();
    write_file(dir / "disc.raw", image);
    std::string id;
    for (const std::string& response : c.responses) {
      const std::size_t colon = response.find(':');
      const std::string made = add_response(dir.path(), "made.bin", response.substr(0, colon),
                                            std::stoi(response.substr(colon + 1)));
      if (response.compare(0, 5, "other") != 0) id = made;
    }
    // The file where the case looks for it.
    const std::string name = "dBAR-" + id + ".bin";
    std::string database = "made.bin";
    if (c.where == std::string("flat")) {
      run_shell("cd " + dir.path() + " && mkdir db && mv made.bin db/" + name);
      database = "db";
    } else if (c.where == std::string("server")) {
      const std::string id1 = id.substr(4, 8);
      const std::string folders = std::string("db/") + id1[7] + "/" + id1[6] + "/" + id1[5];
      run_shell("cd " + dir.path() + " && mkdir -p " + folders + " && mv made.bin " + folders +
                "/" + name);
      database = "db/";
    }
    std::string input = shifted(image, c.shift);
    if (c.changed) input[(600 * 588 + 77) * 4] ^= 1;  // in track 2
    for (std::size_t sample : c.also_changed) input[sample * 4 + 1] ^= 4;
    files args = make_input(dir.path(), c.input, input);
    run_options options;
    if (c.input == std::string("pipe")) {
      options.stdin_is_pipe = true;
      options.stdin_bytes = input;
    }
    args.insert(args.begin(), "--accuraterip=" + database);
    args.insert(args.begin(), c.options.begin(), c.options.end());
    args.push_back("t");
    files table = args, json = args;
    table.insert(table.begin(), c.real_run ? "--report=report.txt" : "--list");
    json.insert(json.begin(), {c.real_run ? "--report=report.json" : "--list", "--json"});
    if (c.real_run) json.back() = "u";
    if (c.input == std::string("flac")) {
      table.insert(table.begin(), {"--flac", "--jobs=3"});
      json.insert(json.begin(), "--flac");
    }
    const run_result listed = run_mutecut(dir.path(), table, options);
    EXPECT_EQ(listed.status, c.status) << c.what << ": " << listed.err;
    const run_result listed_json = run_mutecut(dir.path(), json, options);
    EXPECT_EQ(listed_json.status, c.status) << c.what << ": " << listed_json.err;
    const std::string text = c.real_run ? read_file(dir / "report.txt") : listed.out;
    if (c.real_run) write_file(dir / "listing.json", read_file(dir / "report.json"));
    else write_file(dir / "listing.json", listed_json.out);
    std::string versions;
    run_shell("cd " + dir.path() + " && python3 -c 'import json\n"
              "listing = json.load(open(\"listing.json\"))\n"
              "for f in listing[\"files\"]:\n"
              "  print(f[\"accuraterip\"][\"matched\"])\n"
              "print(listing[\"disc\"][\"accuraterip_offset\"])'",
              &versions);
    // Each track's AR column, then its matched version in the JSON.
    std::string standing;
    std::size_t at = 0;
    for (const files& row : listing_rows(text)) {
      std::size_t line_end = versions.find('\n', at);
      if (line_end == std::string::npos) line_end = at = versions.size();
      const std::string version = versions.substr(at, line_end - at);
      standing += (standing.empty() ? "" : ", ") + row.back() + " " +
                  (version == "None" ? "null" : version);
      at = line_end + 1;
    }
    EXPECT_EQ(standing, c.standing) << c.what << "\n" << text;
    EXPECT_NE(text.find("\nAccurateRip offset: " + c.offset + "\n"), std::string::npos)
        << c.what << "\n" << text;
    const std::string json_offset =
        c.offset == "none confirmed" ? "None" : c.offset[0] == '+' ? c.offset.substr(1) : c.offset;
    EXPECT_EQ(versions.substr(at), json_offset + "\n") << c.what;
    // A track not accurate fails no file: every one is made.
    if (c.real_run && c.input == std::string("flac")) {
      EXPECT_EQ(decode_flac(dir / "t003.flac").size(), TRACK_FRAMES[2] * FRAME) << c.what;
    } else if (c.real_run) {
      EXPECT_EQ(read_file(dir / "t.003").size(), TRACK_FRAMES[2] * FRAME) << c.what;
    }
  }
}

TEST(AccurateRip, AnotherDiscsFileIsRefusedBeforeAnyFile) {
  if (!have("accuraterip-checksum") || !have("python3")) GTEST_SKIP() << "no accuraterip-checksum";
  scratch_dir dir;
  write_file(dir / "disc.raw", disc_audio());
  const std::string id = add_response(dir.path(), "made.bin", "v1", 5);
  const std::string other = add_response(dir.path(), "other.bin", "other", 5);
  const files input = make_input(dir.path(), "raw", disc_audio());
  for (const files& extra : {files{"--list"}, files{"--list", "--json"}, files{"--flac"}, files{}}) {
    files args = extra;
    args.push_back("--accuraterip=other.bin");
    args.insert(args.end(), input.begin(), input.end());
    args.push_back("t");
    const run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "other.bin has no response for this disc, " + id + ": it is for disc " +
                         other + "\n");
    EXPECT_FALSE(exists(dir / "t.001") || exists(dir / "t001.flac"));
  }
  // A folder without the disc's file names the file it looked for.
  run_shell("mkdir " + dir / "empty");
  const run_result r = run_mutecut(dir.path(), {"--accuraterip=empty", input[0], input[1], "t"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "no dBAR-" + id + ".bin in empty, flat or in the server's layout\n");
  // A silence run knows its disc only once it is cut, but a file given
  // that is no dBAR file, or is not there, is refused before any file.
  write_file(dir / "gaps.raw", audio(20, 3) + std::string(2 * FRAME, '\0') + audio(20, 4));
  write_file(dir / "empty.bin", "");
  const std::vector<std::pair<std::string, std::string>> refusals = {
      {"empty.bin", "empty.bin is not a dBAR file: it is empty"},
      {"made.bin", ""},
      {"gone.bin", "can't open gone.bin"},
  };
  for (const auto& [database, refused] : refusals) {
    const std::string base = database.substr(0, database.find('.'));
    const run_result silence =
        run_mutecut(dir.path(), {"--accuraterip=" + database, "gaps.raw", base});
    EXPECT_EQ(silence.status, 255) << database;
    if (refused.empty()) {
      // Another disc's file: matched once the disc is cut.
      EXPECT_TRUE(exists(dir / (base + ".002"))) << database;
      continue;
    }
    EXPECT_EQ(silence.err.substr(0, silence.err.find('\n')), refused);
    EXPECT_FALSE(exists(dir / (base + ".001"))) << database;
  }
}

// Writes rip.log in `dir`, in `ripper`'s layout, each track's copy CRC the
// CRC-32 of its audio in disc.raw as Python's zlib computes it; track
// `wrong` (0: none) gets another, and the log names `tracks` tracks.
void write_log(const std::string& dir, const std::string& ripper, int wrong,
               std::size_t tracks = TRACK_STARTS.size()) {
  std::string spans;
  for (std::size_t i = 0; i < tracks; ++i)
    spans += "(" + std::to_string(TRACK_STARTS[i] * FRAME) + ", " +
             std::to_string((TRACK_STARTS[i] + TRACK_FRAMES[i]) * FRAME) + "), ";
  const std::string script =
      "import zlib\n"
      "audio = open('disc.raw', 'rb').read()\n"
      "crcs = [zlib.crc32(audio[a:b]) for a, b in [" + spans + "]]\n"
      "crcs[" + std::to_string(wrong - 1) + "] ^= " + (wrong > 0 ? "1" : "0") + "\n"
      "ripper = '" + ripper + "'\n"
      "if ripper == 'eac':\n"
      "  text = 'Exact Audio Copy V1.6 from 23. October 2020\\r\\n\\r\\n'\n"
      "  for n, crc in enumerate(crcs, 1):\n"
      "    text += 'Track %2d\\r\\n\\r\\n     Test CRC %08X\\r\\n     Copy CRC %08X\\r\\n"
      "     Copy OK\\r\\n\\r\\n' % (n, crc, crc)\n"
      "  data = text.encode('utf-16')\n"
      "elif ripper == 'xld':\n"
      "  text = 'X Lossless Decoder version 20230627 (155.3)\\n\\n'\n"
      "  for n, crc in enumerate(crcs, 1):\n"
      "    text += 'Track %02d\\n    CRC32 hash (test run)  : %08X\\n"
      "    CRC32 hash             : %08X\\n\\n' % (n, crc, crc)\n"
      "  data = text.encode('utf-8')\n"
      "else:\n"
      "  text = 'Log created by: whipper 0.10.0\\nTracks:\\n'\n"
      "  for n, crc in enumerate(crcs, 1):\n"
      "    text += '  %d:\\n    Filename: ./%02d.flac\\n    Copy CRC: %08X\\n"
      "    Status: Copy OK\\n' % (n, n, crc)\n"
      "  data = ('\\ufeff' + text).encode('utf-8')\n"
      "open('rip.log', 'wb').write(data)\n";
  write_file(dir + "/log.py", script);
  ASSERT_EQ(run_shell("cd " + dir + " && python3 log.py"), 0);
}

// Each track's CRC-32 against the copy CRC of each ripper's log, on the
// dry run and in the real run's report.
TEST(AccurateRip, EachTracksCrcAgainstTheRippersLog) {
  if (!have("python3")) GTEST_SKIP() << "no python3";
  struct log_case {
    const char* ripper;
    int wrong;
    bool real_run;
    std::string column;
    int status;
  };
  const std::vector<log_case> cases = {
      {"eac", 0, false, "match match match", 0},   {"eac", 3, true, "match match differs", 3},
      {"xld", 0, true, "match match match", 0},    {"xld", 1, false, "differs match match", 3},
      {"whipper", 0, false, "match match match", 0}, {"whipper", 2, true, "match differs match", 3},
  };
  for (const log_case& c : cases) {
    scratch_dir dir;
    write_file(dir / "disc.raw", disc_audio());
    write_log(dir.path(), c.ripper, c.wrong);
    files args = make_input(dir.path(), "raw", disc_audio());
    args.insert(args.begin(), {c.real_run ? "--report=report.txt" : "--list", "--check-log=rip.log"});
    args.push_back("t");
    const run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, c.status) << c.ripper << ": " << r.err;
    std::string column;
    for (const files& row : listing_rows(c.real_run ? read_file(dir / "report.txt") : r.out))
      column += (column.empty() ? "" : " ") + row.back();
    EXPECT_EQ(column, c.column) << c.ripper << " " << c.wrong;
  }
  // A log of another number of tracks is refused before any file.
  scratch_dir dir;
  write_file(dir / "disc.raw", disc_audio());
  write_log(dir.path(), "xld", 0, 2);
  files args = make_input(dir.path(), "raw", disc_audio());
  args.insert(args.begin(), "--check-log=rip.log");
  args.push_back("t");
  const run_result r = run_mutecut(dir.path(), args);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "the log rip.log names 2 tracks, not 3\n");
  EXPECT_FALSE(exists(dir / "t.001"));
}

// The CUETools Database's ID of a published table of contents,
// 4+96+2D2B+6256+B327+D84A, in the table and in JSON.
TEST(AccurateRip, CtdbTocIdOfThePublishedVector) {
  if (!have("python3")) GTEST_SKIP() << "no python3";
  scratch_dir dir;
  const std::vector<std::size_t> sectors = {0x96, 0x2D2B, 0x6256, 0xB327};
  const std::size_t lead_out = 0xD84A;
  ASSERT_EQ(run_shell("truncate -s " + std::to_string((lead_out - 150) * FRAME) + " " +
                      dir / "disc.raw"),
            0);
  std::string sheet = "FILE \"disc.raw\" BINARY\n";
  std::string log = "Log created by: whipper 0.10.0\nTracks:\n";
  for (std::size_t i = 0; i < sectors.size(); ++i) {
    sheet += "  TRACK 0" + std::to_string(i + 1) + " AUDIO\n    INDEX 01 " +
             position(sectors[i] - 150) + "\n";
    log += "  " + std::to_string(i + 1) + ":\n    Copy CRC: 00000000\n";
  }
  write_file(dir / "disc.cue", sheet);
  write_file(dir / "rip.log", log);
  const run_result table =
      run_mutecut(dir.path(), {"--list", "--check-log=rip.log", "--from-cue=disc.cue", "disc.raw", "t"});
  EXPECT_EQ(table.status, 3) << table.err;  // silence's CRC is not 0
  EXPECT_NE(table.out.find("\nCTDB TOC ID: VukMWWItblELRM.CEFpXxw0FlME-\n"), std::string::npos)
      << table.out;
  const run_result json = run_mutecut(
      dir.path(), {"--list", "--json", "--check-log=rip.log", "--from-cue=disc.cue", "disc.raw", "t"});
  write_file(dir / "listing.json", json.out);
  std::string id;
  run_shell("cd " + dir.path() +
                " && python3 -c 'import json; print(json.load(open(\"listing.json\"))[\"disc\"][\"ctdb_toc_id\"])'",
            &id);
  EXPECT_EQ(id, "VukMWWItblELRM.CEFpXxw0FlME-\n");
}

// A mixed-mode disc: its data track first, its audio tracks the
// database's tracks 1 to 3, with the audio's IDs and the disc's freedb ID
// (which counts the data track too).
TEST(AccurateRip, MixedModeDiscsAudioTracksAreTheDatabases) {
  if (!have("accuraterip-checksum") || !have("python3")) GTEST_SKIP() << "no accuraterip-checksum";
  scratch_dir dir;
  constexpr std::size_t DATA_FRAMES = 300;
  write_file(dir / "disc.raw", audio(DATA_FRAMES, 3) + disc_audio());
  std::string sheet = "FILE \"disc.raw\" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n";
  std::string command = "cd " + dir.path() + " && python3 " + MUTECUT_SOURCE_DIR +
                        "/tests/make_dbar.py disc.raw made.bin v2 7 " +
                        std::to_string(DATA_FRAMES + LEAD_OUT);
  for (std::size_t i = 0; i < TRACK_STARTS.size(); ++i) {
    sheet += "  TRACK 0" + std::to_string(i + 2) + " AUDIO\n    INDEX 01 " +
             position(DATA_FRAMES + TRACK_STARTS[i]) + "\n";
    command += " " + std::to_string(DATA_FRAMES + TRACK_STARTS[i]);
  }
  write_file(dir / "disc.cue", sheet);
  ASSERT_EQ(run_shell(command + " >/dev/null"), 0);
  // The response's freedb ID is the disc's, of its four tracks, as the
  // listing gives it (tested against published discs elsewhere).
  const run_result ids =
      run_mutecut(dir.path(), {"--list", "--json", "--checksums", "--from-cue=disc.cue", "disc.raw", "t"});
  write_file(dir / "listing.json", ids.out);
  ASSERT_EQ(run_shell("cd " + dir.path() + " && python3 -c 'import json, struct\n"
                      "freedb = int(json.load(open(\"listing.json\"))[\"disc\"][\"freedb_id\"], 16)\n"
                      "b = bytearray(open(\"made.bin\", \"rb\").read())\n"
                      "b[9:13] = struct.pack(\"<I\", freedb)\n"
                      "open(\"made.bin\", \"wb\").write(b)'"),
            0);
  const run_result r = run_mutecut(
      dir.path(), {"--list", "--accuraterip=made.bin", "--from-cue=disc.cue", "disc.raw", "t"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string column;
  for (const files& row : listing_rows(r.out)) column += row[0] + " " + row.back() + ", ";
  EXPECT_EQ(column, "t.002 7/7, t.003 7/7, t.004 7/7, ");
}

// The report's place and the log are checked before any file is made.
TEST(AccurateRip, ReportPlaceAndLogRefusedBeforeAnyFile) {
  struct refusal {
    files options;
    std::string first_line;
    std::string checked;  // a file the run checks the tracks against, made first
  };
  const std::vector<refusal> cases = {
      {{"--report=image.raw"}, "won't write the report over image.raw", ""},
      {{"--report=image.cue"}, "won't write the report over image.cue", ""},
      {{"--report=t.002"}, "won't write the report over t.002", ""},
      {{"--report=gone/r.txt"}, "can't write the report gone/r.txt", ""},
      {{"--report=."}, "can't write the report .", ""},
      {{"--check-log=gone.log"}, "can't read the log gone.log", ""},
      {{"--check-log=image.cue"}, "the log image.cue is not a log of EAC, XLD or whipper", ""},
      // The log and the database are read: nothing is written over them.
      {{"--check-log=rip.log", "--report=rip.log"}, "won't write the report over rip.log",
       "rip.log"},
      {{"--check-log=rip.log", "--cue=rip.log"}, "won't write the cue sheet over rip.log",
       "rip.log"},
      {{"--accuraterip=disc.bin", "--files-cue=disc.bin"},
       "won't write the cue sheet over disc.bin", "disc.bin"},
      {{"--accuraterip=disc.bin", "--report=disc.bin"}, "won't write the report over disc.bin",
       "disc.bin"},
      {{"--check-log=t.001"}, "won't write t.001 over the log t.001", "t.001"},
      // Two places the run writes.
      {{"--files-cue=x.cue", "--report=x.cue"}, "won't write the report over x.cue", ""},
      {{"--files-cue=x.cue", "--report=./x.cue"}, "won't write the report over ./x.cue", ""},
      {{"--accuraterip=t.002"}, "won't write t.002 over the database t.002", "t.002"},
  };
  for (const refusal& c : cases) {
    scratch_dir dir;
    files args = c.options;
    const files input = make_input(dir.path(), "raw", disc_audio());
    args.insert(args.end(), input.begin(), input.end());
    args.push_back("t");
    files expected = {"image.cue", "image.raw"};
    const std::string checked = "what the run only reads";
    if (!c.checked.empty()) {
      write_file(dir / c.checked, checked);
      expected.push_back(c.checked);
    }
    const std::string before = read_file(dir / "image.raw");
    const run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << c.first_line;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(sorted(list_dir(dir.path())), sorted(expected)) << c.first_line;
    EXPECT_EQ(read_file(dir / "image.raw"), before);
    if (!c.checked.empty()) {
      EXPECT_EQ(read_file(dir / c.checked), checked) << c.first_line;
    }
  }
}

// A real run without a report tells on standard error what the report
// would: each track not proven good, and an offset other than 0 that the
// database confirmed; standard output holds the name lines alone, and the
// dry run, whose listing shows it, tells nothing more.
// The database's file found in a folder by the disc is read like one
// given as such: nothing the run writes goes over it, flat or in the
// server's layout.
TEST(AccurateRip, AFileFoundInTheDatabaseFolderIsNeverWrittenOver) {
  if (!have("accuraterip-checksum") || !have("python3"))
    GTEST_SKIP() << "no accuraterip-checksum or python3";
  struct refusal {
    bool server_layout;
    const char* option;  // followed by the file's path
    const char* refused;
  };
  const std::vector<refusal> cases = {
      {false, "--report=", "won't write the report over "},
      {true, "--report=", "won't write the report over "},
      {false, "--files-cue=", "won't write the cue sheet over "},
      {true, "--cue=", "won't write the cue sheet over "},
  };
  for (const refusal& c : cases) {
    scratch_dir dir;
    write_file(dir / "disc.raw", disc_audio());
    const std::string id = add_response(dir.path(), "made.bin", "v1", 5);
    const std::string id1 = id.substr(4, 8);
    const std::string folder =
        c.server_layout ? std::string("db/") + id1[7] + "/" + id1[6] + "/" + id1[5] : "db";
    const std::string found = folder + "/dBAR-" + id + ".bin";
    run_shell("cd " + dir.path() + " && mkdir -p " + folder + " && mv made.bin " + found);
    const std::string database = read_file(dir / found);
    files args = {"--accuraterip=db", c.option + found};
    const files input = make_input(dir.path(), "raw", disc_audio());
    args.insert(args.end(), input.begin(), input.end());
    args.push_back("t");
    const run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << c.option << found;
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.refused + found);
    EXPECT_EQ(read_file(dir / found), database) << c.option << found;
    EXPECT_FALSE(exists(dir / "t.001")) << c.option << found;
  }
  // A silence run finds the file only once the disc is cut: the report
  // is refused then, after the tracks, which are whole.
  scratch_dir dir;
  const std::string gaps = audio(500, 3) + std::string(2 * FRAME, '\0') + audio(500, 4);
  write_file(dir / "gaps.raw", gaps);
  write_file(dir / "disc.raw", gaps);
  const std::string id = add_response(dir.path(), "made.bin", "v1", 5, {0, 502}, 1002);
  const std::string found = "db/dBAR-" + id + ".bin";
  run_shell("cd " + dir.path() + " && mkdir db && mv made.bin " + found);
  const std::string database = read_file(dir / found);
  const run_result r =
      run_mutecut(dir.path(), {"--accuraterip=db", "--report=" + found, "gaps.raw", "t"});
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "won't write the report over " + found);
  EXPECT_EQ(read_file(dir / found), database);
  EXPECT_EQ(read_file(dir / "t.002"), audio(500, 4));
}

TEST(AccurateRip, RealRunWithoutReportTellsEachTrackNotProven) {
  if (!have("accuraterip-checksum") || !have("python3"))
    GTEST_SKIP() << "no accuraterip-checksum or python3";
  struct told_case {
    const char* what;
    const char* response;  // "VERSION:CONFIDENCE", or "" for none
    int log_wrong;         // write_log's `wrong`, or -1 for no log
    bool changed;          // one sample of track 2 differs from the disc's
    int shift;             // as in verify_case
    std::vector<std::size_t> frames;  // each track's
    std::size_t lacking;   // the first tracks whose sums the database lacks
    std::string err;       // @CRC@: track 3's CRC-32 and the log's
    int status;
    std::vector<std::size_t> also_changed = {};  // as in verify_case
  };
  const std::string not_accurate = " is not accurate: 0/5 in the AccurateRip database\n";
  const std::vector<std::size_t> five = {500, 500, 500, 500, 520};
  const std::vector<told_case> cases = {
      {"every track accurate", "v1:5", -1, false, 0, TRACK_FRAMES, 0, "", 0},
      {"accurate, the log matching", "v2:5", 0, false, 0, TRACK_FRAMES, 0, "", 0},
      {"one changed sample", "v1:5", -1, true, 0, TRACK_FRAMES, 0, "track 02" + not_accurate, 3},
      {"the log differs", "", 3, false, 0, TRACK_FRAMES, 0,
       "track 03 differs from the log: @CRC@\n", 3},
      {"shifted by +6", "v1:5", -1, false, 6, TRACK_FRAMES, 0,
       "track 01" + not_accurate + "track 02" + not_accurate + "track 03" + not_accurate +
           "AccurateRip confirms the rip's offset: +6 samples\n", 3},
      // Track 5 changed: track 4 alone confirms, with track 3's last
      // samples before its first.
      {"shifted by -48, the first three tracks not in the database", "v2:5", -1, false, -48,
       five, 3,
       "track 01" + not_accurate + "track 02" + not_accurate + "track 03" + not_accurate +
           "track 04" + not_accurate + "track 05" + not_accurate +
           "AccurateRip confirms the rip's offset: -48 samples\n", 3, {2100 * 588}},
      {"matching as cut, the first two not in the database", "v1:5", -1, false, 0, five, 2,
       "track 01" + not_accurate + "track 02" + not_accurate, 3},
  };
  for (const told_case& c : cases) {
    scratch_dir dir;
    const std::string image = disc_audio(c.frames);
    write_file(dir / "disc.raw", image);
    std::vector<std::size_t> starts;
    std::size_t lead_out = 0;
    for (std::size_t frames : c.frames) starts.push_back(lead_out), lead_out += frames;
    std::string input = shifted(image, c.shift);
    if (c.changed) input[(600 * 588 + 77) * 4] ^= 1;  // in track 2
    for (std::size_t sample : c.also_changed) input[sample * 4 + 1] ^= 4;
    write_file(dir / "image.raw", input);
    write_file(dir / "image.cue", image_sheet("image.raw", "BINARY", starts));
    files args = {"--from-cue=image.cue", "image.raw", "t"};
    if (c.response[0] != '\0') {
      const std::string response = c.response;
      add_response(dir.path(), "made.bin", response.substr(0, 2), std::stoi(response.substr(3)),
                   starts, lead_out);
      // The first `lacking` tracks' whole and frame-450 sums are another
      // disc's.
      ASSERT_EQ(run_shell("cd " + dir.path() + " && python3 -c 'b = bytearray(open(\"made.bin\", "
                          "\"rb\").read())\nfor i in range(" + std::to_string(c.lacking) + "):\n"
                          "  for k in range(1, 9): b[13 + 9 * i + k] ^= 0x5A\n"
                          "open(\"made.bin\", \"wb\").write(b)'"), 0);
      args.insert(args.begin(), "--accuraterip=made.bin");
    }
    std::string err = c.err;
    if (c.log_wrong >= 0) {
      write_log(dir.path(), "eac", c.log_wrong);
      args.insert(args.begin(), "--check-log=rip.log");
      std::string crcs;
      run_shell("cd " + dir.path() + " && python3 -c 'import zlib\n"
                "crc = zlib.crc32(open(\"image.raw\", \"rb\").read()[" +
                std::to_string(TRACK_STARTS[2] * FRAME) + ":])\n"
                "print(\"CRC %08X, the log says %08X\" % (crc, crc ^ 1), end=\"\")'", &crcs);
      const std::size_t at = err.find("@CRC@");
      if (at != std::string::npos) err.replace(at, 5, crcs);
    }
    const run_result made = run_mutecut(dir.path(), args);
    EXPECT_EQ(made.status, c.status) << c.what;
    EXPECT_EQ(made.err, err) << c.what;
    std::string names;
    for (std::size_t i = 1; i <= c.frames.size(); ++i) names += "t.00" + std::to_string(i) + ":\n";
    EXPECT_EQ(made.out, names) << c.what;
    args.insert(args.begin(), "--list");
    const run_result listed = run_mutecut(dir.path(), args);
    EXPECT_EQ(listed.status, c.status) << c.what;
    EXPECT_EQ(listed.err, "") << c.what;
    if (c.response[0] != '\0' && c.shift != 0) {
      EXPECT_NE(listed.out.find("\nAccurateRip offset: " + std::string(c.shift > 0 ? "+" : "") +
                                std::to_string(c.shift) + "\n"),
                std::string::npos)
          << c.what << "\n" << listed.out;
    }
  }
}

// The real run's report is the dry run's listing of the same command line,
// byte for byte, of every kind of output, as a table and as JSON.
TEST(AccurateRip, ReportIsTheDryRunsListing) {
  if (!have("accuraterip-checksum") || !have("python3") || !have("flac"))
    GTEST_SKIP() << "no accuraterip-checksum, python3 or flac";
  const std::vector<files> option_sets = {
      {"--checksums"},
      {"--json"},
      {"--checksums", "--json", "WAV"},
      {"--accuraterip=made.bin", "WAV", "2"},
      {"--accuraterip=made.bin", "--json", "--flac"},
      {"--accuraterip=made.bin", "--flac", "--jobs=3"},
      // The loudness figures, taken from the files' own measures.
      {"--replaygain", "--flac", "--jobs=3"},
      {"--replaygain", "--json", "--checksums", "--opus"},
  };
  for (const files& options : option_sets) {
    scratch_dir dir;
    write_file(dir / "disc.raw", disc_audio());
    add_response(dir.path(), "made.bin", "v1", 5);
    files args, after;
    for (const std::string& option : options)
      (option.compare(0, 2, "--") == 0 ? args : after).push_back(option);
    const files input = make_input(dir.path(), "raw", disc_audio());
    args.insert(args.end(), input.begin(), input.end());
    args.push_back("t");
    args.insert(args.end(), after.begin(), after.end());
    files listing = args, real = args;
    listing.insert(listing.begin(), "--list");
    real.insert(real.begin(), "--report=report.txt");
    const run_result listed = run_mutecut(dir.path(), listing);
    ASSERT_EQ(listed.status, 0) << listed.err;
    const run_result made = run_mutecut(dir.path(), real);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(read_file(dir / "report.txt"), listed.out) << options[0];
  }
}

}  // namespace
}  // namespace test
