// Tests of the MP3 encoder alone, on its own files, read by independent
// tools: ffprobe reads the stream and the ID3v2.4 tag, ffmpeg and LAME's
// own decoder decode it to the samples that went in (to the sample, as a
// gapless player would), and the tag is rewritten in its padding with the
// audio left as it was.
#include "encode/mp3_encoder.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "encode/id3_tag.h"
#include "output/picture.h"
#include "tests/harness.h"

namespace test {
namespace {

std::string shell(const std::string& command) {
  std::string out;
  run_shell(command, &out);
  return out;
}

// A small JPEG's markers (7 x 5), for a cover.
const char COVER[] =
    "\377\330\377\340\000\020JFIF\000\001\001\000\000\001\000\001\000\000"
    "\377\300\000\021\010\000\005\000\007\003\001\042\000\002\021\001\003\021\001\377"
    "\331";

// Three seconds and a part of a frame of two tones a channel, so that
// samples lost or added at either end, or a shift, show in the decoded
// audio.
constexpr std::size_t SAMPLES = 3 * 44100 + 777;

std::string tones(std::size_t samples) {
  std::string pcm;
  for (std::size_t i = 0; i < samples; ++i) {
    const double t = static_cast<double>(i) / 44100;
    const double left =
        7000 * std::sin(2 * M_PI * 440 * t) + 5000 * std::sin(2 * M_PI * 2500 * t);
    const double right =
        9000 * std::sin(2 * M_PI * 660 * t) + 3000 * std::sin(2 * M_PI * 5000 * t);
    for (const double value : {left, right}) {
      const int sample = static_cast<int>(std::lround(value));
      pcm.push_back(static_cast<char>(sample & 0xFF));
      pcm.push_back(static_cast<char>((sample >> 8) & 0xFF));
    }
  }
  return pcm;
}

flac_tags album_tags() {
  flac_tags tags;
  tags.track_number = 3;
  tags.track_total = 12;
  tags.title = "Zoë's Öpening";
  tags.artist = "The Artist";
  tags.album = "Signals";
  tags.album_artist = "Various";
  tags.date = "1999";
  tags.genre = "Ambient";
  tags.isrc = "USRC17607839";
  tags.more = {{"COMPOSER", "A. Composer"},
               {"COMMENT", "Made at home"},
               {"DISCNUMBER", "1"},
               {"DISCTOTAL", "2"},
               {"BARCODE", "0123456789012"},
               {"REPLAYGAIN_TRACK_GAIN", "-6.50 dB"},
               {"REPLAYGAIN_TRACK_PEAK", "0.988525"}};
  return tags;
}

class Mp3Encoder : public ::testing::Test {
 protected:
  void SetUp() override {
    if (run_shell("command -v ffmpeg && command -v ffprobe && command -v lame") != 0)
      GTEST_SKIP() << "no ffmpeg, ffprobe or lame";
    ASSERT_TRUE(read_picture(std::string(COVER, sizeof COVER - 1), cover_));
  }

  // Encodes `pcm` into `name` with `setting`, in uneven pieces; whether
  // every step succeeded.
  bool encode(const std::string& name, const std::string& setting, const std::string& pcm,
              const flac_tags* tags, const flac_picture* picture) {
    const int fd = open((scratch_ / name).c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return false;
    encoded_output out;
    out.append = [fd](const void* bytes, std::size_t count) {
      return write(fd, bytes, count) == static_cast<ssize_t>(count);
    };
    out.write_at = [fd](std::uint64_t at, const void* bytes, std::size_t count) {
      return pwrite(fd, bytes, count, static_cast<off_t>(at)) ==
             static_cast<ssize_t>(count);
    };
    encoded_file file;
    file.tags = tags;
    file.picture = picture;
    file.samples = pcm.size() / 4;
    auto encoder = start_mp3(setting, file, out);
    const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
    const std::size_t first = std::min<std::size_t>(1001, pcm.size() / 4);
    const bool done = encoder != nullptr && encoder->add(bytes, first) &&
                      encoder->add(bytes + first * 4, pcm.size() / 4 - first) &&
                      encoder->finish();
    close(fd);
    return done;
  }

  // The audio of `name` as ffmpeg decodes it, 16-bit stereo.
  std::string ffmpeg_decoded(const std::string& name) {
    shell("rm -f " + scratch_ / "ffmpeg.raw" + " " + scratch_ / "lame.raw" +
          "; ffmpeg -v error -y -i " + scratch_ / name + " -f s16le -acodec pcm_s16le " +
          scratch_ / "ffmpeg.raw");
    return read_file(scratch_ / "ffmpeg.raw");
  }

  // The same from LAME's own decoder, which reads the header frame too.
  std::string lame_decoded(const std::string& name) {
    shell("lame --quiet --decode -t " + scratch_ / name + " " + scratch_ / "lame.raw");
    return read_file(scratch_ / "lame.raw");
  }

  // One line per stream entry and format tag, as ffprobe gives them.
  std::string probe(const std::string& name) {
    return shell(
        "ffprobe -v error -show_entries "
        "stream=codec_name,sample_rate,channels,bit_rate:format_tags -of default=nw=1 " +
        scratch_ / name);
  }

  scratch_dir scratch_;
  flac_picture cover_;
};

// The decoded length in samples, against the samples encoded: within a
// millisecond at 44.1 kHz is 44 samples.
constexpr long long MILLISECOND = 44;

long long samples_off(const std::string& decoded, std::size_t samples) {
  return static_cast<long long>(decoded.size() / 4) - static_cast<long long>(samples);
}

// The ratio in dB of the signal to the difference, the decoded audio laid
// over the samples as they went in, sample 0 on sample 0.
double signal_to_noise(const std::string& in, const std::string& out) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i + 1 < std::min(in.size(), out.size()); i += 2) {
    const auto sample = [](const std::string& pcm, std::size_t at) {
      return static_cast<double>(
          static_cast<std::int16_t>(static_cast<unsigned char>(pcm[at]) |
                                    static_cast<unsigned char>(pcm[at + 1]) << 8));
    };
    const double a = sample(in, i), b = sample(out, i);
    signal += a * a;
    noise += (a - b) * (a - b);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

TEST(Mp3Preset, ReadsVbrQualitiesAndTheLayerThreeRates) {
  struct row {
    const char* text;
    bool taken, vbr;
    int value;
  };
  const row rows[] = {
      {"V2", true, true, 2},     {"V0", true, true, 0},   {"v9", true, true, 9},
      {"320", true, false, 320}, {"64", true, false, 64}, {"128", true, false, 128},
      {"32", false, false, 0},   {"56", false, false, 0}, {"V10", false, false, 0},
      {"V", false, false, 0},    {"", false, false, 0},   {"100", false, false, 0},
      {"0320", false, false, 0}, {"16", false, false, 0}, {"384", false, false, 0},
      {"128k", false, false, 0}};
  for (const row& r : rows) {
    mp3_preset preset;
    EXPECT_EQ(read_mp3_preset(r.text, preset), r.taken) << r.text;
    if (!r.taken) continue;
    EXPECT_EQ(preset.vbr, r.vbr) << r.text;
    EXPECT_EQ(preset.vbr ? preset.quality : preset.kbps, r.value) << r.text;
  }
}

// Each preset's file is 44.1 kHz stereo MP3 that both decoders give back
// at the length that went in, sample 0 where it was.
TEST_F(Mp3Encoder, EveryPresetDecodesToTheTracksLength) {
  const std::string pcm = tones(SAMPLES);
  const flac_tags tags = album_tags();
  for (const char* setting : {"V2", "V0", "V9", "320", "128", "64"}) {
    SCOPED_TRACE(setting);
    ASSERT_TRUE(encode("a.mp3", setting, pcm, &tags, nullptr));
    const std::string streams = probe("a.mp3");
    EXPECT_NE(streams.find("codec_name=mp3\nsample_rate=44100\nchannels=2\n"),
              std::string::npos)
        << streams;
    mp3_preset preset;
    ASSERT_TRUE(read_mp3_preset(setting, preset));
    if (!preset.vbr) {
      EXPECT_NE(streams.find("bit_rate=" + std::to_string(preset.kbps * 1000) + "\n"),
                std::string::npos)
          << streams;
    }
    const std::string by_ffmpeg = ffmpeg_decoded("a.mp3");
    EXPECT_LE(std::llabs(samples_off(by_ffmpeg, SAMPLES)), MILLISECOND)
        << by_ffmpeg.size() / 4;
    const std::string by_lame = lame_decoded("a.mp3");
    EXPECT_LE(std::llabs(samples_off(by_lame, SAMPLES)), MILLISECOND)
        << by_lame.size() / 4;
    // The lowest rates keep little of a tone; the others keep it where it
    // was (an encoder's delay left in would put it out of step).
    if (preset.vbr ? preset.quality < 9 : preset.kbps >= 128) {
      EXPECT_GT(signal_to_noise(pcm, by_ffmpeg), 20) << setting;
      EXPECT_GT(signal_to_noise(pcm, by_lame), 20) << setting;
    }
  }
}

// After the tag, each preset's stream is byte for byte the one the lame
// command writes at its option, at 44.1 kHz (which it leaves for a lower
// rate at the lowest qualities and rates) and without its ReplayGain
// analysis (on by default in the command): the header frame and every
// frame of audio.
TEST_F(Mp3Encoder, TheStreamIsTheLameCommands) {
  const std::string pcm = tones(SAMPLES);
  write_file(scratch_ / "in.raw", pcm);
  const std::pair<const char*, const char*> presets[] = {
      {"V2", "-V2"}, {"V0", "-V0"}, {"V7", "-V7"}, {"320", "-b 320"}, {"96", "-b 96"}};
  for (const auto& [setting, option] : presets) {
    SCOPED_TRACE(setting);
    const flac_tags tags = album_tags();
    ASSERT_TRUE(encode("a.mp3", setting, pcm, &tags, &cover_));
    ASSERT_EQ(run_shell("lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian "
                        "--noreplaygain --resample 44.1 " +
                        std::string(option) + " " + scratch_ / "in.raw" + " " +
                        scratch_ / "lame.mp3"),
              0);
    const std::string ours = read_file(scratch_ / "a.mp3");
    const std::string theirs = read_file(scratch_ / "lame.mp3");
    const std::string tag = id3_tag(comment_fields(tags), &cover_, ID3_PADDING);
    EXPECT_EQ(ours.substr(0, tag.size()), tag);
    EXPECT_TRUE(ours.substr(tag.size()) == theirs)
        << ours.size() - tag.size() << " bytes against " << theirs.size();
  }
}

// Lengths short of an MP3 frame and of LAME's delay. (A file of no
// samples is never made: a run's files hold a CD frame at least.)
TEST_F(Mp3Encoder, ShortTracksKeepTheirLength) {
  for (const std::size_t samples :
       {std::size_t{1}, std::size_t{588}, std::size_t{1152}, std::size_t{2353}}) {
    SCOPED_TRACE(samples);
    ASSERT_TRUE(encode("a.mp3", "V2", tones(samples), nullptr, nullptr));
    EXPECT_LE(std::llabs(samples_off(ffmpeg_decoded("a.mp3"), samples)), MILLISECOND);
  }
}

TEST_F(Mp3Encoder, TagsAndCoverAsFfprobeReadsThem) {
  const flac_tags tags = album_tags();
  ASSERT_TRUE(encode("a.mp3", "V2", tones(SAMPLES), &tags, &cover_));
  const std::string bytes = read_file(scratch_ / "a.mp3");
  EXPECT_EQ(bytes.compare(0, 5, std::string("ID3\4\0", 5)), 0);
  const std::string probed = probe("a.mp3");
  for (const char* line :
       {"TAG:title=Zoë's Öpening", "TAG:artist=The Artist", "TAG:album=Signals",
        "TAG:album_artist=Various", "TAG:track=3/12", "TAG:date=1999",
        "TAG:genre=Ambient", "TAG:composer=A. Composer", "TAG:comment=Made at home",
        "TAG:disc=1/2", "TAG:TSRC=USRC17607839", "TAG:BARCODE=0123456789012",
        "TAG:REPLAYGAIN_TRACK_GAIN=-6.50 dB", "TAG:REPLAYGAIN_TRACK_PEAK=0.988525"})
    EXPECT_NE(probed.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                        << probed;
  shell("ffmpeg -v error -y -i " + scratch_ / "a.mp3" + " -map 0:v -c copy -f image2 " +
        scratch_ / "cover.jpg");
  EXPECT_EQ(read_file(scratch_ / "cover.jpg"), cover_.data);
  const std::string streams = shell(
      "ffprobe -v error -show_entries stream=codec_name:"
      "stream_disposition=attached_pic:stream_tags=comment "
      "-of default=nw=1 " +
      scratch_ / "a.mp3");
  EXPECT_NE(streams.find("codec_name=mjpeg\nDISPOSITION:attached_pic=1\n"
                         "TAG:comment=Cover (front)\n"),
            std::string::npos)
      << streams;
  EXPECT_LE(std::llabs(samples_off(ffmpeg_decoded("a.mp3"), SAMPLES)), MILLISECOND);
}

// What the tag's frames give back is what went in, the track's and the
// disc's numbers and totals out of their "N/T" frames.
TEST(Id3Tag, FieldsComeBackFromTheFrames) {
  const auto fields = comment_fields(album_tags());
  const std::string tag = id3_tag(fields, nullptr, 100);
  std::vector<std::pair<std::string, std::string>> back;
  ASSERT_TRUE(id3_fields(tag, back));
  EXPECT_EQ(back, fields);
  // Values of one field share one frame, NUL between.
  const std::string two =
      id3_tag({{"ARTIST", "One"}, {"TITLE", "T"}, {"ARTIST", "Two"}}, nullptr, 0);
  EXPECT_NE(two.find(std::string("TPE1\0\0\0\x08\0\0\3One\0Two", 17)), std::string::npos);
  back.clear();
  ASSERT_TRUE(id3_fields(two, back));
  EXPECT_EQ(back, (std::vector<std::pair<std::string, std::string>>{
                      {"ARTIST", "One"}, {"ARTIST", "Two"}, {"TITLE", "T"}}));
  EXPECT_FALSE(id3_fields("ID3\3\0\0\0\0\0\0", back));
  EXPECT_FALSE(id3_fields(std::string("ID3\4\0\0\0\0\0\x20", 10), back));
}

class Mp3Retag : public Mp3Encoder {
 protected:
  bool rewrite(const std::vector<std::pair<std::string, std::string>>& fields) {
    const int fd = open((scratch_ / "a.mp3").c_str(), O_RDWR);
    EXPECT_GE(fd, 0);
    const bool done = rewrite_mp3_tags(fd, fields);
    close(fd);
    return done;
  }
};

TEST_F(Mp3Retag, NewFieldsReplaceTheirsInThePadding) {
  const flac_tags tags = album_tags();
  ASSERT_TRUE(encode("a.mp3", "V2", tones(SAMPLES), &tags, &cover_));
  const std::string before = read_file(scratch_ / "a.mp3");
  ASSERT_TRUE(rewrite({{"replaygain_track_gain", "+1.25 dB"},
                       {"REPLAYGAIN_ALBUM_GAIN", "-2.00 dB"},
                       {"TITLE", "Renamed"}}));
  const std::string after = read_file(scratch_ / "a.mp3");
  ASSERT_EQ(after.size(), before.size());
  const std::size_t audio_at = before.find("Xing") != std::string::npos
                                   ? before.rfind('\xFF', before.find("Xing"))
                                   : before.rfind('\xFF', before.find("Info"));
  EXPECT_EQ(after.substr(audio_at), before.substr(audio_at));
  const std::string probed = probe("a.mp3");
  for (const char* line : {"TAG:title=Renamed", "TAG:replaygain_track_gain=+1.25 dB",
                           "TAG:REPLAYGAIN_ALBUM_GAIN=-2.00 dB", "TAG:track=3/12",
                           "TAG:artist=The Artist", "TAG:REPLAYGAIN_TRACK_PEAK=0.988525"})
    EXPECT_NE(probed.find(std::string(line) + "\n"), std::string::npos) << line << "\n"
                                                                        << probed;
  EXPECT_EQ(probed.find("Zoë"), std::string::npos) << probed;
  EXPECT_EQ(probed.find("-6.50"), std::string::npos) << probed;
  shell("ffmpeg -v error -y -i " + scratch_ / "a.mp3" + " -map 0:v -c copy -f image2 " +
        scratch_ / "cover.jpg");
  EXPECT_EQ(read_file(scratch_ / "cover.jpg"), cover_.data);
  EXPECT_LE(std::llabs(samples_off(ffmpeg_decoded("a.mp3"), SAMPLES)), MILLISECOND);
}

TEST_F(Mp3Retag, NoRoomOrNoTagLeavesTheFileAsItWas) {
  ASSERT_TRUE(encode("a.mp3", "V2", tones(4410), nullptr, nullptr));
  const std::string before = read_file(scratch_ / "a.mp3");
  EXPECT_FALSE(rewrite({{"COMMENT", std::string(ID3_PADDING + 1, 'x')}}));
  EXPECT_EQ(read_file(scratch_ / "a.mp3"), before);
  write_file(scratch_ / "a.mp3", before.substr(before.find('\xFF')));
  EXPECT_FALSE(rewrite({{"TITLE", "T"}}));
  EXPECT_EQ(read_file(scratch_ / "a.mp3"), before.substr(before.find('\xFF')));
}

// A write that fails fails the step that made it: the tag's at the start,
// the audio's on the way, the header frame's at the end.
TEST(Mp3EncoderWrites, AFailedWriteFailsTheEncoder) {
  const std::string pcm = tones(SAMPLES);
  const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  for (const std::size_t room : {std::size_t{0}, std::size_t{ID3_PADDING + 2000}}) {
    std::size_t written = 0;
    encoded_output out;
    out.append = [&written, room](const void*, std::size_t count) {
      written += count;
      return written <= room;
    };
    out.write_at = [](std::uint64_t, const void*, std::size_t) { return true; };
    encoded_file file;
    auto encoder = start_mp3("V2", file, out);
    if (room == 0) {
      EXPECT_EQ(encoder, nullptr);
      continue;
    }
    ASSERT_NE(encoder, nullptr);
    EXPECT_FALSE(encoder->add(bytes, SAMPLES) && encoder->finish());
  }
  encoded_output out;
  out.append = [](const void*, std::size_t) { return true; };
  out.write_at = [](std::uint64_t, const void*, std::size_t) { return false; };
  auto encoder = start_mp3("V2", encoded_file{}, out);
  ASSERT_NE(encoder, nullptr);
  EXPECT_TRUE(encoder->add(bytes, SAMPLES));
  EXPECT_FALSE(encoder->finish());
  EXPECT_EQ(start_mp3("V10", encoded_file{}, out), nullptr);
}

}  // namespace
}  // namespace test
