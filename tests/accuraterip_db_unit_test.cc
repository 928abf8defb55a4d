// dBAR files built byte by byte from the format: read, refused when
// malformed, found for a disc in a file or a folder (flat or in the
// server's layout), and matched against a track's sums.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis/accuraterip_db.h"
#include "analysis/checksums.h"

namespace {

void put_u32(std::string& bytes, std::uint32_t value) {
  for (int k = 0; k < 4; ++k) bytes += static_cast<char>(value >> (8 * k) & 0xFF);
}

// One response: the disc's header, then (confidence, sum, frame-450 sum)
// for each track.
std::string response(const accuraterip_disc& disc, const std::vector<accuraterip_entry>& tracks) {
  std::string bytes(1, static_cast<char>(disc.tracks));
  put_u32(bytes, disc.id1);
  put_u32(bytes, disc.id2);
  put_u32(bytes, disc.freedb);
  for (const accuraterip_entry& entry : tracks) {
    bytes += static_cast<char>(entry.confidence);
    put_u32(bytes, entry.sum);
    put_u32(bytes, entry.frame450);
  }
  return bytes;
}

const accuraterip_disc DISC = {3, 0x0001b2c3, 0x0004d5e6, 0x1f02a803};
const accuraterip_disc OTHER = {3, 0x0001b2c4, 0x0004d5e6, 0x1f02a803};

struct scratch {
  std::filesystem::path path;
  scratch() {
    char name[] = "/tmp/dbar_test.XXXXXX";
    path = mkdtemp(name);
  }
  ~scratch() { std::filesystem::remove_all(path); }
  void write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories((path / name).parent_path());
    std::FILE* file = std::fopen((path / name).c_str(), "wb");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), file), bytes.size());
    ASSERT_EQ(std::fclose(file), 0);
  }
};

TEST(AccurateRipDb, DiscIdsAsTheListingWritesThem) {
  // The listing's ID of a layout reads back as the same disc.
  const std::vector<disc_track> layout = {{1, 0, 0, false}, {2, 15000, 15000, false},
                                          {3, 27000, 27000, false}};
  const disc_ids ids = disc_ids_of(layout, 41000);
  accuraterip_disc disc;
  ASSERT_TRUE(accuraterip_disc_of_id(ids.accuraterip, disc)) << ids.accuraterip;
  EXPECT_EQ(disc.tracks, 3u);
  EXPECT_EQ(accuraterip_id_text(disc), ids.accuraterip);
  EXPECT_EQ(accuraterip_id_text(DISC), "003-0001b2c3-0004d5e6-1f02a803");
  EXPECT_EQ(dbar_file_name(DISC), "dBAR-003-0001b2c3-0004d5e6-1f02a803.bin");
  EXPECT_EQ(dbar_server_path(DISC), "3/c/2/dBAR-003-0001b2c3-0004d5e6-1f02a803.bin");
  for (const char* id : {"", "003-0001b2c3-0004d5e6", "003-0001B2C3-0004d5e6-1f02a803",
                         "03-0001b2c3-0004d5e6-1f02a8030", "003-0001b2c3-0004d5e6-1f02a803 ",
                         "003+0001b2c3-0004d5e6-1f02a803"})
    EXPECT_FALSE(accuraterip_disc_of_id(id, disc)) << id;
}

TEST(AccurateRipDb, ReadsResponsesAndRefusesMalformedFiles) {
  const std::string one = response(DISC, {{5, 0x11111111, 0xAAAAAAAA},
                                          {4, 0x22222222, 0xBBBBBBBB},
                                          {200, 0x33333333, 0xCCCCCCCC}});
  const std::string two = response(OTHER, {{1, 1, 2}, {0, 3, 4}, {255, 5, 6}});
  std::vector<accuraterip_response> responses;
  ASSERT_EQ(read_dbar(one + two, responses), "");
  ASSERT_EQ(responses.size(), 2u);
  EXPECT_EQ(accuraterip_id_text(responses[0].disc), accuraterip_id_text(DISC));
  EXPECT_EQ(accuraterip_id_text(responses[1].disc), accuraterip_id_text(OTHER));
  ASSERT_EQ(responses[0].tracks.size(), 3u);
  EXPECT_EQ(responses[0].tracks[2].confidence, 200u);
  EXPECT_EQ(responses[0].tracks[1].sum, 0x22222222u);
  EXPECT_EQ(responses[0].tracks[0].frame450, 0xAAAAAAAAu);
  EXPECT_EQ(responses[1].tracks[2].confidence, 255u);

  const std::pair<std::string, const char*> malformed[] = {
      {"", "it is empty"},
      {one.substr(0, 12), "response 1 is cut short in its header"},
      {one + two.substr(0, 5), "response 2 is cut short in its header"},
      {one.substr(0, 13 + 9 + 8), "response 1 is cut short at track 2 of 3"},
      {one + two.substr(0, two.size() - 1), "response 2 is cut short at track 3 of 3"},
      {std::string(13, '\0'), "response 1 has no tracks"},
  };
  for (const auto& [bytes, reason] : malformed)
    EXPECT_EQ(read_dbar(bytes, responses), reason) << bytes.size() << " bytes";
}

TEST(AccurateRipDb, FindsTheDiscsFileByItsNameAndHeader) {
  scratch dir;
  const std::string mine = response(DISC, {{5, 1, 2}, {5, 3, 4}, {5, 5, 6}});
  const std::string other = response(OTHER, {{7, 1, 2}, {7, 3, 4}, {7, 5, 6}});
  // A file holding other discs' responses as well: only this disc's count.
  dir.write("given.bin", other + mine + other);
  dir.write("flat/" + dbar_file_name(DISC), mine);
  dir.write("flat/" + dbar_file_name(OTHER), other);
  dir.write("server/" + dbar_server_path(DISC), mine + mine);
  dir.write("server/" + dbar_server_path(OTHER), other);
  const std::pair<std::string, std::size_t> places[] = {
      {"given.bin", 1}, {"flat", 1}, {"flat/", 1}, {"server", 2}};
  for (const auto& [place, count] : places) {
    std::vector<accuraterip_response> responses;
    EXPECT_EQ(load_dbar((dir.path / place).string(), DISC, responses), "") << place;
    ASSERT_EQ(responses.size(), count) << place;
    EXPECT_EQ(responses[0].tracks[0].confidence, 5u) << place;
  }
}

TEST(AccurateRipDb, RefusesWhatHoldsNoResponseForTheDisc) {
  scratch dir;
  const std::string other = response(OTHER, {{7, 1, 2}, {7, 3, 4}, {7, 5, 6}});
  dir.write("other.bin", other);
  // A file under this disc's name whose header names another disc.
  dir.write("renamed/" + dbar_file_name(DISC), other);
  dir.write("short.bin", other.substr(0, 20));
  dir.write("empty/" + dbar_server_path(OTHER), other);
  const std::string at = dir.path.string() + "/";
  const std::pair<std::string, std::string> refusals[] = {
      {"other.bin", at + "other.bin has no response for this disc, "
                         "003-0001b2c3-0004d5e6-1f02a803: it is for disc "
                         "003-0001b2c4-0004d5e6-1f02a803"},
      {"renamed", at + "renamed/" + dbar_file_name(DISC) +
                       " has no response for this disc, 003-0001b2c3-0004d5e6-1f02a803: it "
                       "is for disc 003-0001b2c4-0004d5e6-1f02a803"},
      {"short.bin", at + "short.bin is not a dBAR file: response 1 is cut short at track 1 of 3"},
      {"empty", "no dBAR-003-0001b2c3-0004d5e6-1f02a803.bin in " + at +
                    "empty, flat or in the server's layout"},
      {"missing.bin", "can't open " + at + "missing.bin"},
  };
  for (const auto& [place, message] : refusals) {
    std::vector<accuraterip_response> responses;
    EXPECT_EQ(load_dbar(at + place, DISC, responses), message);
    EXPECT_TRUE(responses.empty());
  }
}

TEST(AccurateRipDb, MatchesATracksSums) {
  // Three submissions: two of v1 sums, one of a v2 sum, for two tracks;
  // and one response that knows one track only.
  const accuraterip_disc two_tracks = {2, 1, 2, 3};
  const std::vector<accuraterip_response> responses = {
      {two_tracks, {{8, 0x1111, 0}, {3, 0xAAAA, 0}}},
      {two_tracks, {{2, 0x9999, 0}, {4, 0xBBBB, 0}}},
      {two_tracks, {{5, 0x2222, 0}, {6, 0xAAAA, 0}}},
      {{1, 1, 2, 3}, {{1, 0x1111, 0}}},
  };
  struct row {
    std::size_t track;
    std::uint32_t v1, v2;
    unsigned confidence, total;
    accuraterip_version matched;
  };
  const row rows[] = {
      {0, 0x1111, 0x2222, 8 + 5 + 1, 16, accuraterip_version::v2},
      {0, 0x1111, 0x7777, 8 + 1, 16, accuraterip_version::v1},
      {0, 0x7777, 0x2222, 5, 16, accuraterip_version::v2},
      {0, 0x7777, 0x8888, 0, 16, accuraterip_version::none},
      {1, 0xAAAA, 0x0000, 3 + 6, 13, accuraterip_version::v1},
      {1, 0x0000, 0xBBBB, 4, 13, accuraterip_version::v2},
      {1, 0x0000, 0x0001, 0, 13, accuraterip_version::none},
      {2, 0x1111, 0x2222, 0, 0, accuraterip_version::none},
  };
  for (const row& r : rows) {
    const accuraterip_match match = match_track(responses, r.track, r.v1, r.v2);
    EXPECT_EQ(match.confidence, r.confidence) << r.track << " " << r.v1;
    EXPECT_EQ(match.total, r.total) << r.track << " " << r.v1;
    EXPECT_EQ(match.matched, r.matched) << r.track << " " << r.v1;
  }
}

}  // namespace
