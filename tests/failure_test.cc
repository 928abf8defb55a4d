// Unit tests of the failure exit, each in a child process of its own (a
// failure ends the process): one line and status 255 however the failures
// come, and always an end: a failure met while the first one is reported
// on the same thread ends the process at once, and one on another thread
// while the first is stuck ends it within a bounded time.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/cause.h"
#include "base/failure.h"
#include "base/temporaries.h"

namespace {

struct outcome {
  int status = -1;  // the exit status, or 128 + the signal
  std::string err;
};

// Runs `scenario` in a child with standard error a pipe; a child that has
// not ended after 30 seconds is ended by its alarm (a hang guard).
outcome in_child(void (*scenario)()) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    alarm(30);
    scenario();
    _exit(0);
  }
  close(ends[1]);
  outcome result;
  char chunk[256];
  for (ssize_t got; (got = read(ends[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    result.err.append(chunk, static_cast<std::size_t>(got));
  }
  close(ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::atomic<bool> first_is_stuck{false};

void fails_again() { fail("again\n"); }

void stays_stuck() {
  first_is_stuck = true;
  for (;;) pause();
}

void fail_then_fail_again_on_the_same_thread() {
  set_failure_prelude(fails_again);
  fail("first\n");
}

void fail_beside_a_stuck_failure() {
  set_failure_prelude(stays_stuck);
  std::thread([] { fail("first\n"); }).detach();
  while (!first_is_stuck) std::this_thread::yield();
  fail("second\n");
}

void fail_on_two_threads_at_once() {
  std::atomic<int> ready{0};
  const auto both = [&ready](const char* line) {
    ++ready;
    while (ready < 2) {
    }
    fail("%s", line);
  };
  std::thread one(both, "one\n");
  both("two\n");
  one.join();
}

// A temporary file made in `folder_path`, and renamed on another thread
// while the failure is reported.
std::string folder_path;
int folder_fd = -1, temporary_slot = -1;

void renames_beside() {
  std::thread([] { put_temporary_in_place(temporary_slot, "t001.flac"); }).join();
}

void fail_while_a_file_is_renamed_beside() {
  folder_fd = open(folder_path.c_str(), O_RDONLY | O_DIRECTORY);
  const int fd = open_temporary(folder_fd, ".t001.flac.XXXXXX", temporary_slot);
  if (fd < 0 || write(fd, "whole", 5) != 5) _exit(1);
  set_failure_prelude(renames_beside);
  fail("first\n");
}

TEST(Failure, NoFileTakesItsNameOnceTheFailureIsTheRuns) {
  char path[] = "/tmp/failure_test.XXXXXX";
  ASSERT_NE(mkdtemp(path), nullptr);
  folder_path = path;
  const outcome r = in_child(fail_while_a_file_is_renamed_beside);
  EXPECT_EQ(r.status, FAILURE_STATUS);
  EXPECT_EQ(r.err, "first\n");
  std::vector<std::string> left;
  if (DIR* folder = opendir(path)) {
    while (const dirent* entry = readdir(folder))
      if (entry->d_name[0] != '.' || std::string(entry->d_name).size() > 2)
        left.push_back(entry->d_name);
    closedir(folder);
  }
  for (const std::string& name : left) unlink((folder_path + "/" + name).c_str());
  rmdir(path);
  EXPECT_EQ(left, std::vector<std::string>{});
}

TEST(Failure, EveryWayOfFailingEndsWithOneLineAndStatus255) {
  struct failing {
    const char* what;
    void (*scenario)();
    std::vector<std::string> lines;  // what standard error may hold
  };
  const std::vector<failing> cases = {
      {"a failure while the first is reported, on its thread",
       fail_then_fail_again_on_the_same_thread, {"first\n"}},
      {"a failure on another thread while the first is stuck", fail_beside_a_stuck_failure,
       {""}},
      {"failures on two threads at once", fail_on_two_threads_at_once, {"one\n", "two\n"}},
  };
  for (const failing& c : cases) {
    const outcome r = in_child(c.scenario);
    EXPECT_EQ(r.status, FAILURE_STATUS) << c.what;
    EXPECT_NE(std::find(c.lines.begin(), c.lines.end(), r.err), c.lines.end())
        << c.what << ": " << r.err;
  }
}

}  // namespace
