// FLAC files of a planned split encoded by pieces while their names wait,
// as an image's files wait for its check: the encoders go on with the next
// files meanwhile, as many files as the encoders and two more stand under
// temporary names at most, and every file ends byte for byte as the run
// makes it when nothing waits, named in order.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "analysis/checksum_analysis.h"
#include "flac/flac_head_start.h"
#include "flac/flac_jobs.h"
#include "flac/flac_stitch.h"
#include "output/output_file.h"
#include "base/cause.h"
#include "tests/harness.h"

namespace test {
namespace {

bool is_temporary(const std::string& name) { return !name.empty() && name[0] == '.'; }

std::size_t temporaries_in(const std::string& dir) {
  std::size_t count = 0;
  for (const std::string& name : list_dir(dir)) count += is_temporary(name);
  return count;
}

// Makes the folder `path` and opens it as an output folder.
bool make_folder(const std::string& path, output_folder& folder) {
  return mkdir(path.c_str(), 0777) == 0 && open_folder(path, folder);
}

struct planned_run {
  std::vector<flac_job> files;
  int input_fd = -1;
  struct stat input = {};
};

// `count` files of `frames` frames each, one after another in `input`.
planned_run plan_files(const std::string& input, std::size_t count, std::uint64_t frames) {
  planned_run run;
  run.input_fd = open(input.c_str(), O_RDONLY);
  fstat(run.input_fd, &run.input);
  for (std::size_t i = 0; i < count; ++i) {
    flac_job job;
    job.name = "t" + std::to_string(1000 + i) + ".flac";
    job.shown = job.name;
    job.first_frame = i * frames;
    job.frames = frames;
    job.tags.track_number = i + 1;
    run.files.push_back(job);
  }
  return run;
}

TEST(FlacJobs, EncodersGoOnWhileTheFirstNameWaits) {
  struct case_of {
    int jobs;
    std::size_t files;
  };
  // One encoder, and more files than the run may hold temporaries.
  for (const case_of c : {case_of{1, 8}, case_of{4, 300}}) {
    const std::string what =
        "--jobs=" + std::to_string(c.jobs) + ", " + std::to_string(c.files) + " files";
    scratch_dir dir;
    const std::uint64_t frames = 12;
    write_file(dir / "in.raw", audio(c.files * frames));
    planned_run run = plan_files(dir / "in.raw", c.files, frames);
    ASSERT_GE(run.input_fd, 0);
    output_folder waited, plain;
    ASSERT_TRUE(make_folder(dir / "waited", waited));
    ASSERT_TRUE(make_folder(dir / "plain", plain));
    worker_pool workers;
    flac_batch batch;
    batch.workers = &workers;
    batch.input_fd = run.input_fd;
    batch.level = 0;
    batch.input = &run.input;

    // Nothing waits: the files as the run makes them.
    batch.jobs = 1;
    batch.folder = &plain;
    encode_flac_files(run.files, batch, [](std::size_t) {});

    // The first name waits until the encoders have made every file they
    // may hold (each file is one piece), then a little longer, so that one
    // more would show.
    const std::size_t most = static_cast<std::size_t>(c.jobs) + 2;
    std::size_t held_while_waiting = 0, names_asked = 0;
    batch.jobs = c.jobs;
    batch.folder = &waited;
    batch.before_in_place = [&] {
      if (names_asked++ > 0) return;
      for (int wait = 0; wait < 20000 && temporaries_in(dir / "waited") < most; ++wait)
        usleep(500);
      usleep(50000);
      held_while_waiting = temporaries_in(dir / "waited");
    };
    std::vector<std::size_t> announced;
    encode_flac_files(run.files, batch, [&](std::size_t i) {
      announced.push_back(i);
      // This file and every earlier one are under their names.
      for (std::size_t j = 0; j <= i; ++j)
        EXPECT_TRUE(exists(dir / ("waited/" + run.files[j].name))) << what << ", file " << j;
    });
    close(run.input_fd);

    EXPECT_EQ(held_while_waiting, most) << what;
    EXPECT_EQ(names_asked, c.files) << what;
    ASSERT_EQ(announced.size(), c.files) << what;
    for (std::size_t i = 0; i < c.files; ++i) {
      EXPECT_EQ(announced[i], i) << what;
      EXPECT_EQ(read_file(dir / ("waited/" + run.files[i].name)),
                read_file(dir / ("plain/" + run.files[i].name)))
          << what << ", file " << i;
    }
    EXPECT_EQ(temporaries_in(dir / "waited"), 0u) << what;
    EXPECT_EQ(decode_flac(dir / ("waited/" + run.files.back().name)),
              audio(c.files * frames).substr((c.files - 1) * frames * 2352))
        << what;
  }
}

// Each file's checksums as its pieces' analyses give them, merged in
// order: CRC-32, AccurateRip v1 and v2, by name.
using analysed = std::map<std::string, std::vector<std::uint32_t>>;

void collect_sums(flac_batch& batch, analysed& into) {
  static std::mutex lock;
  batch.analyses.makers = {make_checksum_analysis};
  batch.analyses.on_finished = [&into](const std::string& shown, const file_analyses& done) {
    const auto& sums = static_cast<const checksum_analysis&>(*done.each.front());
    const std::lock_guard<std::mutex> locked(lock);
    into[shown] = {sums.crc32(), sums.ar1(), sums.ar2()};
  };
}

// A file whose pieces are done first takes its name only after every
// earlier file has, so a failure in an earlier file leaves no later one
// standing without it. Two encoders: the first holds the first file's
// read until the other has closed the second file and begun the third's,
// then the first file's read fails.
TEST(FlacJobsDeathTest, ALaterFileWaitsForTheEarlierOnesName) {
  // A fork of this process, no thread started yet: the child's files are
  // made in this test's folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  scratch_dir dir;
  const std::uint64_t frames = 12;
  write_file(dir / "in.raw", audio(3 * frames));
  planned_run run = plan_files(dir / "in.raw", 3, frames);
  ASSERT_GE(run.input_fd, 0);
  output_folder folder;
  ASSERT_TRUE(make_folder(dir / "out", folder));
  const auto fails_in_the_first_file = [&] {
    alarm(60);  // a hang guard
    worker_pool workers;
    flac_batch batch;
    batch.workers = &workers;
    batch.input_fd = run.input_fd;
    batch.level = 0;
    batch.jobs = 2;
    batch.input = &run.input;
    batch.folder = &folder;
    std::mutex lock;
    std::condition_variable changed;
    bool third_begun = false;
    batch.read_image = [&](std::uint64_t at, unsigned char* into, std::size_t count) {
      const std::uint64_t file_bytes = frames * 2352;
      std::unique_lock<std::mutex> locked(lock);
      if (at < file_bytes) {
        changed.wait(locked, [&] { return third_begun; });
        return std::size_t{0};
      }
      if (at >= 2 * file_bytes) third_begun = true;
      changed.notify_all();
      return static_cast<std::size_t>(pread(run.input_fd, into, count, static_cast<off_t>(at)));
    };
    encode_flac_files(run.files, batch, [](std::size_t) {});
    std::exit(0);
  };
  EXPECT_EXIT(fails_in_the_first_file(), testing::ExitedWithCode(255), "^read fails\n$");
  close(run.input_fd);
  EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{});
}

}  // namespace

// Pieces encoded while the plan is still being made, from a file of one
// run and from one of two runs apart (a short track joined to it), end in
// the files byte for byte as when every piece waits for the plan; the
// files' analyses, run on each piece (those encoded ahead once their
// audio is read again) and merged in order, give the sums of each file's
// audio whole.
TEST(FlacJobs, PiecesEncodedAheadOfThePlanMakeTheSameFiles) {
  using runs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  const std::vector<runs> plan = {{{0, 1500}}, {{1600, 700}, {2400, 800}}, {{3300, 50}}};
  for (int level : {0, 5}) {
    const std::string what = "level " + std::to_string(level);
    scratch_dir dir;
    write_file(dir / "in.raw", audio(3400));
    planned_run run = plan_files(dir / "in.raw", plan.size(), 0);
    ASSERT_GE(run.input_fd, 0);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      run.files[i].first_frame = plan[i][0].first;
      run.files[i].frames = plan[i][0].second;
      run.files[i].joined.assign(plan[i].begin() + 1, plan[i].end());
    }
    output_folder ahead_folder, plain_folder;
    ASSERT_TRUE(make_folder(dir / "ahead", ahead_folder));
    ASSERT_TRUE(make_folder(dir / "plain", plain_folder));
    worker_pool workers;
    flac_batch batch;
    batch.workers = &workers;
    batch.input_fd = run.input_fd;
    batch.level = level;
    batch.jobs = 3;
    batch.input = &run.input;

    // The plan as a cutter's pass gives it: a file's runs grow a hundred
    // frames at a time.
    flac_head_start ahead(batch);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      runs so_far;
      std::uint64_t frames = 0;
      for (const auto& [first, count] : plan[i])
        for (std::uint64_t at = 0; at < count; at += 100) {
          const std::uint64_t step = std::min<std::uint64_t>(100, count - at);
          if (at == 0)
            so_far.emplace_back(first, step);
          else
            so_far.back().second += step;
          frames += step;
          ahead.planned(i, so_far, frames);
        }
    }
    std::vector<early_piece> early = ahead.finish(true);
    // Every piece of each file but its last (the second file has one
    // across its two runs); none of the third, a piece long at most.
    const std::uint64_t piece_bytes =
        std::uint64_t{flac_piece_blocks(level)} * flac_block_samples(level) * 4;
    std::size_t expected = 0;
    for (const runs& file : plan) {
      std::uint64_t bytes = 0;
      for (const auto& each : file) bytes += each.second * 2352;
      expected += (bytes - 1) / piece_bytes;
    }
    EXPECT_EQ(early.size(), expected) << what;
    EXPECT_GE(early.size(), 2u) << what;

    analysed ahead_sums, plain_sums;
    batch.folder = &ahead_folder;
    collect_sums(batch, ahead_sums);
    encode_flac_files(run.files, batch, [](std::size_t) {}, std::move(early));
    batch.folder = &plain_folder;
    collect_sums(batch, plain_sums);
    encode_flac_files(run.files, batch, [](std::size_t) {});
    close(run.input_fd);
    const std::string input = read_file(dir / "in.raw");
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const flac_job& file = run.files[i];
      EXPECT_EQ(read_file(dir / ("ahead/" + file.name)), read_file(dir / ("plain/" + file.name)))
          << what << ", " << file.name;
      std::string whole;
      for (const auto& [first, count] : plan[i]) whole += input.substr(first * 2352, count * 2352);
      checksum_analysis sums(false);
      const auto* bytes = reinterpret_cast<const unsigned char*>(whole.data());
      sums.add(bytes, bytes, 0, whole.size() / 4);
      sums.finish(track_place());
      const std::vector<std::uint32_t> expected_sums = {sums.crc32(), sums.ar1(), sums.ar2()};
      EXPECT_EQ(ahead_sums[file.shown], expected_sums) << what << ", " << file.name;
      EXPECT_EQ(plain_sums[file.shown], expected_sums) << what << ", " << file.name;
    }
  }
}

// The audio of a piece encoded ahead is read again for the file's MD5: an
// input changed in between would give a file whose MD5 is not its audio's.
// The run fails instead, naming the input.
TEST(FlacJobsDeathTest, AnInputChangedUnderAPieceEncodedAheadFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  scratch_dir dir;
  write_file(dir / "in.raw", audio(1500));
  planned_run run = plan_files(dir / "in.raw", 1, 1500);
  ASSERT_GE(run.input_fd, 0);
  output_folder folder;
  ASSERT_TRUE(make_folder(dir / "out", folder));
  worker_pool workers;
  flac_batch batch;
  batch.workers = &workers;
  batch.input_fd = run.input_fd;
  batch.jobs = 3;
  batch.input = &run.input;
  batch.folder = &folder;
  const auto changed_then_encoded = [&] {
    show_causes(true);
    set_input_subject("in.raw");
    flac_head_start ahead(batch);
    ahead.planned(0, {{0, 1500}}, 1500);
    std::vector<early_piece> early = ahead.finish(true);
    if (early.empty()) std::exit(0);
    // One sample of the first piece, its length unchanged.
    const int fd = open((dir / "in.raw").c_str(), O_WRONLY);
    if (fd < 0 || pwrite(fd, "\x7f", 1, 100) != 1) std::exit(1);
    close(fd);
    encode_flac_files(run.files, batch, [](std::size_t) {}, std::move(early));
    std::exit(0);
  };
  EXPECT_EXIT(changed_then_encoded(), testing::ExitedWithCode(255),
              "^read fails\nin.raw: changed while the run read it\n$");
  close(run.input_fd);
  EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{});
}

}  // namespace test
