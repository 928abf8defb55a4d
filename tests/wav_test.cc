// End-to-end tests of WAV mode: the header of every output file, the probe
// for a header at the start of the input, pipes, and failures around the
// header writes. Where sox or Python is installed, every kind of file the
// tool makes is also opened by them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/harness.h"

namespace test {
namespace {

using files = std::vector<std::string>;

// Builds the full bytes expected of one output. The header takes the size of the audio in bytes,
// not in frames, and the cast fits it to the 32-bit size field.
std::string wav_file(const std::string& frames) {
  return our_header(static_cast<std::uint32_t>(frames.size())) + frames;
}

TEST(Wav, RoadOfOneRun) {
  scratch_dir dir;
  const std::string first = audio(100, 1), second = audio(50, 2);
  // The three leading silent frames go into no file. The silence after each run ends a file, so
  // the last silent frame opens a third file that holds no audio, only the two frames added by the
  // argument "2".
  write_file(dir / "cd.raw", silence(3) + first + silence(2) + second + silence(1));
  run_result r = run_mutecut(dir.path(), {"cd.raw", "song", "WAV", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "adding 2 frames of digital silence\nsong001.wav:\nsong002.wav:\n"
            "song003.wav:\n");
  const files expected = {wav_file(first + silence(2)),
                          wav_file(second + silence(2)), wav_file(silence(2))};
  // A frame is 2352 bytes. The first file has 100 frames of audio and 2 added, so 102 * 2352 =
  // 239904 bytes of data.
  const std::uint32_t data_sizes[] = {102 * 2352, 52 * 2352, 2 * 2352};
  for (int i = 0; i < 3; ++i) {
    const std::string got = read_file(dir / output_name("song", true, i + 1));
    // A wrong size ends the test here, before header fields are read at fixed offsets.
    ASSERT_EQ(got.size(), 44 + data_sizes[i]) << i;
    // The RIFF size leaves out its own 8-byte chunk head: 44 - 8 = 36 bytes of header, plus the
    // data.
    EXPECT_EQ(le32(got, 4), data_sizes[i] + 36) << i;
    EXPECT_EQ(le32(got, 40), data_sizes[i]) << i;
    EXPECT_TRUE(got == expected[i]) << "file " << i + 1 << " differs";
  }
}

// One input and what WAV mode must make of it. In outputs, {""} means one file without audio,
// while {} means no file and goes with a refusal.
struct probe_case {
  const char* what;
  std::string input;
  files outputs = {};     // frames of each output file, header taken off
  bool skipped = false;   // "Skipping existing WAVE header..." expected
  std::string refusal = "";  // the message before the input's name; no files
};

// The low half comes first, as in a little-endian 64-bit field. The ds64 rows need this for sizes
// that a 32-bit field cannot hold.
std::string u64(std::uint64_t v) {
  return u32(static_cast<std::uint32_t>(v)) + u32(static_cast<std::uint32_t>(v >> 32));
}

// A RIFF WAVE file of the given chunks (the RIFF size is not looked at).
std::string riff(const std::string& chunks, const char* form = "RIFF") {
  // The 4 added to the size counts the "WAVE" form type that precedes the chunks.
  return form + u32(static_cast<std::uint32_t>(chunks.size() + 4)) + "WAVE" + chunks;
}

// Gives only the chunk head, so a row can claim more or fewer bytes than really follow.
std::string data_head(std::uint32_t size) { return "data" + u32(size); }

// The format that the probe accepts: PCM (1), 2 channels, 44100 Hz, 16 bits. Rows meant to be
// refused change one or more of these values.
const std::string CD_FMT = chunk("fmt ", fmt_body(1, 2, 44100, 16));

// Format 0xFFFE moves the real format code into the first two bytes of a GUID at the end. The
// extension size of 22 covers 2 bytes of valid bits, 4 of channel mask (3 is front left and right)
// and 16 of GUID.
std::string extensible_fmt(std::uint16_t sub_format, std::uint16_t bits) {
  // The length must be given because the bytes start with a zero. With the 2 bytes of sub_format
  // these 14 make the 16-byte GUID.
  const std::string guid_tail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  return chunk("fmt ", fmt_body(0xFFFE, 2, 44100, bits) + u16(22) + u16(bits) + u32(3) +
                           u16(sub_format) + guid_tail);
}

std::vector<probe_case> probe_cases() {
  const std::string a = audio(3, 1), b = audio(2, 2);
  const std::string tail(3000, '\x05');  // would make a frame if read as audio
  const auto size_of = [](const std::string& x) { return static_cast<std::uint32_t>(x.size()); };
  const std::string not_wave = "RIFF\x10\0\0\0AVI LIST" + std::string(28, '\x03');
  // Rows append the format found, the closing bracket and a colon; expect_probe_case then adds the
  // input's name.
  const std::string not_cd = "not CD audio (";
  const std::string cut = "incomplete WAVE header: ";
  // The form takes 12 bytes and the fmt chunk 8 + 16, so the data head starts at byte 36 and the
  // audio at 44. The rows that cut this file at 12, 16, 30 and 36 rely on those offsets.
  const std::string full = riff(CD_FMT + data_head(size_of(a)) + a);
  // Bytes that do not fill a last frame are dropped. With a data size of 3 * 2352 - 1 = 7055, two
  // frames (4704 bytes) remain. Two stray bytes before the audio shift every frame, so the
  // expected output is the first 7056 bytes of the shifted stream. In RF64 and BW64 the data size
  // 0xFFFFFFFF defers to the second 64-bit number of ds64, where 0 again means reading to the end.
  // An input too short for a frame still gives one empty file.
  return {
      {"plain audio", a + silence(1) + b, {a, b}},
      {"minimal header", our_header(size_of(a)) + a, {a}, true},
      {"fmt of 18 bytes", riff(chunk("fmt ", fmt_body(1, 2, 44100, 16) + u16(0)) +
                               data_head(size_of(a)) + a), {a}, true},
      {"bytes after a data chunk of unknown size are audio",
       foreign_header(2, 16, 44100, 0) + "\x07\x07" + a, {("\x07\x07" + a).substr(0, 3 * FRAME)},
       true},
      {"LIST before data", riff(CD_FMT + chunk("LIST", "INFOISFT" + u32(14) + "Lavf58.76.100") +
                                data_head(size_of(a)) + a), {a}, true},
      {"JUNK first", riff(chunk("JUNK", std::string(28, '\0')) + CD_FMT +
                          data_head(size_of(a)) + a), {a}, true},
      {"fact chunk", riff(CD_FMT + chunk("fact", u32(3 * 588)) + data_head(size_of(a)) + a),
       {a}, true},
      {"odd-sized chunk and its pad byte", riff(CD_FMT + chunk("bext", "xyz") +
                                                data_head(size_of(a)) + a), {a}, true},
      {"chunk after the data", riff(CD_FMT + data_head(size_of(a)) + a + chunk("LIST", tail)),
       {a}, true},
      {"data chunk ending inside a frame", riff(CD_FMT + data_head(size_of(a) - 1) + a + tail),
       {a.substr(0, 2 * FRAME)}, true},
      {"data size 0 reads to the end", riff(CD_FMT + data_head(0) + a + silence(1) + b),
       {a, b}, true},
      {"data size 0xFFFFFFFF reads to the end",
       riff(CD_FMT + data_head(0xFFFFFFFFu) + a + silence(1) + b), {a, b}, true},
      {"data size past the end reads to the end", riff(CD_FMT + data_head(1u << 30) + a),
       {a}, true},
      {"RF64 with ds64", riff(chunk("ds64", u64(0) + u64(a.size()) + u64(0) + u32(0)) + CD_FMT +
                              data_head(0xFFFFFFFFu) + a + chunk("LIST", tail), "RF64"),
       {a}, true},
            {"RF64 whose ds64 says 0 bytes reads to the end",
       riff(chunk("ds64", u64(0) + u64(0) + u64(0) + u32(0)) + CD_FMT +
            data_head(0xFFFFFFFFu) + a + silence(1) + b, "RF64"),
       {a, b}, true},
      {"RF64 with a ds64 shorter than 24 bytes",
       riff(chunk("ds64", u64(0) + u64(a.size())) + CD_FMT + data_head(0xFFFFFFFFu) + a, "RF64"),
       {}, false, cut},
      {"BW64 with ds64", riff(chunk("ds64", u64(0) + u64(a.size()) + u64(0) + u32(0)) + CD_FMT +
                              data_head(0xFFFFFFFFu) + a + chunk("LIST", tail), "BW64"),
       {a}, true},
      {"extensible PCM", riff(extensible_fmt(1, 16) + data_head(size_of(a)) + a), {a}, true},
            {"mono", riff(chunk("fmt ", fmt_body(1, 1, 44100, 16)) + data_head(0) + a), {}, false,
       not_cd + "mono, 44100 Hz, 16-bit): "},
      {"mono, and the file ends after fmt", riff(chunk("fmt ", fmt_body(1, 1, 44100, 16))), {},
       false, not_cd + "mono, 44100 Hz, 16-bit): "},
      {"an unknown format code", riff(chunk("fmt ", fmt_body(6, 2, 44100, 8)) + data_head(0) + a),
       {}, false, not_cd + "format 6, stereo, 44100 Hz, 8-bit): "},
      {"6 channels", riff(chunk("fmt ", fmt_body(1, 6, 44100, 16)) + data_head(0) + a), {},
       false, not_cd + "6 channels, 44100 Hz, 16-bit): "},
      {"8-bit", foreign_header(2, 8, 44100, 0) + a, {}, false, not_cd + "stereo, 44100 Hz, 8-bit): "},
      {"24-bit", foreign_header(2, 24, 44100, 0) + a, {}, false,
       not_cd + "stereo, 44100 Hz, 24-bit): "},
      {"48 kHz", foreign_header(2, 16, 48000, 0) + a, {}, false, not_cd + "stereo, 48000 Hz, 16-bit): "},
      {"float", riff(chunk("fmt ", fmt_body(3, 2, 44100, 32)) + data_head(0) + a), {}, false,
       not_cd + "float, stereo, 44100 Hz, 32-bit): "},
      {"extensible float", riff(extensible_fmt(3, 32) + data_head(0) + a), {}, false,
       not_cd + "float, stereo, 44100 Hz, 32-bit): "},
      {"cut after the form", full.substr(0, 12), {}, false, cut},
      {"cut inside a chunk head", full.substr(0, 16), {}, false, cut},
      {"cut inside fmt", full.substr(0, 30), {}, false, cut},
      {"cut before data", full.substr(0, 36), {}, false, cut},
      {"chunk running past the end", riff(CD_FMT + chunk("LIST", "abc").substr(0, 8) + "ab"), {},
       false, cut},
      {"data before fmt", riff(data_head(size_of(a)) + a), {}, false, cut},
      {"fmt shorter than 16 bytes", riff(chunk("fmt ", u16(1) + u16(2)) + data_head(0) + a), {},
       false, cut},
      {"RIFF without WAVE is audio", not_wave + a, {(not_wave + a).substr(0, 3 * FRAME)}},
      {"a header after the first file is audio",
       a + silence(1) + our_header(0) + b,
       {a, (our_header(0) + b).substr(0, 2 * FRAME)}},
      {"shorter than a header", std::string(30, '\x09'), {""}},
      {"shorter than a RIFF form", "RIFF\x04", {""}},
      {"empty", "", {""}},
      {"header only", our_header(0), {""}, true},
      {"ends in silence", a + silence(3), {a, ""}},
  };
}

// The parameter others names the files that were in the directory before the run: the input
// itself, or none when it comes through a pipe. The input_name must be spelled as on the command
// line, because a refusal repeats it.
void expect_probe_case(const probe_case& c, const scratch_dir& dir, const run_result& r,
                       const std::string& input_name, const files& others) {
  // A refused input must leave no trace: nothing on standard output and no new file. There is then
  // no output to compare, so the model check below is not reached.
  if (!c.refusal.empty()) {
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.refusal + input_name + "\n") << c.what;
    EXPECT_EQ(list_dir(dir.path()), others) << c.what;
    return;
  }
  expected_split e;
  e.files = c.outputs;
  e.probe = c.skipped ? expected_split::skipped : expected_split::no_header;
  run_request asked;
  asked.wav = true;
  // An empty string means that the run matched; otherwise the returned text shows up in the
  // failure.
  EXPECT_EQ(check_complete_run(dir.path(), asked, e, r, others), "") << c.what;
  // The model reads the same headers the same way.
  const expected_split modelled = expect_split(c.input, true);
  // Holds expect_split to the hand-written table, so a change in how headers are read has to reach
  // the program, the model and these rows together.
  EXPECT_EQ(modelled.files, c.outputs) << c.what;
  EXPECT_EQ(modelled.header_skipped(), c.skipped) << c.what;
}

// Each row gets a fresh directory, since outputs left by an earlier row would upset the listing.
// The short "w" must select WAV mode just as "WAV" does.
TEST(Wav, HeaderTableOnRegularFiles) {
  for (const auto& c : probe_cases()) {
    scratch_dir dir;
    write_file(dir / "in.raw", c.input);
    expect_probe_case(c, dir, run_mutecut(dir.path(), {"in.raw", "t", "w"}), "in.raw",
                      {"in.raw"});
  }
}

TEST(Wav, HeaderTableOnPipesFedInSmallPieces) {
  for (const auto& c : probe_cases()) {
    // Both spellings of standard input must act alike. At 7 bytes a piece, a 44-byte header takes
    // seven arrivals.
    for (const char* input_name : {"/dev/stdin", "-"}) {
      scratch_dir dir;
      run_options piped;
      piped.stdin_is_pipe = true;
      piped.stdin_bytes = c.input;
      piped.pipe_chunk = 7;  // arrivals that split every header field
      expect_probe_case(c, dir, run_mutecut(dir.path(), {input_name, "t", "WAV"}, piped),
                        input_name, {});
    }
  }
}

// WAV files that independent tools wrote from a known raw album must give
// the tracks that the raw album gives in raw mode, header aside.
TEST(Wav, FilesWrittenBySoxAndFfmpegSplitLikeTheRawAlbum) {
  // Three runs of audio with silence behind the last give four files, the fourth without audio.
  const std::string album = silence(4) + audio(30, 1) + silence(1) + audio(20, 2) +
                            silence(9) + audio(25, 3) + silence(2);
  struct writer {
    const char* tool;
    const char* command;  // album.raw to album.wav
  };
  // Both commands declare the raw bytes as signed 16-bit little-endian stereo at 44100 Hz. The -D
  // keeps sox from dithering, which could alter samples and spoil the byte comparison.
  const writer writers[] = {
      {"sox", "sox -t raw -r 44100 -e signed -b 16 -c 2 -L album.raw -D album.wav"},
      {"ffmpeg", "ffmpeg -loglevel error -f s16le -ar 44100 -ac 2 -i album.raw album.wav"},
  };
  int tried = 0;
  for (const auto& w : writers) {
    if (run_shell(std::string("command -v ") + w.tool + " >/dev/null") != 0) continue;
    ++tried;
    scratch_dir dir;
    write_file(dir / "album.raw", album);
    ASSERT_EQ(run_shell("cd " + dir.path() + " && " + w.command), 0) << w.tool;
    ASSERT_EQ(run_mutecut(dir.path(), {"album.raw", "r"}).status, 0);
    run_result r = run_mutecut(dir.path(), {"album.wav", "w", "WAV"});
    ASSERT_EQ(r.status, 0) << w.tool << ": " << r.err;
    // The notice about the header follows the first file's name, because that name is printed
    // before the probe reports.
    EXPECT_EQ(r.out, "w001.wav:\nSkipping existing WAVE header...\nw002.wav:\nw003.wav:\n"
                     "w004.wav:\n") << w.tool;
    for (int i = 1; i <= 4; ++i)
      EXPECT_TRUE(read_file(dir / output_name("w", true, i)).substr(44) ==
                  read_file(dir / output_name("r", false, i)))
          << w.tool << ", track " << i;
    // Makes sure this writer really tests the walk over chunks; a plain 44-byte header would not.
    if (std::string(w.tool) == "ffmpeg") {
      // Its LIST chunk moves the audio past byte 44.
      EXPECT_NE(read_file(dir / "album.wav").find("LIST"), std::string::npos);
    }
  }
  if (tried == 0) GTEST_SKIP() << "neither sox nor ffmpeg is installed";
}

// A read error while the header is read is a read error, not a header that
// breaks off, and no file is made. The second is caused by strace's fault
// injection on the second read of the input file, inside the chunk walk.
TEST(Wav, ReadErrorsInTheHeaderAreReported) {
  {
    scratch_dir dir;
    // Opening this file succeeds, but reading at offset 0 fails because no memory is mapped there,
    // so the very first read is the one that fails.
    const run_result r = run_mutecut(dir.path(), {"/proc/self/mem", "t", "WAV"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "read fails\n");
    EXPECT_EQ(list_dir(dir.path()), files{});
  }
  // The skip comes after the block above, so that half runs even without strace.
  if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  scratch_dir dir;
  // The JUNK chunk carries the walk past the first 20,480-byte read.
  write_file(dir / "in.wav", riff(chunk("JUNK", std::string(30000, '\0')) + CD_FMT +
                                  data_head(3 * FRAME) + audio(3)));
  run_options injected;
  // The -P option limits tracing to in.wav, so when=2 counts reads of that file and not those of
  // the program's start-up. LeakSanitizer does not work under ptrace, hence detect_leaks=0.
  // Sending strace's log to /dev/null keeps it out of the error text, which must match exactly.
  injected.wrapper = {"/usr/bin/env", "ASAN_OPTIONS=detect_leaks=0", "/usr/bin/strace",
                      "-o", "/dev/null", "-P", dir / "in.wav", "-e", "trace=read",
                      "-e", "inject=read:error=EIO:when=2", "-e", "signal=none"};
  const run_result r = run_mutecut(dir.path(), {"in.wav", "t", "WAV"}, injected);
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "read fails\n");
  EXPECT_EQ(list_dir(dir.path()), files{"in.wav"});
}

TEST(Wav, TooLongANameIsReportedBeforeTheFormat) {
  scratch_dir dir;
  // This mono 48 kHz header would be refused too, so the message shows which check comes first.
  write_file(dir / "in.raw", foreign_header(1, 16, 48000, 0));
  run_result r = run_mutecut(dir.path(), {"in.raw", "toolong", "WAV"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.err, "output name too long for WAV - max. 5 chars.\n");
}

TEST(Wav, RawModeNeverProbes) {
  scratch_dir dir;
  // In raw mode the 44 header bytes count as audio. Of 44 + 4704 bytes the first 4704 fill two
  // frames, and the last 44 are dropped.
  const std::string input = our_header(0) + audio(2);
  write_file(dir / "in.raw", input);
  run_result r = run_mutecut(dir.path(), {"in.raw", "t"});
  EXPECT_EQ(r.out, "t.001:\n");
  EXPECT_EQ(read_file(dir / "t.001"), input.substr(0, 2 * FRAME));
}

TEST(Wav, FailedWritesBeforeTheFinalHeaderAreReported) {
  struct limit_case {
    const char* what;
    std::size_t frames;
    rlim_t limit;
  };
  // Each limit lies below the finished size. Five frames need 44 + 11760 = 11804 bytes, so 40
  // stops the header and 5000 the audio; twelve need 28268, so 25000 stops only the end of the
  // file.
  const std::vector<limit_case> cases = {
      {"not even the whole header fits", 5, 40},
      {"audio still buffered at the final header", 5, 5000},
      {"the last partial buffer", 12, 25000},
  };
  for (const auto& c : cases) {
    scratch_dir dir;
    write_file(dir / "in.raw", audio(c.frames));
    run_options limited;
    limited.file_size_limit = c.limit;
    run_result r = run_mutecut(dir.path(), {"in.raw", "t", "WAV"}, limited);
    EXPECT_EQ(r.status, 255) << c.what;
    EXPECT_EQ(r.err, "write fails\n") << c.what;
    // The name is printed before the failure, even when not one whole header can be written.
    EXPECT_EQ(r.out, "t001.wav:\n") << c.what;
  }
}

// The kinds of file WAV mode makes, with their sample frames (4 bytes each).
struct reader_case {
  const char* what;
  std::string input;
  // Text, because it is passed on as the command-line argument for added silence.
  const char* count;
  unsigned long sample_frames;
};

// A 2352-byte frame holds 2352 / 4 = 588 sample frames, so ten frames with two added make 12 * 588
// = 7056. The empty input checks that readers accept a header with no data behind it.
std::vector<reader_case> reader_cases() {
  return {
      {"audio", audio(10), "0", 10 * 588},
      {"audio and added silence", audio(10), "2", 12 * 588},
      {"header only", "", "0", 0},
  };
}

// An independent WAV reader: how to tell it is installed, the command that
// reports on t001.wav, and what it must print for a file of n sample frames.
struct wav_reader {
  const char* name;
  const char* installed;
  const char* report;
  // Lambdas without captures convert to this plain function pointer.
  std::string (*expected)(const std::string& n);
};

// The soxi commands print channels, bits, rate and length on separate lines. Python prints the
// sample width in bytes, 2 rather than 16, and gives the length twice: as the header states it and
// as counted from the bytes read, so the two must agree.
const wav_reader readers[] = {
    {"soxi", "command -v soxi",
     "soxi -c t001.wav && soxi -b t001.wav && soxi -r t001.wav && "
     "soxi -s t001.wav",
     [](const std::string& n) { return "2\n16\n44100\n" + n + "\n"; }},
    {"python3 wave", "python3 -c 'import wave'",
     "python3 -c 'import wave; w = wave.open(\"t001.wav\"); "
     "print(w.getnchannels(), w.getsampwidth(), w.getframerate(), "
     "w.getnframes(), len(w.readframes(w.getnframes())) // 4)'",
     [](const std::string& n) { return "2 2 44100 " + n + " " + n + "\n"; }},
};

TEST(Wav, IndependentReadersOpenEveryKindOfFile) {
  int readers_present = 0;
  for (const auto& reader : readers) {
    if (run_shell(std::string(reader.installed) + " >/dev/null 2>&1") != 0) continue;
    ++readers_present;
    for (const auto& c : reader_cases()) {
      scratch_dir dir;
      write_file(dir / "in.raw", c.input);
      ASSERT_EQ(run_mutecut(dir.path(), {"in.raw", "t", "WAV", c.count}).status, 0);
      std::string info;
      const std::string what = std::string(reader.name) + ", " + c.what;
      // Error output is joined to the report, so even a warning from a reader makes the comparison
      // fail.
      ASSERT_EQ(run_shell("cd " + dir.path() + " && " + reader.report + " 2>&1", &info), 0)
          << what << ": " << info;
      EXPECT_EQ(info, reader.expected(std::to_string(c.sample_frames))) << what;
    }
  }
  // One reader is enough for the test to count; it is skipped only when both are absent.
  if (readers_present == 0) GTEST_SKIP() << "neither sox nor python3 is installed";
}

}  // namespace
}  // namespace test
