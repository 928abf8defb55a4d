// End-to-end tests of sheets that name their audio: --from-cue with
// OUTFILE alone, and sheets of one file per track as rippers write them,
// whose files sox cuts from a WAV image. Each such sheet must give the
// image's files byte for byte, and its listing, sums and disc IDs.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/harness.h"
#include "tests/model.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// One string can name several tools: the shell splits it at the spaces in its for loop and exits
// with 1 at the first name that command -v can't find, so the result is true when all of them are
// there.
bool have(const char* tools) {
  return run_shell(std::string("for t in ") + tools +
                   "; do command -v $t >/dev/null || exit 1; done") == 0;
}

// A hidden track of 10 frames, then tracks at frame 10, 150 (pregap from
// 125) and 225 (pregap from 210); 265 frames in all.
std::string album_audio() {
  // The second argument differs in each stretch: 9 for frames 0 to 10, 1 up to 125, 2 for the gap
  // up to 150, 3 up to 210, 4 for the gap up to 225, 5 up to 265. The lengths must go on adding up
  // to the positions in IMAGE_SHEET and in the pieces of ripper_sheets().
  return audio(10, 9) + audio(115, 1) + audio(25, 2) + audio(60, 3) + audio(15, 4) + audio(40, 5);
}

// Times are minutes:seconds:frames with 75 frames to a second, so 00:01:50 is frame 75 + 50 = 125,
// 00:02:00 is 150, 00:02:60 is 210 and 00:03:00 is 225.
const char* const IMAGE_SHEET =
    "FILE \"album.wav\" WAVE\n"
    "  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
    "  TRACK 02 AUDIO\n    INDEX 00 00:01:50\n    INDEX 01 00:02:00\n"
    "  TRACK 03 AUDIO\n    INDEX 00 00:02:60\n    INDEX 01 00:03:00\n";

// album.wav, written by sox from the raw audio.
void make_wave_image(const scratch_dir& dir) {
  // The raw file is only a step on the way: the shell command removes it once sox has read it,
  // which leaves album.wav as the one file of audio in the folder.
  write_file(dir / "album.raw", album_audio());
  // Raw audio has no header, so sox must be told the rate, width, channels, sign and byte order.
  // ASSERT_EQ returns from the function it stands in, which is why this helper and the ones like
  // it return void.
  ASSERT_EQ(run_shell("cd '" + dir.path() +
                      "' && sox -t raw -r 44100 -b 16 -c 2 -e signed -L album.raw album.wav"
                      " && rm album.raw"),
            0);
}

// Frames [begin, end) of album.wav into `name`, cut by sox.
void cut_with_sox(const scratch_dir& dir, const std::string& name, int begin, int end) {
  // A frame is 588 samples (44100 / 75), and the s suffix makes sox count in samples. The second
  // number of trim is a length, not an end: frames 150 to 225 become "trim 88200s 44100s".
  const std::string trim = " trim " + std::to_string(begin * 588) + "s " +
                           std::to_string((end - begin) * 588) + "s";
  // The name is relative to the folder the shell has changed to, and its suffix tells sox what
  // form to write.
  ASSERT_EQ(run_shell("cd '" + dir.path() + "' && sox album.wav " + name + trim), 0) << name;
}

// A sheet of one file per track, the frames each file holds, and the gap
// modes in which it must give what the image gives in `image_mode`
// (empty: the same mode).
struct ripper_sheet {
  // Put into the failure messages, so that a failing form can be told from the others in the loop.
  const char* what;
  std::vector<std::pair<int, int>> pieces;  // 01.wav, 02.wav, ... (00.wav first when hidden)
  // When true, make_rip numbers the pieces from 00 and the first holds the hidden track; otherwise
  // they are numbered from 01 and the hidden frames lie at the start of 01.wav.
  bool hidden_file;
  std::string sheet;
  // Values for --gaps. A form with a single mode is also left out of the listing test.
  files modes;
  // "drop" stands for a rip whose gap audio is in none of its files: whatever mode the rip is cut
  // in, it can only match an image cut without its gaps.
  std::string image_mode;
};

const std::vector<ripper_sheet>& ripper_sheets() {
  static const std::vector<ripper_sheet> sheets = {
      {"gaps appended, no INDEX 00", {{0, 150}, {150, 225}, {225, 265}}, false,
       "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
       "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
       "FILE \"03.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n",
       {"append"}, ""},
      {"EAC noncompliant, FILE between INDEX 00 and 01", {{0, 150}, {150, 225}, {225, 265}}, false,
       "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:01:50\nFILE \"02.wav\" WAVE\n    INDEX 01 00:00:00\n"
       "  TRACK 03 AUDIO\n    INDEX 00 00:00:60\nFILE \"03.wav\" WAVE\n    INDEX 01 00:00:00\n",
       {"append", "prepend", "drop"}, ""},
      {"gaps left out, PREGAP lines", {{0, 125}, {150, 210}, {225, 265}}, false,
       "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
       "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    PREGAP 00:00:25\n    INDEX 01 00:00:00\n"
       "FILE \"03.wav\" WAVE\n  TRACK 03 AUDIO\n    PREGAP 00:00:15\n    INDEX 01 00:00:00\n",
       {"append", "prepend", "drop"}, "drop"},
      {"whipper, the hidden track in its own file", {{0, 10}, {10, 150}, {150, 225}, {225, 265}},
       true,
       "FILE \"00.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 00 00:00:00\n"
       "FILE \"01.wav\" WAVE\n    INDEX 01 00:00:00\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:01:40\nFILE \"02.wav\" WAVE\n    INDEX 01 00:00:00\n"
       "  TRACK 03 AUDIO\n    INDEX 00 00:00:60\nFILE \"03.wav\" WAVE\n    INDEX 01 00:00:00\n",
       {"append", "prepend", "drop"}, ""},
      {"the last track's end in a file of its own, with no INDEX",
       {{0, 150}, {150, 225}, {225, 245}, {245, 265}}, false,
       "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
       "FILE \"02.wav\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
       "FILE \"03.wav\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\nFILE \"04.wav\" WAVE\n",
       {"append"}, ""},
  };
  return sheets;
}

// The rip in `dir`: the image, its sheet, the pieces and their sheet.
void make_rip(const scratch_dir& dir, const ripper_sheet& form) {
  // The image has to come first, since cut_with_sox reads album.wav from the same folder.
  make_wave_image(dir);
  write_file(dir / "album.cue", IMAGE_SHEET);
  for (std::size_t i = 0; i < form.pieces.size(); ++i) {
    // The first piece is 00.wav for a form with a hidden file and 01.wav for the others, which
    // must agree with the FILE lines of form.sheet.
    const int number = static_cast<int>(i) + (form.hidden_file ? 0 : 1);
    const std::string name = (number < 10 ? "0" : "") + std::to_string(number) + ".wav";
    cut_with_sox(dir, name, form.pieces[i].first, form.pieces[i].second);
  }
  write_file(dir / "rip.cue", form.sheet);
}

// Every file in `folder` of `dir`, by name, with its bytes.
std::vector<std::pair<std::string, std::string>> contents(const scratch_dir& dir,
                                                          const std::string& folder) {
  // Sorting the names makes two folders comparable with a plain ==, whatever order the directory
  // gives them in; a difference in a name, in the bytes or in the number of files makes them
  // unequal.
  std::vector<std::pair<std::string, std::string>> all;
  for (const std::string& name : sorted(list_dir(dir / folder)))
    all.emplace_back(name, read_file(dir / (folder + "/" + name)));
  return all;
}

// For each form, mode and kind of output, mutecut runs twice in one folder: on album.wav with its
// sheet into image/, and on the pieces through rip.cue into rip/. The two folders must then be
// equal.
TEST(SheetFiles, RippersSheetsOfOneFilePerTrackGiveTheImagesFiles) {
  if (!have("sox")) GTEST_SKIP() << "no sox";
  for (const ripper_sheet& form : ripper_sheets()) {
    scratch_dir dir;
    make_rip(dir, form);
    for (const std::string& mode : form.modes) {
      // The three kinds are WAV, raw (no extra word) and FLAC. An empty list stands for raw, so
      // kind[0] may be read only after the check for empty.
      for (const files& kind : {files{"WAV"}, files{}, files{"--flac"}}) {
        const std::string what = std::string(form.what) + ", " + mode +
                                 (kind.empty() ? ", raw" : ", " + kind[0]);
        const std::string image_mode = form.image_mode.empty() ? mode : form.image_mode;
        // The image run names its input before OUTFILE; the rip run below gives OUTFILE alone, so
        // its audio has to be found through the FILE lines of rip.cue.
        files image_args = {"--gaps=" + image_mode, "--dir=image", "--from-cue=album.cue",
                            "album.wav", "t"};
        files rip_args = {"--gaps=" + mode, "--dir=rip", "--from-cue=rip.cue", "t"};
        // WAV is a marker that follows OUTFILE, so it goes to the end, while --flac is an option
        // and goes to the front. The loop takes pointers because it changes both lists in place.
        for (files* args : {&image_args, &rip_args})
          for (const std::string& word : kind)
            args->insert(word == "WAV" ? args->end() : args->begin(), word);
        const run_result image = run_mutecut(dir.path(), image_args);
        const run_result rip = run_mutecut(dir.path(), rip_args);
        ASSERT_EQ(image.status, 0) << what << ": " << image.err;
        ASSERT_EQ(rip.status, 0) << what << ": " << rip.err;
        // The files are all there under the names the sheet gives, so the run has nothing to
        // report.
        EXPECT_EQ(rip.err, "") << what;
        const auto made = contents(dir, "rip");
        EXPECT_EQ(made.size(), 4u) << what;  // the hidden track and three
        // A plain == inside EXPECT_TRUE keeps the audio bytes out of the failure message, which
        // EXPECT_EQ would print.
        EXPECT_TRUE(made == contents(dir, "image")) << what;
        // Raw, WAV and FLAC outputs have different names, so files left from one kind would stay
        // beside the next and upset the count of four.
        run_shell("cd '" + dir.path() + "' && rm -r image rip");
      }
    }
  }
}

// The listing without the input's name, which differs by its nature.
std::string without_input_name(const std::string& listing) {
  // The pattern ends at the name's closing quote, so what follows it in the object is still
  // compared. A listing that has no such text, such as the one without --json, comes back
  // unchanged.
  return std::regex_replace(listing, std::regex("\"input\": \\{\"name\": \"[^\"]*\""),
                            "\"input\": {");
}

// Lists the rip and the image as dry runs with checksums, with JSON and with both, and wants equal
// output apart from the input's name.
TEST(SheetFiles, ChecksumsDiscIdsAndJsonOfARipAreTheImages) {
  if (!have("sox")) GTEST_SKIP() << "no sox";
  for (const ripper_sheet& form : ripper_sheets()) {
    // Of the four forms this leaves the EAC and whipper ones. The first has one mode only, as it
    // marks no gaps, and the PREGAP form lacks the gap audio.
    if (form.image_mode == "drop" || form.modes.size() == 1) continue;  // no gaps to match
    scratch_dir dir;
    make_rip(dir, form);
    for (const files& extra : {files{"--checksums"}, files{"--checksums", "--json"}, files{"--json"}}) {
      files image_args = {"--list", "--from-cue=album.cue", "album.wav", "t", "WAV"};
      files rip_args = {"--list", "--from-cue=rip.cue", "t", "WAV"};
      image_args.insert(image_args.begin(), extra.begin(), extra.end());
      rip_args.insert(rip_args.begin(), extra.begin(), extra.end());
      const run_result image = run_mutecut(dir.path(), image_args);
      const run_result rip = run_mutecut(dir.path(), rip_args);
      ASSERT_EQ(rip.status, 0) << form.what << ": " << rip.err;
      // Equal listings alone could both lack the tracks, so the last track's name is looked for as
      // well.
      EXPECT_NE(rip.out.find("t003.wav"), std::string::npos) << form.what;
      EXPECT_EQ(without_input_name(rip.out), without_input_name(image.out)) << form.what;
      // The comparison above cuts the input's name out, so it is checked here on its own: for a
      // sheet of several files it is the first one, 00.wav when the hidden track has a file and
      // 01.wav otherwise.
      if (extra.back() == "--json") {
        EXPECT_NE(rip.out.find("\"name\": \"" + std::string(form.hidden_file ? "00" : "01") + ".wav\""),
                  std::string::npos) << form.what << rip.out;
      }
    }
  }
}

// The EAC rip's files turned into other forms by flac, wavpack and sox,
// and the sheet that names them.
struct stored_rip {
  const char* what;
  // Shell commands run in the rip's folder after make_rip. Each set ends with the WAV pieces
  // removed, so the run can't read those instead.
  std::string commands;
  // Replaces rip.cue; when empty, the sheet of make_rip stays, and it still names the WAV files
  // that are gone.
  std::string sheet;
};

TEST(SheetFiles, EachFileOfATimelineIsReadAsWhatItIs) {
  if (!have("sox flac wavpack")) GTEST_SKIP() << "no sox, flac or wavpack";
  const std::string raw = " -t raw -e signed -b 16 -c 2 -r 44100";
  const std::vector<stored_rip> rips = {
      {"FLAC, WavPack and raw files",
       "flac -s 01.wav -o 01.flac && wavpack -q 02.wav -o 02.wv && sox 03.wav" + raw +
           " -L 03.bin && rm 0?.wav",
       "FILE \"01.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:01:50\nFILE \"02.wv\" WAVE\n    INDEX 01 00:00:00\n"
       "  TRACK 03 AUDIO\n    INDEX 00 00:00:60\nFILE \"03.bin\" BINARY\n    INDEX 01 00:00:00\n"},
      {"WavPack with its MD5 between FLAC files",
       "flac -s 01.wav -o 01.flac && wavpack -q -m 02.wav -o 02.wv && flac -s 03.wav -o 03.flac"
       " && rm 0?.wav",
       "FILE \"01.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:01:50\nFILE \"02.wv\" WAVE\n    INDEX 01 00:00:00\n"
       "  TRACK 03 AUDIO\n    INDEX 00 00:00:60\nFILE \"03.flac\" WAVE\n    INDEX 01 00:00:00\n"},
      {"big-endian raw files",
       "for f in 01 02 03; do sox $f.wav" + raw + " -B $f.bin; done && rm 0?.wav",
       "FILE \"01.bin\" MOTOROLA\n  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:01:50\nFILE \"02.bin\" MOTOROLA\n    INDEX 01 00:00:00\n"
       "  TRACK 03 AUDIO\n    INDEX 00 00:00:60\nFILE \"03.bin\" MOTOROLA\n    INDEX 01 00:00:00\n"},
      {"FLAC files under the WAV names of the sheet",
       "for f in 01 02 03; do flac -s $f.wav -o $f.flac; done && rm 0?.wav", ""},
      {"hybrid WavPack files beside their correction files",
       "for f in 01 02 03; do wavpack -q -b3 -c $f.wav -o $f.wv; done && rm 0?.wav", ""},
      {"WAVE files with a chunk after their audio",
       "for f in 01 02; do python3 -c \"import sys; d=bytearray(open(sys.argv[1],'rb').read()); "
       "d+=b'LIST'+(14).to_bytes(4,'little')+b'INFOISFT'+(2).to_bytes(4,'little')+b'x\\\\0'; "
       "d[4:8]=(len(d)-8).to_bytes(4,'little'); open(sys.argv[1],'wb').write(d)\" $f.wav; done",
       ""},
      {"a gap that starts with its file",
       "sox album.wav 01.wav trim 0s 73500s && sox album.wav 02.wav trim 73500s 58800s",
       "FILE \"01.wav\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:10\n"
       "  TRACK 02 AUDIO\n    INDEX 00 00:01:50\nFILE \"02.wav\" WAVE\n    INDEX 01 00:00:25\n"
       "  TRACK 03 AUDIO\n    INDEX 00 00:01:10\nFILE \"03.wav\" WAVE\n    INDEX 01 00:00:00\n"},
  };
  for (const stored_rip& stored : rips) {
    scratch_dir dir;
    make_rip(dir, ripper_sheets()[1]);
    ASSERT_EQ(run_shell("cd '" + dir.path() + "' && (" + stored.commands + ")"), 0) << stored.what;
    if (!stored.sheet.empty()) write_file(dir / "rip.cue", stored.sheet);
    for (const char* mode : {"append", "prepend"}) {
      for (const files& kind : {files{"WAV"}, files{"--flac"}}) {
        const std::string what = std::string(stored.what) + ", " + mode + ", " + kind[0];
        files image_args = {"--gaps=" + std::string(mode), "--dir=image", "--from-cue=album.cue",
                            "album.wav", "t"};
        files rip_args = {"--gaps=" + std::string(mode), "--dir=rip", "--cue=back.cue",
                          "--from-cue=rip.cue", "t"};
        for (files* args : {&image_args, &rip_args})
          args->insert(kind[0] == "WAV" ? args->end() : args->begin(), kind[0]);
        ASSERT_EQ(run_mutecut(dir.path(), image_args).status, 0) << what;
        const run_result rip = run_mutecut(dir.path(), rip_args);
        ASSERT_EQ(rip.status, 0) << what << ": " << rip.err;
        EXPECT_EQ(rip.err.find("can't"), std::string::npos) << what;
        // The written sheet names each file as the rip's sheet does, an
        // image as WAVE.
        const std::string back = "\n" + read_file(dir / "back.cue");
        std::istringstream lines(stored.sheet);
        for (std::string line; std::getline(lines, line);) {
          if (line.compare(0, 5, "FILE ") != 0) continue;
          EXPECT_NE(back.find("\n" + line + "\n"), std::string::npos) << what << ": " << back;
        }
        EXPECT_EQ(contents(dir, "rip").size(), 4u) << what;
        EXPECT_TRUE(contents(dir, "rip") == contents(dir, "image")) << what;
        run_shell("cd '" + dir.path() + "' && rm -r image rip back.cue");
      }
    }
  }
}

// A per-track rip's own tags (FLAC comments, WavPack APEv2 tags) reach
// the track each file holds where the sheet gives no value; the sheet's
// value wins, and the tool's own TRACKNUMBER stands.
TEST(SheetFiles, EachFilesOwnTagsReachItsTrack) {
  if (!have("sox flac wavpack metaflac")) GTEST_SKIP() << "no sox, flac, wavpack or metaflac";
  scratch_dir dir;
  make_rip(dir, ripper_sheets()[0]);
  ASSERT_EQ(run_shell("cd '" + dir.path() + "' && flac -s -T TITLE=One -T DATE=2001 -T GENRE=Rock "
                      "-T ISRC=USRC17607839 -T 'COMPOSER=File Composer' 01.wav -o 01.flac && "
                      "wavpack -q -w Title=Two -w Year=2002 -w 'Album Artist=Band' 02.wav -o 02.wv && "
                      "flac -s -T ARTIST=Three -T TRACKNUMBER=9 -T ENCODER=x 03.wav -o 03.flac"),
            0);
  write_file(dir / "rip.cue",
             "FILE \"01.flac\" WAVE\n  TRACK 01 AUDIO\n    TITLE \"Sheet Title\"\n    INDEX 01 00:00:10\n"
             "FILE \"02.wv\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n"
             "FILE \"03.flac\" WAVE\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n");
  const run_result r = run_mutecut(dir.path(), {"--flac", "--from-cue=rip.cue", "t"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::pair<const char*, std::string>> expected = {
      {"t001.flac", "TRACKNUMBER=1\nTRACKTOTAL=3\nTITLE=Sheet Title\nDATE=2001\nGENRE=Rock\n"
                    "ISRC=USRC17607839\nCOMPOSER=File Composer\n"},
      {"t002.flac", "TRACKNUMBER=2\nTRACKTOTAL=3\nTITLE=Two\nALBUMARTIST=Band\nDATE=2002\n"},
      {"t003.flac", "TRACKNUMBER=3\nTRACKTOTAL=3\nARTIST=Three\n"},
  };
  for (const auto& [name, tags] : expected) {
    std::string read;
    run_shell("metaflac --export-tags-to=- '" + (dir / name) + "'", &read);
    EXPECT_EQ(read, tags) << name;
  }
}

// A damaged FLAC file in the middle of a timeline fails the run with the
// image's own message, naming it, in every mode and in a dry run; no file
// that holds its bad audio stands under its name.
TEST(SheetFiles, ADamagedFileOfATimelineFailsTheRun) {
  if (!have("sox flac python3")) GTEST_SKIP() << "no sox, flac or python3";
  struct damage {
    const char* what;
    const char* change;  // on 02.flac
    // The start of what must follow the line about reading 02.flac. For the flipped byte it stops
    // at the bracket, which leaves the reason open.
    std::string err;
  };
  // The first change hits the middle of the file. The second hits byte 30, inside the MD5 of the
  // STREAMINFO block (bytes 26 to 41 of a FLAC file), so the audio itself still decodes and only
  // the sum over it is wrong.
  const std::vector<damage> damages = {
      {"a flipped byte",
       "python3 -c \"import sys; d=bytearray(open(sys.argv[1],'rb').read()); "
       "d[len(d)//2]^=0x10; open(sys.argv[1],'wb').write(d)\" 02.flac",
       "bad FLAC input ("},
      {"a changed MD5",
       "python3 -c \"import sys; d=bytearray(open(sys.argv[1],'rb').read()); "
       "d[30]^=1; open(sys.argv[1],'wb').write(d)\" 02.flac",
       "bad FLAC input (audio does not match its MD5): 02.flac\n"},
  };
  for (const damage& d : damages) {
    scratch_dir dir;
    make_rip(dir, ripper_sheets()[1]);
    // With 02.wav removed, the sheet's name for the second piece leads to 02.flac, while 01.wav
    // and 03.wav around it stay as they were.
    ASSERT_EQ(run_shell("cd '" + dir.path() + "' && flac -s 02.wav -o 02.flac && rm 02.wav && " +
                        d.change),
              0);
    // A dry run, a WAV run with --atomic and a FLAC run. The last word of each is its label in the
    // messages and decides below whether WAV is taken off again.
    for (const files& kind : {files{"--list"}, files{"--dir=o", "--atomic"}, files{"--dir=o", "--flac"}}) {
      files args = kind;
      args.insert(args.end(), {"--from-cue=rip.cue", "t", "WAV"});
      if (kind.back() == "--flac") args.pop_back();
      const run_result r = run_mutecut(dir.path(), args);
      const std::string what = std::string(d.what) + ", " + kind.back();
      EXPECT_EQ(r.status, 255) << what;
      const std::string first =
          "cue sheet rip.cue line 6 names 02.wav, which is not there: reading 02.flac\n" + d.err;
      // Compares just the first first.size() characters, as d.err may be only the beginning of the
      // message.
      EXPECT_EQ(r.err.compare(0, first.size(), first), 0) << what << ": " << r.err;
      EXPECT_NE(r.err.find("02.flac"), std::string::npos) << what << ": " << r.err;
      // Track 1 lies in 01.wav alone and may be whole; track 2's files
      // hold the damaged audio.
      EXPECT_FALSE(exists(dir / "o/t002.wav") || exists(dir / "o/t.002")) << what;
      // The dry run makes no folder o, so rm needs -f to pass over it.
      run_shell("cd '" + dir.path() + "' && rm -rf o");
    }
  }
}

// A file of a timeline that is replaced by a shorter one after it was
// measured fails the run when its audio runs out early. strace slows each
// read of the images, and b.flac is replaced once the first image is read
// after b.flac was measured. A run that never ended is ended by timeout.
TEST(SheetFiles, AFileOfATimelineThatShrankDuringTheRunFailsIt) {
  if (!have("flac timeout") || access("/usr/bin/strace", X_OK) != 0)
    GTEST_SKIP() << "no flac, timeout or strace";
  scratch_dir dir;
  write_file(dir / "big.raw", audio(100, 1));
  write_file(dir / "b.raw", audio(50, 2));
  write_file(dir / "short.raw", audio(20, 3));
  ASSERT_EQ(run_shell("cd '" + dir.path() + "' && for f in big b short; do flac -s "
                      "--force-raw-format --endian=little --sign=signed --channels=2 --bps=16 "
                      "--sample-rate=44100 $f.raw -o $f.flac && rm $f.raw || exit 1; done"),
            0);
  write_file(dir / "race.cue",
             "FILE \"big.flac\" WAVE\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
             "FILE \"b.flac\" WAVE\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n");
  char* resolved = realpath(dir.path().c_str(), nullptr);
  ASSERT_NE(resolved, nullptr);
  const std::string folder = resolved;
  std::free(resolved);
  run_options traced;
  traced.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace", "-f", "-y",
                    "-o", folder + "/log", "-P", folder + "/big.flac", "-P", folder + "/b.flac",
                    "-e", "trace=pread64", "-e", "inject=pread64:delay_enter=50000",
                    "/usr/bin/timeout", "-k", "5", "30"};
  const files args = {"--list", "--from-cue=race.cue", "t"};
  child_process child = start_mutecut(dir.path(), args, traced);
  bool swapped = false;
  for (int wait = 0; wait < 6000 && !swapped; ++wait, usleep(5000)) {
    const std::string log = exists(dir / "log") ? read_file(dir / "log") : "";
    const std::size_t measured = log.find("/b.flac>");
    if (measured == std::string::npos || log.find("/big.flac>", measured) == std::string::npos)
      continue;
    swapped = rename((dir / "short.flac").c_str(), (dir / "b.flac").c_str()) == 0;
  }
  const run_result r = finish_child(child, traced);
  ASSERT_TRUE(swapped) << "b.flac was never measured: " << r.err;
  EXPECT_EQ(r.status, 255) << r.err;
  EXPECT_EQ(check_failure_lines(r.err, args, "read fails\n", "b.flac: shorter than when the run began\n"),
            "");
}

// Cuts a rip while writing its sheet back with --cue, then cuts again from the written sheet and
// compares the two sets of files.
TEST(SheetFiles, TheWrittenSheetOfARipNamesItsFilesAndCutsTheSame) {
  if (!have("sox cuebreakpoints")) GTEST_SKIP() << "no sox or cuebreakpoints";
  const ripper_sheet& eac = ripper_sheets()[1];
  scratch_dir dir;
  make_rip(dir, eac);
  for (const char* mode : {"append", "prepend"}) {
    // Without --dir the files t.000 to t.003 land beside the sheets, where the loop below compares
    // them with those in again/. The second mode writes over the files of the first.
    const run_result r = run_mutecut(
        dir.path(), {"--gaps=" + std::string(mode), "--cue=back.cue", "--from-cue=rip.cue", "t"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The tracks after a hidden track's file are numbered from 1, each
    // INDEX counted from its own file's start.
    const std::string back = read_file(dir / "back.cue");
    // The written sheet has to name the files that were read, not the t.00N files just made, or it
    // could not be used to cut the rip again.
    EXPECT_NE(back.find("FILE \"02.wav\" WAVE\n"), std::string::npos) << back;
    EXPECT_NE(back.find("FILE \"03.wav\" WAVE\n"), std::string::npos) << back;
    const run_result again =
        run_mutecut(dir.path(), {"--gaps=" + std::string(mode), "--dir=again", "--from-cue=back.cue", "t"});
    ASSERT_EQ(again.status, 0) << again.err;
    for (const char* name : {"t.000", "t.001", "t.002", "t.003"})
      EXPECT_TRUE(read_file(dir / name) == read_file(dir / (std::string("again/") + name)))
          << mode << ": " << name;
    run_shell("cd '" + dir.path() + "' && rm -r again");
  }
  // In append mode the written sheet is the ripper's, line for line (but
  // PREGAP, silence that is in no file, which a written sheet never says).
  for (const ripper_sheet& form : ripper_sheets()) {
    // Each form gets a folder of its own, so the rip.cue and back.cue in `dir` stay as the loop
    // above left them for the comparison at the end.
    scratch_dir rip;
    make_rip(rip, form);
    const run_result r = run_mutecut(rip.path(), {"--cue=back.cue", "--from-cue=rip.cue", "t"});
    ASSERT_EQ(r.status, 0) << form.what << ": " << r.err;
    // The dot doesn't match a line break, so each match is one whole PREGAP line; a form without
    // such lines is compared as it stands.
    EXPECT_EQ(read_file(rip / "back.cue"), std::regex_replace(form.sheet, std::regex("    PREGAP .*\n"), ""))
        << form.what;
  }
  // The written sheet, read by cuebreakpoints, breaks where the rip's does.
  std::string ours, theirs;
  // back.cue is the one from the loop's last pass, in prepend mode.
  run_shell("cd '" + dir.path() + "' && cuebreakpoints back.cue", &ours);
  run_shell("cd '" + dir.path() + "' && cuebreakpoints rip.cue", &theirs);
  EXPECT_EQ(ours, theirs);
}

// Cuts the album once with its input named, into want/, then lets the sheet alone lead to the
// audio in several ways; each must give the same four files.
TEST(SheetFiles, OutfileAloneFindsTheSheetsFile) {
  if (!have("sox flac")) GTEST_SKIP() << "no sox or flac";
  scratch_dir dir;
  make_wave_image(dir);
  write_file(dir / "album.cue", IMAGE_SHEET);
  ASSERT_EQ(run_mutecut(dir.path(), {"--dir=want", "--from-cue=album.cue", "album.wav", "t", "WAV"}).status, 0);
  // rip/ gets the sheet with its WAV file, but rip/flac/ gets the sheet with album.flac only, so
  // the album.wav named there is missing beside it.
  ASSERT_EQ(run_shell("cd '" + dir.path() + "' && mkdir -p rip/flac && cp album.cue album.wav rip/ && "
                      "cp album.cue rip/flac/ && flac -s album.wav -o rip/flac/album.flac"),
            0);
  struct found_case {
    const char* what;
    files args;
    // The whole of standard error, so an empty string means that the run must say nothing.
    std::string err;
  };
  const std::vector<found_case> cases = {
      {"a one-FILE sheet", {"--from-cue=album.cue", "t", "WAV"}, ""},
      {"a sheet in another folder", {"--from-cue=rip/album.cue", "t", "WAV"}, ""},
      {"a FLAC image found by its extension", {"--from-cue=rip/flac/album.cue", "t", "WAV"},
       "cue sheet rip/flac/album.cue line 1 names rip/flac/album.wav, which is not there: "
       "reading rip/flac/album.flac\n"},
      {"a count after WAV", {"--from-cue=album.cue", "t", "WAV", "0"}, ""},
      {"an absolute name, from a sheet elsewhere", {"--from-cue=rip/flac/abs.cue", "t", "WAV"}, ""},
  };
  // The 9 below is the length of "album.wav". The sheet is put in rip/flac/, where no album.wav
  // lies, so only the absolute path can lead to the audio.
  std::string absolute = IMAGE_SHEET;
  absolute.replace(absolute.find("album.wav"), 9, dir / "rip/album.wav");
  write_file(dir / "rip/flac/abs.cue", absolute);
  for (const auto& c : cases) {
    files args = c.args;
    args.insert(args.begin(), "--dir=got");
    const run_result r = run_mutecut(dir.path(), args);
    ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_TRUE(contents(dir, "got") == contents(dir, "want")) << c.what;
    EXPECT_EQ(contents(dir, "got").size(), 4u) << c.what;
    run_shell("cd '" + dir.path() + "' && rm -r got");
  }
  // An input that exists keeps today's reading: WAV is OUTFILE there.
  const run_result named = run_mutecut(dir.path(), {"--from-cue=album.cue", "album.wav", "WAV"});
  ASSERT_EQ(named.status, 0) << named.err;
  EXPECT_TRUE(exists(dir / "WAV.001"));
}

TEST(SheetFiles, SheetsWhoseFilesCantBeReadAreRefusedBeforeAnyFile) {
  const std::string track = "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  const std::string two = "  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  struct refusal {
    const char* what;
    std::string sheet;
    files args;  // after --from-cue=s.cue
    std::string err;
  };
  const std::vector<refusal> cases = {
      {"a missing file", "FILE \"gone.wav\" WAVE\n" + track, {"t"},
       "can't open gone.wav (cue sheet s.cue line 1)\ngone.wav: No such file or directory\n"},
      {"two candidate files", "FILE \"two.wav\" WAVE\n" + track, {"t", "WAV"},
       "can't open two.wav (cue sheet s.cue line 1)\ntwo.flac and two.wv could each be it\n"},
      {"a folder", "FILE \"folder\" BINARY\n" + track, {"t"}, "won't read folder: not a regular file\n"},
      {"a FIFO", "FILE \"fifo\" BINARY\n" + track, {"t"}, "won't read fifo: not a regular file\n"},
      {"/dev/zero", "FILE \"/dev/zero\" BINARY\n" + track, {"t"},
       "won't read /dev/zero: not a regular file\n"},
      {"a file that ends inside a frame", "FILE \"short.bin\" BINARY\n" + track + "FILE \"a.bin\" BINARY\n" + two,
       {"t"}, "short.bin does not end on a whole frame\n"},
      {"the sheet as its own input", "FILE \"s.cue\" BINARY\n" + track, {"t"},
       "won't cut at the cue sheet s.cue: it is the input or an output\n"},
      {"an output of the run as input", "FILE \"a.bin\" BINARY\n" + track + "FILE \"t.002\" BINARY\n" + two,
       {"t"}, "won't overwrite the input file t.002\n"},
      {"the one file an output of the run", "FILE \"t.001\" BINARY\n" + track, {"t"},
       "won't overwrite the input file t.001\n"},
      {"a file named -, which is no standard input", "FILE \"-\" BINARY\n" + track, {"t"},
       "can't open ./- (cue sheet s.cue line 1)\n./-: No such file or directory\n"},
      {"a position past the end of its own file",
       "FILE \"a.bin\" BINARY\n" + track + "  TRACK 02 AUDIO\n    INDEX 01 00:00:05\nFILE \"b.bin\" BINARY\n",
       {"t"}, "cue sheet s.cue line 5: INDEX 01 00:00:05 is past the end of a.bin\n"},
      {"a position at the very end of its own file",
       "FILE \"a.bin\" BINARY\n" + track + "  TRACK 02 AUDIO\n    INDEX 01 00:00:03\nFILE \"b.bin\" BINARY\n" +
           "  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n",
       {"t"}, "cue sheet s.cue line 5: INDEX 01 00:00:03 is past the end of a.bin\n"},
      {"a data track past the end of a file before the last",
       "FILE \"a.bin\" BINARY\n" + track + "  TRACK 02 MODE1/2352\n    INDEX 01 00:00:05\n" +
           "FILE \"b.bin\" BINARY\n  TRACK 03 AUDIO\n    INDEX 01 00:00:00\n",
       {"t"}, "cue sheet s.cue line 5: INDEX 01 00:00:05 is past the end of a.bin\n"},
      {"a missing name that is all extension, in a folder", "FILE \"folder/.wav\" WAVE\n" + track, {"t"},
       "can't open folder/.wav (cue sheet s.cue line 1)\nfolder/.wav: No such file or directory\n"},
      {"a missing name that is all extension", "FILE \".wav\" WAVE\n" + track, {"t"},
       "can't open .wav (cue sheet s.cue line 1)\n.wav: No such file or directory\n"},
      {"no positional argument", "FILE \"a.bin\" BINARY\n" + track, {},
       "missing OUTFILE (--from-cue can name the input) (see mutecut --help)\n"},
      {"- alone", "FILE \"a.bin\" BINARY\n" + track, {"-"},
       "missing OUTFILE after - (standard input) (see mutecut --help)\n"},
      {"a first argument that reads as WAV", "FILE \"a.bin\" BINARY\n" + track, {"WAV", "2"},
       "can't tell OUTFILE from INFILE: WAV is no file, and reads as the WAV marker or a count\n"},
      {"OUTFILE left out before WAV", "FILE \"a.bin\" BINARY\n" + track, {"WAV"},
       "can't tell OUTFILE from INFILE: WAV is no file, and reads as the WAV marker or a count\n"},
      {"OUTFILE left out before a count", "FILE \"a.bin\" BINARY\n" + track, {"2"},
       "can't tell OUTFILE from INFILE: 2 is no file, and reads as the WAV marker or a count\n"},
      {"files of both byte orders", "FILE \"a.bin\" BINARY\n" + track + "FILE \"b.bin\" MOTOROLA\n" + two,
       {"t"}, "cue sheet s.cue line 4: b.bin holds samples of the other byte order\n"},
      {"a second FILE line beside a named input", "FILE \"a.bin\" BINARY\n" + track + "FILE \"b.bin\" BINARY\n",
       {"a.bin", "t"}, "cue sheet s.cue line 4: a second FILE line\n"},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "s.cue", c.sheet);
    write_file(dir / "a.bin", audio(3));
    write_file(dir / "b.bin", audio(2, 2));
    write_file(dir / "t.002", audio(2, 3));
    write_file(dir / "t.001", audio(2, 4));
    write_file(dir / "short.bin", audio(3) + "xyz");
    write_file(dir / "two.flac", "");
    write_file(dir / "two.wv", "");
    ASSERT_EQ(mkdir((dir / "folder").c_str(), 0755), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // What a name with no stem (".wav") must not take for a stand-in.
    write_file(dir / ".flac", audio(2, 5));
    write_file(dir / "folder/.flac", audio(2, 5));
    const files before = sorted(list_dir(dir.path()));
    for (bool dry_run : {false, true}) {
      files args = c.args;
      args.insert(args.begin(), "--from-cue=s.cue");
      if (dry_run) args.insert(args.begin(), "--list");
      const run_result r = run_mutecut(dir.path(), args);
      EXPECT_EQ(r.status, 255) << c.what;
      EXPECT_EQ(r.out, "") << c.what;
      EXPECT_EQ(r.err, c.err) << c.what << (dry_run ? ", dry run" : "");
      EXPECT_EQ(sorted(list_dir(dir.path())), before) << c.what;
      EXPECT_TRUE(read_file(dir / "t.002") == audio(2, 3)) << c.what;
      EXPECT_TRUE(read_file(dir / "t.001") == audio(2, 4)) << c.what;
    }
  }
}

}  // namespace
}  // namespace test

namespace test {
namespace {

// Standard output may be none of the sheet's files: the first line
// ("adding 3 frames ...") would be written into the input.
TEST(SheetFiles, StandardOutputIntoASheetsFileIsRefusedBeforeAnyLine) {
  const std::string one = "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
  const std::string two = "FILE \"b.bin\" BINARY\n  TRACK 02 AUDIO\n    INDEX 01 00:00:00\n";
  // The sheet's only file, then the second of two, so a check of the first file alone would not
  // pass.
  const std::vector<std::pair<std::string, std::string>> cases = {{one, "a.bin"}, {one + two, "b.bin"}};
  for (const auto& [sheet, written] : cases) {
    scratch_dir dir;
    write_file(dir / "s.cue", sheet);
    write_file(dir / "a.bin", audio(3));
    write_file(dir / "b.bin", audio(2, 2));
    std::string err;
    // The order of the redirections matters: 2>&1 first sends the errors to what run_shell
    // captures, and only then does standard output go to the input file. With >> the shell doesn't
    // empty that file before mutecut starts, so its bytes can be compared afterwards.
    const int status = run_shell("cd '" + dir.path() + "' && '" MUTECUT_BINARY
                                 "' --from-cue=s.cue t 3 2>&1 >>" + written, &err);
    EXPECT_EQ(status, 255) << written;
    // An exact match, so no other line may come before the refusal.
    EXPECT_EQ(err, "won't overwrite the input file " + written + "\n") << written;
    EXPECT_TRUE(read_file(dir / "a.bin") == audio(3)) << written;
    EXPECT_TRUE(read_file(dir / "b.bin") == audio(2, 2)) << written;
    EXPECT_FALSE(exists(dir / "t.001")) << written;
  }
}

}  // namespace
}  // namespace test
