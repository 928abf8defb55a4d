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

// The contents of t001.wav, t002.wav, ... that a run in `dir` left.
files wav_outputs(const scratch_dir& dir) {
  files contents;
  for (const auto& name : list_dir(dir.path()))
    if (name.size() == 8 && name.rfind("t", 0) == 0 &&
        name.substr(4) == ".wav")
      contents.push_back(read_file(dir / name));
  return contents;
}

std::string wav_file(const std::string& frames) {
  return our_header(static_cast<std::uint32_t>(frames.size())) + frames;
}

TEST(Wav, RoadOfOneRun) {
  scratch_dir dir;
  const std::string first = audio(100, 1), second = audio(50, 2);
  write_file(dir / "cd.raw", silence(3) + first + silence(2) + second + silence(1));
  run_result r = run_mutecut(dir.path(), {"cd.raw", "song", "WAV", "2"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "adding 2 frames of digital silence\nsong001.wav:\nsong002.wav:\n"
            "song003.wav:\n");
  const files expected = {wav_file(first + silence(2)),
                          wav_file(second + silence(2)), wav_file(silence(2))};
  const std::uint32_t data_sizes[] = {102 * 2352, 52 * 2352, 2 * 2352};
  for (int i = 0; i < 3; ++i) {
    const std::string got = read_file(dir / ("song00" + std::to_string(i + 1) + ".wav"));
    ASSERT_EQ(got.size(), 44 + data_sizes[i]) << i;
    EXPECT_EQ(le32(got, 4), data_sizes[i] + 36) << i;
    EXPECT_EQ(le32(got, 40), data_sizes[i]) << i;
    EXPECT_TRUE(got == expected[i]) << "file " << i + 1 << " differs";
  }
}

struct probe_case {
  const char* what;
  std::string input;
  files outputs;          // frames of each output file, header taken off
  bool skipped = false;   // "Skipping existing WAVE header..." expected
};

std::vector<probe_case> probe_cases() {
  const std::string a = audio(3, 1), b = audio(2, 2);
  const std::string not_wave = "RIFF\x10\0\0\0AVI LIST" + std::string(28, '\x03');
  const std::string long_chunk_extra = "\x07\x07";  // a format chunk of 18 bytes
  return {
      {"plain audio", a + silence(1) + b, {a, b}},
      {"header of our format", our_header(0) + a, {a}, true},
      {"mono 8-bit 22 kHz header", foreign_header(1, 8, 22050, 999) + a, {a}, true},
      {"only 44 bytes of a longer header are skipped",
       foreign_header(2, 16, 44100, 0) + long_chunk_extra + a,
       {(long_chunk_extra + a).substr(0, 3 * FRAME)}, true},
      {"RIFF without WAVEfmt is audio", not_wave + a,
       {(not_wave + a).substr(0, 3 * FRAME)}},
      {"a header after the first file is audio",
       a + silence(1) + our_header(0) + b,
       {a, (our_header(0) + b).substr(0, 2 * FRAME)}},
      {"shorter than a header", std::string(30, '\x09'), {""}},
      {"empty", "", {""}},
      {"header only", our_header(0), {""}, true},
      {"ends in silence", a + silence(3), {a, ""}},
  };
}

void expect_probe_case(const probe_case& c, const scratch_dir& dir,
                       const run_result& r) {
  std::string names;
  for (std::size_t i = 1; i <= c.outputs.size(); ++i) {
    names += "t00" + std::to_string(i) + ".wav:\n";
    if (i == 1 && c.skipped) names += "Skipping existing WAVE header...\n";
  }
  EXPECT_EQ(r.status, 0) << c.what;
  EXPECT_EQ(r.err, "") << c.what;
  EXPECT_EQ(r.out, names) << c.what;
  files expected;
  for (const auto& frames : c.outputs) expected.push_back(wav_file(frames));
  EXPECT_TRUE(wav_outputs(dir) == expected) << c.what;
}

TEST(Wav, HeaderProbeOnTheFirstFileOnly) {
  for (const auto& c : probe_cases()) {
    scratch_dir dir;
    write_file(dir / "in.raw", c.input);
    expect_probe_case(c, dir, run_mutecut(dir.path(), {"in.raw", "t", "w"}));
  }
}

TEST(Wav, PipeGivesTheSameFilesAsARegularFile) {
  for (const auto& c : probe_cases()) {
    scratch_dir dir;
    run_options piped;
    piped.stdin_is_pipe = true;
    piped.stdin_bytes = c.input;
    piped.pipe_chunk = 1000;  // arrivals that split the header and frames
    expect_probe_case(c, dir,
                      run_mutecut(dir.path(), {"/dev/stdin", "t", "WAV"}, piped));
  }
}

TEST(Wav, RawModeNeverProbes) {
  scratch_dir dir;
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
    EXPECT_EQ(r.out, "t001.wav:\n") << c.what;
  }
}

// The kinds of file WAV mode makes, with their sample frames (4 bytes each).
struct reader_case {
  const char* what;
  std::string input;
  const char* count;
  unsigned long sample_frames;
};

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
  std::string (*expected)(const std::string& n);
};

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
      ASSERT_EQ(run_shell("cd " + dir.path() + " && " + reader.report + " 2>&1", &info), 0)
          << what << ": " << info;
      EXPECT_EQ(info, reader.expected(std::to_string(c.sample_frames))) << what;
    }
  }
  if (readers_present == 0) GTEST_SKIP() << "neither sox nor python3 is installed";
}

}  // namespace
}  // namespace test
