// Unit tests of the failure exit, each in a child process of its own (a
// failure ends the process): one line and status 255 however the failures
// come, and always an end: a failure met while the first one is reported
// on the same thread ends the process at once, and one on another thread
// while the first is stuck ends it within a bounded time.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "base/cause.h"
#include "base/failure.h"

namespace {

struct outcome {
  int status = -1;  // the exit status, or 128 + the signal
  std::string err;
};

// Runs `scenario` in a child with standard error a pipe; a child that has
// not ended after 30 seconds is killed.
outcome in_child(void (*scenario)()) {
  int ends[2];
  if (pipe(ends) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    dup2(ends[1], STDERR_FILENO);
    close(ends[0]);
    close(ends[1]);
    scenario();
    _exit(0);
  }
  close(ends[1]);
  outcome result;
  timespec started;
  clock_gettime(CLOCK_MONOTONIC, &started);
  for (;;) {
    pollfd wanted = {ends[0], POLLIN, 0};
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    if (now.tv_sec - started.tv_sec > 30) {
      kill(child, SIGKILL);
      break;
    }
    if (poll(&wanted, 1, 1000) <= 0) continue;
    char chunk[256];
    const ssize_t got = read(ends[0], chunk, sizeof chunk);
    if (got <= 0) break;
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
