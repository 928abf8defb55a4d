// End-to-end tests of the FLAC files' metadata blocks beside the tags, as
// metaflac lists them: a SEEKTABLE with a point every 10 seconds, the
// PADDING that --flac-padding sets, and the --picture front cover, which
// metaflac gives back byte for byte. The images are written here byte by
// byte; Python's zlib makes the PNG's compressed data.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

bool have_metaflac() { return run_shell("command -v metaflac >/dev/null 2>&1") == 0; }

// What metaflac says of one kind of block, in the lines that match `fields`.
std::string block_lines(const std::string& path, const char* type, const char* fields) {
  std::string out;
  run_shell("metaflac --list --block-type=" + std::string(type) + " '" + path + "' | grep -E '" +
                fields + "'",
            &out);
  return out;
}

TEST(FlacBlocks, ASeekPointEveryTenSecondsAndPadding) {
  if (!have_metaflac()) GTEST_SKIP() << "no metaflac";
  scratch_dir dir;
  // 25 s of audio: points at 0, 10 and 20 s. Then a track of 1 s: one point.
  write_file(dir / "in.raw", audio(1875) + silence(2) + audio(75, 2));
  ASSERT_EQ(run_mutecut(dir.path(), {"--flac", "in.raw", "t"}).status, 0);
  EXPECT_EQ(block_lines(dir / "t001.flac", "SEEKTABLE", "seek points"), "  seek points: 3\n");
  EXPECT_EQ(block_lines(dir / "t002.flac", "SEEKTABLE", "seek points"), "  seek points: 1\n");
  // Each point starts the FLAC frame that holds its sample, 4,096 samples
  // a frame at level 5.
  std::string points;
  run_shell("metaflac --list --block-type=SEEKTABLE " + (dir / "t001.flac") +
                " | sed -n 's/.*sample_number=\\([0-9]*\\).*/\\1/p'",
            &points);
  EXPECT_EQ(points, "0\n438272\n880640\n");
  EXPECT_EQ(block_lines(dir / "t001.flac", "PADDING", "length"), "  length: 8192\n");
  // flac's own test reads the files with their seek tables.
  if (run_shell("command -v flac >/dev/null") == 0) {
    EXPECT_EQ(run_shell("cd " + dir.path() + " && flac -s -t t001.flac t002.flac"), 0);
  }

  const std::vector<std::pair<const char*, std::string>> paddings = {
      {"--flac-padding=0", ""}, {"--flac-padding=100", "  length: 100\n"},
      {"--flac-padding=16777212", "  length: 16777212\n"}};
  for (const auto& [option, padding] : paddings) {
    ASSERT_EQ(run_mutecut(dir.path(), {"--flac", option, "--dir=p", "in.raw", "t"}).status, 0);
    EXPECT_EQ(block_lines(dir / "p/t001.flac", "PADDING", "length"), padding) << option;
  }
}

TEST(FlacBlocks, APipeHasNoSeekTableButItsPadding) {
  if (!have_metaflac()) GTEST_SKIP() << "no metaflac";
  scratch_dir dir;
  run_options piped;
  piped.stdin_is_pipe = true;
  piped.stdin_bytes = audio(800) + silence(2) + audio(10, 2);
  ASSERT_EQ(run_mutecut(dir.path(), {"--flac", "-", "t"}, piped).status, 0);
  for (const char* name : {"t001.flac", "t002.flac"}) {
    EXPECT_EQ(block_lines(dir / name, "SEEKTABLE", "type"), "") << name;
    EXPECT_EQ(block_lines(dir / name, "PADDING", "length"), "  length: 8192\n") << name;
  }
}

TEST(FlacBlocks, TheCoverComesBackByteForByte) {
  if (!have_metaflac()) GTEST_SKIP() << "no metaflac";
  scratch_dir dir;
  write_file(dir / "in.raw", audio(20) + silence(2) + audio(10, 2));
  write_file(dir / "cover.jpg", jpeg_image());
  const std::string png = png_image(dir);
  ASSERT_FALSE(png.empty());
  struct cover_case {
    const char* file;
    const char* mime;
    const char* size;  // width, height, depth
    bool piped;
  };
  const std::vector<cover_case> cases = {
      {"cover.png", "image/png", "  width: 3\n  height: 2\n  depth: 24\n", false},
      {"cover.jpg", "image/jpeg", "  width: 7\n  height: 5\n  depth: 24\n", false},
      {"cover.jpg", "image/jpeg", "  width: 7\n  height: 5\n  depth: 24\n", true},
  };
  for (const cover_case& c : cases) {
    run_options options;
    options.stdin_is_pipe = c.piped;
    options.stdin_bytes = read_file(dir / "in.raw");
    const std::string out = c.piped ? "pipe" : "file";
    ASSERT_EQ(run_mutecut(dir.path(), {"--flac", std::string("--picture=") + c.file,
                                       "--dir=" + out, c.piped ? "-" : "in.raw", "t"},
                          options)
                  .status,
              0)
        << c.file;
    for (const char* name : {"t001.flac", "t002.flac"}) {
      const std::string path = dir / (out + "/" + name);
      EXPECT_EQ(block_lines(path, "PICTURE", "type: 3|MIME|width|height|depth"),
                std::string("  type: 3 (Cover (front))\n  MIME type: ") +
                    c.mime + "\n" + c.size)
          << c.file << " " << name;
      ASSERT_EQ(run_shell("metaflac --export-picture-to=" + (dir / "back") + " " + path), 0);
      EXPECT_TRUE(read_file(dir / "back") == read_file(dir / c.file)) << c.file << " " << name;
    }
  }
}

// The cover is the binary item `Cover Art (Front)`: a file name, a NUL,
// and the image's bytes as they are.
TEST(FlacBlocks, AWavPackFilesCoverIsItsFrontCoverItem) {
  if (run_shell("command -v wvtag >/dev/null") != 0) GTEST_SKIP() << "no wvtag";
  scratch_dir dir;
  write_file(dir / "in.raw", audio(40, 1) + silence(1) + audio(40, 2));
  const std::string png = png_image(dir);
  const run_result r =
      run_mutecut(dir.path(), {"--wavpack", "--picture=cover.png", "in.raw", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"t001.wv", "t002.wv"}) {
    std::string listed;
    run_shell("cd " + dir.path() + " && wvtag -q -l " + name +
                  " 2>/dev/null | grep '^Cover' | tr -s ' ' && rm -f cover.out && "
                  "wvtag -q -xx 'Cover Art (Front)=cover.out' " + name + " 2>/dev/null",
              &listed);
    EXPECT_EQ(listed, "Cover Art (Front): " + std::to_string(png.size()) +
                          "-byte binary item (png)\n")
        << name;
    EXPECT_TRUE(read_file(dir / "cover.out") == png) << name;
  }
}

// --picture=auto: the first of cover, folder and front, .jpg before .png,
// in any letter case, beside the sheet, else beside the image; none is a
// note, and the files have no PICTURE block.
TEST(FlacBlocks, AutoFindsTheCoverBesideTheSheetElseTheImage) {
  if (!have_metaflac()) GTEST_SKIP() << "no metaflac";
  scratch_dir dir;
  const std::string png = png_image(dir), jpeg = jpeg_image();
  ASSERT_FALSE(png.empty());
  ASSERT_EQ(run_shell("cd " + dir.path() + " && rm cover.png && mkdir disc sheets"), 0);
  write_file(dir / "disc/album.raw", audio(20) + silence(2) + audio(10, 2));
  write_file(dir / "sheets/album.cue", "FILE \"../disc/album.raw\" BINARY\nTRACK 01 AUDIO\n"
                                       "INDEX 01 00:00:00\nTRACK 02 AUDIO\nINDEX 01 00:00:22\n");
  struct auto_case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> covers;  // files written
    std::vector<std::string> args;
    std::string found;  // the cover in the files; empty: none
    std::string err;
  };
  const std::vector<auto_case> cases = {
      {"beside the sheet, before the image's", {{"sheets/FRONT.jpg", jpeg}, {"disc/Folder.PNG", png}},
       {"--from-cue=sheets/album.cue", "disc/album.raw"}, jpeg, ""},
      {"cover and folder before front, .jpg before .png",
       {{"disc/front.jpg", jpeg}, {"disc/Folder.PNG", png}, {"disc/notes.txt", "x"}},
       {"--from-cue=sheets/album.cue", "disc/album.raw"}, png, ""},
      {"the sheet's files, found from it", {{"disc/Cover.Jpg", jpeg}, {"disc/cover.png", png}},
       {"--from-cue=sheets/album.cue"}, jpeg, ""},
      {"a silence run", {{"disc/folder.jpg", jpeg}}, {"disc/album.raw"}, jpeg, ""},
      {"none", {{"disc/back.jpg", jpeg}}, {"--from-cue=sheets/album.cue", "disc/album.raw"}, "",
       "no cover found in sheets/ or disc/: the FLAC files have no picture\n"},
  };
  for (const auto_case& c : cases) {
    for (const auto& [name, bytes] : c.covers) write_file(dir / name, bytes);
    std::vector<std::string> args = {"--flac", "--picture=auto", "--dir=out"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.push_back("t");
    const run_result r = run_mutecut(dir.path(), args);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    for (const char* name : {"t001.flac", "t002.flac"}) {
      const std::string path = dir / ("out/" + std::string(name));
      EXPECT_EQ(block_lines(path, "PICTURE", "type: 3").empty(), c.found.empty()) << c.what;
      if (c.found.empty()) continue;
      ASSERT_EQ(run_shell("metaflac --export-picture-to=" + (dir / "back") + " " + path), 0);
      EXPECT_TRUE(read_file(dir / "back") == c.found) << c.what << " " << name;
    }
    for (const auto& cover : c.covers) run_shell("rm " + (dir / cover.first));
    run_shell("rm -r " + (dir / "out"));
  }
}

TEST(FlacBlocks, WhatIsNoCoverIsRefusedBeforeAnyFile) {
  scratch_dir dir;
  write_file(dir / "in.raw", audio(20) + silence(2) + audio(10, 2));
  write_file(dir / "cover.gif", "GIF89a\x03\x00\x02\x00");
  write_file(dir / "notes.txt", "a cover, honestly\n");
  write_file(dir / "cut.png", "\x89PNG\r\n\x1A\n");
  write_file(dir / "empty.jpg", "");
  write_file(dir / "scan.jpg", std::string("\xFF\xD8\xFF\xDA\x00\x02\xFF\xD9", 8));
  run_shell("mkdir " + (dir / "folder.png"));
  // A FIFO no one writes to: refused, not waited on.
  run_shell("mkfifo " + (dir / "fifo.png"));
  // A cover at an output's name, by that name and by a hard link.
  write_file(dir / "t002.flac", jpeg_image());
  ASSERT_EQ(link((dir / "t002.flac").c_str(), (dir / "linked.jpg").c_str()), 0);
  const files before = list_dir(dir.path());
  const std::vector<std::pair<files, std::string>> cases = {
      {{"--picture=cover.gif"}, "picture cover.gif is not a JPEG or PNG image\n"},
      {{"--picture=notes.txt"}, "picture notes.txt is not a JPEG or PNG image\n"},
      {{"--picture=cut.png"}, "picture cut.png is not a JPEG or PNG image\n"},
      {{"--picture=empty.jpg"}, "picture empty.jpg is not a JPEG or PNG image\n"},
      {{"--picture=scan.jpg"}, "picture scan.jpg is not a JPEG or PNG image\n"},
      {{"--picture=missing.jpg"}, "can't open picture missing.jpg\n"},
      {{"--picture=folder.png"}, "can't open picture folder.png\n"},
      {{"--picture=fifo.png"}, "can't open picture fifo.png\n"},
      {{"--picture=cover.gif", "--list"}, "picture cover.gif is not a JPEG or PNG image\n"},
      {{"--picture=t002.flac"}, "won't write t002.flac over the picture t002.flac\n"},
      {{"--picture=linked.jpg"}, "won't write t002.flac over the picture linked.jpg\n"},
      {{"--picture=linked.jpg", "--list"}, "won't write t002.flac over the picture linked.jpg\n"},
  };
  for (const auto& [options, message] : cases) {
    files args = {"--flac"};
    args.insert(args.end(), options.begin(), options.end());
    args.insert(args.end(), {"in.raw", "t"});
    const run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << message;
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "") << message;
    EXPECT_EQ(list_dir(dir.path()), before) << message;
  }
  // Both need FLAC files; libFLAC writes at most 16,777,212 bytes of padding.
  const std::vector<std::pair<files, std::string>> refused = {
      {{"--picture=cover.gif", "in.raw", "t"}, "--picture needs --flac (see mutecut --help)\n"},
      {{"--flac-padding=10", "in.raw", "t"}, "--flac-padding needs --flac (see mutecut --help)\n"},
      {{"--flac", "--flac-padding=16777213", "in.raw", "t"},
       "bad value for --flac-padding: 16777213 (see mutecut --help)\n"
       "--flac-padding must be 0 to 16777212\n"},
      {{"--flac", "--flac-padding=-1", "in.raw", "t"},
       "bad value for --flac-padding: -1 (see mutecut --help)\n"
       "--flac-padding must be 0 to 16777212\n"},
  };
  for (const auto& [args, message] : refused) {
    const run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << message;
    EXPECT_EQ(r.err, message);
  }
  EXPECT_EQ(list_dir(dir.path()), before);
}

}  // namespace
}  // namespace test
