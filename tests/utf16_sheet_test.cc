// End-to-end: a cue sheet in UTF-16, little- or big-endian, behind its
// byte-order mark or without one, gives the same files as its UTF-8 twin. Python encodes
// the sheets and metaflac reads the tags back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// Titles beyond Latin-1 and beyond the Basic Multilingual Plane (a
// surrogate pair in UTF-16), in lines ending CRLF as rippers write them.
const char* const SHEET =
    "REM GENRE \"Kammermusik\"\r\n"
    "PERFORMER \"Zoë Ångström\"\r\n"
    "TITLE \"Δ ♫ 𝄞\"\r\n"
    "FILE \"album.raw\" BINARY\r\n"
    "  TRACK 01 AUDIO\r\n    TITLE \"Prélude\"\r\n    INDEX 01 00:00:00\r\n"
    "  TRACK 02 AUDIO\r\n    TITLE \"Fugue – 𝄢\"\r\n    INDEX 00 00:00:20\r\n"
    "    INDEX 01 00:00:30\r\n";

TEST(Utf16Sheets, GiveTheFilesOfTheirUtf8Twin) {
  if (run_shell("command -v python3 >/dev/null && command -v metaflac >/dev/null") != 0)
    GTEST_SKIP() << "no python3 or metaflac";
  scratch_dir dir;
  write_file(dir / "album.raw", audio(20, 1) + silence(10) + audio(40, 2));
  write_file(dir / "utf-8.cue", SHEET);
  ASSERT_EQ(
      run_shell("cd " + dir.path() +
                " && python3 -c '\n"
                "text = open(\"utf-8.cue\", encoding=\"utf-8\").read()\n"
                "for name, codec in ((\"le\", \"utf-16-le\"), (\"be\", \"utf-16-be\")):\n"
                "    open(\"utf-16\" + name + \".cue\", \"wb\").write((\"\\ufeff\" + "
                "text).encode(codec))\n"
                "    open(\"bare\" + name + \".cue\", \"wb\").write(text.encode(codec))\n"
                "'"),
      0);
  ASSERT_EQ(read_file(dir / "utf-16le.cue").substr(0, 4), std::string("\xFF\xFE"
                                                                      "R\0",
                                                                      4));
  ASSERT_EQ(read_file(dir / "utf-16be.cue").substr(0, 4), std::string("\xFE\xFF\0R", 4));
  for (const files& mode : {files{"--flac"}, files{"WAV"}}) {
    std::vector<files> made;
    for (const char* sheet : {"utf-8", "utf-16le", "utf-16be", "barele", "barebe"}) {
      const std::string out = std::string(sheet) + (mode[0] == "WAV" ? "w" : "f");
      files args = {"--from-cue=" + std::string(sheet) + ".cue", "--dir=" + out,
                    "album.raw", "t"};
      args.insert(args.end(), mode.begin(), mode.end());
      const run_result r = run_mutecut(dir.path(), args);
      ASSERT_EQ(r.status, 0) << sheet << ": " << r.err;
      files contents;
      for (const std::string& name : list_dir(dir / out))
        contents.push_back(name + "\n" + read_file(dir / out + "/" + name));
      made.push_back(contents);
    }
    EXPECT_EQ(made[0].size(), 2u);
    EXPECT_EQ(made[1], made[0]) << "UTF-16LE";
    EXPECT_EQ(made[2], made[0]) << "UTF-16BE";
    EXPECT_EQ(made[3], made[0]) << "UTF-16LE without a mark";
    EXPECT_EQ(made[4], made[0]) << "UTF-16BE without a mark";
  }
  std::string tags;
  run_shell("cd " + dir.path() +
                "/utf-16bef && metaflac --show-tag=TITLE --show-tag=ARTIST "
                "--show-tag=ALBUM t002.flac",
            &tags);
  EXPECT_EQ(tags, "TITLE=Fugue – 𝄢\nARTIST=Zoë Ångström\nALBUM=Δ ♫ 𝄞\n");
}

}  // namespace
}  // namespace test
