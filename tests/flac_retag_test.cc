// Tests of rewriting a finished FLAC file's comments in its padding,
// on files the flac command makes, checked by flac and metaflac: the file
// keeps its length, its audio and its other blocks, and decodes as before.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "flac/flac_retag.h"
#include "tests/harness.h"

namespace test {
namespace {

std::string shell(const std::string& command) {
  std::string out;
  run_shell(command, &out);
  return out;
}

class FlacRetag : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_shell("command -v flac && command -v metaflac") != 0)
      GTEST_SKIP() << "no flac or metaflac";
    dir_ = scratch_.path();
    // A second of noise, and a small JPEG's markers (7 x 5) for a cover.
    shell(
        "cd " + dir_ + " && head -c 176400 /dev/urandom > a.raw && printf '" +
        "\\377\\330\\377\\340\\000\\020JFIF\\000\\001\\001\\000\\000\\001\\000\\001\\000"
        "\\000"
        "\\377\\300\\000\\021\\010\\000\\005\\000\\007\\003\\001\\042\\000\\002\\021\\001"
        "\\003\\021\\001\\377\\331' > cover.jpg");
  }

  // A FLAC file of the noise made by the flac command with `options`.
  std::string make(const std::string& options) {
    const std::string path = dir_ + "/a.flac";
    shell("cd " + dir_ +
          " && rm -f a.flac && flac -s --force-raw-format --endian=little "
          "--sign=signed --channels=2 --bps=16 --sample-rate=44100 -T TRACKNUMBER=1 "
          "-T TITLE=Before " +
          options + " -o a.flac a.raw");
    return path;
  }

  bool rewrite(const std::string& path,
               const std::vector<std::pair<std::string, std::string>>& fields) {
    const int fd = open(path.c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    const bool done = rewrite_flac_comments(fd, fields);
    close(fd);
    return done;
  }

  scratch_dir scratch_;
  std::string dir_;
};

TEST_F(FlacRetag, WritesTheCommentsIntoThePadding) {
  for (const std::string& cover : {std::string(), "--picture=" + dir_ + "/cover.jpg"}) {
    const std::string path = make("--padding=8192 " + cover);
    const std::string before = read_file(path);
    const std::string md5 = shell("metaflac --show-md5sum " + path);
    const std::string picture = shell("metaflac --list --block-type=PICTURE " + path +
                                      " | grep -v '^METADATA block\\|length:'");
    ASSERT_TRUE(rewrite(path, {{"title", "After"}, {"CRC32", "0123ABCD"}})) << cover;
    const std::string after = read_file(path);
    EXPECT_EQ(after.size(), before.size());
    EXPECT_EQ(shell("metaflac --export-tags-to=- " + path),
              "TRACKNUMBER=1\ntitle=After\nCRC32=0123ABCD\n");
    EXPECT_EQ(shell("metaflac --show-md5sum " + path), md5);
    EXPECT_EQ(shell("metaflac --list --block-type=PICTURE " + path +
                    " | grep -v '^METADATA block\\|length:'"),
              picture);
    EXPECT_EQ(shell("flac -s -t " + path + " 2>&1; echo $?"), "0\n");
    // The audio frames, after the padding, are the same bytes; so is the
    // head up to the comments.
    const std::size_t head = before.find("reference libFLAC") - 12;
    EXPECT_EQ(after.substr(0, head), before.substr(0, head));
    EXPECT_EQ(after.substr(before.size() - 170000),
              before.substr(before.size() - 170000));
    // Again, shorter: the padding grows back.
    ASSERT_TRUE(rewrite(path, {{"CRC32", ""}}));
    EXPECT_EQ(read_file(path).size(), before.size());
    EXPECT_EQ(shell("metaflac --export-tags-to=- " + path),
              "TRACKNUMBER=1\ntitle=After\nCRC32=\n");
    EXPECT_EQ(shell("flac -s -t " + path + " 2>&1; echo $?"), "0\n");
  }
}

TEST_F(FlacRetag, LeavesTheFileAloneWithoutRoom) {
  for (const char* options : {"--no-padding", "--padding=16"}) {
    const std::string path = make(options);
    const std::string before = read_file(path);
    EXPECT_FALSE(rewrite(path, {{"COMMENT", std::string(100, 'x')}})) << options;
    EXPECT_EQ(read_file(path), before) << options;
  }
  // No FLAC file at all.
  const std::string raw = dir_ + "/a.raw";
  const std::string before = read_file(raw);
  EXPECT_FALSE(rewrite(raw, {{"COMMENT", "x"}}));
  EXPECT_EQ(read_file(raw), before);
}

}  // namespace
}  // namespace test
