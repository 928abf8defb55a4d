// End-to-end tests of --checksums and --json, against independent tools:
// AccurateRip v1 and v2 as whipper's accuraterip-checksum prints them for
// each track as a WAV file, CRC-32 as Python's zlib computes it on the
// files themselves, disc IDs against published test vectors and a
// computation in Python, and every JSON document read by Python's json.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/opus_check.h"

namespace test {
namespace {

using files = std::vector<std::string>;

bool have(const char* tool) {
  return run_shell(std::string("command -v ") + tool + " >/dev/null 2>&1") == 0;
}

std::string album(const std::vector<int>& track_frames) {
  std::string input;
  for (std::size_t i = 0; i < track_frames.size(); ++i)
    input += audio(static_cast<std::size_t>(track_frames[i]), static_cast<unsigned>(i + 1)) +
             silence(2);
  return input;
}

TEST(Checksums, AccurateRipAsWhipperComputesIt) {
  if (!have("accuraterip-checksum")) GTEST_SKIP() << "no accuraterip-checksum (whipper)";
  const std::vector<std::vector<int>> albums = {
      {400}, {300, 250}, {60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170}, {200, 3, 150},
      {4}, {100, 2}, {90, 1}, {80, 6}};
  for (const auto& tracks : albums) {
    scratch_dir dir;
    write_file(dir / "in.raw", album(tracks));
    const run_result listed = run_mutecut(dir.path(), {"--list", "--checksums", "in.raw", "t", "WAV"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    ASSERT_EQ(run_mutecut(dir.path(), {"in.raw", "t", "WAV"}).status, 0);
    const std::vector<files> rows = listing_rows(listed.out);
    // The last file holds only what follows the last gap: no frames.
    ASSERT_EQ(rows.size(), tracks.size() + 1);
    EXPECT_EQ(rows.back()[7], "-");
    EXPECT_EQ(rows.back()[8], "-");
    const std::string total = std::to_string(tracks.size());
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      const std::string name = output_name("t", true, static_cast<int>(i + 1));
      const std::string number = std::to_string(i + 1);
      std::string v1, v2;
      run_shell("cd " + dir.path() + " && accuraterip-checksum --accuraterip-v1 " + name + " " +
                    number + " " + total,
                &v1);
      run_shell("cd " + dir.path() + " && accuraterip-checksum --accuraterip-v2 " + name + " " +
                    number + " " + total,
                &v2);
      // A last track shorter than the 2,940 samples it leaves out counts
      // none: its sums are 0 (accuraterip-checksum counts every sample of
      // such a track, its end coming before its start).
      if (i + 1 == tracks.size() && tracks[i] < 5) v1 = v2 = "00000000\n";
      EXPECT_EQ(rows[i][7] + "\n", v1) << name << " of " << total;
      EXPECT_EQ(rows[i][8] + "\n", v2) << name << " of " << total;
    }
  }
  // After a hidden track 0, track 1 is the disc's first: it leaves out its
  // first 2,939 samples.
  scratch_dir dir;
  write_file(dir / "in.raw", audio(10, 9) + audio(300, 1) + audio(200, 2));
  write_file(dir / "in.cue", "FILE in.raw BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\n"
                             "TRACK 02 AUDIO\nINDEX 01 00:04:10\n");
  const run_result listed =
      run_mutecut(dir.path(), {"--list", "--checksums", "--from-cue=in.cue", "in.raw", "t", "WAV"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  ASSERT_EQ(run_mutecut(dir.path(), {"--from-cue=in.cue", "in.raw", "t", "WAV"}).status, 0);
  const std::vector<files> rows = listing_rows(listed.out);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0][0], "t000.wav");
  EXPECT_EQ(rows[0][7], "-");
  for (int track = 1; track <= 2; ++track) {
    std::string sums;
    run_shell("cd " + dir.path() + " && for v in 1 2; do accuraterip-checksum --accuraterip-v$v " +
                  output_name("t", true, track) + " " + std::to_string(track) + " 2; done",
              &sums);
    EXPECT_EQ(rows[track][7] + "\n" + rows[track][8] + "\n", sums) << "track " << track;
  }
}

TEST(Checksums, Crc32OfEachFilesAudioAsZlibComputesIt) {
  struct crc_case {
    const char* what;
    files args;
    const char* file_extension;  // how the file's audio is had
  };
  const std::vector<crc_case> cases = {
      {"raw", {"in.raw", "t"}, "raw"},
      {"WAV with added silence", {"in.raw", "t", "WAV", "3"}, "wav"},
      {"gaps kept", {"--gaps=prepend", "in.raw", "t", "WAV"}, "wav"},
      {"big-endian input", {"--byte-order=big", "in.raw", "t", "WAV", "1"}, "wav"},
      {"FLAC, from the PCM it decodes to", {"--flac", "in.raw", "t", "2"}, "flac"},
  };
  for (const auto& c : cases) {
    if (c.file_extension == std::string("flac") && !have("flac")) continue;
    scratch_dir dir;
    write_file(dir / "in.raw", album({30, 1, 45}));
    files listed_args = c.args;
    listed_args.insert(listed_args.begin(), {"--list", "--checksums"});
    const run_result listed = run_mutecut(dir.path(), listed_args);
    ASSERT_EQ(listed.status, 0) << c.what << listed.err;
    ASSERT_EQ(run_mutecut(dir.path(), c.args).status, 0) << c.what;
    std::string crcs, names;
    for (const files& row : listing_rows(listed.out)) names += " " + row[0];
    const std::string kind = c.file_extension;
    run_shell("cd " + dir.path() + " && python3 -c '\nimport sys, zlib, subprocess\n"
              "for name in sys.argv[2:]:\n"
              "  data = open(name, \"rb\").read()\n"
              "  if sys.argv[1] == \"wav\": data = data[44:]\n"
              "  if sys.argv[1] == \"flac\": data = subprocess.run([\"flac\", \"-s\", \"-d\", \"-c\", "
              "\"--force-raw-format\", \"--endian=little\", \"--sign=signed\", name], "
              "capture_output=True).stdout\n"
              "  print(\"%08X\" % zlib.crc32(data))' " + kind + names,
              &crcs);
    std::string listed_crcs;
    for (const files& row : listing_rows(listed.out)) listed_crcs += row[6] + "\n";
    EXPECT_EQ(listed_crcs, crcs) << c.what;
    // Three tracks and the empty file after the last gap, which a FLAC
    // run does not make: a FLAC file always holds input audio.
    const long files_made = kind == "flac" ? 3 : 4;
    EXPECT_EQ(std::count(crcs.begin(), crcs.end(), '\n'), files_made) << c.what;
  }
}

// Sector numbers of a disc with its 150-sector lead-in, as published with
// the test vectors.
const std::vector<std::uint64_t> DISC_SECTORS = {0x96, 0x2D2B, 0x6256, 0xB327};
constexpr std::uint64_t LEAD_OUT_SECTOR = 0xD84A;

std::string position(std::uint64_t frames) {
  char text[64];
  std::snprintf(text, sizeof text, "%02llu:%02llu:%02llu",
                static_cast<unsigned long long>(frames / 4500),
                static_cast<unsigned long long>(frames / 75 % 60),
                static_cast<unsigned long long>(frames % 75));
  return text;
}

TEST(Checksums, DiscIdsOfTheTestVectors) {
  if (!have("python3")) GTEST_SKIP() << "no python3";
  scratch_dir dir;
  // A sparse image of the disc's length, cut at the sheet's tracks.
  const std::uint64_t frames = LEAD_OUT_SECTOR - 150;
  ASSERT_EQ(run_shell("truncate -s " + std::to_string(frames * FRAME) + " " + dir / "disc.raw"), 0);
  std::string sheet = "FILE \"disc.raw\" BINARY\n";
  for (std::size_t i = 0; i < DISC_SECTORS.size(); ++i)
    sheet += "  TRACK 0" + std::to_string(i + 1) + " AUDIO\n    INDEX 01 " +
             position(DISC_SECTORS[i] - 150) + "\n";
  write_file(dir / "disc.cue", sheet);
  const run_result r =
      run_mutecut(dir.path(), {"--list", "--json", "--checksums", "--from-cue=disc.cue", "disc.raw", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir / "listing.json", r.out);
  std::string facts;
  ASSERT_EQ(run_shell("cd " + dir.path() + " && python3 -c '\nimport json\n"
                      "d = json.load(open(\"listing.json\"))[\"disc\"]\n"
                      "print(d[\"tracks\"], d[\"track_starts\"], d[\"lead_out\"])\n"
                      "print(d[\"musicbrainz_id\"], d[\"accuraterip_id\"], d[\"freedb_id\"])\n"
                      "print(\"data_tracks\" in d, \"ids_of\" in d)'",
                      &facts),
            0);
  EXPECT_EQ(facts, "4 [0, 11413, 25024, 45713] 55220\n"
                   "nljDXdC8B_pDwbdY1vZJvdrAZI4- 004-0002189a-00087f33-1f02e004 1f02e004\n"
                   "False False\n");
  // The MusicBrainz ID, computed anew: SHA-1 of the first and last track
  // and 100 offsets in hex, in MusicBrainz's base64.
  std::string computed;
  run_shell("python3 -c '\nimport base64, hashlib\n"
            "offsets = [0xD84A, 0x96, 0x2D2B, 0x6256, 0xB327] + [0] * 95\n"
            "text = \"%02X%02X\" % (1, 4) + \"\".join(\"%08X\" % o for o in offsets)\n"
            "digest = base64.b64encode(hashlib.sha1(text.encode()).digest(), b\"._\")\n"
            "print(digest.decode().replace(\"=\", \"-\"))'",
            &computed);
  EXPECT_EQ(computed, "nljDXdC8B_pDwbdY1vZJvdrAZI4-\n");
}

// Disc IDs of discs with a data track, against the values published for
// two real discs (an Enhanced CD of 10 audio tracks and a data track in a
// second session, and a mixed-mode CD whose track 1 is data, followed by
// 28 audio tracks): each database's own rule. The MusicBrainz ID of the
// mixed-mode disc, which was not published, is computed anew in Python
// from its documented formula, the data track 1 among the tracks.
TEST(Checksums, DiscIdsWithADataTrack) {
  if (!have("python3")) GTEST_SKIP() << "no python3";
  // Track starts in frames from the first one (the published sectors less
  // the 150-sector lead-in).
  const std::vector<std::uint64_t> enhanced = {0,      12617,  40337,  63075,  93260,
                                               117965, 151715, 184190, 215110, 247305};
  const std::vector<std::uint64_t> mixed = {
      0,      66578,  76352,  85813,  93610,  103898, 115916, 124593, 134056, 142766,
      151702, 160570, 169275, 178581, 188309, 196561, 206204, 214695, 223536, 225596,
      226234, 232518, 239297, 239781, 244839, 254114, 259916, 261072, 261524};
  const auto sheet = [](const std::vector<std::uint64_t>& starts, bool data_first,
                        std::uint64_t data_last) {
    std::string text = "FILE \"disc.raw\" BINARY\n";
    for (std::size_t i = 0; i < starts.size(); ++i) {
      const std::string track = (i < 9 ? "0" : "") + std::to_string(i + 1);
      text += "  TRACK " + track + (i == 0 && data_first ? " MODE1/2352" : " AUDIO") +
              "\n    INDEX 01 " + position(starts[i]) + "\n";
    }
    if (data_last != 0) text += "  TRACK 11 MODE1/2352\n    INDEX 01 " + position(data_last) + "\n";
    return text;
  };
  // The Enhanced CD's audio ends at 270185; its data track, of 52066
  // frames, lies 11400 frames later on the disc.
  std::string mixed_id;
  run_shell("python3 -c '\nimport base64, hashlib\n"
            "offsets = [261976, 150, 66728, 76502, 85963, 93760, 104048, 116066, 124743, 134206, "
            "142916, 151852, 160720, 169425, 178731, 188459, 196711, 206354, 214845, 223686, "
            "225746, 226384, 232668, 239447, 239931, 244989, 254264, 260066, 261222, 261674]\n"
            "offsets += [0] * (100 - len(offsets))\n"
            "text = \"%02X%02X\" % (1, 29) + \"\".join(\"%08X\" % o for o in offsets)\n"
            "digest = base64.b64encode(hashlib.sha1(text.encode()).digest(), b\"._\")\n"
            "print(digest.decode().replace(\"=\", \"-\"), end=\"\")'",
            &mixed_id);
  struct data_case {
    const char* what;
    std::string sheet;
    std::uint64_t frames;  // the image's
    bool piped;
    std::string facts;  // as the Python below prints them
  };
  const std::vector<data_case> cases = {
      {"Enhanced CD, its data track's frames after the audio", sheet(enhanced, false, 270185),
       270185 + 52066, false,
       "10 270185 [[11, 270185, 52066]] disc\n9AQWqQ0eCCwktwPPrIUIYkUw2Uo- 9e11600b "
       "010-00164419-00b9f6e2-9e11600b\n"},
      // From a pipe the data track is not read: its length is not known,
      // and the freedb and AccurateRip IDs are the audio tracks'.
      {"Enhanced CD from a pipe", sheet(enhanced, false, 270185), 270185 + 52066, true,
       "10 270185 [[11, 270185, None]] audio tracks\n9AQWqQ0eCCwktwPPrIUIYkUw2Uo- 890e120a "
       "010-00154c2f-00af4fd4-890e120a\n"},
      // At its place on the disc, past the image's end: MusicBrainz's
      // lead-out is 11400 frames before it, and its length is not known.
      {"Enhanced CD, its data track past the image's end", sheet(enhanced, false, 281585),
       270185, false,
       "10 270185 [[11, 281585, None]] audio tracks\n9AQWqQ0eCCwktwPPrIUIYkUw2Uo- 890e120a "
       "010-00154c2f-00af4fd4-890e120a\n"},
      {"mixed-mode CD", sheet(mixed, true, 0), 261826, false,
       "28 261826 [[1, 0, 66578]] disc\n" + mixed_id + " af0da31d 028-00517a54-05a845d2-af0da31d\n"},
  };
  for (const data_case& c : cases) {
    scratch_dir dir;
    ASSERT_EQ(run_shell("truncate -s " + std::to_string(c.frames * FRAME) + " " + dir / "disc.raw"), 0);
    write_file(dir / "disc.cue", c.sheet);
    const std::string listing =
        std::string(c.piped ? "cat disc.raw | " : "") + MUTECUT_BINARY +
        " --list --json --checksums --from-cue=disc.cue " + (c.piped ? "-" : "disc.raw") +
        " t > listing.json 2>/dev/null";
    ASSERT_EQ(run_shell("cd " + dir.path() + " && " + listing), 0) << c.what;
    std::string facts;
    run_shell("cd " + dir.path() + " && python3 -c '\nimport json\n"
              "d = json.load(open(\"listing.json\"))[\"disc\"]\n"
              "data = [[t[\"number\"], t[\"start_frame\"], t[\"frames\"]] for t in d[\"data_tracks\"]]\n"
              "print(d[\"tracks\"], d[\"lead_out\"], data, d[\"ids_of\"])\n"
              "print(d[\"musicbrainz_id\"], d[\"freedb_id\"], d[\"accuraterip_id\"])'",
              &facts);
    EXPECT_EQ(facts, c.facts) << c.what;
  }
}

// A disc holds 99 tracks at most: a layout of 99 gets its IDs, one of 100
// gets none. The MusicBrainz ID is computed anew in Python from the
// layout the listing gives.
TEST(Checksums, DiscIdsUpToNinetyNineTracks) {
  if (!have("python3")) GTEST_SKIP() << "no python3";
  for (int tracks : {98, 99, 100}) {
    scratch_dir dir;
    write_file(dir / "in.raw", album(std::vector<int>(static_cast<std::size_t>(tracks), 2)));
    const run_result r = run_mutecut(dir.path(), {"--list", "--json", "--checksums", "in.raw", "t"});
    ASSERT_EQ(r.status, 0) << r.err;
    write_file(dir / "listing.json", r.out);
    std::string ids;
    ASSERT_EQ(run_shell("cd " + dir.path() + " && python3 -c '\nimport base64, hashlib, json\n"
                        "d = json.load(open(\"listing.json\"))[\"disc\"]\n"
                        "starts = d[\"track_starts\"]\n"
                        "offsets = [d[\"lead_out\"] + 150] + [s + 150 for s in starts]\n"
                        "offsets += [0] * (100 - len(offsets))\n"
                        "text = \"%02X%02X\" % (1, len(starts)) + \"\".join(\"%08X\" % o for o in offsets)\n"
                        "digest = base64.b64encode(hashlib.sha1(text.encode()).digest(), b\"._\")\n"
                        "mine = digest.decode().replace(\"=\", \"-\") if len(starts) <= 99 else None\n"
                        "print(d[\"tracks\"], d[\"musicbrainz_id\"] == mine, d[\"freedb_id\"] is None, "
                        "d[\"accuraterip_id\"] is None)'",
                        &ids),
              0);
    EXPECT_EQ(ids, std::to_string(tracks) + (tracks <= 99 ? " True False False\n" : " True True True\n"));
  }
}

TEST(Checksums, JsonForScripts) {
  if (!have("python3")) GTEST_SKIP() << "no python3";
  // Quotes, a backslash, control characters, DEL, and bytes that are not
  // UTF-8: a lone byte, overlong forms, a surrogate, a code past U+10FFFF,
  // a sequence cut short; and valid UTF-8 beside them.
  for (const std::string& odd_name :
       {std::string("a \"quoted\" \\ name\t\x01\xff.raw"), std::string("del\x7f\x1f.raw"),
        std::string("over\xE0\x80\xAFlong\xC0\xAF.raw"), std::string("sur\xED\xA0\x80.raw"),
        std::string("far\xF4\x90\x80\x80.raw"), std::string("cut\xE2\x82.raw"),
        std::string("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5.raw")}) {
  scratch_dir dir;
  write_file(dir / odd_name, album({20, 30}));
  const run_result r = run_mutecut(dir.path(), {"--list", "--json", odd_name, "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  write_file(dir / "listing.json", r.out);
  std::string read_back;
  ASSERT_EQ(run_shell("cd " + dir.path() + " && python3 -c '\nimport json, sys\n"
                      "d = json.load(open(\"listing.json\"))\n"
                      "name = d[\"input\"][\"name\"].encode(\"utf-8\", \"surrogateescape\")\n"
                      "sys.stdout.buffer.write(name + b\"\\n\")\n"
                      "print(d[\"layout\"], d[\"input\"][\"wave_header\"], \"disc\" in d)\n"
                      "for f in d[\"files\"]: print(f[\"name\"], f[\"number\"], f[\"start_frame\"], "
                      "f[\"frames\"], f[\"bytes\"], \"crc32\" in f)'",
                      &read_back),
            0);
  EXPECT_EQ(read_back, odd_name + "\nsilence False False\nt.001 1 0 20 47040 False\n"
                       "t.002 2 22 30 70560 False\nt.003 3 54 0 0 False\n");
  // No control character and no DEL stands in the document as it is.
  for (char c : r.out)
    EXPECT_TRUE(c == '\n' || (static_cast<unsigned char>(c) >= 0x20 && c != 0x7F))
        << odd_name << ": byte " << static_cast<int>(static_cast<unsigned char>(c));
  // The table still lists the same files.
  const run_result table = run_mutecut(dir.path(), {"--list", odd_name, "t"});
  EXPECT_EQ(listing_rows(table.out).size(), 3u);
  }
}

}  // namespace
}  // namespace test

namespace test {
namespace {

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

// The sums of the files a real run made, as its analyses reported them
// (MUTECUT_ANALYSIS_REPORT, in the tests' build of the tool): by name, the
// CRC-32, then AccurateRip v1 and v2 within the disc and as its last track.
std::vector<files> reported_sums(const std::string& path) {
  std::vector<files> rows = listing_rows("\n" + read_file(path));
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Every kind of run, fed its files' real audio: from a file, a pipe and a
// FLAC image, at silence and at a sheet (where the FLAC plan reads zeros in
// the image's place, and the encoders read the audio), to raw, WAV and
// FLAC files, on one encoder and on several. Each file's analysis gives the
// sums the dry run lists.
TEST(Checksums, EveryKindOfRunsAnalysesGiveTheListedSums) {
  if (!have("flac") || !have("metaflac")) GTEST_SKIP() << "no flac";
  if (!have("wvunpack") || !have("wvtag")) GTEST_SKIP() << "no wvunpack";
  struct kind {
    const char* input;  // in.raw, in.flac, or - for in.raw through a pipe
    std::vector<std::string> options;
  };
  const std::vector<kind> kinds = {
      {"in.raw", {}},
      {"in.raw", {"WAV", "3"}},
      {"in.raw", {"--flac"}},
      {"in.raw", {"--flac", "--jobs=3", "--min-track=100"}},
      {"-", {}},
      {"-", {"--flac"}},
      {"-", {"--flac", "--jobs=3"}},
      {"in.flac", {"--flac", "--jobs=3"}},
      {"in.flac", {"--from-cue=in.cue", "--flac", "--jobs=3"}},
      {"in.flac", {"--from-cue=in.cue", "--flac"}},
      {"in.flac", {"--from-cue=in.cue", "WAV"}},
      {"in.flac", {"--from-cue=in.cue", "--gaps=append"}},
      // A hidden track before track 1: no track of the disc's.
      {"in.raw", {"--from-cue=hidden.cue"}},
      {"in.flac", {"--from-cue=hidden.cue", "--flac", "--jobs=3"}},
      // Big-endian audio: raw files hold it so, WAV and FLAC files swapped.
      {"in.raw", {"--from-cue=motorola.cue"}},
      {"in.raw", {"--from-cue=motorola.cue", "WAV"}},
      {"in.raw", {"--from-cue=motorola.cue", "--flac", "--jobs=3"}},
      {"-", {"--from-cue=motorola.cue", "--flac", "--jobs=2"}},
      // De-emphasis changes what the files hold, never the sums of the
      // audio as stored.
      {"in.raw", {"--deemphasis=all", "WAV", "3"}},
      {"in.raw", {"--deemphasis=all", "--from-cue=motorola.cue"}},
      {"in.raw", {"--deemphasis=all", "--deemphasis-dither", "--flac", "--jobs=3"}},
      {"-", {"--deemphasis=all", "--flac", "--jobs=2"}},
      {"in.flac", {"--deemphasis=all", "--from-cue=in.cue", "--flac", "--jobs=3"}},
      // WavPack files, each encoded whole by a job of its own.
      {"in.raw", {"--wavpack"}},
      {"in.raw", {"--wavpack", "--jobs=1", "3"}},
      {"-", {"--wavpack", "--jobs=3"}},
      {"in.flac", {"--from-cue=in.cue", "--wavpack", "--jobs=3"}},
      {"in.raw", {"--from-cue=motorola.cue", "--wavpack"}},
      {"-", {"--from-cue=motorola.cue", "--wavpack", "--jobs=1"}},
      // Opus files: the samples before encoding, the tags put into the
      // comment header's padding.
      {"in.flac", {"--from-cue=in.cue", "--opus", "--jobs=3"}},
      {"in.flac", {"--from-cue=hidden.cue", "--opus=64", "--jobs=1"}},
      {"-", {"--from-cue=motorola.cue", "--opus", "--jobs=2"}},
      // MP3 files, each encoded whole, from a file, a pipe and an image,
      // and from big-endian audio.
      {"in.raw", {"--mp3", "--jobs=3"}},
      {"-", {"--mp3=320", "--min-track=100"}},
      {"in.flac", {"--from-cue=in.cue", "--mp3"}},
      {"in.raw", {"--from-cue=motorola.cue", "--mp3", "--jobs=2"}},
  };
  scratch_dir dir;
  // Tracks long enough for several FLAC pieces (a piece at level 5 is
  // 16 blocks of 4,096 samples, about 111 frames).
  const std::string input = album({300, 250, 40, 230});
  write_file(dir / "in.raw", input);
  ASSERT_EQ(run_shell("cd " + dir.path() +
                      " && flac -s --force-raw-format --endian=little --sign=signed "
                      "--channels=2 --bps=16 --sample-rate=44100 in.raw -o in.flac"),
            0);
  write_file(dir / "in.cue",
             "FILE \"in.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    INDEX 00 00:04:00\n    INDEX 01 00:04:02\n"
             "  TRACK 03 AUDIO\n    INDEX 01 00:07:29\n  TRACK 04 AUDIO\n    INDEX 01 00:08:00\n");
  write_file(dir / "hidden.cue",
             "FILE \"in.raw\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:01:00\n"
             "  TRACK 02 AUDIO\n    INDEX 01 00:04:02\n");
  write_file(dir / "motorola.cue",
             "FILE \"in.raw\" MOTOROLA\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
             "  TRACK 02 AUDIO\n    INDEX 01 00:04:02\n  TRACK 03 AUDIO\n    INDEX 01 00:07:29\n");
  const std::string report = dir / "sums.txt";
  setenv("MUTECUT_ANALYSIS_REPORT", report.c_str(), 1);
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    const kind& each = kinds[k];
    const std::string out = "k" + std::to_string(k);
    std::string shown = each.input;
    for (const std::string& option : each.options) shown += " " + option;
    ASSERT_EQ(run_shell("mkdir " + (dir / out)), 0);
    std::vector<std::string> args = {"--list", "--checksums", "in.raw", out + "/t"};
    if (std::string(each.input) == "in.flac") args[2] = "in.flac";
    args.insert(args.end(), each.options.begin(), each.options.end());
    // The dry run reads the file itself: only the real run is piped.
    unsetenv("MUTECUT_ANALYSIS_REPORT");
    const run_result listed = run_mutecut(dir.path(), args);
    setenv("MUTECUT_ANALYSIS_REPORT", report.c_str(), 1);
    ASSERT_EQ(listed.status, 0) << shown << listed.err;
    run_options options;
    options.program = MUTECUT_ANALYSED_BINARY;
    args.erase(args.begin(), args.begin() + 2);
    if (std::string(each.input) == "-") {
      args[0] = "-";
      options.stdin_is_pipe = true;
      options.stdin_bytes = input;
    }
    unlink(report.c_str());
    const run_result made = run_mutecut(dir.path(), args, options);
    ASSERT_EQ(made.status, 0) << shown << made.err;
    std::vector<files> rows = listing_rows(listed.out);
    std::sort(rows.begin(), rows.end());
    const std::vector<files> sums = reported_sums(report);
    ASSERT_EQ(sums.size(), rows.size()) << shown << listed.out << read_file(report);
    std::size_t last = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i)
      if (rows[i][7] != "-") last = i;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const files& row = rows[i];
      const files& sum = sums[i];
      EXPECT_EQ(sum[0], row[0]) << shown;
      EXPECT_EQ(upper(sum[1]), row[6]) << shown << " " << row[0];
      // A FLAC file has its CRC-32 in its tags, written into its padding
      // once its audio was done; it decodes to what its MD5 says.
      if (row[0].find(".flac") != std::string::npos) {
        std::string tag;
        run_shell("cd " + dir.path() + " && metaflac --show-tag=ANALYSED_CRC32 " + row[0] +
                      " && flac -s -t " + row[0] + " && echo tested",
                  &tag);
        EXPECT_EQ(tag, "ANALYSED_CRC32=" + sum[1] + "\ntested\n") << shown << " " << row[0];
      }
      // A WavPack file has it in its APEv2 tag, added once its audio was
      // done; wvunpack checks it against its MD5.
      if (row[0].find(".wv") != std::string::npos) {
        std::string tag;
        run_shell("cd " + dir.path() + " && wvtag -q -l " + row[0] +
                      " | grep -i '^ANALYSED_CRC32:' | tr -s ' ' && wvunpack -q -v " + row[0] +
                      " && echo tested",
                  &tag);
        EXPECT_EQ(tag, "ANALYSED_CRC32: " + sum[1] + "\ntested\n") << shown << " " << row[0];
      } else if (row[0].find(".opus") != std::string::npos) {
        const opus_report opus = probe_opus(dir / row[0]);
        EXPECT_NE(opus.streams.find("TAG:ANALYSED_CRC32=" + sum[1] + "\n"), std::string::npos)
            << shown << " " << row[0] << opus.streams;
        EXPECT_EQ(opus.opusinfo_warnings, "") << shown << " " << row[0];
      } else // An MP3 file has it in its ID3v2 tag, rewritten in its padding.
      if (row[0].find(".mp3") != std::string::npos) {
        std::string tag;
        run_shell("cd " + dir.path() + " && ffprobe -v error -show_entries "
                  "format_tags=ANALYSED_CRC32 -of default=nw=1 " + row[0], &tag);
        EXPECT_EQ(tag, "TAG:ANALYSED_CRC32=" + sum[1] + "\n") << shown << " " << row[0];
      }
      if (row[7] == "-") continue;
      const std::size_t at = i == last ? 4 : 2;
      EXPECT_EQ(upper(sum[at]), row[7]) << shown << " " << row[0];
      EXPECT_EQ(upper(sum[at + 1]), row[8]) << shown << " " << row[0];
    }
  }
  unsetenv("MUTECUT_ANALYSIS_REPORT");
}

}  // namespace
}  // namespace test
