// The input's formats table, the FLAC jobs' reads by position, and what
// the source gives the sinks: its files' tags and how it is read again.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "input/flac_input.h"
#include "input/image_input.h"
#include "input/input_source.h"
#include "input/input_formats.h"
#include "input/wavpack_input.h"
#include "flac/flac_jobs.h"

namespace {

std::vector<unsigned char> bytes_of(const std::string& text, std::size_t size) {
  std::vector<unsigned char> bytes(size, 0);
  std::memcpy(bytes.data(), text.data(), std::min(text.size(), size));
  return bytes;
}

struct probe_case {
  std::string start;
  std::size_t size;  // the bytes the probe sees: `start`, then zeros
  input_format format;
  const char* name;
  bool read;  // opened, not refused
};

TEST(InputFormats, EachStartIsProbedToItsRow) {
  const std::string cue = "FILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  const probe_case cases[] = {
      {std::string("fLaC\x00\x00\x00\x22\x10\x00\x10\x00", 12), 42, input_format::flac, "FLAC",
       true},
      {std::string("wvpk\x40\x00\x00\x00\x10\x04", 10), 32, input_format::wavpack, "WavPack",
       true},
      {"MAC \x98\x0f", 64, input_format::ape, "Monkey's Audio (APE)", false},
      {"TTA1\x01", 64, input_format::tta, "TTA", false},
      {"OggS", 64, input_format::ogg, "Ogg", false},
      {std::string("\x00\x00\x00\x20" "ftypM4A ", 12), 64, input_format::mp4, "MP4/M4A", false},
      {"ID3\x03", 64, input_format::mp3, "MP3", false},
      {cue, cue.size(), input_format::cue_sheet, "cue sheet", false},
      {"\x01\x02\x03\x04", 64, input_format::plain, "raw audio", false},
  };
  for (const probe_case& c : cases) {
    const std::vector<unsigned char> start = bytes_of(c.start, c.size);
    EXPECT_EQ(probe_format(start.data(), start.size()), c.format) << c.name;
    EXPECT_STREQ(format_name(c.format), c.name);
    const input_format_row* row = format_row(c.format);
    EXPECT_EQ(row != nullptr && row->open != nullptr, c.read) << c.name;
    // A format that is read has its audio checked beside the encoders.
    if (c.read) {
      EXPECT_TRUE(row->integrity_check) << c.name;
    }
  }
}

// A decoder of a made-up image: byte i of its audio is i % 251.
class counting_decoder : public audio_decoder {
 public:
  explicit counting_decoder(std::uint64_t total) : total_(total) {}
  std::size_t decode(unsigned char* into, std::size_t count) override {
    std::size_t got = 0;
    for (; got < count && at_ < total_; ++got, ++at_) into[got] = static_cast<unsigned char>(at_ % 251);
    return got;
  }
  void seek(std::uint64_t sample) override { at_ = sample * 4; }
  bool stored_md5(unsigned char*) override { return false; }
  [[noreturn]] void refuse_md5() const override { std::abort(); }

 private:
  std::uint64_t total_, at_ = 0;
};

constexpr std::uint64_t IMAGE_BYTES = 64 * 1048576;

bool holds_image_bytes(const std::vector<unsigned char>& read, std::uint64_t at) {
  for (std::size_t i = 0; i < read.size(); ++i)
    if (read[i] != static_cast<unsigned char>((at + i) % 251)) return false;
  return true;
}

TEST(AudioByPosition, ReadsByPositionWithOneDecoderAJob) {
  std::atomic<int> opened{0};
  audio_by_position reads(
      [&opened] {
        ++opened;
        return std::unique_ptr<audio_decoder>(new counting_decoder(IMAGE_BYTES));
      },
      IMAGE_BYTES);
  // Out of order, as the jobs take pieces: one decoder serves them all.
  std::vector<unsigned char> piece(4096 * 4);
  for (const std::uint64_t at : {40000000ULL, 4096ULL, 20000000ULL, 0ULL, 4096ULL}) {
    EXPECT_EQ(reads.read(at, piece.data(), piece.size()), piece.size());
    EXPECT_TRUE(holds_image_bytes(piece, at)) << at;
  }
  EXPECT_EQ(opened, 1);
  // Near the end a decoder may end its stream: it is not kept.
  EXPECT_EQ(reads.read(IMAGE_BYTES - piece.size(), piece.data(), piece.size()), piece.size());
  EXPECT_TRUE(holds_image_bytes(piece, IMAGE_BYTES - piece.size()));
  EXPECT_EQ(reads.read(0, piece.data(), piece.size()), piece.size());
  EXPECT_EQ(opened, 2);
  // Jobs at once: a decoder each, at most.
  std::vector<std::thread> jobs;
  std::atomic<bool> all_right{true};
  for (int job = 0; job < 4; ++job)
    jobs.emplace_back([&reads, &all_right, job] {
      std::vector<unsigned char> own(8192);
      for (std::uint64_t i = 0; i < 200; ++i) {
        const std::uint64_t at = (i * 4 + static_cast<std::uint64_t>(job)) * 40000;
        if (reads.read(at, own.data(), own.size()) != own.size() || !holds_image_bytes(own, at))
          all_right = false;
      }
    });
  for (std::thread& job : jobs) job.join();
  EXPECT_TRUE(all_right);
  EXPECT_LE(opened, 2 + 4);
}

// A FLAC image's check at a sheet, beside four jobs that read the image
// in order a piece each in turn, as the encoders do: the jobs copy what the
// check decodes, so that the image is decoded once, not once by the check
// and again by the jobs, and every piece holds its bytes.
TEST(ImageBatch, TheJobsCopyWhatTheCheckDecodes) {
  std::atomic<std::uint64_t> decoded{0};
  class image_decoder : public counting_decoder {
   public:
    explicit image_decoder(std::atomic<std::uint64_t>& decoded)
        : counting_decoder(IMAGE_BYTES), decoded_(decoded) {
      format = input_format::flac;
      facts.total_samples = IMAGE_BYTES / 4;
    }
    std::size_t decode(unsigned char* into, std::size_t count) override {
      const std::size_t got = counting_decoder::decode(into, count);
      decoded_ += got;
      return got;
    }

   private:
    std::atomic<std::uint64_t>& decoded_;
  };
  const auto opener = [&decoded](bool) {
    return std::unique_ptr<audio_decoder>(new image_decoder(decoded));
  };
  frame_reader reader;
  image_decoder head(decoded);
  worker_pool workers;
  image_batch batch(reader, head, true, opener, 15, workers);
  ASSERT_TRUE(batch.shares_decoded());
  const std::function<std::unique_ptr<audio_decoder>()> job_opener = batch.job_opener();
  audio_by_position own(job_opener, IMAGE_BYTES);
  constexpr std::size_t PIECE = 983040;  // 60 blocks of 4,096 pairs
  std::atomic<std::uint64_t> next{0}, copied{0};
  std::atomic<bool> all_right{true};
  std::vector<std::thread> jobs;
  for (int job = 0; job < 4; ++job)
    jobs.emplace_back([&] {
      std::vector<unsigned char> piece;
      for (std::uint64_t at; (at = next++ * PIECE) < IMAGE_BYTES;) {
        piece.resize(static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, IMAGE_BYTES - at)));
        const bool copy = batch.read_decoded(at, piece.data(), piece.size());
        if (copy) copied += piece.size();
        else own.read(at, piece.data(), piece.size());
        if (!holds_image_bytes(piece, at)) all_right = false;
      }
    });
  for (std::thread& job : jobs) job.join();
  batch.finish();
  EXPECT_TRUE(all_right);
  // The check's decode, and little more: a job that fell behind the
  // others may decode its piece itself.
  EXPECT_GE(decoded.load(), IMAGE_BYTES);
  EXPECT_LT(decoded.load(), IMAGE_BYTES + IMAGE_BYTES / 4);
  EXPECT_GT(copied.load(), IMAGE_BYTES * 3 / 4);
}

// A WavPack image that wavpack made of 5 s of audio (blocks of 11,025
// sample pairs, no MD5), and the same bytes with blocks moved: told in
// sequence as it was made, and with tags after its blocks; not with a
// block lost, repeated or out of place, cut off in a block, or with other
// bytes after the last one. The first block is left whole, for the image
// to open.
TEST(WavPackBlocks, InSequenceOnlyWhenEachFollowsTheOneBefore) {
  if (std::system("command -v wavpack >/dev/null 2>&1") != 0) GTEST_SKIP() << "no wavpack";
  char folder[] = "/tmp/wvblocksXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  {
    std::ofstream raw(dir + "/in.raw", std::ios::binary);
    for (std::uint32_t i = 0; i < 220500; ++i) {
      const std::uint32_t pair = i * 2654435761u;
      raw.write(reinterpret_cast<const char*>(&pair), 4);
    }
  }
  ASSERT_EQ(std::system(("wavpack -q --raw-pcm " + dir + "/in.raw -o " + dir + "/in.wv").c_str()),
            0);
  std::ifstream made(dir + "/in.wv", std::ios::binary);
  const std::string image((std::istreambuf_iterator<char>(made)), std::istreambuf_iterator<char>());
  std::vector<std::string> blocks;
  for (std::size_t at = 0; at + 8 <= image.size();) {
    const auto* size = reinterpret_cast<const unsigned char*>(image.data() + at + 4);
    const std::size_t length = 8 + (size[0] | size[1] << 8 | size[2] << 16);
    blocks.push_back(image.substr(at, length));
    at += length;
  }
  ASSERT_EQ(blocks.size(), 20u);
  const auto joined = [&](std::vector<std::string> parts) {
    std::string bytes;
    for (const std::string& part : parts) bytes += part;
    return bytes;
  };
  const auto told = [&](const std::string& bytes) {
    const std::string path = dir + "/damaged.wv";
    std::ofstream(path, std::ios::binary) << bytes;
    const int fd = open(path.c_str(), O_RDONLY);
    std::unique_ptr<audio_decoder> decoder = open_wavpack(
        encoded_bytes(fd, true, 0, bytes.size(), ""), "damaged.wv", false, image_opening{});
    const bool in_sequence = decoder->blocks_in_sequence();
    decoder.reset();
    close(fd);
    return in_sequence;
  };
  EXPECT_TRUE(told(image));
  EXPECT_TRUE(told(image + "APETAGEX" + std::string(56, '\0')));
  EXPECT_TRUE(told(image + "TAG" + std::string(125, ' ')));
  EXPECT_FALSE(told(image + "TAG" + std::string(126, ' ')));
  EXPECT_FALSE(told(image + std::string(40, '\0')));
  EXPECT_FALSE(told(image.substr(0, image.size() - 100)));
  std::vector<std::string> lost = blocks, repeated = blocks, swapped = blocks, last = blocks;
  lost.erase(lost.begin() + 9);
  repeated.insert(repeated.begin() + 9, blocks[9]);
  std::swap(swapped[9], swapped[10]);
  last.pop_back();
  EXPECT_FALSE(told(joined(lost)));
  EXPECT_FALSE(told(joined(repeated)));
  EXPECT_FALSE(told(joined(swapped)));
  EXPECT_FALSE(told(joined(last)));
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

// An image's decoder gives the same samples however its reads are cut:
// a FLAC frame goes straight where a read asks for it, and what does not
// fit (a part of a pair too) comes first in the next read; a seek drops
// what waits.
TEST(ImageDecoders, GiveTheSameSamplesWhateverTheReadSizes) {
  const bool have_flac = std::system("command -v flac >/dev/null 2>&1") == 0;
  const bool have_wavpack = std::system("command -v wavpack >/dev/null 2>&1") == 0;
  if (!have_flac && !have_wavpack) GTEST_SKIP() << "no flac or wavpack";
  char folder[] = "/tmp/readsizesXXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string dir = folder;
  std::string pcm;
  for (std::uint32_t i = 0; i < 30000; ++i) {
    const std::uint32_t pair = i * 2654435761u;
    pcm.append(reinterpret_cast<const char*>(&pair), 4);
  }
  std::ofstream(dir + "/in.raw", std::ios::binary) << pcm;
  struct image {
    const char* name;
    bool made;
    const char* command;
    image_opener_of_format open;
  };
  const std::vector<image> images = {
      {"in.flac", have_flac,
       "flac -s -f --force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
       "--sample-rate=44100 --blocksize=1152 in.raw -o in.flac",
       open_flac},
      {"in.wv", have_wavpack, "wavpack -q --raw-pcm in.raw -o in.wv", open_wavpack},
  };
  const std::vector<std::vector<std::size_t>> read_sizes = {
      {1}, {3}, {4}, {4607}, {2352}, {65536}, {5, 4608, 1, 9000, 2}};
  for (const image& each : images) {
    if (!each.made) continue;
    ASSERT_EQ(std::system(("cd " + dir + " && " + each.command).c_str()), 0);
    const std::string path = dir + "/" + each.name;
    std::ifstream made(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(made)),
                            std::istreambuf_iterator<char>());
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    image_opening how;
    how.start = reinterpret_cast<const unsigned char*>(bytes.data());
    how.start_count = std::min<std::size_t>(bytes.size(), 8192);
    for (const std::vector<std::size_t>& sizes : read_sizes) {
      for (const std::uint64_t seek_to : {UINT64_MAX, std::uint64_t{12345}}) {
        std::unique_ptr<audio_decoder> decoder =
            each.open(encoded_bytes(fd, true, 0, bytes.size(), ""), each.name, true, how);
        std::size_t from = 0;
        if (seek_to != UINT64_MAX) {
          unsigned char first[7];
          ASSERT_EQ(decoder->decode(first, sizeof first), sizeof first);
          decoder->seek(seek_to);
          from = static_cast<std::size_t>(seek_to * 4);
        }
        std::string got;
        for (std::size_t i = 0, step = 1; step != 0; ++i) {
          std::vector<unsigned char> piece(sizes[i % sizes.size()]);
          step = decoder->decode(piece.data(), piece.size());
          got.append(reinterpret_cast<const char*>(piece.data()), step);
          if (step < piece.size()) break;
        }
        EXPECT_TRUE(got == pcm.substr(from))
            << each.name << " reads of " << ::testing::PrintToString(sizes) << " from byte "
            << from << ": " << got.size() << " bytes";
      }
    }
    close(fd);
  }
  EXPECT_EQ(std::system(("rm -rf " + dir).c_str()), 0);
}

}  // namespace

namespace {

void count_block(frame_reader&) {}

}  // namespace

// The tags are the sheet's as it stands when a file is tagged: the sinks
// are given them before the sheet is read.
TEST(InputSource, FileTagsFollowTheSheetAsItIsWhenAsked) {
  input_source source;
  cue_input sheet;
  const auto tags = source.file_tags(sheet);
  ASSERT_EQ(read_cue_input("TITLE \"Disc\"\nPERFORMER \"Band\"\nFILE \"a.raw\" BINARY\n"
                           "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
                           "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 01 01:00:00\n",
                           sheet),
            "");
  const flac_tags second = tags(2, 2);
  EXPECT_EQ(second.track_number, 2u);
  EXPECT_EQ(second.track_total, 2u);
  EXPECT_EQ(second.title, "Two");
  EXPECT_EQ(second.album, "Disc");
  EXPECT_EQ(second.artist, "Band");
  EXPECT_EQ(tags(1, 0).title, "One");
}

// A file or pipe of samples is read again through its descriptor, from
// its first audio byte; nothing is checked beside the encoders and the
// progress keeps its reader's ticks.
TEST(InputSource, APlainInputIsReadAgainByItsDescriptor) {
  input_source source;
  source.reader.fd = 7;
  source.audio_start = 44;
  source.reader.on_blocks = count_block;
  worker_pool workers;
  std::unique_ptr<image_batch> check;
  const auto reread = source.encoders_reread(false, "in.wav", workers, check);
  flac_batch batch;
  batch.jobs = 4;
  reread(batch);
  EXPECT_EQ(batch.input_fd, 7);
  EXPECT_EQ(batch.audio_start, 44);
  EXPECT_FALSE(batch.read_image);
  EXPECT_FALSE(batch.before_in_place);
  EXPECT_EQ(check, nullptr);
  EXPECT_EQ(source.reader.on_blocks, count_block);
}
