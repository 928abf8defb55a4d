#include "split/failure.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <new>
#include <thread>

#include "split/cause.h"
#include "split/temporaries.h"

namespace {

// Set by the first failure to report: a failure on another thread
// meanwhile waits for its exit.
std::atomic<bool> failure_reported{false};

// What a failure on `waiting_thread` waits for first.
std::atomic<void (*)()> wait_first{nullptr};
std::thread::id waiting_thread;

}  // namespace

void wait_before_failing(void (*wait)()) {
  if (wait != nullptr) waiting_thread = std::this_thread::get_id();
  wait_first = wait;
}

void fail(const char* format, ...) {
  if (interrupted_by_signal()) for (;;) pause();
  // Before the failure is taken as the run's: a failure of the thread
  // waited for is reported (and ends the run) meanwhile.
  void (*wait)() = wait_first.load();
  if (wait != nullptr && std::this_thread::get_id() == waiting_thread) wait();
  // Encoders on several threads may fail at once: one message, one exit.
  if (interrupted_by_signal() || failure_reported.exchange(true))
    for (;;) pause();
  before_failure_message();
  std::va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
  after_failure_message();
  remove_temporaries_on_failure();
  // The name lines already printed reach their reader, as exit would
  // send them. No other stream is flushed: the outputs are written
  // straight (or are temporaries, removed above), and a FLAC stream may be
  // written on another thread right now. No exit handler runs: the
  // encoders of other threads may still hold what the handlers would free.
  std::fflush(stdout);
  _exit(FAILURE_STATUS);
}

void fail_write() {
  note_write_cause(errno);
  fail("write fails\n");
}

void fail_on_exception(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) fail("out of memory\n");
  fail("can't go on: %s\n", error.what());
}

void check_stdout() {
  if (std::ferror(stdout)) {
    note_cause("standard output", errno, false);
    fail_write();
  }
}
