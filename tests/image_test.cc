// End-to-end tests of FLAC and WavPack images as input, made by the flac
// and wavpack commands from a WAVE file that sox wrote: each gives the same
// files as that WAVE file, in every mode, from a file and from a pipe, for
// a silence split and a cue sheet; bad images and formats that are not
// read end the run with their message and status 255, leaving only whole
// files; images crafted byte by byte give their exact status, message and
// files; and raw audio that merely starts like one of them is cut as raw
// audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using words = std::vector<std::string>;

bool have(const char* tools) {
  return run_shell(std::string("for t in ") + tools +
                   "; do command -v $t >/dev/null 2>&1 || exit 1; done") == 0;
}

// Three tracks of distinct audio between gaps, and a tail of 100 sample
// pairs that is less than a frame, to be dropped as it is from raw input.
std::string album_audio() {
  return audio(40, 1) + silence(3) + audio(55, 2) + silence(5) + audio(30, 3) +
         audio(1, 4).substr(0, 400);
}

const char* const SHEET =
    "FILE \"in.wav\" WAVE\n"
    "  TITLE \"Album\"\n  PERFORMER \"Band\"\n"
    "  TRACK 01 AUDIO\n    TITLE \"One\"\n    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    TITLE \"Two\"\n    INDEX 00 00:00:40\n    INDEX 01 00:00:43\n"
    "  TRACK 03 AUDIO\n    TITLE \"Three\"\n    INDEX 00 00:01:23\n    INDEX 01 00:01:28\n";

// in.wav (by sox, from the raw audio) in `dir`, and `image` made from it
// by `command` (IN and OUT stand for the two names).
void make_image(const scratch_dir& dir, const std::string& raw, const std::string& command,
                const std::string& image) {
  write_file(dir / "in.raw", raw);
  ASSERT_EQ(run_shell("cd " + dir.path() +
                      " && sox -t raw -r 44100 -b 16 -c 2 -e signed -L in.raw in.wav"),
            0);
  std::string line = command;
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"IN", "in.wav"},
                                 {"OUT", image}})
    for (std::size_t at; (at = line.find(from)) != std::string::npos;)
      line.replace(at, from.size(), to);
  ASSERT_EQ(run_shell("cd " + dir.path() + " && (" + line + ") 2>/dev/null"), 0) << line;
}

// What a file of the run holds, as independent tools read it: a FLAC
// file's decoded audio and its tags (by flac and metaflac), any other
// file's bytes.
std::string contents(const std::string& path) {
  if (path.size() < 5 || path.compare(path.size() - 5, 5, ".flac") != 0) return read_file(path);
  std::string tags;
  run_shell("metaflac --export-tags-to=- '" + path + "'", &tags);
  return decode_flac(path) + "\ntags:\n" + tags;
}

// What a run left: its status and message, and each file's contents by
// name.
struct run_outcome {
  int status = -1;
  std::string err;
  std::vector<std::pair<std::string, std::string>> files;
  bool operator==(const run_outcome& other) const {
    return status == other.status && err == other.err && files == other.files;
  }
  // For a failure message: the status, the message and each file's size.
  std::string shown() const {
    std::string text = "status " + std::to_string(status) + " " + err;
    for (const auto& [name, bytes] : files) text += " " + name + ":" + std::to_string(bytes.size());
    return text;
  }
};

// Runs mutecut with `args` then the input (a file, or `-` fed from it) and
// the base name `t`, into the folder `out`.
run_outcome run_into(const scratch_dir& dir, const std::string& input, bool piped, words args,
                     const std::string& out) {
  run_shell("rm -rf " + (dir / out) + " && mkdir " + (dir / out));
  // WAV mode's word comes after the input and the base name.
  const auto wav = std::find(args.begin(), args.end(), "WAV");
  const bool wav_mode = wav != args.end();
  if (wav_mode) args.erase(wav);
  args.insert(args.begin(), "--dir=" + out);
  args.push_back(piped ? "-" : input);
  args.push_back("t");
  if (wav_mode) args.push_back("WAV");
  run_options options;
  if (piped) {
    options.stdin_is_pipe = true;
    options.stdin_bytes = read_file(dir / input);
    options.pipe_chunk = 4093;
  }
  const run_result r = run_mutecut(dir.path(), args, options);
  run_outcome outcome;
  outcome.status = r.status;
  outcome.err = r.err;
  for (const std::string& name : list_dir(dir / out))
    outcome.files.emplace_back(name, contents(dir / (out + "/" + name)));
  return outcome;
}

struct encoding {
  const char* what;
  const char* command;
  const char* image;
  // What a pipe of the image gives in place of the files, when it is
  // refused there.
  const char* piped_refusal = nullptr;
};

// A hybrid image with its correction file beside it, in.wvc: wvunpack
// decodes the two to the audio it was made from, and the image alone to
// other (lossy) audio. A pipe has no correction file beside it.
const char* const HYBRID_WITH_CORRECTION =
    "wavpack -q -b3 -c IN -o OUT && wvunpack -q -r OUT -o whole.raw && cmp whole.raw in.raw && "
    "mv in.wvc aside && wvunpack -q -r OUT -o lossy.raw && ! cmp -s lossy.raw in.raw && "
    "mv aside in.wvc";

const std::vector<encoding> ENCODINGS = {
    {"flac -0", "flac -s -0 IN -o OUT", "in.flac"},
    {"flac -5", "flac -s -5 IN -o OUT", "in.flac"},
    {"flac -8", "flac -s -8 IN -o OUT", "in.flac"},
    {"flac --no-md5-sum", "flac -s --no-md5-sum IN -o OUT", "in.flac"},
    // A minimum block size of 16 (bytes 8 and 9) with a maximum of 4096:
    // legal, and what libFLAC reads as frames numbered by sample.
    {"flac -5, STREAMINFO minimum block size 16",
     "flac -s -5 IN -o OUT && python3 -c \"import sys; d=bytearray(open(sys.argv[1],'rb').read()); "
     "d[8:10]=bytes([0,16]); open(sys.argv[1],'wb').write(d)\" OUT && flac -s -t OUT",
     "in.flac"},
    {"wavpack -m", "wavpack -q -m IN -o OUT", "in.wv"},
    {"wavpack -hh -x", "wavpack -q -hh -x IN -o OUT", "in.wv"},
    {"wavpack -b3 -c", HYBRID_WITH_CORRECTION, "in.wv",
     "lossy WavPack (hybrid, without its correction file): -\n"},
};

// The run options of each mode and layout that a WAVE image is compared in.
std::vector<words> compared_runs() {
  std::vector<words> runs;
  for (const words& mode :
       {words{}, words{"WAV"}, words{"--flac", "--jobs=3"}, words{"--flac", "--list"}})
    for (const words& layout : {words{}, words{"--gaps=append"}, words{"--from-cue=album.cue"}}) {
      words run = layout;
      run.insert(run.end(), mode.begin(), mode.end());
      runs.push_back(run);
    }
  return runs;
}

TEST(Images, SameFilesAsTheWaveImageInEveryModeFromFilesAndPipes) {
  if (!have("sox flac metaflac wavpack wvunpack")) GTEST_SKIP() << "no sox, flac or wavpack";
  for (const encoding& e : ENCODINGS) {
    scratch_dir dir;
    make_image(dir, album_audio(), e.command, e.image);
    write_file(dir / "album.cue", SHEET);
    for (const words& run : compared_runs()) {
      // Raw mode copies a WAVE header as audio: its twin is the raw audio;
      // at a WAVE sheet the header is skipped in every mode.
      const bool raw_mode = std::find(run.begin(), run.end(), "WAV") == run.end() &&
                            std::find(run.begin(), run.end(), "--flac") == run.end() &&
                            std::find(run.begin(), run.end(), "--from-cue=album.cue") == run.end();
      for (bool piped : {false, true}) {
        std::string shown = e.what;
        for (const std::string& w : run) shown += " " + w;
        if (piped && e.piped_refusal != nullptr) {
          const run_outcome refused = run_into(dir, e.image, true, run, "img");
          EXPECT_EQ(refused.status, 255) << shown;
          EXPECT_EQ(refused.err, e.piped_refusal) << shown;
          EXPECT_TRUE(refused.files.empty()) << shown;
          continue;
        }
        // A pipe's FLAC files go without TRACKTOTAL, whatever the pipe holds.
        const run_outcome wanted =
            run_into(dir, raw_mode ? "in.raw" : "in.wav", piped, run, "ref");
        ASSERT_EQ(wanted.status, 0) << wanted.err;
        if (std::find(run.begin(), run.end(), "--list") == run.end()) {
          ASSERT_GE(wanted.files.size(), 3u);
        }
        const run_outcome got = run_into(dir, e.image, piped, run, "img");
        EXPECT_TRUE(got == wanted) << shown << (piped ? " piped: " : ": ") << got.shown()
                                   << "\nexpected: " << wanted.shown();
      }
    }
  }
}

// A bad image: how it is made from in.wav, and the message it must give
// (NAME stands for the input as named on the command line, SHEET for it
// as --from-cue would take it). `prefix`: only the start of the message
// is fixed, as the fault libFLAC meets first in a damaged frame may
// differ between versions. `at_open`: refused as the input is opened,
// before any file, on the plain command line too.
struct bad_image {
  const char* what;
  const char* command;
  const char* image;
  const char* message;
  bool prefix = false;
  bool at_open = false;
};

// One byte flipped in the middle of the file (inside an audio frame), the
// file cut off, and the MD5 in STREAMINFO changed (bytes 26 to 41).
const char* const FLIP = "python3 -c \"import sys; d=bytearray(open(sys.argv[1],'rb').read()); "
                         "d[len(d)//2]^=0x10; open(sys.argv[1],'wb').write(d)\" OUT";
const char* const CUT = "python3 -c \"import sys; d=open(sys.argv[1],'rb').read(); "
                        "open(sys.argv[1],'wb').write(d[:len(d)*2//3])\" OUT";
const char* const MD5 = "python3 -c \"import sys; d=bytearray(open(sys.argv[1],'rb').read()); "
                        "d[30]^=1; open(sys.argv[1],'wb').write(d)\" OUT";

// A byte flipped early, in the first block's audio, of an image that
// stores no MD5: only the library's count of bad blocks, which opening
// the image already raises, tells the fault.
const char* const FLIP_FIRST_BLOCK =
    "wavpack -q IN -o OUT && python3 -c \"import sys; d=bytearray(open(sys.argv[1],'rb').read()); "
    "d[200]^=0x10; open(sys.argv[1],'wb').write(d)\" OUT";

std::string then(const char* make, const char* change) {
  return std::string(make) + " && " + change;
}

const std::vector<bad_image>& bad_images() {
  // A cue sheet as rippers write it, given as the input, in UTF-8 and in
  // UTF-16 with CR LF line ends (`Index`: the commands' IN stands for
  // in.wav).
  static const std::string sheet =
      "REM GENRE Folk\\nREM DATE 1999\\nPERFORMER \"Band\"\\nTITLE \"Album\"\\n"
      "FILE \"in.wav\" WAVE\\n  TRACK 01 AUDIO\\n    TITLE \"One\"\\n    Index 01 00:00:00\\n";
  static const std::string cue_sheet = "printf '" + sheet + "' > OUT";
  static const std::string utf16_cue_sheet = "printf '\\377\\376' > OUT && printf '" + sheet +
                                             "' | sed 's/$/\\r/' | iconv -f UTF-8 -t UTF-16LE >> OUT";
  static const std::vector<bad_image> images = {
      {"flipped FLAC", "", "in.flac", "bad FLAC input (", true},
      {"cut-off FLAC", "", "in.flac", "bad FLAC input (cut off after ", true},
      {"changed MD5", "", "in.flac", "bad FLAC input (audio does not match its MD5): NAME\n"},
      // "fLaC" and a block header make a FLAC file, damaged or not.
      {"FLAC whose first block's type is changed",
       "flac -s IN -o OUT && python3 -c \"import sys; d=bytearray(open(sys.argv[1],'rb').read()); "
       "d[4]^=1; open(sys.argv[1],'wb').write(d)\" OUT",
       "in.flac", "bad FLAC input (bad STREAMINFO block): NAME\n"},
      {"fLaC, a STREAMINFO of the wrong size, audio",
       "printf 'fLaC\\000\\000\\000\\041' > OUT && cat in.raw >> OUT", "in.flac",
       "bad FLAC input (bad STREAMINFO block): NAME\n"},
      {"fLaC, a STREAMINFO of blocks below 16, audio",
       "printf 'fLaC\\000\\000\\000\\042\\000\\010' > OUT && cat in.raw >> OUT", "in.flac",
       "bad FLAC input (bad STREAMINFO block): NAME\n"},
      {"24-bit FLAC", "sox IN -b 24 b.wav && flac -s b.wav -o OUT", "in.flac",
       "not CD audio (stereo, 44100 Hz, 24-bit): NAME\n", false, true},
      {"mono FLAC", "sox IN -c 1 b.wav && flac -s b.wav -o OUT", "in.flac",
       "not CD audio (mono, 44100 Hz, 16-bit): NAME\n", false, true},
      {"48 kHz FLAC", "sox IN -r 48000 b.wav && flac -s b.wav -o OUT", "in.flac",
       "not CD audio (stereo, 48000 Hz, 16-bit): NAME\n", false, true},
      {"flipped WavPack", "", "in.wv", "bad WavPack input (bad block near sample ", true},
      {"cut-off WavPack", "", "in.wv", "bad WavPack input (cut off after ", true},
      {"WavPack without MD5, first block flipped", FLIP_FIRST_BLOCK, "in.wv",
       "bad WavPack input (bad block near sample 0): NAME\n"},
      {"hybrid WavPack", "wavpack -q -b3 IN -o OUT", "in.wv",
       "lossy WavPack (hybrid, without its correction file NAMEc): NAME\n", false, true},
      {"hybrid WavPack, its correction file elsewhere", "wavpack -q -b3 -c IN -o OUT && mv in.wvc aside",
       "in.wv", "lossy WavPack (hybrid, without its correction file NAMEc): NAME\n", false, true},
      {"Ogg FLAC", "ffmpeg -loglevel error -i IN -c:a flac -f ogg OUT", "in.ogg",
       "Ogg input is not read: NAME (convert it first: ffmpeg -i NAME -f s16le -ar 44100 -ac 2 "
       "- | mutecut - ...)\n", false, true},
      {"ALAC in M4A", "ffmpeg -loglevel error -i IN -c:a alac OUT", "in.m4a",
       "MP4/M4A input is not read: NAME (convert it first: ffmpeg -i NAME -f s16le -ar 44100 "
       "-ac 2 - | mutecut - ...)\n", false, true},
      {"MP3", "ffmpeg -loglevel error -i IN -id3v2_version 3 OUT", "in.mp3",
       "MP3 input is not read: NAME (convert it first: ffmpeg -i NAME -f s16le -ar 44100 -ac 2 "
       "- | mutecut - ...)\n", false, true},
      {"MP3, ID3v2.4", "ffmpeg -loglevel error -i IN -id3v2_version 4 OUT", "in.mp3",
       "MP3 input is not read: NAME (convert it first: ffmpeg -i NAME -f s16le -ar 44100 -ac 2 "
       "- | mutecut - ...)\n", false, true},
      {"MP3 without ID3v2 or Xing frame",
       "ffmpeg -loglevel error -i IN -id3v2_version 0 -write_xing 0 OUT", "in.mp3",
       "MP3 input is not read: NAME (convert it first: ffmpeg -i NAME -f s16le -ar 44100 -ac 2 "
       "- | mutecut - ...)\n", false, true},
      {"MPEG-2 MP3 of variable rate without ID3v2",
       "ffmpeg -loglevel error -i IN -ar 22050 -q:a 6 -id3v2_version 0 OUT", "in.mp3",
       "MP3 input is not read: NAME (convert it first: ffmpeg -i NAME -f s16le -ar 44100 -ac 2 "
       "- | mutecut - ...)\n", false, true},
      {"cue sheet", cue_sheet.c_str(), "in.cue", "NAME is a cue sheet: give it as --from-cue=SHEET\n",
       false, true},
      {"UTF-16 cue sheet", utf16_cue_sheet.c_str(), "in.cue",
       "NAME is a cue sheet: give it as --from-cue=SHEET\n", false, true},
      {"cue sheet with a UTF-8 mark before its FILE line",
       "printf '\\357\\273\\277FILE \"in.wav\" WAVE\\n  TRACK 01 AUDIO\\n    Index 01 00:00:00\\n' > OUT",
       "in.cue", "NAME is a cue sheet: give it as --from-cue=SHEET\n", false, true},
      {"TTA", "ffmpeg -loglevel error -i IN OUT", "in.tta",
       "TTA input is not read: NAME (convert it first: ffmpeg -i NAME -f s16le -ar 44100 -ac 2 "
       "- | mutecut - ...)\n", false, true},
      {"encrypted TTA", "printf 'TTA1\\002\\000' > OUT && cat in.raw >> OUT", "in.tta",
       "TTA input is not read: NAME (convert it first: ffmpeg -i NAME -f s16le -ar 44100 -ac 2 "
       "- | mutecut - ...)\n", false, true},
      {"APE", "printf 'MAC \\226\\017' > OUT && cat in.raw >> OUT", "in.ape",
       "Monkey's Audio (APE) input is not read: NAME (convert it first: ffmpeg -i NAME -f s16le "
       "-ar 44100 -ac 2 - | mutecut - ...)\n", false, true},
  };
  return images;
}

std::string command_for(const bad_image& b) {
  const std::string what = b.what;
  const std::string made = std::string(b.image) == "in.wv" ? "wavpack -q -m IN -o OUT"
                                                           : "flac -s IN -o OUT";
  if (what.find("flipped") == 0) return then(made.c_str(), FLIP);
  if (what.find("cut-off") == 0) return then(made.c_str(), CUT);
  if (what == "changed MD5") return then(made.c_str(), MD5);
  return b.command;
}

// The message with the input's name, and the conversion a refusal
// suggests in the mode: WAVE for FLAC mode, bare samples for raw mode.
// Standard input has no correction file beside it, and can't be given as
// a sheet: the message says CUE.
std::string message_for(const std::string& message, const std::string& name, bool flac_mode) {
  std::string text = message;
  const std::size_t correction = text.find(" NAMEc");
  if (name == "-" && correction != std::string::npos) text.erase(correction, 6);
  const std::size_t sheet = text.find("SHEET");
  if (sheet != std::string::npos) text.replace(sheet, 5, name == "-" ? "CUE" : name);
  for (std::size_t at; (at = text.find("NAME")) != std::string::npos;) text.replace(at, 4, name);
  const std::string raw = "-f s16le -ar 44100 -ac 2 -", wave = "-ar 44100 -ac 2 -f wav -";
  const std::size_t at = text.find(raw);
  if (flac_mode && at != std::string::npos) text.replace(at, raw.size(), wave);
  return text;
}

// Each bad image, as a file and as a pipe, in raw mode with --atomic and
// in FLAC mode (cut at silence, and at a sheet, whose files are planned
// without a pass over the audio): its message and 255; each file it leaves is one of the
// good run's, whole; a dry run ends the same way. One refused as it is
// opened is refused so on the plain command line too, leaving nothing.
TEST(Images, BadImagesAndOtherFormatsAreRefusedLeavingOnlyWholeFiles) {
  if (!have("sox flac metaflac wavpack ffmpeg python3")) GTEST_SKIP() << "a tool is missing";
  for (const bad_image& b : bad_images()) {
    scratch_dir dir;
    make_image(dir, album_audio(), command_for(b), b.image);
    write_file(dir / "album.cue", SHEET);
    for (const words& mode : {words{"--atomic"}, words{"--flac"},
                              words{"--flac", "--from-cue=album.cue"}})
      for (bool piped : {false, true}) {
        std::string shown = b.what;
        for (const std::string& w : mode) shown += " " + w;
        if (piped) shown += " piped";
        // Raw mode's twin is the raw audio, as it copies a WAVE header.
        const run_outcome good =
            run_into(dir, mode[0] == "--flac" ? "in.wav" : "in.raw", piped, mode, "good");
        const run_outcome r = run_into(dir, b.image, piped, mode, "bad");
        words dry = mode;
        dry.push_back("--list");
        const run_outcome listed = run_into(dir, b.image, piped, dry, "dry");
        const std::string wanted =
            message_for(b.message, piped ? "-" : b.image, mode[0] == "--flac");
        EXPECT_EQ(r.status, 255) << shown;
        if (b.prefix) EXPECT_EQ(r.err.rfind(wanted, 0), 0u) << shown << ": " << r.err;
        else EXPECT_EQ(r.err, wanted) << shown;
        EXPECT_EQ(listed.status, 255) << shown;
        EXPECT_EQ(listed.err, r.err) << shown;
        EXPECT_TRUE(listed.files.empty()) << shown;
        for (const auto& file : r.files)
          EXPECT_TRUE(std::find(good.files.begin(), good.files.end(), file) != good.files.end())
              << shown << ": " << file.first << " is not whole";
      }
    for (bool piped : {false, true}) {
      if (!b.at_open) break;
      const std::vector<std::string> before = list_dir(dir.path());
      run_options options;
      options.stdin_is_pipe = piped;
      if (piped) options.stdin_bytes = read_file(dir / b.image);
      const run_result r = run_mutecut(dir.path(), {piped ? "-" : b.image, "t"}, options);
      const std::string shown = b.what + std::string(" plain") + (piped ? " piped" : "");
      EXPECT_EQ(r.status, 255) << shown;
      EXPECT_EQ(r.err, message_for(b.message, piped ? "-" : b.image, false)) << shown;
      EXPECT_EQ(r.out, "") << shown;
      EXPECT_EQ(list_dir(dir.path()), before) << shown;
    }
  }
}

// Damage done to an image at a place chosen in it: `flip F` flips a byte
// at fraction F of the audio past FLAC's metadata (-1: the last byte),
// `cut F` keeps fraction F; for FLAC, `total N` adds N to STREAMINFO's
// length, `repeat K` repeats frame K, `lose K` takes frame K out, and
// `flipsample S`, `crcsample S` and `repeatsample S` flip a byte inside,
// flip a byte of the CRC at the end of, or repeat the frame that holds
// sample S, and `ratesample S` makes that frame's header say 32 kHz, its
// CRCs made anew (the seek table has a point at every frame, and
// placeholders; it is left as it was, so that only a frame before one
// lost is found by it); for WavPack, `wvtotal N` adds N to the length in
// every block header, each block's checksum made anew, and `wvlose K`,
// `wvrepeat K`, `wvswap K` (with the block after it) and `wvcrc K` take
// block K out, repeat it, swap it, or break its checksum, and `wvflip K`
// flips a byte in the middle of block K, every checksum made anew, so
// that only the CRC of its decoded audio tells it.
const char* const DAMAGE = R"(import sys
path, kind, arg = sys.argv[1], sys.argv[2], float(sys.argv[3])
d = bytearray(open(path, 'rb').read())
def frames():
    at, points = 4, []
    while True:
        last, kind, size = d[at] & 0x80, d[at] & 0x7f, int.from_bytes(d[at+1:at+4], 'big')
        if kind == 3:
            points = [(int.from_bytes(d[p:p+8], 'big'), int.from_bytes(d[p+8:p+16], 'big'))
                      for p in range(at+4, at+4+size, 18)]
        at += 4 + size
        if last: return at, points
def crc(data, poly, width):
    value = 0
    for byte in data:
        value ^= byte << (width - 8)
        for _ in range(8):
            top = value >> (width - 1) & 1
            value = (value << 1 ^ (poly if top else 0)) & ((1 << width) - 1)
    return value
if kind == 'wvflip':
    at = 0
    for _ in range(int(arg)): at += 8 + int.from_bytes(d[at+4:at+8], 'little')
    d[at + 8 + int.from_bytes(d[at+4:at+8], 'little') // 2] ^= 0x10
    kind, arg = 'wvtotal', 0
if kind == 'flip':
    audio = frames()[0] if d[:4] == b'fLaC' else 0
    d[len(d) - 1 if arg < 0 else audio + int((len(d) - audio) * arg)] ^= 0x10
elif kind == 'cut':
    d = d[:int(len(d) * arg)]
elif kind == 'total':
    v = int.from_bytes(d[18:26], 'big')
    v = (v >> 36 << 36) | ((v & (2**36 - 1)) + int(arg))
    d[18:26] = v.to_bytes(8, 'big')
elif kind == 'wvtotal':
    at = 0
    while d[at:at+4] == b'wvpk':
        size = int.from_bytes(d[at+4:at+8], 'little')
        total = int.from_bytes(d[at+12:at+16], 'little') + int(arg)
        d[at+12:at+16] = total.to_bytes(4, 'little')
        meta = at + 32
        while meta < at + 8 + size:
            large = d[meta] & 0x80
            length = 2 * (d[meta+1] | (d[meta+2] << 8 | d[meta+3] << 16 if large else 0))
            body = meta + (4 if large else 2)
            if d[meta] & 0x3f == 0x2f:
                # The block checksum: over the 16-bit words before it.
                csum = 0xffffffff
                for p in range(at, meta, 2):
                    csum = (csum * 3 + d[p] + (d[p+1] << 8)) & 0xffffffff
                if length == 2: csum = (csum ^ csum >> 16) & 0xffff
                d[body:body+length] = csum.to_bytes(length, 'little')
            meta = body + length
        at += 8 + size
elif kind in ('wvlose', 'wvrepeat', 'wvswap', 'wvcrc'):
    blocks, at = [], 0
    while d[at:at+4] == b'wvpk':
        blocks.append((at, at + 8 + int.from_bytes(d[at+4:at+8], 'little')))
        at = blocks[-1][1]
    start, end = blocks[int(arg)]
    block = d[start:end]
    if kind == 'wvlose': del d[start:end]
    elif kind == 'wvrepeat': d[start:end] = block + block
    elif kind == 'wvswap': d[start:blocks[int(arg)+1][1]] = d[end:blocks[int(arg)+1][1]] + block
    else:
        meta = start + 32
        while d[meta] & 0x3f != 0x2f:
            large = d[meta] & 0x80
            meta += (4 if large else 2) + 2 * (
                d[meta+1] | (d[meta+2] << 8 | d[meta+3] << 16 if large else 0))
        d[meta+2] ^= 0x10
else:
    audio, points = frames()
    k = int(arg) if kind in ('repeat', 'lose') else max(
        i for i, p in enumerate(points) if p[0] <= arg)
    start, end = audio + points[k][1], audio + points[k+1][1]
    frame = d[start:end]
    if kind == 'ratesample':
        d[start+2] = d[start+2] & 0xf0 | 8
        # After the frame number (UTF-8 coded) and any block size byte,
        # the header's CRC-8; the frame's CRC-16 ends it.
        at = start + 4 + max(1, 8 - (d[start+4] ^ 0xff).bit_length())
        at += {6: 1, 7: 2}.get(d[start+2] >> 4, 0)
        d[at] = crc(d[start:at], 0x07, 8)
        d[end-2:end] = crc(d[start:end-2], 0x8005, 16).to_bytes(2, 'big')
    elif kind == 'flipsample': d[(start + end) // 2] ^= 0x10
    elif kind == 'crcsample': d[end - 1] ^= 0x10
    elif kind == 'lose': del d[start:end]
    else: d[start:end] = frame + frame
open(path, 'wb').write(d)
)";

// The whole image is checked in chunks decoded at once, and a run at a
// sheet encodes its files beside that check: a fault anywhere (in the
// first chunk, in a later one, in the last frame, in the length at the
// end, a frame repeated in the middle) still ends the run with
// the message a decode from the start gives (the dry run's), and 255,
// leaving only whole files. Images with and without an MD5. The sheet's
// first gap, dropped, holds a chunk's edge: the audio there is in no
// file, so that only the check can find a fault in it.
const char* const GAP_SHEET =
    "FILE \"in.wav\" WAVE\n"
    "  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n    INDEX 00 00:46:00\n    INDEX 01 00:48:00\n"
    "  TRACK 03 AUDIO\n    INDEX 00 00:53:25\n    INDEX 01 00:54:50\n";

// 60 s, a little over five chunks, in three tracks.
std::string long_album_audio() {
  return audio(2000, 1) + silence(300) + audio(1500, 2) + silence(200) + audio(500, 3);
}

TEST(Images, AFaultAnywhereInTheImageIsFoundAsADecodeFromTheStart) {
  if (!have("sox flac wavpack python3")) GTEST_SKIP() << "a tool is missing";
  struct damaged {
    const char* make;
    const char* image;
    std::vector<const char*> damage;
  };
  const std::vector<const char*> anywhere = {"flip 0.1", "flip 0.3", "flip 0.75", "flip 0.97",
                                             "cut 0.1",  "cut 0.6",  "cut 0.97"};
  std::vector<const char*> flac = anywhere;
  // Chunks are 516,096 sample pairs: faults in the frames on either side
  // of a chunk's edge (the seek to a chunk decodes the frame before it
  // without reporting its faults), in a frame of the last chunk, and in
  // the dropped gap (chunk 4 begins at sample 2,064,384, 46.8 s).
  for (const char* d : {"flip -1", "total 1000", "total -1000", "total 4096", "total -4096",
                        "repeat 600", "repeat 300", "repeat 0", "flipsample 516095",
                        "flipsample 516096", "flipsample 2580479", "flipsample 2580480",
                        "flipsample 2600000", "flipsample 2064383", "flipsample 2064384",
                        "repeatsample 2070000", "crcsample 2064384", "crcsample 2064383"})
    flac.push_back(d);
  const std::vector<damaged> images = {
      {"flac -s -5 -S 20000x IN -o OUT", "in.flac", flac},
      {"flac -s -0 --no-md5-sum -S 20000x IN -o OUT", "in.flac", flac},
      {"wavpack -q -m IN -o OUT", "in.wv", anywhere},
      {"wavpack -q IN -o OUT", "in.wv", anywhere},
  };
  const words run = {"--flac", "--jobs=3", "--from-cue=album.cue", "--gaps=drop"};
  words dry = run;
  dry.push_back("--list");
  for (const damaged& image : images) {
    scratch_dir dir;
    write_file(dir / "damage.py", DAMAGE);
    write_file(dir / "album.cue", GAP_SHEET);
    make_image(dir, long_album_audio(), image.make, image.image);
    const run_outcome good = run_into(dir, image.image, false, run, "good");
    ASSERT_EQ(good.status, 0) << image.make << ": " << good.err;
    run_shell("cd " + dir.path() + " && cp " + image.image + " whole");
    for (const char* damage : image.damage) {
      const std::string shown = std::string(image.make) + ", " + damage;
      ASSERT_EQ(run_shell("cd " + dir.path() + " && cp whole " + image.image +
                          " && python3 damage.py " + image.image + " " + damage),
                0)
          << shown;
      const run_outcome r = run_into(dir, image.image, false, run, "bad");
      const run_outcome listed = run_into(dir, image.image, false, dry, "dry");
      EXPECT_EQ(r.status, listed.status) << shown << ": " << r.err;
      EXPECT_EQ(r.err, listed.err) << shown;
      // A flipped byte in a frame, or a stream cut off, is always found.
      const bool found = std::string(damage).rfind("flip", 0) == 0 ||
                         std::string(damage).rfind("cut", 0) == 0;
      if (!found && r.status == 0) continue;
      EXPECT_EQ(r.status, 255) << shown << ": " << r.err;
      EXPECT_EQ(r.err.rfind(std::string(image.image) == "in.wv" ? "bad WavPack input ("
                                                                 : "bad FLAC input (",
                            0),
                0u)
          << shown << ": " << r.err;
      // A changed length in STREAMINFO changes the plan, which is made by
      // that length: the last file is whole, but not the undamaged run's.
      if (std::string(damage).rfind("total", 0) == 0) continue;
      for (const auto& file : r.files)
        EXPECT_TRUE(std::find(good.files.begin(), good.files.end(), file) != good.files.end())
            << shown << ": " << file.first << " is not whole";
    }
  }
}

// A WavPack image without an MD5, damaged where only its blocks' order,
// their checksums or its length tell it: in every mode that reads an
// image, from a file and from a pipe, the run ends with the message a
// decode from the start gives and 255, and leaves only whole files (those
// of the same run on the undamaged image). Blocks are 11,025 sample
// pairs: block 46 holds the edge of the check's first chunk (sample
// 516,096), block 187 that of its fourth, in the gap the sheet drops.
TEST(Images, AWavPackImageWithoutMd5ShowsEveryBlockOutOfPlace) {
  if (!have("sox wavpack python3")) GTEST_SKIP() << "a tool is missing";
  struct damaged {
    const char* damage;
    const char* message;
  };
  const std::vector<damaged> damages = {
      {"wvlose 46", "bad block near sample 503808"},
      {"wvrepeat 46", "bad block near sample 516096"},
      {"wvswap 46", "bad block near sample 503808"},
      {"wvcrc 46", "bad block near sample 503808"},
      {"wvflip 46", "bad block near sample 516096"},
      {"wvflip 187", "bad block near sample 2072576"},
      {"wvlose 187", "bad block near sample 2060288"},
      {"wvrepeat 187", "bad block near sample 2072576"},
      {"wvswap 186", "bad block near sample 2048000"},
      {"wvcrc 187", "bad block near sample 2060288"},
      {"wvrepeat 0", "bad block near sample 8192"},
      // The library would start at the second block: the audio before it
      // lost, with status 0.
      {"wvlose 0", "its first block is missing"},
      {"wvswap 238", "bad block near sample 2621440"},
      {"wvrepeat 239", "bad block near sample 2646000"},
      {"wvlose 239", "cut off after 2634975 of 2646000 samples"},
      {"cut 0.6", "cut off after 1587600 of 2646000 samples"},
      {"wvtotal -10000", "more audio than the 2636000 samples its header states"},
  };
  const std::vector<words> modes = {{},
                                    {"WAV"},
                                    {"--flac", "--jobs=3"},
                                    {"--flac", "--jobs=6", "--from-cue=album.cue", "--gaps=drop"},
                                    {"--list"}};
  scratch_dir dir;
  write_file(dir / "damage.py", DAMAGE);
  write_file(dir / "album.cue", GAP_SHEET);
  make_image(dir, long_album_audio(), "wavpack -q IN -o OUT", "whole.wv");
  // A pipe's FLAC files go without TRACKTOTAL: each mode's good files
  // from a file, then from a pipe.
  std::vector<run_outcome> good;
  for (const words& mode : modes)
    for (bool piped : {false, true}) {
      good.push_back(run_into(dir, "whole.wv", piped, mode, "good"));
      ASSERT_EQ(good.back().status, 0) << good.back().err;
    }
  for (const damaged& d : damages) {
    ASSERT_EQ(run_shell("cd " + dir.path() + " && cp whole.wv in.wv && python3 damage.py in.wv " +
                        d.damage),
              0)
        << d.damage;
    for (std::size_t m = 0; m < modes.size(); ++m)
      for (bool piped : {false, true}) {
        std::string shown = d.damage;
        for (const std::string& w : modes[m]) shown += " " + w;
        if (piped) shown += " piped";
        const run_outcome r = run_into(dir, "in.wv", piped, modes[m], "bad");
        const run_outcome& whole = good[2 * m + (piped ? 1 : 0)];
        EXPECT_EQ(r.status, 255) << shown;
        EXPECT_EQ(r.err, std::string("bad WavPack input (") + d.message + "): " +
                             (piped ? "-" : "in.wv") + "\n")
            << shown;
        for (const auto& file : r.files)
          EXPECT_TRUE(std::find(whole.files.begin(), whole.files.end(), file) !=
                      whole.files.end())
              << shown << ": " << file.first << " is not whole";
      }
  }
}

// An image made to hold one fault, or one thing its reader must get
// right, and what a run on it, from the file and from a pipe, must give:
// its status, its message (NAME stands for the input as named) and the
// files it leaves. `make` makes it from in.wav, with damage.py at hand;
// the files of a run that succeeds are those of the same run on the raw
// audio.
struct crafted_image {
  const char* what;
  std::string make;
  const char* image;
  words args;
  int status;
  const char* message;
  std::vector<std::string> files;
};

TEST(Images, CraftedImagesGiveTheirStatusMessageAndFiles) {
  if (!have("sox flac wavpack python3")) GTEST_SKIP() << "a tool is missing";
  const std::string flac = "flac -s -S 100x IN -o OUT && python3 damage.py OUT ";
  const std::string wavpack = "wavpack -q -m IN -o OUT && python3 damage.py OUT ";
  // album_audio() is 78,304 sample pairs, in FLAC frames of 4,096.
  const std::vector<crafted_image> images = {
      {"FLAC, a frame that says 32 kHz", flac + "ratesample 40960", "in.flac", {"--list"}, 255,
       "bad FLAC input (a frame that is not CD audio at sample 40960): NAME\n", {}},
      // The CRC fails, then libFLAC finds the sync lost: the first is told.
      {"FLAC, a frame's CRC changed", flac + "crcsample 40960", "in.flac", {"--list"}, 255,
       "bad FLAC input (frame CRC mismatch at sample 40960): NAME\n", {}},
      {"FLAC, a frame repeated", flac + "repeat 10", "in.flac", {"--list"}, 255,
       "bad FLAC input (frame out of sequence at sample 45056): NAME\n", {}},
      {"FLAC, more audio than STREAMINFO states", flac + "total -10000", "in.flac", {"--list"},
       255, "bad FLAC input (more audio than the 68304 samples STREAMINFO states): NAME\n", {}},
      {"WavPack, a byte of its first block flipped", FLIP_FIRST_BLOCK, "in.wv", {}, 255,
       "bad WavPack input (bad block near sample 0): NAME\n", {}},
      // As wavpack writes to a pipe: -1 for the length in every header.
      {"WavPack of unknown length", "cat in.raw | wavpack -q -y --raw-pcm - -o - | cat > OUT",
       "in.wv", {}, 0, "", {"t.001", "t.002", "t.003"}},
      {"WavPack, more audio than its header states", wavpack + "wvtotal -10000", "in.wv",
       {"--list"}, 255,
       "bad WavPack input (more audio than the 68304 samples its header states): NAME\n", {}},
  };
  for (const crafted_image& c : images) {
    scratch_dir dir;
    write_file(dir / "damage.py", DAMAGE);
    make_image(dir, album_audio(), c.make, c.image);
    for (bool piped : {false, true}) {
      const std::string shown = std::string(c.what) + (piped ? ", piped" : "");
      const run_outcome r = run_into(dir, c.image, piped, c.args, "out");
      EXPECT_EQ(r.status, c.status) << shown;
      EXPECT_EQ(r.err, message_for(c.message, piped ? "-" : c.image, false)) << shown;
      std::vector<std::string> names;
      for (const auto& file : r.files) names.push_back(file.first);
      EXPECT_EQ(names, c.files) << shown;
      if (c.status == 0) {
        EXPECT_TRUE(r == run_into(dir, "in.raw", piped, c.args, "twin")) << shown;
      }
    }
  }
}

// With a limit on processes the image's check has no thread of its own,
// nor its chunk decoders or its sum: the run's own thread checks it. As
// nobody (root's limit differs), under `ulimit -u` from 1 up, FLAC and
// WavPack images cut at a sheet file and at the sheet inside them give
// the WAVE image's files, as flac decodes them.
TEST(Images, AProcessLimitLeavesTheImagesCheckToTheRunsOwnThread) {
  if (!have("sox flac metaflac wavpack")) GTEST_SKIP() << "no sox, flac or wavpack";
  if (!nobody_can_run()) GTEST_SKIP() << "needs root, to run the tool as nobody";
  struct image {
    const char* make;
    const char* name;
    const char* sheet;  // the option that gives the sheet
  };
  const std::vector<image> images = {
      {"flac -s -5 IN -o OUT", "in.flac", "--from-cue=album.cue"},
      {"flac -s -5 IN -o OUT && metaflac --import-cuesheet-from=album.cue OUT", "in.flac",
       "--embedded-cue"},
      {"wavpack -q -m IN -o OUT", "in.wv", "--from-cue=album.cue"},
      {"wavpack -q -m IN -w Cuesheet=@album.cue -o OUT", "in.wv", "--embedded-cue"},
  };
  for (const image& i : images) {
    scratch_dir dir;
    write_file(dir / "album.cue", GAP_SHEET);
    make_image(dir, long_album_audio(), i.make, i.name);
    ASSERT_EQ(run_shell("chmod -R a+rwX " + dir.path()), 0);
    const words run = {"--flac", "--jobs=8", i.sheet};
    words from_wave = {"--flac", "--from-cue=album.cue"};
    const run_outcome wanted = run_into(dir, "in.wav", false, from_wave, "ref");
    ASSERT_EQ(wanted.status, 0) << wanted.err;
    for (const char* processes : {"1", "2", "3", "4", "6"}) {
      const std::string shown = std::string(i.make) + ", " + i.sheet + ", ulimit -u " + processes;
      run_shell("rm -rf " + (dir / "out") + " && mkdir -m 777 " + (dir / "out"));
      run_options options;
      options.run_as_uid = NOBODY;
      options.wrapper = under_ulimit(std::string("-u ") + processes);
      words args = run;
      for (const char* word : {"--dir=out", i.name, "t"}) args.push_back(word);
      const run_result r = run_mutecut(dir.path(), args, options);
      EXPECT_EQ(r.status, 0) << shown << ": " << r.err;
      std::vector<std::pair<std::string, std::string>> files;
      for (const std::string& name : list_dir(dir / "out"))
        files.emplace_back(name, contents(dir / ("out/" + name)));
      EXPECT_TRUE(files == wanted.files) << shown << ": " << files.size() << " files";
    }
  }
}

// A track of whole pieces (49 pieces of 207,360 samples at level 0 are
// the fewest that end on a frame), then added silence: the piece that
// starts where the image's audio ends is all silence and reads nothing of
// the image.
TEST(Images, APieceThatStartsWhereTheImagesAudioEndsReadsNoneOfIt) {
  if (!have("flac")) GTEST_SKIP() << "no flac";
  const std::size_t frames = 17280;
  // Two tones that repeat: an image far smaller than its audio.
  std::string pcm(frames * 2352, '\0');
  for (std::size_t i = 0; i < pcm.size() / 4; ++i) {
    const int left = static_cast<int>(i % 100) * 300 - 15000;
    const int right = static_cast<int>(i % 147) * 200 - 14700;
    for (int k = 0; k < 2; ++k) {
      pcm[4 * i + k] = static_cast<char>((left >> (8 * k)) & 0xFF);
      pcm[4 * i + 2 + k] = static_cast<char>((right >> (8 * k)) & 0xFF);
    }
  }
  scratch_dir dir;
  write_file(dir / "in.raw", pcm);
  ASSERT_EQ(run_shell("cd " + dir.path() + " && flac -s -0 --force-raw-format --endian=little "
                      "--sign=signed --channels=2 --bps=16 --sample-rate=44100 in.raw -o in.flac"
                      " && rm in.raw"),
            0);
  const run_result r =
      run_mutecut(dir.path(), {"--flac", "--flac-level=0", "--jobs=4", "in.flac", "t", "5"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(decode_flac(dir / "t001.flac") == pcm + silence(5));
}

// A frame lost from a FLAC image (libFLAC fills its place with silence),
// and images with two faults: in every mode, from a file and from a pipe,
// with and without a stored MD5, the run ends at the first fault in the
// stream with its message and 255, as the dry run does, and no file that
// holds the fault takes its name. The silence run with several encoders
// takes pieces ahead of its pass over the audio; the run at the sheet
// checks the image beside its encoders.
TEST(Images, TheFirstFaultOfAFlacImageEndsEveryModeWithItsMessage) {
  if (!have("sox flac python3")) GTEST_SKIP() << "a tool is missing";
  struct damaged {
    std::vector<const char*> damage;  // done in this order
    const char* fault;
  };
  // Frames of 4096 sample pairs: frame 100 begins at sample 409600.
  const std::vector<damaged> damages = {
      {{"lose 100"}, "missing frame at sample 409600"},
      {{"lose 0"}, "missing frame at sample 0"},
      {{"lose 150", "crcsample 409600"}, "frame CRC mismatch at sample 409600"},
      {{"crcsample 614400", "lose 100"}, "missing frame at sample 409600"},
  };
  const std::vector<words> modes = {{"--atomic"},
                                    {"--flac", "--jobs=1"},
                                    {"--flac", "--jobs=3"},
                                    {"--flac", "--jobs=3", "--from-cue=album.cue"}};
  for (const char* make : {"flac -s -5 -S 20000x IN -o OUT",
                           "flac -s -5 --no-md5-sum -S 20000x IN -o OUT"}) {
    scratch_dir dir;
    write_file(dir / "damage.py", DAMAGE);
    write_file(dir / "album.cue", GAP_SHEET);
    make_image(dir, long_album_audio(), make, "in.flac");
    run_shell("cd " + dir.path() + " && cp in.flac whole");
    for (const damaged& d : damages) {
      std::string damage = "cp whole in.flac";
      for (const char* step : d.damage) damage += std::string(" && python3 damage.py in.flac ") + step;
      ASSERT_EQ(run_shell("cd " + dir.path() + " && " + damage), 0) << damage;
      for (const words& mode : modes)
        for (bool piped : {false, true}) {
          std::string shown = std::string(make) + ", " + d.damage.front();
          for (const std::string& w : mode) shown += " " + w;
          if (piped) shown += " piped";
          const run_outcome good =
              run_into(dir, mode[0] == "--flac" ? "in.wav" : "in.raw", piped, mode, "good");
          const run_outcome r = run_into(dir, "in.flac", piped, mode, "bad");
          words dry = mode;
          dry.push_back("--list");
          const run_outcome listed = run_into(dir, "in.flac", piped, dry, "dry");
          const std::string wanted = std::string("bad FLAC input (") + d.fault +
                                     "): " + (piped ? "-" : "in.flac") + "\n";
          EXPECT_EQ(r.status, 255) << shown;
          EXPECT_EQ(r.err, wanted) << shown;
          EXPECT_EQ(listed.status, 255) << shown;
          EXPECT_EQ(listed.err, wanted) << shown;
          for (const auto& file : r.files)
            EXPECT_TRUE(std::find(good.files.begin(), good.files.end(), file) != good.files.end())
                << shown << ": " << file.first << " is not whole";
        }
    }
  }
}

// The command a refusal gives works, pasted into the shell as it stands
// (a name with blanks and a quote is quoted for it): its WAVE output, cut
// in WAV mode, gives the WAVE image's files.
TEST(Images, TheSuggestedConversionGivesTheWaveImagesFiles) {
  if (!have("sox ffmpeg")) GTEST_SKIP() << "no sox or ffmpeg";
  for (const std::string name : {"in.ogg", "Artist 9 - it's $1.ogg"}) {
    scratch_dir dir;
    make_image(dir, album_audio(), "ffmpeg -loglevel error -i IN -c:a flac -f ogg OUT", "in.ogg");
    ASSERT_EQ(std::rename((dir / "in.ogg").c_str(), (dir / name).c_str()), 0);
    const run_outcome r = run_into(dir, name, false, {"WAV"}, "refused");
    const std::string from = "(convert it first: ", to = " - | mutecut - ...)\n";
    const std::size_t start = r.err.find(from), end = r.err.rfind(to);
    ASSERT_TRUE(start != std::string::npos && end != std::string::npos) << r.err;
    const std::string command = r.err.substr(start + from.size(), end - start - from.size());
    // A name of safe characters alone stands bare, as it always has.
    if (name == "in.ogg") {
      EXPECT_EQ(command, "ffmpeg -i in.ogg -ar 44100 -ac 2 -f wav");
    }
    ASSERT_EQ(run_shell("cd " + dir.path() + " && mkdir conv && " + command + " -loglevel error - | "
                        MUTECUT_BINARY " --dir=conv - t WAV >/dev/null"),
              0)
        << command;
    run_into(dir, "in.wav", false, {"WAV"}, "wav");
    for (const std::string& file : list_dir(dir / "wav"))
      EXPECT_EQ(read_file(dir / ("conv/" + file)), read_file(dir / ("wav/" + file))) << file;
    EXPECT_EQ(list_dir(dir / "conv"), list_dir(dir / "wav")) << name;
  }
}

// Raw audio whose first bytes are a marker, but not a whole one (an Ogg
// page of another version, ...), is cut as raw audio in every mode: so is
// one that starts with an MPEG audio frame header that no second one
// follows, one constant sample that spells a chain of them, and a sheet's
// lines before its audio. (Raw audio never starts with "fLaC" and a block
// header: such a file is FLAC.)
TEST(Images, RawAudioThatStartsLikeAnImageIsCutAsAudio) {
  std::string constant;
  while (constant.size() < 4 * FRAME) constant += std::string("\xFF\xFB\x94\x00", 4);
  const std::vector<std::string> starts = {
      std::string("\xFF\xFB\x90\x64", 4),  // MPEG-1 layer III, 128 kbit/s, 44.1 kHz
      constant,  // 128 kbit/s at 48 kHz: frames of 384 bytes, a header at each
      // A sheet's FILE and TRACK lines in the first 64 bytes, then audio.
      "REM COMMENT \"ExactAudioCopy v1.6\"\nFILE \"in.wav\" WAVE\n  TRACK 01 AUDIO\n"
      "    INDEX 01 00:00:00\n",
      std::string("wvpk\x10\x00\x00\x00", 8),          // a block too small
      std::string("wvpk\x10\x00\x00\x00\x10\x04", 10),  // too small, of a real version
      std::string("OggS\x01", 5),                       // no version of Ogg's
      std::string("MAC \x10\x00", 6),                   // no version of the format
      std::string("TTA1\x07\x00", 6),                   // no format of TTA's
      std::string("ID3\x07\x00", 5),                    // no version of ID3v2
      std::string("\x00\x00\x00\x0c" "ftypM4A ", 12),    // a box too small
      std::string("\x00\x00\x00\x12" "ftypM4A ", 12)};   // no ftyp box is 18 bytes
  for (const std::string& start : starts) {
    scratch_dir dir;
    std::string input = audio(30, 7) + silence(2) + audio(10, 8);
    input.replace(0, start.size(), start);
    write_file(dir / "in.raw", input);
    for (bool wav : {false, true}) {
      run_request asked;
      asked.wav = wav;
      const words args = wav ? words{"in.raw", "t", "WAV"} : words{"in.raw", "t"};
      const run_result r = run_mutecut(dir.path(), args);
      EXPECT_EQ(check_complete_run(dir.path(), asked, expect_split(input, wav), r), "")
          << start.substr(0, 4) << (wav ? " WAV" : "");
      run_shell("cd " + dir.path() + " && rm -f t0* t.0*");
    }
  }
}

// The sheet embedded in an image, four ways: --embedded-cue gives the same
// files as --from-cue with that sheet on the WAVE image, in every mode.
TEST(Images, EmbeddedSheetsCutAsTheSheetFileDoes) {
  if (!have("sox flac metaflac wavpack")) GTEST_SKIP() << "no sox, flac or wavpack";
  struct embedding {
    const char* what;
    const char* command;
    const char* image;
    bool piped;  // a WavPack image's tags are at its end, read by seeking
    const char* sheet = "album.cue";  // the sheet file that cuts the same
    const char* text = SHEET;         // album.cue's
  };
  // What only a sheet's text holds: remarks of the disc and of a track,
  // a songwriter; the block holds the ISRC and the catalog number too.
  std::string remarked = std::string("REM DISCNUMBER 2\nREM DISCTOTAL 3\nREM COMMENT \"Taped live\"\n"
                                     "REM REPLAYGAIN_ALBUM_GAIN -7.10 dB\nCATALOG 1234567890123\n") +
                         SHEET;
  const std::string two = "TITLE \"Two\"\n";
  remarked.insert(remarked.find(two) + two.size(),
                  "    SONGWRITER \"Writer\"\n    ISRC GBAYE0000001\n"
                  "    REM REPLAYGAIN_TRACK_GAIN -6.50 dB\n");
  const std::vector<embedding> embeddings = {
      {"CUESHEET block", "flac -s IN -o OUT && metaflac --import-cuesheet-from=album.cue OUT",
       "in.flac", true, "positions.cue"},
      {"CUESHEET block without INDEX 00",
       "flac -s IN -o OUT && metaflac --import-cuesheet-from=no_pregaps.cue OUT", "in.flac", true,
       "no_pregaps.cue"},
      {"CUESHEET block and tag",
       "flac -s IN -o OUT && metaflac --import-cuesheet-from=album.cue "
       "--set-tag-from-file=CUESHEET=album.cue OUT",
       "in.flac", true},
      {"CUESHEET block and tag, with what only the text holds",
       "flac -s IN -o OUT && metaflac --import-cuesheet-from=album.cue "
       "--set-tag-from-file=CUESHEET=album.cue OUT",
       "in.flac", true, "album.cue", remarked.c_str()},
      {"CUESHEET tag", "flac -s IN -o OUT && metaflac --set-tag-from-file=CUESHEET=album.cue OUT",
       "in.flac", true},
      {"Cuesheet tag", "wavpack -q -m IN -w Cuesheet=@album.cue -o OUT", "in.wv", false},
  };
  for (const embedding& e : embeddings) {
    scratch_dir dir;
    const std::string text = e.text;
    write_file(dir / "album.cue", text);
    // A block holds no text: its twin is the sheet without it (and, for a
    // block whose tracks have no INDEX 00, without those too).
    std::string positions, no_pregaps;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      const std::string line = text.substr(at, end - at + 1);
      if (line.find("TITLE") != std::string::npos || line.find("PERFORMER") != std::string::npos)
        continue;
      positions += line;
      if (line.find("INDEX 00") == std::string::npos) no_pregaps += line;
    }
    write_file(dir / "positions.cue", positions);
    write_file(dir / "no_pregaps.cue", no_pregaps);
    // Whole frames: a CD-DA CUESHEET block ends on a frame.
    make_image(dir, audio(40, 1) + silence(3) + audio(55, 2) + silence(5) + audio(30, 3),
               e.command, e.image);
    for (const words& mode : {words{}, words{"WAV"}, words{"--flac"}, words{"--list"}})
      for (bool piped : {false, true}) {
        words from_cue = mode, embedded = mode;
        from_cue.push_back(std::string("--from-cue=") + e.sheet);
        embedded.push_back("--embedded-cue");
        if (piped && !e.piped) {
          // Its tags lie at the end of the image, where a pipe cannot seek.
          const run_outcome refused = run_into(dir, e.image, true, embedded, "img");
          EXPECT_EQ(refused.status, 255) << e.what;
          EXPECT_EQ(refused.err, "no cue sheet inside -\n") << e.what;
          EXPECT_TRUE(refused.files.empty()) << e.what;
          continue;
        }
        // The sheet file says WAVE: its twin is the WAVE image in every mode.
        const run_outcome wanted = run_into(dir, "in.wav", piped, from_cue, "ref");
        ASSERT_EQ(wanted.status, 0) << wanted.err;
        const run_outcome got = run_into(dir, e.image, piped, embedded, "img");
        EXPECT_TRUE(got == wanted) << e.what << (mode.empty() ? "" : " " + mode[0])
                                   << (piped ? " piped: " : ": ") << got.shown()
                                   << "\nexpected: " << wanted.shown();
      }
  }
}

// Moves track 2 of the CUESHEET block in the FLAC file argv[1] to frame
// 20, its INDEX 00 there and its INDEX 01 where it was: a block metaflac
// would not write.
const char* const MOVE_TRACK_2 = R"(import sys
d = bytearray(open(sys.argv[1], 'rb').read())
at = 4
while d[at] & 0x7F != 5:
    at += 4 + int.from_bytes(d[at + 1:at + 4], 'big')
track = at + 4 + 396
track += 36 + 12 * d[track + 35]
old = int.from_bytes(d[track:track + 8], 'big') + int.from_bytes(d[track + 48:track + 56], 'big')
d[track:track + 8] = (20 * 588).to_bytes(8, 'big')
d[track + 36:track + 44] = bytes(8)
d[track + 48:track + 56] = (old - 20 * 588).to_bytes(8, 'big')
open(sys.argv[1], 'wb').write(d)
)";

// The image's own tags reach the tracks where the sheet gives none (a
// name in any case is the upper-case one; of several values of one name,
// the first); a block and a tag that disagree are told of, the block
// holds; an input without a sheet, and --embedded-cue with --from-cue,
// are refused.
TEST(Images, ImageTagsAndEmbeddedSheetRefusals) {
  if (!have("sox flac metaflac python3")) GTEST_SKIP() << "no sox, flac or python3";
  scratch_dir dir;
  write_file(dir / "album.cue", SHEET);
  std::string other = SHEET;
  other.replace(other.find("00:00:43"), 8, "00:00:44");
  write_file(dir / "other.cue", other);
  // Track 3 of this block starts at 10 s, past the image's 1.7 s.
  std::string past = SHEET;
  past.replace(past.find("00:01:28"), 8, "00:10:00");
  write_file(dir / "past.cue", past);
  make_image(dir, audio(40, 1) + silence(3) + audio(55, 2) + silence(5) + audio(30, 3),
             "flac -s IN -o OUT && metaflac --import-cuesheet-from=album.cue "
             "--set-tag-from-file=CUESHEET=other.cue --set-tag=ALBUM=Image "
             "--set-tag=genre=Folk --set-tag=GENRE=Rock --set-tag=date=1999 "
             "--set-tag=ALBUMARTIST=Ensemble OUT && flac -s IN -o plain.flac && "
             "cp plain.flac past.flac && metaflac --import-cuesheet-from=past.cue past.flac",
             "in.flac");
  const run_outcome r = run_into(dir, "in.flac", false, {"--flac", "--embedded-cue"}, "out");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "in.flac: the CUESHEET block and the CUESHEET tag give other positions; "
                   "the block's are used\n");
  std::string tags;
  run_shell("metaflac --export-tags-to=- " + (dir / "out/t002.flac"), &tags);
  // The sheet's TITLE (Album) holds over the image's ALBUM.
  EXPECT_EQ(tags, "TRACKNUMBER=2\nTRACKTOTAL=3\nTITLE=Two\nARTIST=Band\nALBUM=Album\n"
                  "ALBUMARTIST=Band\nDATE=1999\nGENRE=Folk\n");
  // The block's positions: track 2 from its INDEX 01 (frame 43, not the
  // tag's 44) to track 3's INDEX 01 (frame 103), its pregap appended.
  EXPECT_EQ(decode_flac(dir / "out/t002.flac"),
            read_file(dir / "in.raw").substr(43 * FRAME, 60 * FRAME));
  // Without the sheet, the image's tags alone: its ALBUMARTIST stands in
  // for the ARTIST it lacks.
  ASSERT_EQ(run_into(dir, "in.flac", false, {"--flac"}, "image").status, 0);
  run_shell("metaflac --export-tags-to=- " + (dir / "image/t001.flac"), &tags);
  EXPECT_EQ(tags, "TRACKNUMBER=1\nTRACKTOTAL=3\nARTIST=Ensemble\nALBUM=Image\nALBUMARTIST=Ensemble\n"
                  "DATE=1999\nGENRE=Folk\n");
  // Track 2's INDEX 00 where track 1's INDEX 01 is.
  write_file(dir / "move.py", MOVE_TRACK_2);
  std::string moved = SHEET;
  moved.replace(moved.find("00:00:40"), 8, "00:00:25");
  moved.replace(moved.find("INDEX 01 00:00:00"), 17, "INDEX 00 00:00:00\n    INDEX 01 00:00:20");
  write_file(dir / "moved.cue", moved);
  ASSERT_EQ(run_shell("cd " + dir.path() + " && flac -s in.wav -o e01.flac && "
                      "metaflac --import-cuesheet-from=moved.cue e01.flac && python3 move.py e01.flac"),
            0);
  struct refusal {
    std::string input;
    words args;
    std::string message;
  };
  const std::vector<refusal> refusals = {
      {"e01.flac", {"--embedded-cue", "--list"},
       "cue sheet inside e01.flac CUESHEET block: track 02 does not start after the track before it\n"},
      {"plain.flac", {"--embedded-cue"}, "no cue sheet inside plain.flac\n"},
      {"past.flac", {"--embedded-cue", "--flac"},
       "cue sheet inside past.flac CUESHEET block: track 03 INDEX 01 00:10:00 is past the end "
       "of the input\n"},
      {"in.raw", {"--embedded-cue", "WAV"}, "no cue sheet inside in.raw\n"},
      {"in.wav", {"--embedded-cue", "--list"}, "no cue sheet inside in.wav\n"},
      {"in.flac", {"--embedded-cue", "--from-cue=album.cue"},
       "--embedded-cue can't go with --from-cue (see mutecut --help)\n"},
      {"in.flac", {"--embedded-cue", "--min-gap=2"},
       "--min-gap can't go with --embedded-cue (see mutecut --help)\n"},
      {"in.flac", {"--byte-order=big"}, "--byte-order=big can't go with FLAC input in.flac\n"},
  };
  for (const refusal& f : refusals)
    for (bool piped : {false, true}) {
      const run_outcome refused = run_into(dir, f.input, piped, f.args, "refused");
      std::string message = f.message;
      const std::size_t name = message.find(f.input);
      if (piped && name != std::string::npos) message.replace(name, f.input.size(), "-");
      EXPECT_EQ(refused.status, 255) << f.input;
      EXPECT_EQ(refused.err, message) << f.input;
      EXPECT_TRUE(refused.files.empty()) << f.input;
    }
}

}  // namespace
}  // namespace test
