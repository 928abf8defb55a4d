// A finished WavPack file's APEv2 tag rewritten in place, checked with the
// wavpack tools: a file the wavpack command made and tagged keeps every
// item not named, in order, binary ones too; each field named replaces
// its item (case aside) or joins at the end; the audio still verifies. A
// file with no tag gets one; an end that only looks like a tag is refused,
// the file untouched.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encode/apev2_tags.h"
#include "tests/harness.h"

namespace test {
namespace {

bool have_wavpack_tools() {
  return run_shell("command -v wavpack >/dev/null && command -v wvtag >/dev/null") == 0;
}

// The items wvtag lists, one line each; empty when the file fails
// wvunpack's verify.
std::string listed_items(const scratch_dir& dir, const std::string& name) {
  std::string items;
  if (run_shell("cd " + dir.path() + " && wvunpack -q -v " + name + " 2>/dev/null") != 0)
    return "";
  run_shell("cd " + dir.path() + " && wvtag -q -l " + name +
                " 2>/dev/null | tr -s ' ' | grep ': ' | grep -v '^APEv2 tag items'",
            &items);
  return items;
}

bool rewrite(const std::string& path, const tag_fields& fields) {
  const int fd = open(path.c_str(), O_RDWR);
  const bool done = fd >= 0 && rewrite_apev2_tags(fd, fields);
  if (fd >= 0) close(fd);
  return done;
}

struct rewrite_case {
  const char* what;
  std::string tagging;  // wvtag's options, or empty: the file has no tag
  tag_fields fields;
  std::string items;
};

TEST(Apev2Tags, AFinishedFilesTagIsRewrittenInPlace) {
  if (!have_wavpack_tools()) GTEST_SKIP() << "no wavpack";
  const std::vector<rewrite_case> cases = {
      {"the ReplayGain album keys join, a track's one is replaced",
       "-w Title=Opening -w 'REPLAYGAIN_TRACK_GAIN=-1.00 dB' -w Artist=Zoe",
       {{"REPLAYGAIN_TRACK_GAIN", "-6.00 dB"}, {"REPLAYGAIN_ALBUM_GAIN", "-7.50 dB"}},
       "Title: Opening\nArtist: Zoe\nREPLAYGAIN_TRACK_GAIN: -6.00 dB\n"
       "REPLAYGAIN_ALBUM_GAIN: -7.50 dB\n"},
      {"named as the file's own items are, case aside", "-w title=Old -w Year=1999",
       {{"TITLE", "New"}, {"ALBUMARTIST", "Guest"}},
       "Year: 1999\nTitle: New\nAlbum Artist: Guest\n"},
      {"a binary item stays", "-w Title=Opening --write-binary-tag 'Cover Art (Front)=@cover.bin'",
       {{"TITLE", "Shorter"}},
       // wvtag lists the text items first.
       "Title: Shorter\nCover Art (Front): 3000-byte binary item (bin)\n"},
      {"a file without a tag gets one", "", {{"REPLAYGAIN_ALBUM_PEAK", "0.988"}},
       "REPLAYGAIN_ALBUM_PEAK: 0.988\n"},
  };
  for (const rewrite_case& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(40));
    write_file(dir / "cover.bin", std::string(3000, 'c'));
    std::string make = "cd " + dir.path() +
                       " && wavpack -q -y --raw-pcm in.raw -o t.wv 2>/dev/null";
    if (!c.tagging.empty()) make += " && wvtag -q -y " + c.tagging + " t.wv 2>/dev/null";
    ASSERT_EQ(run_shell(make), 0) << c.what;
    ASSERT_TRUE(rewrite(dir / "t.wv", c.fields)) << c.what;
    EXPECT_EQ(listed_items(dir, "t.wv"), c.items) << c.what;
  }
}

TEST(Apev2Tags, AnEndThatOnlyLooksLikeATagIsRefusedUntouched) {
  scratch_dir dir;
  // A footer whose size reaches before the file's start.
  std::string footer = "APETAGEX";
  for (unsigned value : {2000u, 100000u, 1u, 0u}) footer.append(reinterpret_cast<char*>(&value), 4);
  footer.append(8, '\0');
  const std::string bytes = audio(2) + footer;
  write_file(dir / "t.wv", bytes);
  EXPECT_FALSE(rewrite(dir / "t.wv", {{"TITLE", "x"}}));
  EXPECT_TRUE(read_file(dir / "t.wv") == bytes);
}

// A file that is no WavPack file (another put where a run's file was, at
// the same inode) is never given a tag.
TEST(Apev2Tags, AFileThatIsNoWavPackFileIsLeftAlone) {
  scratch_dir dir;
  for (const std::string& bytes : {std::string(20000, 'A'), std::string("wv"), std::string()}) {
    write_file(dir / "t.wv", bytes);
    EXPECT_FALSE(rewrite(dir / "t.wv", {{"REPLAYGAIN_ALBUM_GAIN", "-1.00 dB"}})) << bytes.size();
    EXPECT_TRUE(read_file(dir / "t.wv") == bytes) << bytes.size();
  }
}

}  // namespace
}  // namespace test
