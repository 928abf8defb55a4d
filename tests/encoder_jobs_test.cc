// Files of a kind encoded whole, by a test encoder that stores the
// samples as they come after a header it completes at the end and reads
// back: from a plan (each job reading its file by position) and from a
// pipe (the frames queued to each file's encoder), with one job and with
// several, every file whole under its name, named in order, its analyses
// given its samples in order; a pipe's files encoded side by side, up to
// the jobs, within the budget of queued audio; a failing encoder ends the
// run with the fixed message, the files before it whole and no temporary
// left.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/checksum_analysis.h"
#include "encode/encoder_jobs.h"
#include "output/output_file.h"
#include "tests/harness.h"

namespace test {
namespace {

// The test kind's file: "TEST", the track number and the samples (8
// bytes each, little-endian), then the samples as given.
class test_encoder : public audio_encoder {
 public:
  test_encoder(const encoded_file& file, encoded_output out, long fail_after)
      : out_(std::move(out)), track_(file.tags->track_number), fail_after_(fail_after) {}
  bool add(const unsigned char* pcm, std::size_t samples) override {
    samples_ += samples;
    if (fail_after_ >= 0 && samples_ > static_cast<std::uint64_t>(fail_after_)) return false;
    return out_.append(pcm, samples * 4);
  }
  bool finish() override {
    unsigned char header[20] = {'T', 'E', 'S', 'T'};
    std::memcpy(header + 4, &track_, 8);
    std::memcpy(header + 12, &samples_, 8);
    // The header was left as zeros: read back, then completed in place.
    unsigned char before[20];
    if (out_.read_at(0, before, sizeof before) != sizeof before) return false;
    for (unsigned char byte : before)
      if (byte != 0) return false;
    return out_.write_at(0, header, sizeof header);
  }
  bool start() {
    const unsigned char zeros[20] = {};
    return out_.append(zeros, sizeof zeros);
  }

 private:
  encoded_output out_;
  std::uint64_t track_ = 0, samples_ = 0;
  long fail_after_;
};

// The setting is the track whose encoder fails at its first samples (""
// none).
std::unique_ptr<audio_encoder> start_test_encoder(const std::string& setting,
                                                  const encoded_file& file, encoded_output out) {
  const bool fails = !setting.empty() && std::stoul(setting) == file.tags->track_number;
  auto encoder = std::make_unique<test_encoder>(file, std::move(out), fails ? 0 : -1);
  if (!encoder->start()) return nullptr;
  return encoder;
}

// What a test file holds for track `track`'s `pcm`.
std::string test_file(std::uint64_t track, const std::string& pcm) {
  std::string file = "TEST";
  const std::uint64_t samples = pcm.size() / 4;
  file.append(reinterpret_cast<const char*>(&track), 8);
  file.append(reinterpret_cast<const char*>(&samples), 8);
  return file + pcm;
}

// What the watched encoders of a pipe's run see: the files being encoded
// at once, and the bytes given to the sink that no encoder has taken yet.
// The run's first samples wait until `wanted_live` files are being
// encoded and `wanted_held` bytes are held (a sink that never gets there
// hangs, which ctest's time limit ends).
struct encoding_watch {
  std::mutex lock;
  std::condition_variable changed;
  std::size_t live = 0, most_live = 0, live_when_released = 0;
  std::uint64_t fed = 0, taken = 0, most_held = 0;
  std::size_t wanted_live = 0;
  std::uint64_t wanted_held = 0;
  bool released = false;
  // The reader's thread, and whether an encoder ran on it: the sink's way
  // when no worker could be had, whose files cannot overlap.
  std::thread::id reader = std::this_thread::get_id();
  bool encoded_by_reader = false;
};
encoding_watch* watch = nullptr;

class watched_encoder : public test_encoder {
 public:
  watched_encoder(const encoded_file& file, encoded_output out)
      : test_encoder(file, std::move(out), -1) {
    const std::lock_guard<std::mutex> locked(watch->lock);
    watch->most_live = std::max(watch->most_live, ++watch->live);
    watch->changed.notify_all();
  }
  bool add(const unsigned char* pcm, std::size_t samples) override {
    {
      std::unique_lock<std::mutex> locked(watch->lock);
      if (std::this_thread::get_id() == watch->reader) watch->encoded_by_reader = true;
      if (!watch->released && !watch->encoded_by_reader) {
        // Released once, by whichever encoder sees the files in flight (or
        // the budget full) first: the others go on then, whatever the count
        // has become since.
        watch->changed.wait(locked, [] {
          return watch->released || (watch->live >= watch->wanted_live &&
                                     watch->fed - watch->taken >= watch->wanted_held);
        });
        if (!watch->released) {
          watch->released = true;
          watch->live_when_released = watch->live;
          watch->changed.notify_all();
        }
      }
      watch->taken += samples * 4;
      watch->most_held = std::max(watch->most_held, watch->fed - watch->taken);
    }
    return test_encoder::add(pcm, samples);
  }
  bool finish() override {
    const bool finished = test_encoder::finish();
    const std::lock_guard<std::mutex> locked(watch->lock);
    --watch->live;
    return finished;
  }
};

std::unique_ptr<audio_encoder> start_watched_encoder(const std::string&, const encoded_file& file,
                                                     encoded_output out) {
  auto encoder = std::make_unique<watched_encoder>(file, std::move(out));
  if (!encoder->start()) return nullptr;
  return encoder;
}

bool is_temporary(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::size_t temporaries_in(const std::string& dir) {
  std::size_t count = 0;
  for (const std::string& name : list_dir(dir)) count += is_temporary(name);
  return count;
}

const output_kind TEST_KIND = {output_form::flac, false, ".test", ".test", true, true, "WAVE",
                               true, true, false, false, 0, false, true, true, nullptr,
                               nullptr, start_test_encoder, nullptr, false};

// The CRC-32 of `pcm` and `silence_frames` of silence after it.
std::uint32_t crc_of(const std::string& pcm, int silence_frames) {
  checksum_analysis sums(false);
  const auto* bytes = reinterpret_cast<const unsigned char*>(pcm.data());
  sums.add(bytes, bytes, 0, pcm.size() / 4);
  sums.add_silence(std::uint64_t(silence_frames) * 588);
  sums.finish(track_place());
  return sums.crc32();
}

// Each file's CRC-32 as its analyses gave it, by name.
void collect_crcs(analysis_settings& analyses, std::map<std::string, std::uint32_t>& into) {
  static std::mutex lock;
  analyses.makers = {make_checksum_analysis};
  analyses.on_finished = [&into](const std::string& shown, const file_analyses& done) {
    const auto& sums = static_cast<const checksum_analysis&>(*done.each.front());
    const std::lock_guard<std::mutex> locked(lock);
    into[shown] = sums.crc32();
  };
}

std::string name_of(std::size_t i) { return "t" + std::to_string(1000 + i) + ".test"; }

// `count` files of `frames` frames each, one after another in the input.
std::vector<flac_job> planned_files(std::size_t count, std::uint64_t frames) {
  std::vector<flac_job> files;
  for (std::size_t i = 0; i < count; ++i) {
    flac_job job;
    job.name = job.shown = name_of(i);
    job.first_frame = i * frames;
    job.frames = frames;
    job.tags.track_number = i + 1;
    files.push_back(job);
  }
  return files;
}

flac_batch batch_of(worker_pool& workers, int input_fd, const struct stat& input,
                    const output_folder& folder, int jobs) {
  flac_batch batch;
  batch.workers = &workers;
  batch.input_fd = input_fd;
  batch.input = &input;
  batch.folder = &folder;
  batch.jobs = jobs;
  return batch;
}

struct jobs_case {
  int jobs;
  std::size_t files;
  std::uint64_t frames;  // each file's
  int silence_frames;
};

const jobs_case CASES[] = {
    {1, 3, 250, 0},
    {3, 7, 101, 2},  // a block and a frame, and silence added
    {4, 300, 3, 0},  // more files than the run may hold temporaries
};

TEST(EncoderJobs, PlannedFilesAreWholeAndNamedInOrder) {
  for (const jobs_case& c : CASES) {
    const std::string what = "--jobs=" + std::to_string(c.jobs) + ", " +
                             std::to_string(c.files) + " files";
    scratch_dir dir;
    const std::string input = audio(c.files * c.frames);
    write_file(dir / "in.raw", input);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
    output_folder folder;
    ASSERT_TRUE(open_folder(dir / "out", folder));
    struct stat input_stat;
    const int fd = open((dir / "in.raw").c_str(), O_RDONLY);
    ASSERT_EQ(fstat(fd, &input_stat), 0);
    const std::vector<flac_job> files = planned_files(c.files, c.frames);
    worker_pool workers;
    flac_batch batch = batch_of(workers, fd, input_stat, folder, c.jobs);
    batch.silence_frames = c.silence_frames;
    std::map<std::string, std::uint32_t> crcs;
    collect_crcs(batch.analyses, crcs);
    // The first name waits a while: the jobs go on, within their window.
    std::size_t names_asked = 0, held_while_waiting = 0;
    batch.before_in_place = [&] {
      if (names_asked++ > 0) return;
      usleep(100000);
      held_while_waiting = temporaries_in(dir / "out");
    };
    std::vector<std::size_t> announced;
    encode_whole_files(files, batch, {start_test_encoder, "", &TEST_KIND}, [&](std::size_t i) {
      announced.push_back(i);
      for (std::size_t j = 0; j <= i; ++j)
        EXPECT_TRUE(exists(dir / ("out/" + files[j].name))) << what << ", file " << j;
    });
    close(fd);
    EXPECT_LE(held_while_waiting, static_cast<std::size_t>(c.jobs) + 2) << what;
    ASSERT_EQ(announced.size(), c.files) << what;
    const std::string silence(c.silence_frames * 2352, '\0');
    for (std::size_t i = 0; i < c.files; ++i) {
      EXPECT_EQ(announced[i], i) << what;
      const std::string pcm = input.substr(i * c.frames * 2352, c.frames * 2352);
      EXPECT_EQ(read_file(dir / ("out/" + files[i].name)), test_file(i + 1, pcm + silence))
          << what << ", file " << i;
      EXPECT_EQ(crcs[files[i].shown], crc_of(pcm, c.silence_frames)) << what << ", file " << i;
    }
    EXPECT_EQ(temporaries_in(dir / "out"), 0u) << what;
  }
}

// The pipe's sink, given each file's frames as a cutter gives them.
struct stream_run {
  output_folder folder;
  struct stat input = {};
  std::vector<std::string> lines;
  encoder_starter start = start_test_encoder;
  std::size_t queued_bytes = PIPE_QUEUED_BYTES;
};

// Counts the bytes given to the sink, for the watched encoders.
void note_fed(std::uint64_t bytes) {
  if (watch == nullptr) return;
  const std::lock_guard<std::mutex> locked(watch->lock);
  watch->fed += bytes;
  watch->changed.notify_all();
}

void feed_stream(stream_run& run, int jobs, std::size_t files, std::uint64_t frames,
                 int silence_frames, const std::string& input, const std::string& setting,
                 std::map<std::string, std::uint32_t>* crcs) {
  worker_pool workers;
  encoder_stream_settings s;
  s.encoding = {run.start, setting, &TEST_KIND};
  s.jobs = jobs;
  s.queued_bytes = run.queued_bytes;
  s.tags = [](std::uint64_t number) {
    flac_tags tags;
    tags.track_number = number;
    return tags;
  };
  s.shared.kind = &TEST_KIND;
  s.shared.input = &run.input;
  s.shared.silence_frames = silence_frames;
  s.shared.namer = [&run](std::uint64_t number, bool) {
    output_place place;
    place.folder = &run.folder;
    place.name = place.shown = name_of(number - 1);
    return place;
  };
  s.shared.lines.print_done = true;
  s.workers = &workers;
  if (crcs != nullptr) collect_crcs(s.analyses, *crcs);
  encoder_stream_sink sink(s);
  const auto* bytes = reinterpret_cast<const unsigned char*>(input.data());
  for (std::size_t i = 0; i < files; ++i) {
    frame_sink* into = sink.begin_file(i + 1, i == 0);
    for (std::uint64_t f = 0; f < frames; ++f) {
      note_fed(2352);
      into->take_frame(bytes + (i * frames + f) * 2352, i * frames + f, NOT_IN_RING);
    }
    note_fed(std::uint64_t(silence_frames) * 2352);
    into->take_silence(static_cast<std::size_t>(silence_frames));
    file_range range;
    range.input_frames = frames;
    range.first_frame = i * frames;
    range.has_audio = true;
    sink.end_file(range);
  }
  sink.end_run();
}

TEST(EncoderJobs, APipesFilesAreWholeAndNamedInOrder) {
  for (const jobs_case& c : CASES) {
    const std::string what = "--jobs=" + std::to_string(c.jobs) + ", " +
                             std::to_string(c.files) + " files";
    scratch_dir dir;
    const std::string input = audio(c.files * c.frames);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
    stream_run run;
    ASSERT_TRUE(open_folder(dir / "out", run.folder));
    ASSERT_EQ(stat(dir.path().c_str(), &run.input), 0);
    std::map<std::string, std::uint32_t> crcs;
    testing::internal::CaptureStdout();
    feed_stream(run, c.jobs, c.files, c.frames, c.silence_frames, input, "", &crcs);
    const std::string lines = testing::internal::GetCapturedStdout();
    std::string expected_lines;
    const std::string silence(c.silence_frames * 2352, '\0');
    for (std::size_t i = 0; i < c.files; ++i) {
      expected_lines += name_of(i) + "\n";
      const std::string pcm = input.substr(i * c.frames * 2352, c.frames * 2352);
      EXPECT_EQ(read_file(dir / ("out/" + name_of(i))), test_file(i + 1, pcm + silence))
          << what << ", file " << i;
      EXPECT_EQ(crcs[name_of(i)], crc_of(pcm, c.silence_frames)) << what << ", file " << i;
    }
    EXPECT_EQ(lines, expected_lines) << what;
    EXPECT_EQ(temporaries_in(dir / "out"), 0u) << what;
  }
}

// A pipe's files of 12 blocks (of 100 frames) each. With room for more
// files than the jobs, the first file's encoder waits until the jobs'
// files are being encoded: the reader has gone on past the first files
// while they were still encoded, and never beyond the jobs. With a budget
// of 8 blocks every encoder waits until the budget is full: the reader then
// waits for room, and never holds more than the budget and the blocks in
// the hands of the reader and of each encoder. Either way every file is
// whole.
TEST(EncoderJobs, APipesFilesAreEncodedSideBySideWithinTheBudget) {
  const std::size_t block = 100 * 2352;
  struct overlap_case {
    int jobs;
    std::size_t budget_blocks;
    bool budget_binds;
  };
  const overlap_case cases[] = {{1, 100, false}, {3, 100, false}, {4, 100, false}, {4, 8, true}};
  for (const overlap_case& c : cases) {
    const std::string what = "--jobs=" + std::to_string(c.jobs) + ", budget of " +
                             std::to_string(c.budget_blocks) + " blocks";
    const std::size_t files = 6;
    const std::uint64_t frames = 1200;
    scratch_dir dir;
    const std::string input = audio(files * frames);
    ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
    stream_run run;
    ASSERT_TRUE(open_folder(dir / "out", run.folder));
    ASSERT_EQ(stat(dir.path().c_str(), &run.input), 0);
    run.start = start_watched_encoder;
    run.queued_bytes = c.budget_blocks * block;
    encoding_watch seen;
    const std::uint64_t held_bound = (c.budget_blocks + c.jobs + 1) * block;
    if (c.budget_binds)
      seen.wanted_held = c.budget_blocks * block;
    else
      seen.wanted_live = static_cast<std::size_t>(c.jobs);
    watch = &seen;
    testing::internal::CaptureStdout();
    feed_stream(run, c.jobs, files, frames, 0, input, "", nullptr);
    testing::internal::GetCapturedStdout();
    watch = nullptr;
    EXPECT_LE(seen.most_live, static_cast<std::size_t>(c.jobs)) << what;
    // (A machine out of threads has the reader encode: no overlap to see.)
    if (!c.budget_binds && !seen.encoded_by_reader) {
      EXPECT_EQ(seen.live_when_released, static_cast<std::size_t>(c.jobs)) << what;
    }
    if (seen.encoded_by_reader) std::printf("%s: no worker could be had\n", what.c_str());
    EXPECT_LE(seen.most_held, held_bound) << what;
    EXPECT_EQ(seen.taken, seen.fed) << what;
    for (std::size_t i = 0; i < files; ++i)
      EXPECT_EQ(read_file(dir / ("out/" + name_of(i))),
                test_file(i + 1, input.substr(i * frames * 2352, frames * 2352)))
          << what << ", file " << i;
    EXPECT_EQ(temporaries_in(dir / "out"), 0u) << what;
  }
}

// The encoder of the third file fails: the run ends with the fixed
// message, every file left is whole, and no temporary is left; from a
// pipe by one job, the two files before it are there.
TEST(EncoderJobsDeathTest, AFailingEncoderLeavesOnlyWholeFiles) {
  // Forked where it stands, so that the child writes into this scratch
  // folder (the threads are all the child's own).
  GTEST_FLAG_SET(death_test_style, "fast");
  for (const bool from_pipe : {false, true}) {
    for (const int jobs : {1, 3}) {
      const std::string what = std::string(from_pipe ? "pipe" : "plan") + ", --jobs=" +
                               std::to_string(jobs);
      scratch_dir dir;
      const std::size_t files = 5;
      const std::uint64_t frames = 300;
      const std::string input = audio(files * frames);
      write_file(dir / "in.raw", input);
      ASSERT_EQ(mkdir((dir / "out").c_str(), 0777), 0);
      const auto run_failing = [&] {
        stream_run run;
        if (!open_folder(dir / "out", run.folder)) std::exit(1);
        const int fd = open((dir / "in.raw").c_str(), O_RDONLY);
        fstat(fd, &run.input);
        if (from_pipe) {
          feed_stream(run, jobs, files, frames, 0, input, "3", nullptr);
          std::exit(0);
        }
        worker_pool workers;
        const flac_batch batch = batch_of(workers, fd, run.input, run.folder, jobs);
        encode_whole_files(planned_files(files, frames), batch, {start_test_encoder, "3", &TEST_KIND},
                           [](std::size_t) {});
        std::exit(0);
      };
      EXPECT_EXIT(run_failing(), testing::ExitedWithCode(255), "^write fails\n$") << what;
      const std::vector<std::string> left = list_dir(dir / "out");
      for (const std::string& name : left) {
        ASSERT_FALSE(is_temporary(name)) << what << ": " << name;
        const std::size_t i = static_cast<std::size_t>(std::stoul(name.substr(1, 4))) - 1000;
        EXPECT_NE(i, 2u) << what;
        EXPECT_EQ(read_file(dir / ("out/" + name)),
                  test_file(i + 1, input.substr(i * frames * 2352, frames * 2352)))
            << what << ": " << name;
      }
      EXPECT_LE(left.size(), files - 1) << what;
      if (from_pipe && jobs == 1) {
        EXPECT_EQ(left, (std::vector<std::string>{name_of(0), name_of(1)})) << what;
      }
    }
  }
}

}  // namespace
}  // namespace test
