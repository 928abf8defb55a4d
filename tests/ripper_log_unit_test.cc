// Rippers' logs, written here in each ripper's layout (synthetic, of a
// made-up three-track disc): the copy CRC of each track read from EAC's
// (UTF-16 with a byte-order mark, as it writes them, and Windows-1252),
// XLD's and whipper's; and the logs refused.
#include <gtest/gtest.h>

#include <string>

#include "analysis/ripper_log.h"

namespace {

const char* const EAC_LOG =
    "Exact Audio Copy V1.6 from 23. October 2020\r\n"
    "\r\n"
    "EAC extraction logfile from 2. January 2027, 10:00\r\n"
    "\r\n"
    "Some Band / Caf\xC3\xA9 Songs\r\n"
    "\r\n"
    "Used drive  : ACME DVD-RW 1234   Adapter: 0  ID: 1\r\n"
    "Read offset correction                      : 6\r\n"
    "\r\n"
    "TOC of the extracted CD\r\n"
    "\r\n"
    "     Track |   Start  |  Length  | Start sector | End sector \r\n"
    "    ---------------------------------------------------------\r\n"
    "        1  |  0:00.00 |  4:12.40 |         0    |    18939   \r\n"
    "        2  |  4:12.40 |  3:10.00 |     18940    |    33189   \r\n"
    "        3  |  7:22.40 |  2:05.20 |     33190    |    42584   \r\n"
    "\r\n"
    "Track  1\r\n"
    "\r\n"
    "     Filename C:\\Music\\01 - One.wav\r\n"
    "\r\n"
    "     Peak level 98.0 %\r\n"
    "     Extraction speed 5.2 X\r\n"
    "     Track quality 100.0 %\r\n"
    "     Test CRC 0A1B2C3D\r\n"
    "     Copy CRC 0A1B2C3D\r\n"
    "     Accurately ripped (confidence 5)  [1F2E3D4C]  (AR v2)\r\n"
    "     Copy OK\r\n"
    "\r\n"
    "Track  2\r\n"
    "\r\n"
    "     Filename C:\\Music\\02 - Two.wav\r\n"
    "\r\n"
    "     Peak level 91.3 %\r\n"
    "     Test CRC DEADBEEF\r\n"
    "     Copy CRC deadbeef\r\n"
    "     Copy OK\r\n"
    "\r\n"
    "Track  3\r\n"
    "\r\n"
    "     Filename C:\\Music\\03 - Three.wav\r\n"
    "\r\n"
    "     Test CRC 00000001\r\n"
    "     Copy CRC 00000002\r\n"
    "     Copy OK\r\n"
    "\r\n"
    "No errors occurred\r\n"
    "\r\n"
    "End of status report\r\n";

const char* const XLD_LOG =
    "X Lossless Decoder version 20230627 (155.3)\n"
    "\n"
    "XLD extraction logfile from 2027-01-02 10:00:00 +0000\n"
    "\n"
    "Some Band / Cafe Songs\n"
    "\n"
    "Used drive : ACME DVD-RW 1234 (revision 1.00)\n"
    "\n"
    "TOC of the extracted CD\n"
    "     Track |    Start     |    Length    | Start sector | End sector\n"
    "    ---------------------------------------------------------------\n"
    "        1  | 00:00:00     | 04:12:40     |         0    |    18939\n"
    "\n"
    "AccurateRip Summary (DiscID: 003-0001b2c3-0004d5e6-1f02a803)\n"
    "    Track 01 : OK (A2, confidence 5)\n"
    "    Track 02 : OK (A2, confidence 5)\n"
    "    Track 03 : OK (A2, confidence 5)\n"
    "\n"
    "All Tracks\n"
    "    CRC32 hash (test run)  : 99999999\n"
    "    CRC32 hash             : 99999999\n"
    "    CRC32 hash (skip zero) : 88888888\n"
    "\n"
    "Track 01\n"
    "    Filename : /Users/someone/Music/01 One.flac\n"
    "    Pre-gap length : 00:02:00\n"
    "\n"
    "    CRC32 hash (test run)  : 0A1B2C3D\n"
    "    CRC32 hash             : 0A1B2C3D\n"
    "    CRC32 hash (skip zero) : 11111111\n"
    "    AccurateRip v1 signature : 1F2E3D4C\n"
    "        ->Rip accurate (v1), confidence 5/5\n"
    "    Statistics\n"
    "        Read error                           : 0\n"
    "\n"
    "Track 02\n"
    "    Filename : /Users/someone/Music/02 Two.flac\n"
    "\n"
    "    CRC32 hash             : DEADBEEF\n"
    "    CRC32 hash (skip zero) : 22222222\n"
    "\n"
    "Track 03\n"
    "    Filename : /Users/someone/Music/03 Three.flac\n"
    "\n"
    "    CRC32 hash (test run)  : 00000001\n"
    "    CRC32 hash             : 00000002\n"
    "\n"
    "No errors occurred\n"
    "\n"
    "End of status report\n";

const char* const WHIPPER_LOG =
    "Log created by: whipper 0.10.0 (internal logger)\n"
    "Log creation date: 2027-01-02T10:00:00Z\n"
    "\n"
    "Ripping phase information:\n"
    "  Drive: ACME DVD-RW 1234 (revision 1.00)\n"
    "  Read offset correction: +6\n"
    "\n"
    "TOC:\n"
    "  1:\n"
    "    Start: 00:00:00\n"
    "    Copy CRC: 77777777\n"
    "\n"
    "Tracks:\n"
    "  1:\n"
    "    Filename: ./Some Band - Cafe Songs/01. Some Band - One.flac\n"
    "    Peak level: 0.98\n"
    "    Extraction quality: 100.00 %\n"
    "    Test CRC: 0A1B2C3D\n"
    "    Copy CRC: 0A1B2C3D\n"
    "    AccurateRip v1:\n"
    "      Result: Found, exact match\n"
    "      Remote confidence: 5\n"
    "    Status: Copy OK\n"
    "\n"
    "  2:\n"
    "    Filename: ./Some Band - Cafe Songs/02. Some Band - Two.flac\n"
    "    Test CRC: DEADBEEF\n"
    "    Copy CRC: DEADBEEF\n"
    "    Status: Copy OK\n"
    "\n"
    "  3:\n"
    "    Filename: ./Some Band - Cafe Songs/03. Some Band - Three.flac\n"
    "    Test CRC: 00000001\n"
    "    Copy CRC: 00000002\n"
    "    Status: Copy OK\n"
    "\n"
    "Conclusive status report:\n"
    "  AccurateRip summary: All tracks accurately ripped\n"
    "  Health status: No errors occurred\n"
    "  EOF: End of status report\n";

// `text` (ASCII and UTF-8's two-byte characters) as UTF-16 with its mark.
std::string utf16(const std::string& text, bool little_endian) {
  std::string out = little_endian ? "\xFF\xFE" : "\xFE\xFF";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned code = static_cast<unsigned char>(text[i]);
    if (code >= 0xC0) code = (code & 0x1F) << 6 | (static_cast<unsigned char>(text[++i]) & 0x3F);
    const char high = static_cast<char>(code >> 8), low = static_cast<char>(code & 0xFF);
    out += little_endian ? std::string{low, high} : std::string{high, low};
  }
  return out;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(RipperLog, CopyCrcsOfEachRipper) {
  const std::string eac = EAC_LOG;
  const std::pair<std::string, ripper> logs[] = {
      {utf16(eac, true), ripper::eac},
      {utf16(eac, false), ripper::eac},
      {"\xEF\xBB\xBF" + eac, ripper::eac},
      {replaced(eac, "Caf\xC3\xA9", "Caf\xE9"), ripper::eac},  // Windows-1252
      {"\r\n" + eac, ripper::eac},
      {XLD_LOG, ripper::xld},
      {WHIPPER_LOG, ripper::whipper},
  };
  const std::map<unsigned, std::uint32_t> crcs = {{1, 0x0A1B2C3D}, {2, 0xDEADBEEF}, {3, 2}};
  for (const auto& [bytes, made_by] : logs) {
    ripper_log log;
    EXPECT_EQ(read_ripper_log(bytes, log), "") << bytes.substr(0, 40);
    EXPECT_EQ(log.made_by, made_by) << bytes.substr(0, 40);
    EXPECT_EQ(log.copy_crcs, crcs) << bytes.substr(0, 40);
  }
  // Tracks from 10 on, and whipper's hidden track 0.
  ripper_log log;
  EXPECT_EQ(read_ripper_log(replaced(eac, "Track  3", "Track 12"), log), "");
  EXPECT_EQ(log.copy_crcs.count(12), 1u);
  EXPECT_EQ(read_ripper_log(replaced(XLD_LOG, "\nTrack 03\n", "\nTrack 12\n"), log), "");
  EXPECT_EQ(log.copy_crcs.count(12), 1u);
  EXPECT_EQ(read_ripper_log(replaced(WHIPPER_LOG, "Tracks:\n  1:", "Tracks:\n  0:"), log), "");
  EXPECT_EQ(log.copy_crcs.count(0), 1u);
}

TEST(RipperLog, RefusedLogs) {
  const std::string eac = EAC_LOG, xld = XLD_LOG, whipper = WHIPPER_LOG;
  const std::pair<std::string, const char*> refused[] = {
      {"", "is not a log of EAC, XLD or whipper"},
      {"FILE \"a.wav\" WAVE\n", "is not a log of EAC, XLD or whipper"},
      {replaced(eac, "     Copy CRC deadbeef\r\n", ""), "gives no copy CRC for track 2"},
      {replaced(eac, "     Copy CRC 00000002\r\n", ""), "gives no copy CRC for track 3"},
      {replaced(eac, "Copy CRC deadbeef", "Copy CRC deadbee"), "track 2's copy CRC is not 8 hex digits"},
      {replaced(eac, "Copy CRC deadbeef", "Copy CRC deadbeeg"), "track 2's copy CRC is not 8 hex digits"},
      {replaced(eac, "Track  3", "Track  2"), "names track 2 twice"},
      {replaced(eac, "     Copy OK\r\n\r\nTrack  2", "     Copy CRC 0A1B2C3D\r\n\r\nTrack  2"),
       "gives track 1 two copy CRCs"},
      {"Exact Audio Copy V1.6 from 23. October 2020\r\n\r\nRange status and errors\r\n\r\n"
       "Selected range\r\n\r\n     Copy CRC 0A1B2C3D\r\n     Copy OK\r\n",
       "gives the copy CRC of a whole range only, none for each track"},
      {"Exact Audio Copy V1.6 from 23. October 2020\r\n", "gives no track's copy CRC"},
      {replaced(xld, "    CRC32 hash             : DEADBEEF\n", ""), "gives no copy CRC for track 2"},
      {replaced(whipper, "    Copy CRC: 00000002\n", ""), "gives no copy CRC for track 3"},
      // whipper's TOC section has the same keys, no copy CRC.
      {replaced(whipper, "Tracks:", "Tracks of another kind:"),
       "gives the copy CRC of a whole range only, none for each track"},
  };
  for (const auto& [bytes, reason] : refused) {
    ripper_log log;
    EXPECT_EQ(read_ripper_log(bytes, log), reason) << bytes.substr(0, 60);
  }
}

TEST(RipperLog, FitsTheTracks) {
  ripper_log log;
  ASSERT_EQ(read_ripper_log(XLD_LOG, log), "");
  const std::pair<std::vector<unsigned>, const char*> rows[] = {
      {{1, 2, 3}, ""},
      {{1, 2}, "names 3 tracks, not 2"},
      {{1, 2, 3, 4}, "names 3 tracks, not 4"},
      {{2, 3, 4}, "names no track 4"},
  };
  for (const auto& [numbers, reason] : rows) EXPECT_EQ(log_fits_tracks(log, numbers), reason);
}

}  // namespace
