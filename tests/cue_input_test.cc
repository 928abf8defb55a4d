// Unit tests of the cue sheet reader: sheets as rippers really write them,
// and every refusal with the line it names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sheet/cue_input.h"

namespace {

// Feeds sheet text from in-memory strings to read_cue_input, then compares the returned message
// and the filled cue_input with values written out by hand. An empty message means the sheet was
// accepted; a refusal comes back as one line of text that begins with the line number. The
// accepted sheets are checked first for track positions, then for text and remarks, and the
// refusals follow. The last test passes true as a third argument, which lets a sheet have several
// FILE lines and makes each position relative to a file.
struct sheet_case {
  const char* what;
  std::string text;
  // A time mm:ss:ff is (mm * 60 + ss) * 75 + ff frames, so 00:02:10 is 2 * 75 + 10 = 160.
  std::vector<std::uint64_t> starts;   // INDEX 01 of each track, in frames
  // A position, not a length: the hidden-track row has start 2250 and pregap 0. A PREGAP line does
  // not move it, as that silence is not in the file.
  std::vector<std::uint64_t> pregaps;  // INDEX 00, or the start
  // Last and defaulted, so a row may leave it out; the MOTOROLA row sets it.
  bool big_endian = false;
};

// Track 1 has no INDEX 00, so its pregap equals its start, 0. Track 2 has both: 150 and 160. A
// std::string rather than a char pointer, so that a row can put the byte-order mark before it with
// +.
const std::string PLAIN =
    "FILE \"album.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    INDEX 00 00:02:00\n    INDEX 01 00:02:10\n";

TEST(ReadCueInput, SheetsAsRippersWriteThem) {
  const std::vector<sheet_case> cases = {
      {"plain", PLAIN, {0, 160}, {0, 150}},
      {"CRLF line ends",
       "FILE \"album.wav\" WAVE\r\n  TRACK 01 AUDIO\r\n    INDEX 01 00:00:00\r\n"
       "  TRACK 02 AUDIO\r\n    INDEX 00 00:02:00\r\n    INDEX 01 00:02:10\r\n",
       {0, 160}, {0, 150}},
      {"a byte-order mark", "\xEF\xBB\xBF" + PLAIN, {0, 160}, {0, 150}},
      {"lowercase keywords", "file album.wav wave\ntrack 01 audio\nindex 01 00:00:00\n"
                             "Track 02 Audio\nIndex 01 01:00:00\n",
       {0, 4500}, {0, 4500}},
      {"a bare file name with blanks", "FILE my album.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:05\n",
       {5}, {5}},
      {"REM, CATALOG, FLAGS, ISRC, SONGWRITER, PREGAP, POSTGAP and no last line end",
       "REM GENRE Rock\nREM DATE 1999\nREM COMMENT \"ExactAudioCopy v1.6\"\nCATALOG 0724384960650\n"
       "PERFORMER \"The Band\"\nTITLE \"The Album\"\nFILE \"a.wav\" WAVE\n  TRACK 01 AUDIO\n"
       "    FLAGS DCP\n    ISRC USRC17607839\n    SONGWRITER \"Someone\"\n    PREGAP 00:02:00\n"
       "    INDEX 01 00:00:00\n    POSTGAP 00:01:00\n  TRACK 02 AUDIO\n    INDEX 01 00:10:00",
       {0, 750}, {0, 750}},
      {"a pregap of 0 frames", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                               "TRACK 02 AUDIO\nINDEX 00 00:03:00\nINDEX 01 00:03:00\n",
       {0, 225}, {0, 225}},
      {"a hidden track before track 1", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 00 00:00:00\n"
                                        "INDEX 01 00:30:00\n",
       {2250}, {0}},
      {"MOTOROLA is big-endian", "FILE a.bin MOTOROLA\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n",
       {0}, {0}, true},
      {"BINARY", "FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", {0}, {0}},
      {"any type word: the file's content decides",
       "FILE a.flac FLAC\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n", {0}, {0}},
      {"sub-indexes after INDEX 01", "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n"
                                     "INDEX 02 00:01:00\nTRACK 02 AUDIO\nINDEX 01 00:02:00\n",
       {0, 150}, {0, 150}},
      {"a data track first, as a mixed-mode disc has it",
       "FILE a.bin BINARY\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\nTRACK 02 AUDIO\n"
       "INDEX 00 00:10:00\nINDEX 01 00:12:00\n",
       {0, 900}, {0, 750}},
      {"blank lines and tabs", "\n\tFILE\t\"a.wav\"\tWAVE\n\n\tTRACK 01 AUDIO\n\t\tINDEX 01 00:00:00\n\n",
       {0}, {0}},
  };
  for (const auto& c : cases) {
    cue_input sheet;
    EXPECT_EQ(read_cue_input(c.text, sheet), "") << c.what;
    std::vector<std::uint64_t> starts, pregaps;
    for (const auto& track : sheet.tracks) {
      starts.push_back(track.start);
      pregaps.push_back(track.pregap);
    }
    EXPECT_EQ(starts, c.starts) << c.what;
    EXPECT_EQ(pregaps, c.pregaps) << c.what;
    EXPECT_EQ(sheet.big_endian, c.big_endian) << c.what;
  }
}

// Some literals are cut in two, as in "\xE7" "aise", because a hex escape takes in every hex digit
// after it: unbroken, the a would become part of the number.
TEST(ReadCueInput, WhatTheSheetSaysInUtf8) {
  // Windows-1252, as many rippers write: é is 0xE9, ’ is 0x92, € is 0x80.
  const std::string sheet_text =
      "REM GENRE \"Chanson fran\xE7" "aise\"\nREM DATE 1964\nPERFORMER \"\xC9" "dith\"\n"
      "TITLE \"Caf\xE9 \x80\"\nFILE \"a.wav\" WAVE\nTRACK 01 AUDIO\nTITLE \"L\x92hymne\"\n"
      "ISRC FRZ026400010\nINDEX 01 00:00:00\nTRACK 02 AUDIO\nPERFORMER Other\nTITLE Bare title\n"
      "INDEX 01 00:01:00\n";
  cue_input sheet;
  ASSERT_EQ(read_cue_input(sheet_text, sheet), "");
  // Byte E7 is U+00E7, which takes two bytes in UTF-8, C3 A7. The euro sign below goes from the
  // single byte 80 to three, E2 82 AC.
  EXPECT_EQ(sheet.genre, "Chanson fran\xC3\xA7" "aise");
  EXPECT_EQ(sheet.date, "1964");
  EXPECT_EQ(sheet.performer, "\xC3\x89" "dith");
  EXPECT_EQ(sheet.title, "Caf\xC3\xA9 \xE2\x82\xAC");
  // ASSERT, not EXPECT: the lines below index the tracks, and going on with fewer than two would
  // read past the end.
  ASSERT_EQ(sheet.tracks.size(), 2u);
  EXPECT_EQ(sheet.tracks[0].title, "L\xE2\x80\x99hymne");
  EXPECT_EQ(sheet.tracks[0].isrc, "FRZ026400010");
  // The disc has a performer here, yet the track's stays empty: the reader does not copy the
  // disc's value down to a track that names none.
  EXPECT_EQ(sheet.tracks[0].performer, "");
  EXPECT_EQ(sheet.tracks[1].performer, "Other");
  EXPECT_EQ(sheet.tracks[1].title, "Bare title");
  // Valid UTF-8 stays as it is.
  EXPECT_EQ(as_utf8("Caf\xC3\xA9"), "Caf\xC3\xA9");
  EXPECT_EQ(as_utf8("\xC3"), "\xC3\x83");  // a lone lead byte is not UTF-8
  // Windows-1252 text whose bytes look like UTF-8 but are not: "à…»" is
  // E0 85 BB, an overlong form of U+017B; "Á¿" (C1 BF) another; "í €" (ED A0
  // 80) would be a surrogate; "ô€€" (F4 90 80 80) lies past U+10FFFF.
  const std::vector<std::pair<std::string, std::string>> windows_1252 = {
      {"Voil\xE0\x85\xBB", "Voil\xC3\xA0\xE2\x80\xA6\xC2\xBB"},
      {"\xC1\xBF", "\xC3\x81\xC2\xBF"},
      {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xE2\x82\xAC"},
      {"\xF4\x90\x80\x80", "\xC3\xB4\xC2\x90\xE2\x82\xAC\xE2\x82\xAC"},
      // The no-break space and the bytes around it are Latin-1's.
      {"100\xA0km \x9F\xA1", "100\xC2\xA0km \xC5\xB8\xC2\xA1"},
  };
  // When a string is not valid UTF-8, each of its bytes is converted on its own. F4 90 80 80 gives
  // four characters: C3 B4, C2 90 and two euro signs. Byte 90 has no Windows-1252 character and
  // becomes U+0090.
  for (const auto& [bytes, text] : windows_1252) EXPECT_EQ(as_utf8(bytes), text) << bytes;
  // Through the reader: the title in UTF-8, without the blanks that end a
  // bare value.
  cue_input titled;
  // The first TITLE stands before any TRACK line and so belongs to the disc; the later ones go to
  // the track they follow.
  ASSERT_EQ(read_cue_input("TITLE \"Voil\xE0\x85\xBB\"\nFILE a.wav WAVE\nTRACK 01 AUDIO\n"
                           "TITLE Intro \t \nPERFORMER \"Quoted \" \nINDEX 01 00:00:00\n"
                           "TRACK 02 AUDIO\nTITLE 100\xA0km\nINDEX 01 00:01:00\n",
                           titled),
            "");
  EXPECT_EQ(titled.title, "Voil\xC3\xA0\xE2\x80\xA6\xC2\xBB");
  ASSERT_EQ(titled.tracks.size(), 2u);
  EXPECT_EQ(titled.tracks[0].title, "Intro");
  EXPECT_EQ(titled.tracks[0].performer, "Quoted ");  // a quoted value keeps its blanks
  // The no-break space inside a bare value is kept and converted, not taken for a blank that ends
  // the value.
  EXPECT_EQ(titled.tracks[1].title, "100\xC2\xA0km");
}

TEST(ReadCueInput, AQuotedValueRunsToTheLastQuoteOnItsLine) {
  // With four quotes in a row, the first opens the value and the last closes it, leaving the two
  // between as the title. Without a closing quote the value runs to the end of the line, and a
  // bare value keeps the quotes inside it.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"TITLE \"The \"Best\" Song\"", "The \"Best\" Song"},
      {"TITLE \"Plain\"", "Plain"},
      {"TITLE \"Trailing blanks\"   ", "Trailing blanks"},
      {"TITLE \"\"", ""},
      {"TITLE \"No closing quote", "No closing quote"},
      {"TITLE Bare \"quoted\" word", "Bare \"quoted\" word"},
      {"TITLE \"\"\"\"", "\"\""},
  };
  for (const auto& [line, title] : cases) {
    cue_input sheet;
    // The line under test is put inside track 1, so its value is looked for in tracks[0] and not
    // in the disc's title. A refusal ends the whole test, since tracks[0] might not exist then.
    ASSERT_EQ(read_cue_input("FILE a.wav WAVE\nTRACK 01 AUDIO\n" + line +
                                 "\nINDEX 01 00:00:00\n",
                             sheet),
              "")
        << line;
    EXPECT_EQ(sheet.tracks[0].title, title) << line;
  }
}

TEST(ReadCueInput, RemarksAndPreEmphasisBelongToTheirPartOfTheSheet) {
  cue_input sheet;
  ASSERT_EQ(read_cue_input("REM DISCNUMBER 2\nrem replaygain_album_gain -7.10 dB\n"
                           "REM COMMENT \"EAC \"secure\"\"\nREM DATE 1999\n"
                           "FILE a.wav WAVE\nTRACK 01 AUDIO\nFLAGS DCP pre\n"
                           "REM REPLAYGAIN_TRACK_GAIN -6.5 dB\nINDEX 01 00:00:00\n"
                           "TRACK 02 AUDIO\nFLAGS DCP\nINDEX 01 00:01:00\n"
                           "TRACK 03 AUDIO\nFLAGS PRE DCP\nINDEX 01 00:02:00\n",
                           sheet),
            "");
  const cue_remarks disc = {{"DISCNUMBER", "2"},
                            {"REPLAYGAIN_ALBUM_GAIN", "-7.10 dB"},
                            {"COMMENT", "EAC \"secure\""}};
  EXPECT_EQ(sheet.remarks, disc);
  EXPECT_EQ(sheet.date, "1999");
  EXPECT_EQ(sheet.tracks[0].remarks, (cue_remarks{{"REPLAYGAIN_TRACK_GAIN", "-6.5 dB"}}));
  EXPECT_TRUE(sheet.tracks[0].pre_emphasis);
  EXPECT_TRUE(sheet.tracks[1].remarks.empty());
  EXPECT_FALSE(sheet.tracks[1].pre_emphasis);
  // PRE counts wherever it stands among the flags.
  EXPECT_TRUE(sheet.tracks[2].pre_emphasis);
}

TEST(ReadCueInput, CdTextKeywordsBelongToTheirPartOfTheSheet) {
  cue_input sheet;
  ASSERT_EQ(read_cue_input("composer \"C\"\nARRANGER A\nMESSAGE \"M\"\nUPC_EAN 123\nGENRE Jazz\n"
                           "DISC_ID 1\nTOC_INFO1 2\nTOC_INFO2 3\nSIZE_INFO 4\nFILE a.wav WAVE\n"
                           "TRACK 01 AUDIO\nCOMPOSER TC\nARRANGER TA\nMESSAGE TM\nGENRE TG\n"
                           "UPC_EAN 456\nINDEX 01 00:00:00\n",
                           sheet),
            "");
  EXPECT_EQ(sheet.composer, "C");
  EXPECT_EQ(sheet.arranger, "A");
  EXPECT_EQ(sheet.message, "M");
  EXPECT_EQ(sheet.genre, "Jazz");
  EXPECT_EQ(sheet.upc_ean, "456");  // the disc's, wherever it stands
  EXPECT_EQ(sheet.tracks[0].composer, "TC");
  EXPECT_EQ(sheet.tracks[0].arranger, "TA");
  EXPECT_EQ(sheet.tracks[0].message, "TM");
  EXPECT_EQ(sheet.tracks[0].genre, "TG");
}

// A line whose keyword is not known is passed over, named by its line and
// its word (escaped and cut short); its tracks are read as without it.
TEST(ReadCueInput, UnknownKeywordsArePassedOver) {
  cue_input sheet;
  ASSERT_EQ(read_cue_input("FROBNICATE 12\nFILE a.wav WAVE\nTRACK 01 AUDIO\nside A\n"
                           "INDEX 01 00:00:00\n\x1b]0;x\x07" + std::string(100, 'z') + " tail\n"
                           "TRACK 02 AUDIO\n\"QUOTED WORD\" x\nINDEX 01 00:01:00\n",
                           sheet),
            "");
  EXPECT_EQ(sheet.passed_over,
            (std::vector<std::string>{"line 1: FROBNICATE", "line 4: side",
                                      "line 6: \\x1b]0;x\\x07" + std::string(74, 'z') + "...",
                                      "line 8: QUOTED WORD"}));
  ASSERT_EQ(sheet.tracks.size(), 2u);
  EXPECT_EQ(sheet.tracks[1].start, 75u);
}

TEST(ReadCueInput, RefusalsNameTheirLine) {
  const std::string head = "FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\n";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"FILE a.wav WAVE\n", "line 1: no TRACK line"},
      {"", "line 1: no FILE line"},
      {"TRACK 01 AUDIO\nINDEX 01 00:00:00\n", "line 1: TRACK before the FILE line"},
      {"FILE a.wav WAVE\nTRACK 01 MODE1/2352\nINDEX 01 00:00:00\n", "line 2: no AUDIO track"},
      {head + "TRACK 02 MODE2/2336\nINDEX 01 00:05:00\n",
       "line 4: track 02 is MODE2/2336, whose sectors are not 2,352 bytes"},
      {head + "TRACK 02 VIDEO\nINDEX 01 00:05:00\n", "line 4: track 02 is VIDEO, not AUDIO"},
      {"FILE a.wav WAVE\nTRACK \"\" AUDIO\n", "line 2: not understood: TRACK \"\" AUDIO"},
      {head + "INDEX 01 00:01:00\n", "line 4: a second INDEX 01 in track 01"},
      {head + "TRACK 03 AUDIO\nINDEX 01 00:05:00\n", "line 4: track 03 where track 02 should come"},
      {"FILE a.wav WAVE\nTRACK 02 AUDIO\n", "line 2: track 02 where track 01 should come"},
      {head + "TRACK 02 AUDIO\nTRACK 03 AUDIO\n", "line 4: track 02 has no INDEX 01"},
      {head + "TRACK 02 AUDIO\nINDEX 00 00:04:00\n", "line 4: track 02 has no INDEX 01"},
      {head + "TRACK 02 AUDIO\nINDEX 01 00:00:00\n",
       "line 5: INDEX 01 00:00:00 does not come after the position before it"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:05:00\nTRACK 02 AUDIO\nINDEX 00 00:04:00\n"
       "INDEX 01 00:06:00\n",
       "line 5: INDEX 00 00:04:00 does not come after the position before it"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:60:00\n",
       "line 3: time 00:60:00 has 60 seconds or more, or 75 frames or more"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:75\n",
       "line 3: time 00:00:75 has 60 seconds or more, or 75 frames or more"},
      {head + "FILE b.wav WAVE\n", "line 4: a second FILE line"},
      {"FILE a.wav\n", "line 1: a FILE line needs a name and a type"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 0:00\n", "line 3: not understood: INDEX 01 0:00"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:01:\n", "line 3: not understood: INDEX 01 00:01:"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00::00\n", "line 3: not understood: INDEX 01 00::00"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 :00:00\n", "line 3: not understood: INDEX 01 :00:00"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00:00\n",
       "line 3: not understood: INDEX 01 00:00:00:00"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nPREGAP 00:02:\nINDEX 01 00:00:00\n",
       "line 3: not understood: PREGAP 00:02:"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 1 00:00:00\n",
       "line 3: not understood: INDEX 1 00:00:00"},
      {"FILE a.wav WAVE\nINDEX 01 00:00:00\n", "line 2: not understood: INDEX 01 00:00:00"},
      {"FILE a.wav WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:00\nINDEX 00 00:00:00\n",
       "line 4: INDEX 00 out of order"},
      {"FILE a.wav WAVE\r\nTRACK 01 AUDIO\r\n", "line 2: track 01 has no INDEX 01"},
  };
  for (const auto& [text, refusal] : cases) {
    cue_input sheet;
    EXPECT_EQ(read_cue_input(text, sheet), refusal) << text;
  }
}

}  // namespace

namespace {

// Several FILE lines: each file's positions count from its own start, and
// a track's pregap may lie in the file before its INDEX 01.
TEST(CueInput, SeveralFileLinesEachCountFromTheirOwnStart) {
  // Track 2 straddles two files: its INDEX 00 comes before the second FILE line and its INDEX 01
  // after it.
  const std::string text =
      "FILE \"01 one.wav\" WAVE\nTRACK 01 AUDIO\nINDEX 01 00:00:10\n"
      "TRACK 02 AUDIO\nINDEX 00 00:01:50\nFILE two.bin BINARY\nINDEX 01 00:00:00\n"
      "FILE three.bin MOTOROLA\nTRACK 03 AUDIO\nINDEX 01 00:00:00\n";
  cue_input sheet;
  ASSERT_EQ(read_cue_input(text, sheet, true), "");
  ASSERT_EQ(sheet.files.size(), 3u);
  EXPECT_EQ(sheet.files[0].name, "01 one.wav");
  EXPECT_TRUE(sheet.files[0].wave);
  // Counted from 1, as in the refusals: the second FILE line is the sixth of the text.
  EXPECT_EQ(sheet.files[1].line, 6u);
  // Byte order is held per file here, so a MOTOROLA file can follow a BINARY one.
  EXPECT_TRUE(sheet.files[2].big_endian);
  ASSERT_EQ(sheet.tracks.size(), 3u);
  // 00:01:50 is 75 + 50 = 125 frames, counted in file 0.
  EXPECT_EQ(sheet.tracks[1].pregap, 125u);
  EXPECT_EQ(sheet.tracks[1].pregap_file, 0u);
  // Less than the pregap of 125, and still accepted, because the two positions lie in different
  // files. A pregap's length can't be had by subtracting them without comparing pregap_file and
  // file first.
  EXPECT_EQ(sheet.tracks[1].start, 0u);
  EXPECT_EQ(sheet.tracks[1].file, 1u);
  EXPECT_EQ(sheet.tracks[2].file, 2u);
  // Without several files allowed, the second FILE line is refused.
  EXPECT_EQ(read_cue_input(text, sheet), "line 6: a second FILE line");
  // Within one file, positions must still increase.
  EXPECT_EQ(read_cue_input("FILE a.bin BINARY\nTRACK 01 AUDIO\nINDEX 01 00:00:10\nFILE b.bin BINARY\n"
                           "TRACK 02 AUDIO\nINDEX 01 00:00:05\nTRACK 03 AUDIO\nINDEX 01 00:00:05\n",
                           sheet, true),
            "line 8: INDEX 01 00:00:05 does not come after the position before it");
}

}  // namespace
