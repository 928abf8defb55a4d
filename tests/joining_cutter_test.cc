// --min-track's cutter: tracks shorter than the least join the file
// before them, whatever cutter it wraps, and every frame comes through
// once, in order, with its place in the input.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/cd_audio.h"
#include "cut/joining_cutter.h"

namespace {

// Tracks of the given lengths, one after another; frame i holds the
// byte i + 1, so that it is audio.
struct fake_cutter : cutter {
  std::vector<std::uint64_t> lengths;
  std::size_t track = 0;
  std::uint64_t given = 0, next_frame = 0;  // of the track, and of the input
  std::vector<std::uint64_t> forgotten;
  std::vector<track_mark> marks;
  void cut_next(file_range& file) override {
    for (; given < lengths[track]; ++given) {
      if (file.input_frames >= file.frame_limit) {
        file.paused = true;
        return;
      }
      const std::vector<unsigned char> frame(FRAME_BYTES, static_cast<unsigned char>(next_frame + 1));
      write_input_frame(file, frame.data(), next_frame++);
      file.has_audio = true;
    }
    ++track;
    given = 0;
  }
  bool ended() const override { return track == lengths.size(); }
  std::uint64_t first_number() const override { return 1; }
  std::uint64_t number_after(std::uint64_t number) const override { return number + 1; }
  void forget_track(std::uint64_t first, std::uint64_t) override { forgotten.push_back(first); }
  const std::vector<track_mark>& tracks() const override { return marks; }
};

// Records the frames a file is given.
struct frame_list : frame_sink {
  std::vector<std::uint64_t> indexes;
  void take_frame(const unsigned char* frame, std::uint64_t index, std::uint64_t) override {
    EXPECT_EQ(frame[0], static_cast<unsigned char>(index + 1));
    indexes.push_back(index);
  }
  void take_silence(std::size_t) override {}
};

struct joining_case {
  std::vector<std::uint64_t> lengths;
  std::uint64_t least;
  std::vector<std::uint64_t> files;      // each file's frames
  std::vector<std::uint64_t> forgotten;  // the first frames of the tracks joined
};

TEST(JoiningCutter, ShortTracksJoinTheFileBefore) {
  const std::vector<joining_case> cases = {
      {{5, 1, 2, 4, 1}, 3, {8, 5}, {5, 6, 12}},
      {{2, 2}, 3, {4}, {2}},  // the first file stands however short
      {{2, 3}, 3, {2, 3}, {}},
      {{3, 3, 3}, 3, {3, 3, 3}, {}},
      {{4, 0, 4}, 1, {4, 4}, {0}},  // an empty track, as FLAC joins it, holds no frame
      {{1}, 2, {1}, {}},
  };
  for (const joining_case& c : cases) {
    auto inner = std::make_unique<fake_cutter>();
    inner->lengths = c.lengths;
    fake_cutter& fake = *inner;
    joining_cutter joined(std::move(inner), c.least, split_rules());
    std::vector<std::uint64_t> files;
    std::uint64_t next = 0, number = joined.first_number();
    for (bool first = true; first || !joined.ended(); first = false) {
      if (!first) number = joined.number_after(number);
      EXPECT_EQ(number, files.size() + 1);
      frame_list frames;
      file_range file;
      file.sink = &frames;
      joined.cut_next(file);
      ASSERT_EQ(frames.indexes.size(), file.input_frames);
      for (const std::uint64_t index : frames.indexes) EXPECT_EQ(index, next++);
      files.push_back(file.input_frames);
    }
    EXPECT_EQ(files, c.files) << ::testing::PrintToString(c.lengths);
    EXPECT_EQ(fake.forgotten, c.forgotten) << ::testing::PrintToString(c.lengths);
  }
}

}  // namespace
