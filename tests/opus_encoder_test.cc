// Tests of the Opus encoder alone: samples fed to it, the file it writes
// read back by ffprobe, ffmpeg and opusinfo; and the rewrite of a finished
// file's comment header in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "encode/opus_encoder.h"
#include "output/picture.h"
#include "tests/harness.h"
#include "tests/opus_check.h"

namespace test {
namespace {

using fields = std::vector<std::pair<std::string, std::string>>;

// An output that appends to `file`, failing once `room` bytes are written;
// with `once`, only the append that would pass `room` fails, and the
// later ones are written.
encoded_output file_output(std::FILE* file, std::size_t room = SIZE_MAX, bool once = false) {
  auto written = std::make_shared<std::size_t>(0);
  auto failed = std::make_shared<bool>(false);
  encoded_output out;
  out.append = [file, room, once, written, failed](const void* bytes, std::size_t count) {
    if (room - *written < count && !(once && *failed)) {
      *failed = true;
      return false;
    }
    *written += count;
    return std::fwrite(bytes, 1, count, file) == count;
  };
  out.write_at = [](std::uint64_t, const void*, std::size_t) { return false; };
  return out;
}

// Encodes `pcm` (whole stereo samples) to `path`, in pieces of `piece`
// samples; false when the encoder fails.
bool encode(const std::string& path, const std::string& pcm, const std::string& kbps,
            const flac_tags& tags, const flac_picture* picture = nullptr,
            std::size_t room = SIZE_MAX, bool once = false, std::size_t piece = 1000) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  encoded_file about;
  about.tags = &tags;
  about.picture = picture;
  auto encoder = start_opus(kbps, about, file_output(file, room, once));
  bool ok = encoder != nullptr;
  const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  for (std::size_t at = 0; ok && at < pcm.size() / 4; at += piece)
    ok = encoder->add(bytes + 4 * at, std::min(piece, pcm.size() / 4 - at));
  ok = ok && encoder->finish();
  encoder.reset();
  return std::fclose(file) == 0 && ok;
}

flac_tags some_tags() {
  flac_tags tags;
  tags.track_number = 3;
  tags.track_total = 12;
  tags.title = "Título";
  tags.artist = "Someone";
  tags.album = "An Album";
  tags.more = {{"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"}, {"REPLAYGAIN_TRACK_PEAK", "0.98"},
               {"REPLAYGAIN_ALBUM_GAIN", "+1.25 dB"}, {"COMPOSER", "A. Composer"}};
  return tags;
}

// The offset of the page after the one that ends the second packet (the
// comment header).
std::size_t after_headers(const std::string& ogg) {
  std::size_t at = 0;
  for (int packets = 0; packets < 2 && at + 27 <= ogg.size();) {
    const std::size_t segments = static_cast<unsigned char>(ogg[at + 26]);
    std::size_t length = 27 + segments;
    for (std::size_t i = 0; i < segments; ++i) {
      const auto lacing = static_cast<unsigned char>(ogg[at + 27 + i]);
      length += lacing;
      packets += lacing < 255;
    }
    at += length;
  }
  return at;
}

const char* const SOME_TAGS =
    "TAG:track=3\nTAG:TRACKTOTAL=12\nTAG:TITLE=Título\nTAG:ARTIST=Someone\n"
    "TAG:ALBUM=An Album\nTAG:R128_TRACK_GAIN=-2944\nTAG:R128_ALBUM_GAIN=-960\n"
    "TAG:COMPOSER=A. Composer\n";

TEST(OpusEncoder, DecodesToTheSamplesGivenWithTheTags) {
  if (!have_opus_tools()) GTEST_SKIP() << "no ffmpeg";
  scratch_dir dir;
  const flac_picture* no_cover = nullptr;
  flac_picture cover;
  ASSERT_TRUE(read_picture(jpeg_image(), cover));
  flac_tags only_number;
  only_number.track_number = 1;
  struct {
    const char* name;
    std::size_t samples;
    const char* kbps;
    flac_tags tags;
    const flac_picture* picture;
    std::string wanted_tags;
  } cases[] = {
      {"one frame", 588, "", only_number, no_cover, "TAG:track=1\n"},
      {"an odd length, the tags", 44100 * 2 + 17, "", some_tags(), no_cover, SOME_TAGS},
      {"fewer samples than the pre-skip, the lowest rate", 100, "6", only_number, no_cover,
       "TAG:track=1\n"},
      {"the highest rate, a cover", 44100 * 3 + 588 * 7, "512", some_tags(), &cover,
       SOME_TAGS + std::string("codec_name=mjpeg\nTAG:comment=Cover (front)\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / "t.opus";
    const std::string pcm = audio(c.samples / 588 + 1).substr(0, 4 * c.samples);
    ASSERT_TRUE(encode(path, pcm, c.kbps, c.tags, c.picture));
    const opus_report report = probe_opus(path);
    // The comments are those given, in order (ffprobe calls TRACKNUMBER
    // "track").
    EXPECT_EQ(report.streams.rfind("codec_name=opus\nsample_rate=48000\nchannels=2\n", 0), 0u)
        << report.streams;
    std::string tags;
    for (std::size_t at = 0, end; at < report.streams.size(); at = end + 1) {
      end = report.streams.find('\n', at);
      const std::string line = report.streams.substr(at, end - at + 1);
      if (line.rfind("TAG:", 0) == 0 || line.rfind("codec_name=mjpeg", 0) == 0) tags += line;
    }
    EXPECT_EQ(tags, c.wanted_tags);
    EXPECT_EQ(report.streams.find("REPLAYGAIN"), std::string::npos);
    EXPECT_TRUE(same_length(report.decoded, c.samples))
        << report.decoded << " samples at 48 kHz for " << c.samples;
    EXPECT_EQ(report.opusinfo_warnings, "");
  }
}

// The same samples and tags make the same file each time (a failed run's
// files are compared with a whole run's); other tags, another stream.
TEST(OpusEncoder, TheSameFileEachTimeAndTracksApart) {
  scratch_dir dir;
  flac_tags one, two;
  one.track_number = 1;
  two.track_number = 2;
  ASSERT_TRUE(encode(dir / "a.opus", audio(75), "", one));
  ASSERT_TRUE(encode(dir / "b.opus", audio(75), "", one));
  ASSERT_TRUE(encode(dir / "c.opus", audio(75), "", two));
  EXPECT_EQ(read_file(dir / "a.opus"), read_file(dir / "b.opus"));
  // The serial number, bytes 14 to 17 of every page.
  EXPECT_NE(read_file(dir / "a.opus").substr(14, 4), read_file(dir / "c.opus").substr(14, 4));
}

TEST(OpusEncoder, TheBitrateAsked) {
  if (!have_opus_tools()) GTEST_SKIP() << "no ffmpeg";
  scratch_dir dir;
  const std::string pcm = audio(75 * 10);
  flac_tags tags;
  tags.track_number = 1;
  // Noise takes all the bits VBR gives it: the file's rate is near the
  // one asked.
  for (int kbps : {64, 160, 320}) {
    SCOPED_TRACE(kbps);
    ASSERT_TRUE(encode(dir / "t.opus", pcm, std::to_string(kbps), tags));
    const double rate = read_file(dir / "t.opus").size() * 8.0 / 10 / 1000;
    EXPECT_GT(rate, kbps * 0.8);
    EXPECT_LT(rate, kbps * 1.25);
  }
}

TEST(OpusEncoder, RefusesARateOutOfRange) {
  flac_tags tags;
  encoded_file about;
  about.tags = &tags;
  for (const char* kbps : {"5", "513", "0"}) {
    SCOPED_TRACE(kbps);
    EXPECT_EQ(start_opus(kbps, about, file_output(nullptr, 0)), nullptr);
  }
}

TEST(OpusEncoder, AFailedWriteFailsTheEncoder) {
  scratch_dir dir;
  flac_tags tags;
  tags.track_number = 1;
  // The headers, the first audio page, the last page; a failure alone,
  // the writes after it made.
  for (bool once : {false, true})
    for (std::size_t room : {std::size_t{0}, std::size_t{100}, std::size_t{20000}}) {
      SCOPED_TRACE(std::to_string(room) + (once ? ", once" : ""));
      EXPECT_FALSE(encode(dir / "t.opus", audio(75 * 3), "", tags, nullptr, room, once));
    }
  ASSERT_TRUE(encode(dir / "t.opus", audio(75 * 3), "", tags));
  const std::size_t whole = read_file(dir / "t.opus").size();
  EXPECT_FALSE(encode(dir / "t.opus", audio(75 * 3), "", tags, nullptr, whole - 1));
  EXPECT_FALSE(encode(dir / "t.opus", audio(75 * 3), "", tags, nullptr, whole - 1, true));
}

TEST(OpusEncoder, ReplayGainAsR128Gains) {
  const fields given = {{"TITLE", "x"},
                        {"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
                        {"replaygain_album_gain", "+5 dB"},
                        {"REPLAYGAIN_TRACK_PEAK", "0.98"},
                        {"REPLAYGAIN_REFERENCE_LOUDNESS", "89.0 dB"},
                        {"REPLAYGAIN_ALBUM_GAIN", "loud"},
                        {"REPLAYGAIN_TRACK_GAIN", "-200 dB"},
                        {"REPLAYGAIN_TRACK_GAIN", "200"}};
  const fields wanted = {{"TITLE", "x"},
                         {"R128_TRACK_GAIN", "-2944"},
                         {"R128_ALBUM_GAIN", "0"},
                         {"R128_TRACK_GAIN", "-32768"},
                         {"R128_TRACK_GAIN", "32767"}};
  EXPECT_EQ(opus_comments(given), wanted);
}

TEST(OpusEncoder, TagsRewrittenInTheirPadding) {
  if (!have_opus_tools()) GTEST_SKIP() << "no ffmpeg";
  scratch_dir dir;
  const std::string path = dir / "t.opus";
  flac_picture cover;
  ASSERT_TRUE(read_picture(jpeg_image(), cover));
  // A cover as large as a few pages, so the header spans pages.
  cover.data += std::string(20000, '\0');
  const std::uint64_t samples = 44100 * 2;
  const flac_picture* no_cover = nullptr;
  for (const flac_picture* picture : {no_cover, static_cast<const flac_picture*>(&cover)}) {
    SCOPED_TRACE(picture == nullptr ? "no cover" : "a cover");
    ASSERT_TRUE(encode(path, audio(150), "", some_tags(), picture));
    const std::string before = read_file(path);
    const int fd = open(path.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(rewrite_opus_tags(
        fd, {{"REPLAYGAIN_ALBUM_GAIN", "-3.00 dB"}, {"TITLE", "Another"},
             {"REPLAYGAIN_ALBUM_PEAK", "1.0"}}));
    close(fd);
    const std::string after = read_file(path);
    ASSERT_EQ(after.size(), before.size());
    const opus_report report = probe_opus(path);
    EXPECT_NE(report.streams.find("TAG:track=3\nTAG:TRACKTOTAL=12\nTAG:ARTIST=Someone\n"
                                  "TAG:ALBUM=An Album\nTAG:R128_TRACK_GAIN=-2944\n"
                                  "TAG:COMPOSER=A. Composer\nTAG:R128_ALBUM_GAIN=-2048\n"
                                  "TAG:TITLE=Another\n"),
              std::string::npos)
        << report.streams;
    EXPECT_TRUE(same_length(report.decoded, samples));
    EXPECT_EQ(report.opusinfo_warnings, "");
    // The audio's pages are as they were.
    const std::size_t first_audio = after_headers(before);
    ASSERT_LT(first_audio, before.size());
    EXPECT_EQ(after.substr(first_audio), before.substr(first_audio));
  }
}

TEST(OpusEncoder, NoRewriteWithoutRoomOrOfAnotherFile) {
  scratch_dir dir;
  const std::string path = dir / "t.opus";
  flac_tags tags;
  tags.track_number = 1;
  ASSERT_TRUE(encode(path, audio(75), "", tags));
  write_file(dir / "not.opus", "OggS" + std::string(4000, '\0'));
  write_file(dir / "short.opus", read_file(path).substr(0, 60));
  const std::string before = read_file(path);
  struct {
    const char* file;
    fields given;
  } cases[] = {
      {"t.opus", {{"COMMENT", std::string(DEFAULT_FLAC_PADDING + 600, 'x')}}},
      {"not.opus", {{"TITLE", "x"}}},
      {"short.opus", {{"TITLE", "x"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const std::string was = read_file(dir / c.file);
    const int fd = open((dir / c.file).c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    EXPECT_FALSE(rewrite_opus_tags(fd, c.given));
    close(fd);
    EXPECT_EQ(read_file(dir / c.file), was);
  }
}

}  // namespace
}  // namespace test
