// End-to-end tests of --template: names and folders from a sheet whose
// titles hold `/`, quotes, accents (in Windows-1252), a leading dot and
// nothing at all, with a hidden track; in raw, WAV, FLAC and MP3 modes and dry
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
      {{}, ".raw"}, {{"WAV"}, ".wav"}, {{"--flac"}, ".flac"}, {{"--mp3"}, ".mp3"}};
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
  // So is a sheet to be cut at that lies in a template's folder under an
  // output's name, and a sheet to be written there.
  write_file(dir / "Signals/03.raw", read_file(dir / "album.cue"));
  for (const files& args : {files{"--from-cue=Signals/03.raw", "album.raw", "%a/%n"},
                            files{"--from-cue=album.cue", "--cue=Signals/02.raw", "album.raw",
                                  "%a/%n"}}) {
    files templated = args;
    templated.insert(templated.begin(), "--template");
    const run_result inside = run_mutecut(dir.path(), templated);
    EXPECT_EQ(inside.status, 255);
    EXPECT_EQ(inside.err, args[1] == "album.raw"
                              ? "won't cut at the cue sheet Signals/03.raw: it is the input or an "
                                "output\n"
                              : "won't write the cue sheet over Signals/02.raw\n");
    EXPECT_EQ(read_file(dir / "Signals/03.raw"), read_file(dir / "album.cue"));
  }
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
  EXPECT_EQ(r.err, "can't make folder out/Signals\n"
                   "out/Signals: a symbolic link, which is not followed\n");
  EXPECT_EQ(found(dir / "elsewhere"), "");
  // A file in a folder's place is refused by the dry run as by the real one.
  run_shell("rm " + (dir / "out/Signals") + " && touch " + (dir / "out/Signals"));
  for (const char* list : {"--list", "--template"}) {
    const run_result dry = run_mutecut(
        dir.path(), {"--template", list, "--from-cue=album.cue", "--dir=out", "album.raw", "%a/%n"});
    EXPECT_EQ(dry.status, 255) << list;
    EXPECT_EQ(dry.err, "can't make folder out/Signals\nout/Signals: Not a directory\n") << list;
  }
}

// An image's own ARTIST and ALBUM (a FLAC image's Vorbis comments, a
// WavPack image's APEv2 tags) give a template's fields as they give the
// tags, where the sheet gives none; a sheet's PERFORMER wins over them in
// both. Names listed by find, tags read by metaflac.
TEST(Template, AnImagesOwnTagsGiveTheFieldsTheyGiveTheTags) {
  if (run_shell("command -v sox && command -v flac && command -v metaflac && command -v wavpack",
                nullptr) != 0)
    GTEST_SKIP() << "no sox, flac or wavpack";
  const std::string sheet =
      "FILE \"in.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
      "  TRACK 02 AUDIO\n    INDEX 01 00:00:20\n";
  struct image_case {
    const char* image;
    const char* make;
  };
  const std::vector<image_case> images = {
      {"in.flac", "flac -s in.wav -o in.flac && metaflac --import-cuesheet-from=sheet.cue "
                  "--set-tag=ARTIST=Zo\xC3\xAB --set-tag=ALBUM=Signals in.flac"},
      {"in.wv", "wavpack -q -w Cuesheet=@sheet.cue -w Artist=Zo\xC3\xAB -w Album=Signals "
                "in.wav -o in.wv"},
  };
  for (const image_case& image : images) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(20, 1) + audio(15, 2));
    write_file(dir / "sheet.cue", sheet);
    write_file(dir / "named.cue", "PERFORMER \"Guest\"\n" + sheet);
    ASSERT_EQ(run_shell("cd " + dir.path() +
                        " && sox -t raw -r 44100 -b 16 -c 2 -e signed -L in.raw in.wav && " +
                        image.make + " 2>/dev/null"),
              0)
        << image.make;
    const run_result r = run_mutecut(dir.path(), {"--template", "--embedded-cue", "--flac",
                                                  "--dir=out", image.image, "%A/%a/%n - %t %p"});
    ASSERT_EQ(r.status, 0) << image.image << r.err;
    EXPECT_EQ(found(dir / "out"),
              "./Zo\xC3\xAB\n./Zo\xC3\xAB/Signals\n./Zo\xC3\xAB/Signals/01 - Track 01 Zo\xC3\xAB.flac\n"
              "./Zo\xC3\xAB/Signals/02 - Track 02 Zo\xC3\xAB.flac\n")
        << image.image;
    std::string tags;
    run_shell("metaflac --show-tag=ARTIST --show-tag=ALBUM '" +
                  (dir / "out/Zo\xC3\xAB/Signals/02 - Track 02 Zo\xC3\xAB.flac") + "'",
              &tags);
    EXPECT_EQ(tags, "ARTIST=Zo\xC3\xAB\nALBUM=Signals\n") << image.image;
    // The sheet's PERFORMER holds over the image's ARTIST, in the names as
    // in the tags.
    const run_result named = run_mutecut(
        dir.path(), {"--template", "--from-cue=named.cue", "--flac", "--dir=named", image.image,
                     "%A/%a/%n %p"});
    ASSERT_EQ(named.status, 0) << image.image << named.err;
    EXPECT_EQ(found(dir / "named"),
              "./Guest\n./Guest/Signals\n./Guest/Signals/01 Guest.flac\n"
              "./Guest/Signals/02 Guest.flac\n")
        << image.image;
    run_shell("metaflac --show-tag=ARTIST --show-tag=ALBUMARTIST '" +
                  (dir / "named/Guest/Signals/02 Guest.flac") + "'",
              &tags);
    EXPECT_EQ(tags, "ARTIST=Guest\nALBUMARTIST=Guest\n") << image.image;
  }
}

// 40 tracks, each into folders ten deep of its own, under a limit on
// descriptors, as nobody: a run holds only the folders of the files it is
// making, so 200 descriptors make every file; and under limits tight
// enough to stop a run, the dry run stops as the real run does: the same
// status and lines with one encoder or none, and with several, never a
// dry run that passes where the real run fails.
TEST(Template, DeepFoldersUnderALimitOnDescriptors) {
  if (!nobody_can_run()) GTEST_SKIP() << "needs root, to run the tool as nobody";
  std::string input, sheet = "FILE \"deep.raw\" BINARY\n";
  for (int track = 1; track <= 40; ++track) {
    sheet += "  TRACK " + std::string(track < 10 ? "0" : "") + std::to_string(track) +
             " AUDIO\n    INDEX 01 " + cd_time(input.size() / FRAME) + "\n";
    input += audio(20, static_cast<unsigned>(track));
  }
  const std::string deep = "%n/1/2/3/4/5/6/7/8/9/%n";
  struct limit_case {
    const char* what;
    files mode;
    std::vector<int> limits;
    bool same_lines;  // the dry run's lines are the real run's; else only no laxer
  };
  const std::vector<limit_case> cases = {
      {"raw", {}, {6, 7, 8, 9, 200}, true},
      {"WAV", {"WAV"}, {7, 8, 200}, true},
      {"FLAC, one encoder", {"--flac", "--jobs=1"}, {6, 7, 8, 9, 200}, true},
      {"FLAC, eight encoders", {"--flac", "--jobs=8"}, {8, 12, 16, 200}, false},
  };
  for (const limit_case& c : cases)
    for (const int limit : c.limits) {
      if (SANITIZED_BUILD && limit < 200) continue;  // the sanitizers' own need more
      scratch_dir dir;
      write_file(dir / "deep.raw", input);
      write_file(dir / "deep.cue", sheet);
      ASSERT_EQ(run_shell("chmod -R a+rwX " + dir.path()), 0);
      run_options options;
      options.run_as_uid = NOBODY;
      options.wrapper = under_ulimit("-n " + std::to_string(limit));
      run_result real, dry;
      for (bool listed : {false, true}) {
        files args = {"--template", "--from-cue=deep.cue", "--dir=out"};
        if (listed) args.push_back("--list");
        args.push_back("deep.raw");
        args.push_back(deep);
        args.insert(args.end(), c.mode.begin(), c.mode.end());
        (listed ? dry : real) = run_mutecut(dir.path(), args, options);
      }
      const std::string what = std::string(c.what) + ", ulimit -n " + std::to_string(limit);
      if (limit == 200) {
        EXPECT_EQ(real.status, 0) << what << ": " << real.err;
        EXPECT_EQ(dry.status, 0) << what << ": " << dry.err;
        std::string made;
        run_shell("cd " + (dir / "out") + " && find . -type f | wc -l", &made);
        EXPECT_EQ(made, "40\n") << what;
        continue;
      }
      if (c.same_lines) {
        EXPECT_EQ(dry.status, real.status) << what << ": " << real.err << " / " << dry.err;
        EXPECT_EQ(dry.err, real.err) << what;
      } else if (real.status != 0) {
        EXPECT_EQ(dry.status, 255) << what << ": " << real.err;
      }
      if (real.status != 0) {
        EXPECT_EQ(real.status, 255) << what;
        EXPECT_NE(real.err.find("Too many open files"), std::string::npos) << what << ": " << real.err;
      }
    }
}

}  // namespace
}  // namespace test
