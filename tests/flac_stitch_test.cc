// FLAC by pieces: a track encoded piece by piece and stitched is checked
// against the file one encoder writes for the whole track, byte for byte
// at the levels whose frames depend on no earlier frame, and at every level
// by the flac command (test, decode, MD5 signature) and metaflac.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "flac/flac_file.h"
#include "flac/flac_stitch.h"
#include "tests/harness.h"

namespace test {
namespace {

// Stereo audio whose loudness, pitch and likeness of the two channels
// change every few blocks, so that the encoders' choices vary from frame
// to frame (mid-side or not, predictor orders, partitions).
std::string varied_audio(std::size_t samples) {
  std::string pcm(samples * 4, '\0');
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::size_t part = i / 3000;
    const double loud = 2000.0 + 9000.0 * static_cast<double>(part % 5);
    const double tone = loud * std::sin(static_cast<double>(i) * (0.01 + 0.003 * (part % 7)));
    noise = noise * 1664525u + 1013904223u;
    const double hiss = static_cast<double>(noise >> 20) - 2048.0;
    const double apart = part % 3 == 0 ? 0.0 : part % 3 == 1 ? 0.2 : 1.0;
    const int left = static_cast<int>(tone + hiss);
    const int right = static_cast<int>(tone * (1.0 - apart) + hiss * (part % 2 ? 1 : -1) * apart);
    for (int channel = 0; channel < 2; ++channel) {
      const int value = channel == 0 ? left : right;
      pcm[4 * i + 2 * channel] = static_cast<char>(value & 0xFF);
      pcm[4 * i + 2 * channel + 1] = static_cast<char>((value >> 8) & 0xFF);
    }
  }
  return pcm;
}

flac_tags some_tags() {
  flac_tags tags;
  tags.track_number = 3;
  tags.track_total = 12;
  tags.title = "Pieces";
  return tags;
}

flac_layout full_layout() {
  flac_layout layout;
  layout.seek_table = true;
  return layout;
}

void write_reference(const std::string& path, int level, const std::string& pcm) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  flac_writer* writer = start_flac(out, level, some_tags(), pcm.size() / 4, full_layout());
  ASSERT_NE(writer, nullptr);
  const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  ASSERT_TRUE(add_flac_audio(writer, bytes, pcm.size()));
  ASSERT_TRUE(finish_flac(writer));
  ASSERT_EQ(std::fclose(out), 0);
}

// The pieces in turn as the stitch meets them: left to it to number,
// numbered ahead where they land (as the encoders number them), and
// numbered ahead for another place, which the stitch must number again.
void write_stitched(const std::string& path, int level, const std::string& pcm,
                    std::size_t piece_samples) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  flac_stitch stitch;
  ASSERT_TRUE(start_stitch(stitch, out, level, some_tags(), pcm.size() / 4, full_layout()));
  const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  for (std::size_t at = 0; at < pcm.size(); at += piece_samples * 4) {
    const std::size_t count = std::min(piece_samples * 4, pcm.size() - at);
    flac_piece piece;
    ASSERT_TRUE(encode_piece(level, bytes + at, count, piece));
    const std::size_t k = at / (piece_samples * 4);
    const std::uint64_t first = k * (piece_samples / flac_block_samples(level));
    if (k % 3 == 1) {
      ASSERT_TRUE(number_piece(piece, first));
    } else if (k % 3 == 2) {
      ASSERT_TRUE(number_piece(piece, first + 1));
    }
    ASSERT_TRUE(add_piece(stitch, piece, bytes + at, count));
  }
  ASSERT_TRUE(finish_stitch(stitch));
  ASSERT_EQ(std::fclose(out), 0);
}

std::string shell_output(const std::string& command) {
  std::string out;
  run_shell(command, &out);
  return out;
}

// The flac command and metaflac see the stitched stream as the one
// encoder's: it passes a test, decodes to the audio with its MD5, and has
// the one encoder's total and seek points (their offsets too when the
// frames are alike). `what` names the case.
void check_stitched(const scratch_dir& dir, const std::string& pcm, bool same_frames,
                    const std::string& what) {
  const std::string pieces = dir / "pieces.flac";
  EXPECT_EQ(run_shell("flac -s -t '" + pieces + "' 2>/dev/null"), 0) << what;
  EXPECT_TRUE(decode_flac(pieces) == pcm) << what;
  EXPECT_EQ(shell_output("metaflac --show-md5sum '" + pieces + "'"),
            shell_output("md5sum < '" + dir / "in.raw" + "' | cut -c1-32")) << what;
  EXPECT_EQ(shell_output("metaflac --show-total-samples '" + pieces + "'"),
            std::to_string(pcm.size() / 4) + "\n") << what;
  const std::string points =
      "' | grep point" + std::string(same_frames ? "" : " | sed 's/stream_offset=[0-9]*//'");
  EXPECT_EQ(shell_output("metaflac --list --block-type=SEEKTABLE '" + pieces + points),
            shell_output("metaflac --list --block-type=SEEKTABLE '" + dir / "one.flac" + points))
      << what;
}

// Levels 0 to 8, with the pieces the tool uses and with pieces of 4
// blocks, which at levels 1 and 4 split the loose mid-side period.
TEST(FlacPieces, StitchedStreamIsTheOneEncoderStream) {
  if (run_shell("command -v flac >/dev/null && command -v metaflac >/dev/null") != 0)
    GTEST_SKIP() << "no flac or metaflac";
  struct length_case {
    const char* what;
    std::size_t pieces, blocks;  // whole pieces, whole blocks, then
    long samples;                // samples more
    int top_level = MAX_FLAC_LEVEL;
  };
  const std::vector<length_case> lengths = {
      {"shorter than a piece", 0, 2, 100},
      {"exactly one piece", 1, 0, 0},
      {"one sample longer than a piece", 1, 0, 1},
      {"pieces, the last block short", 2, 1, 777},
      // Frame numbers from 1,024 to 2,047 take two bytes (the level of the
      // shortest blocks keeps the audio short).
      {"past frame 1,024", 0, 1030, 5, 0},
      // 10.01 s: the seek point at 10 s falls in the short last block of
      // 4,096-sample blocks.
      {"a seek point in the short last block", 0, 107, 3316},
  };
  scratch_dir dir;
  for (int level = 0; level <= MAX_FLAC_LEVEL; ++level) {
    const std::size_t block = flac_block_samples(level);
    ASSERT_GT(block, 0u) << level;
    for (const std::size_t piece_blocks : {std::size_t{flac_piece_blocks(level)}, std::size_t{4}}) {
      const bool aligned = piece_blocks == flac_piece_blocks(level);
      const bool same_frames = aligned || level_frames_independent(level);
      for (const length_case& c : lengths) {
        if (level > c.top_level) continue;
        const std::string what = "level " + std::to_string(level) + ", pieces of " +
                                 std::to_string(piece_blocks) + " blocks, " + c.what;
        const std::size_t samples = (c.pieces * piece_blocks + c.blocks) * block +
                                    static_cast<std::size_t>(c.samples);
        const std::string pcm = varied_audio(samples);
        write_file(dir / "in.raw", pcm);
        write_reference(dir / "one.flac", level, pcm);
        write_stitched(dir / "pieces.flac", level, pcm, piece_blocks * block);
        if (same_frames) {
          EXPECT_TRUE(read_file(dir / "one.flac") == read_file(dir / "pieces.flac")) << what;
        }
        check_stitched(dir, pcm, same_frames, what);
      }
    }
  }
}

// The frame checks computed bit by bit over every byte, the plain way.
unsigned bitwise_crc(const std::vector<unsigned char>& bytes, unsigned poly, unsigned width) {
  const unsigned top = 1u << (width - 1), mask = (1u << width) - 1;
  unsigned crc = 0;
  for (unsigned char byte : bytes) {
    crc ^= static_cast<unsigned>(byte) << (width - 8);
    for (int bit = 0; bit < 8; ++bit) crc = (crc & top) ? ((crc << 1) ^ poly) & mask : (crc << 1) & mask;
  }
  return crc;
}

void put_utf8_number(std::vector<unsigned char>& out, std::uint64_t value) {
  if (value < 0x80) {
    out.push_back(static_cast<unsigned char>(value));
    return;
  }
  int length = 2;
  while (length < 7 && value >= (std::uint64_t{1} << (5 * length + 1))) ++length;
  out.push_back(static_cast<unsigned char>((0xFF00 >> length) | (value >> (6 * (length - 1)))));
  for (int i = length - 2; i >= 0; --i)
    out.push_back(static_cast<unsigned char>(0x80 | ((value >> (6 * i)) & 0x3F)));
}

// A frame as the encoder lays it out: the header with frame number
// `number` and the explicit block size and rate its codes ask for, its
// CRC-8, then `body`, then the CRC-16 of all before it, both computed
// over every byte.
std::vector<unsigned char> whole_frame(unsigned char codes, unsigned char channels,
                                       std::uint64_t number,
                                       const std::vector<unsigned char>& extras,
                                       const std::vector<unsigned char>& body) {
  std::vector<unsigned char> frame = {0xFF, 0xF8, codes, channels};
  put_utf8_number(frame, number);
  frame.insert(frame.end(), extras.begin(), extras.end());
  frame.push_back(static_cast<unsigned char>(bitwise_crc(frame, 0x07, 8)));
  frame.insert(frame.end(), body.begin(), body.end());
  const unsigned crc = bitwise_crc(frame, 0x8005, 16);
  frame.push_back(static_cast<unsigned char>(crc >> 8));
  frame.push_back(static_cast<unsigned char>(crc));
  return frame;
}

// Random frames of every header layout and of lengths from none to 40 KB
// of body, numbered from and to numbers of every coded length: the frame
// renumber_frame gives (its CRC-16 from the encoder's) is the one computed
// afresh over every byte.
TEST(FlacPieces, RenumberedFrameIsTheOneComputedAfresh) {
  std::mt19937_64 random(20270102);
  const auto number_of = [&] {
    // Numbers of 1 to 7 coded bytes: up to 36 bits.
    return random() >> (28 + random() % 36);
  };
  for (int round = 0; round < 3000; ++round) {
    const unsigned size_code = 1 + random() % 15, rate_code = random() % 15;
    const unsigned char codes = static_cast<unsigned char>(size_code << 4 | rate_code);
    const std::size_t extra_bytes = (size_code == 6 ? 1 : size_code == 7 ? 2 : 0) +
                                    (rate_code == 12 ? 1 : rate_code == 13 || rate_code == 14 ? 2 : 0);
    std::vector<unsigned char> extras(extra_bytes), body(round % 10 == 0 ? round % 7 : random() % 40000);
    for (unsigned char& byte : extras) byte = static_cast<unsigned char>(random());
    for (unsigned char& byte : body) byte = static_cast<unsigned char>(random());
    const unsigned char channels = static_cast<unsigned char>(random());
    const std::uint64_t from = round % 4 == 0 ? round : number_of(), to = number_of();
    const std::vector<unsigned char> encoded = whole_frame(codes, channels, from, extras, body);
    frame_head head;
    ASSERT_TRUE(renumber_frame(encoded.data(), encoded.size(), to, head));
    std::vector<unsigned char> renumbered(head.header, head.header + head.length);
    renumbered.insert(renumbered.end(), encoded.begin() + head.replaced, encoded.end() - 2);
    renumbered.insert(renumbered.end(), head.crc16, head.crc16 + 2);
    ASSERT_TRUE(renumbered == whole_frame(codes, channels, to, extras, body))
        << "round " << round << ": frame " << from << " to " << to << ", body of " << body.size();
  }
  // Too short to hold its header and CRC-16.
  frame_head head;
  const std::vector<unsigned char> cut = {0xFF, 0xF8, 0x69, 0x08, 0x00, 0x00, 0x00};
  EXPECT_FALSE(renumber_frame(cut.data(), cut.size(), 1, head));
}

}  // namespace
}  // namespace test
