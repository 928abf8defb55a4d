// Unit tests of what a cue sheet can hold: its times, and the splitter's
// stop at the first track the sheet could not hold.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sheet/cue_sheet.h"
#include "cut/silence_cutter.h"

namespace {

// Frames count from 0 at 75 a second, so 60 * 75 + 5 = 4505 frames read "01:00:05". Minutes have
// two digits: past 99:59:74 the result is an empty string, not a longer or wrapped time.
TEST(CueTime, TwoDigitsOfMinutesAndNothingPast) {
  const std::pair<std::uint64_t, const char*> rows[] = {
      {0, "00:00:00"},
      {74, "00:00:74"},
      {75, "00:01:00"},
      {60 * 75 + 5, "01:00:05"},
      {MAX_CUE_FRAME, "99:59:74"},
      {MAX_CUE_FRAME + 1, ""},
      {507ull * 60 * 75, ""},
  };
  for (const auto& [frames, text] : rows) EXPECT_EQ(cue_time(frames), text) << frames;
}

// Bytes from 0x80 up pass even when they aren't valid UTF-8, as "\xff\xfe" shows; 0x7f is refused
// along with the controls below 0x20.
TEST(FitsCueSheet, NoQuoteAndNoControlCharacter) {
  const std::pair<const char*, bool> rows[] = {
      {"album.raw", true},          {"my album (1999).wav", true},
      {"caf\xc3\xa9.raw", true},     {"\xff\xfe.raw", true},
      {"say \"hi\".raw", false},     {"two\nlines.raw", false},
      {"carriage\rreturn.raw", false}, {"tab\there.raw", false},
      {"del\x7f.raw", false},        {"\x1b[31m.raw", false},
  };
  for (const auto& [name, fits] : rows) EXPECT_EQ(fits_cue_sheet(name), fits) << name;
}

// Splits `input` with the given limits, file after file, to the end.
void split_all(const std::string& input, const track_limits& limits) {
  std::FILE* in = std::tmpfile();
  std::fwrite(input.data(), 1, input.size(), in);
  // The reader works on the descriptor, so the bytes must leave stdio's buffer and the offset
  // return to 0 first.
  std::fflush(in);
  std::rewind(in);
  frame_reader reader;
  ASSERT_TRUE(start_reading(reader, fileno(in)));
  // One state serves every pass, since it carries the limits and the end of input from file to
  // file; `file` starts afresh each time.
  split_state state;
  state.limits = limits;
  do {
    file_range file;
    copy_until_silence(reader, split_rules(), state, file);
  } while (!state.end_of_input);
  stop_reading(reader);
  std::fclose(in);
}

std::string frames(std::size_t count, char byte) {
  return std::string(count * FRAME_BYTES, byte);
}

TEST(TrackLimits, TheRunEndsAtTheFirstTrackTheSheetCannotHold) {
  // The tracks start at frames 0, 3 and 6, with one silent frame between them.
  const std::string three = frames(2, 1) + frames(1, 0) + frames(2, 2) + frames(1, 0) +
                            frames(2, 3);
  track_limits tracks;
  tracks.tracks = 2;
  tracks.sheet = "a.cue";
  // The exit happens in a child process, so the test goes on to the next limit.
  EXPECT_EXIT(split_all(three, tracks), testing::ExitedWithCode(255),
              "^cue sheet can't hold more than 99 tracks: a.cue\n$");
  tracks.tracks = 3;
  split_all(three, tracks);

  track_limits times;
  times.last_start = 5;
  times.sheet = "b.cue";
  EXPECT_EXIT(split_all(three, times), testing::ExitedWithCode(255),
              "^cue sheet can't hold times past 99:59:74: b.cue\n$");
  // The limit is inclusive: the third track starts at frame 6, which 5 refuses and 6 allows.
  times.last_start = 6;
  split_all(three, times);
}

}  // namespace
