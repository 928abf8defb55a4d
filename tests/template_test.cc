// End-to-end tests of --template: names and folders from a sheet whose
// titles hold `/`, quotes, accents (in Windows-1252), a leading dot and
// nothing at all, with a hidden track; in raw, WAV and FLAC modes and dry
// runs; names that would be equal refused before any file; folders made
// through their handles, never through a link. What was made is listed
// by find, never by the tool.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// A hidden track (10 frames that are not zeros), then four tracks.
std::string album() { return audio(10, 9) + audio(20, 1) + audio(15, 2) + audio(12, 3) + audio(8, 4); }

const char* const SHEET =
    "REM DATE 1999\r\nREM DISCNUMBER 2\r\nPERFORMER \"Zo\xEB\"\r\nTITLE \"Signals\"\r\n"
    "FILE \"album.raw\" BINARY\r\n"
    "  TRACK 01 AUDIO\r\n    TITLE \"The \"Best\" Song\"\r\n    INDEX 01 00:00:10\r\n"
    "  TRACK 02 AUDIO\r\n    TITLE \"Finale / Coda\"\r\n    PERFORMER \"Guest\"\r\n"
    "    INDEX 01 00:00:30\r\n"
    "  TRACK 03 AUDIO\r\n    TITLE \".hidden\"\r\n    INDEX 01 00:00:45\r\n"
    "  TRACK 04 AUDIO\r\n    TITLE \"\"\r\n    INDEX 01 00:00:57\r\n";

// The files under `dir`, as find lists them.
std::string found(const std::string& dir) {
  std::string out;
  run_shell("cd " + dir + " && find . -mindepth 1 | LC_ALL=C sort", &out);
  return out;
}

struct template_case {
  const char* pattern;
  std::vector<std::string> names;  // the files' paths under out/, without the suffix
  files options = {};
};

TEST(Template, NamesAndFoldersInEveryMode) {
  const std::string zoe = "Zo\xC3\xAB";
  const std::vector<template_case> cases = {
      {"%A/%a/%n - %t",
       {zoe + "/Signals/00 - Hidden track", zoe + "/Signals/01 - The \"Best\" Song",
        zoe + "/Signals/02 - Finale - Coda", zoe + "/Signals/03 - _hidden",
        zoe + "/Signals/04 - Track 04"}},
      {"%y %a d%d/%p - %t (%g) 100%%",
       {"1999 Signals d2/" + zoe + " - Hidden track (Unknown Genre) 100%",
        "1999 Signals d2/" + zoe + " - The \"Best\" Song (Unknown Genre) 100%",
        "1999 Signals d2/Guest - Finale - Coda (Unknown Genre) 100%",
        "1999 Signals d2/" + zoe + " - _hidden (Unknown Genre) 100%",
        "1999 Signals d2/" + zoe + " - Track 04 (Unknown Genre) 100%"}},
      {"%t", {"Hidden track", "The \"Best\" Song", "Finale - Coda", "_hidden", "Track 04"}},
      {"%a: %p?/%n %t.", {"Signals_ " + zoe + "_/00 Hidden track_", "Signals_ " + zoe + "_/01 The _Best_ Song_",
                          "Signals_ Guest_/02 Finale - Coda_", "Signals_ " + zoe + "_/03 _hidden_",
                          "Signals_ " + zoe + "_/04 Track 04_"},
       {"--portable-names"}},
      {"%n/nul", {"00/nul_", "01/nul_", "02/nul_", "03/nul_", "04/nul_"}, {"--portable-names"}},
  };
  const std::vector<std::pair<files, const char*>> modes = {
      {{}, ".raw"}, {{"WAV"}, ".wav"}, {{"--flac"}, ".flac"}};
  for (const template_case& c : cases) {
    for (const auto& [mode, suffix] : modes) {
      scratch_dir dir;
      write_file(dir / "album.raw", album());
      write_file(dir / "album.cue", SHEET);
      files args = {"--template", "--from-cue=album.cue", "--dir=out", "album.raw", c.pattern};
      args.insert(args.end(), mode.begin(), mode.end());
      args.insert(args.begin(), c.options.begin(), c.options.end());
      std::string listing = "file\tstart\tstart_frame\tframes\tlength\tbytes\n";
      std::set<std::string> folders;
      std::string expected_lines;
      for (const std::string& name : c.names) {
        for (std::size_t slash = name.find('/'); slash != std::string::npos;
             slash = name.find('/', slash + 1))
          folders.insert("./" + name.substr(0, slash) + "\n");
        expected_lines += "out/" + name + suffix + ":\n";
      }
      std::string expected_found;
      std::set<std::string> entries(folders);
      for (const std::string& name : c.names) entries.insert("./" + name + suffix + "\n");
      for (const std::string& entry : entries) expected_found += entry;
      // The dry run names the same files and makes none.
      files dry = args;
      dry.insert(dry.begin(), "--list");
      const run_result listed = run_mutecut(dir.path(), dry);
      ASSERT_EQ(listed.status, 0) << c.pattern << suffix << listed.err;
      for (const std::string& name : c.names)
        EXPECT_NE(listed.out.find("\nout/" + name + suffix + "\t"), std::string::npos)
            << c.pattern << suffix << listed.out;
      EXPECT_FALSE(exists(dir / "out/" + c.names[0] + suffix));
      const run_result r = run_mutecut(dir.path(), args);
      ASSERT_EQ(r.status, 0) << c.pattern << suffix << r.err;
      EXPECT_EQ(r.out, expected_lines) << c.pattern << suffix;
      EXPECT_EQ(found(dir / "out"), expected_found) << c.pattern << suffix;
    }
  }
}

TEST(Template, NothingIsLostAndPathsFollowTheNames) {
  scratch_dir dir;
  write_file(dir / "album.raw", album());
  write_file(dir / "album.cue", SHEET);
  const run_result r =
      run_mutecut(dir.path(), {"--template", "--from-cue=album.cue", "--print-done", "--atomic",
                               "album.raw", "%a/%n"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Signals/00.raw\nSignals/01.raw\nSignals/02.raw\nSignals/03.raw\nSignals/04.raw\n");
  std::string joined;
  for (const char* n : {"00", "01", "02", "03", "04"})
    joined += read_file(dir / (std::string("Signals/") + n + ".raw"));
  EXPECT_TRUE(joined == album());
  // No temporary is left beside them.
  EXPECT_EQ(found(dir / "Signals"), "./00.raw\n./01.raw\n./02.raw\n./03.raw\n./04.raw\n");
  // --no-clobber finds them before any file, in their folder.
  const run_result again =
      run_mutecut(dir.path(), {"--template", "--from-cue=album.cue", "--no-clobber", "album.raw",
                               "%a/%n"});
  EXPECT_EQ(again.status, 255);
  EXPECT_EQ(again.err, "won't replace existing output Signals/00.raw\n");
  // The JSON listing names the same paths, in UTF-8.
  const run_result json = run_mutecut(
      dir.path(), {"--template", "--from-cue=album.cue", "--list", "--json", "album.raw", "%A/%n"});
  ASSERT_EQ(json.status, 0) << json.err;
  std::string names;
  run_shell("printf '%s' '" + json.out + "' | python3 -c 'import json, sys\n"
            "for f in json.load(sys.stdin)[\"files\"]: print(f[\"name\"])'",
            &names);
  EXPECT_EQ(names, "Zo\xC3\xAB/00.raw\nZo\xC3\xAB/01.raw\nZo\xC3\xAB/02.raw\nZo\xC3\xAB/03.raw\n"
                   "Zo\xC3\xAB/04.raw\n");
  // A sheet to be written under an output's name is refused, before any file.
  const run_result over = run_mutecut(
      dir.path(), {"--template", "--from-cue=album.cue", "--cue=Signals 03.raw", "album.raw", "%a %n"});
  EXPECT_EQ(over.status, 255);
  EXPECT_EQ(over.err, "won't write the cue sheet over Signals 03.raw\n");
  EXPECT_FALSE(exists(dir / "Signals 00.raw"));
  // A silence run: no fields but the number; the WAV 5-byte rule is for
  // numbered names only.
  const run_result silence_run =
      run_mutecut(dir.path(), {"--template", "--dir=s", "album.raw", "Long name %n, %t", "WAV"});
  ASSERT_EQ(silence_run.status, 0) << silence_run.err;
  EXPECT_EQ(silence_run.out, "s/Long name 01, Track 01.wav:\n");
}

TEST(Template, EqualNamesAndBadTemplatesAreRefusedBeforeAnyFile) {
  scratch_dir dir;
  write_file(dir / "album.raw", album() + silence(2) + audio(5, 6));
  write_file(dir / "album.cue", SHEET);
  const std::vector<std::pair<files, std::string>> cases = {
      {{"--from-cue=album.cue", "album.raw", "%a"}, "two files would be named Signals.raw\n"},
      {{"--from-cue=album.cue", "--dir=out", "album.raw", "%A/%d"},
       "two files would be named out/Zo\xC3\xAB/2.raw\n"},
      {{"--from-cue=album.cue", "--list", "album.raw", "%p", "--flac"},
       "two files would be named Zo\xC3\xAB.flac\n"},
      {{"album.raw", "%a/%p", "WAV"}, "two files would be named Unknown Album/Unknown Artist.wav\n"},
      {{"album.raw", "%n/"}, "bad template %n/: an empty, \".\" or \"..\" part (see mutecut --help)\n"},
      {{"album.raw", "../%n"},
       "bad template ../%n: an empty, \".\" or \"..\" part (see mutecut --help)\n"},
      {{"album.raw", "/tmp/%n"}, "bad template /tmp/%n: a / at its start (see mutecut --help)\n"},
      {{"album.raw", "%q"}, "bad template %q: an unknown field %q (see mutecut --help)\n"},
      {{"album.raw", ""}, "bad template : an empty, \".\" or \"..\" part (see mutecut --help)\n"},
      {{"album.raw", std::string(250, 'x') + "%n"},
       "file name too long: " + std::string(250, 'x') + "01.raw\n"},
      // Names that differ only in what --portable-names replaces.
      {{"--portable-names", "--from-cue=p.cue", "album.raw", "%t"}, "two files would be named A_B.raw\n"},
  };
  write_file(dir / "p.cue", "FILE a.bin BINARY\nTRACK 01 AUDIO\nTITLE A:B\nINDEX 01 00:00:00\n"
                            "TRACK 02 AUDIO\nTITLE A?B\nINDEX 01 00:00:20\n");
  run_shell("mkdir " + (dir / "out"));
  for (const auto& [options, message] : cases) {
    files args = {"--template"};
    args.insert(args.end(), options.begin(), options.end());
    const run_result r = run_mutecut(dir.path(), args);
    EXPECT_EQ(r.status, 255) << message;
    EXPECT_EQ(r.err, message);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(found(dir.path()), "./album.cue\n./album.raw\n./out\n./p.cue\n") << message;
  }
}

TEST(Template, FoldersAreEnteredThroughTheirHandlesNeverALink) {
  scratch_dir dir;
  write_file(dir / "album.raw", album());
  write_file(dir / "album.cue", SHEET);
  run_shell("mkdir -p " + (dir / "elsewhere") + " " + (dir / "out") + " && ln -s ../elsewhere " +
            (dir / "out/Signals"));
  const run_result r = run_mutecut(
      dir.path(), {"--template", "--from-cue=album.cue", "--dir=out", "album.raw", "%a/%n"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "can't make folder out/Signals\n");
  EXPECT_EQ(found(dir / "elsewhere"), "");
  // A file in a folder's place is refused by the dry run as by the real one.
  run_shell("rm " + (dir / "out/Signals") + " && touch " + (dir / "out/Signals"));
  for (const char* list : {"--list", "--template"}) {
    const run_result dry = run_mutecut(
        dir.path(), {"--template", list, "--from-cue=album.cue", "--dir=out", "album.raw", "%a/%n"});
    EXPECT_EQ(dry.status, 255) << list;
    EXPECT_EQ(dry.err, "can't make folder out/Signals\n") << list;
  }
}

}  // namespace
}  // namespace test
