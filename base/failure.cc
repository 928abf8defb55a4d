#include "base/failure.h"

#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>

#include "base/cause.h"
#include "base/temporaries.h"

namespace {

// The failure's own record, at namespace scope: a failure ends the run
// from wherever it is met, on any thread, with no owner to reach.
// Set by the first failure to report: a failure on another thread
// meanwhile waits for its exit.
std::atomic<bool> failure_reported{false};
// Set on the thread that reports it: a failure met on the way there (its
// own steps failing) ends the process at once, for nobody else will, with
// the first line if it has not gone out yet.
thread_local bool reporting_here = false;
thread_local const char* reported_line = nullptr;
thread_local std::size_t reported_bytes = 0;

// The longest first line; a longer one is cut, its line end kept.
constexpr std::size_t MOST_MESSAGE_BYTES = 16384;

// What a failure on `waiting_thread` waits for first. Part of the
// failure's own record, as a failure may come from anywhere on that
// thread: only that thread sets or calls it.
std::atomic<void (*)(void*)> wait_first{nullptr};
void* wait_subject = nullptr;
std::thread::id waiting_thread;

// A failure while another thread reports one (or a signal ends the run):
// that one ends the process. This one waits for it, but never for ever: a
// thread that could not finish its report (a lock it waits for held for
// good) must not leave the run hanging.
[[noreturn]] void wait_for_the_end() {
  for (int tenths = 0; tenths < 100; ++tenths) {
    const timespec tenth = {0, 100000000};
    nanosleep(&tenth, nullptr);
  }
  _exit(FAILURE_STATUS);
}

// Writes the line to standard error, whole unless the write fails.
void put_line(const char* line, std::size_t bytes) {
  for (std::size_t sent = 0; sent < bytes;) {
    const ssize_t wrote = write(STDERR_FILENO, line + sent, bytes - sent);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) break;
    sent += static_cast<std::size_t>(wrote);
  }
}

}  // namespace

void wait_before_failing(void (*wait)(void*), void* subject) {
  if (wait != nullptr) waiting_thread = std::this_thread::get_id();
  wait_subject = subject;
  wait_first = wait;
}

void fail(const char* format, ...) {
  if (reporting_here) {
    if (reported_line != nullptr) put_line(reported_line, reported_bytes);
    _exit(FAILURE_STATUS);
  }
  if (interrupted_by_signal()) wait_for_the_end();
  // The line is made before the failure is taken as the run's, in storage
  // of this call's own: from then on nothing may need memory, which may be
  // what ran out.
  char message[MOST_MESSAGE_BYTES];
  std::va_list arguments;
  va_start(arguments, format);
  const int length = std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);
  std::size_t bytes = length < 0 ? 0 : static_cast<std::size_t>(length);
  if (bytes >= sizeof message) {
    bytes = sizeof message - 1;
    message[bytes - 1] = '\n';
  }
  // Before the failure is taken as the run's: a failure of the thread
  // waited for is reported (and ends the run) meanwhile.
  void (*wait)(void*) = wait_first.load();
  if (wait != nullptr && std::this_thread::get_id() == waiting_thread) wait(wait_subject);
  // Encoders on several threads may fail at once: one message, one exit.
  if (interrupted_by_signal() || failure_reported.exchange(true)) wait_for_the_end();
  reporting_here = true;
  reported_line = message;
  reported_bytes = bytes;
  stop_naming_temporaries();
  before_failure_message();
  // Standard error is unbuffered: the line goes out as vfprintf sent it.
  reported_line = nullptr;
  put_line(message, bytes);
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
  // A write or encoder that the system refused memory: not the output's
  // fault, and said as every other refusal of memory is.
  if (errno == ENOMEM) fail("out of memory\n");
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
