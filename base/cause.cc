#include "base/cause.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/failure.h"

namespace {

// Part of the failure's own record (base/failure.h): a failure is met
// anywhere, on any thread, and may not take memory, so what its cause
// line says is noted here as the run goes, never handed down to it.
std::atomic<bool> shown{false};
std::atomic<void (*)()> prelude{nullptr};
// Encoders on other threads write files of their own, and fail from there.
// Plain arrays, not strings: a thread-local with a destructor would have
// the thread register it on first use, which takes memory, and a failure
// must not need any (base/failure.h). A longer name is cut.
constexpr std::size_t MOST_LINE_BYTES = 16384;
thread_local char output_subject[MOST_LINE_BYTES];
thread_local char noted[MOST_LINE_BYTES];
thread_local bool cause_noted = false;
// The input file being read, as messages name it: the run's, or on a
// timeline the file an encoder's job has opened last, which any thread
// may set while another fails; so it is held under a lock.
std::mutex input_subject_lock;
char input_subject[MOST_LINE_BYTES];

// The input's name as it stands now, copied out under its lock.
std::string input_subject_now() {
  std::lock_guard<std::mutex> held(input_subject_lock);
  return input_subject;
}

// The next step, where the reason makes it plain.
const char* hint_for(int error) {
  switch (error) {
    case ENOSPC:
    case EDQUOT:
      return "free some space there, or write elsewhere with --dir";
    case EACCES:
    case EPERM:
      return "you lack the rights to it or to its folder";
    case EROFS:
      return "write elsewhere with --dir";
    case EFBIG:
      return "a file-size limit (ulimit -f) may be set";
    default:
      return nullptr;
  }
}

}  // namespace

void show_causes(bool on) { shown = on; }

void set_output_subject(const std::string& name) {
  std::snprintf(output_subject, sizeof output_subject, "%s", name.c_str());
}

void set_input_subject(const std::string& name) {
  std::lock_guard<std::mutex> held(input_subject_lock);
  std::snprintf(input_subject, sizeof input_subject, "%s", name.c_str());
}

// Notes "NAME: REASON; HINT" in the thread's own storage, without a
// string that could need memory.
static void note_cause_of(const char* name, int error, bool with_hint) {
  if (cause_noted) return;
  cause_noted = true;
  // No reason to give: the first cause stands all the same, as an empty one.
  noted[0] = '\0';
  if (error == 0) return;
  const char* hint = with_hint ? hint_for(error) : nullptr;
  // A line too long for the storage is cut.
  if (std::snprintf(noted, sizeof noted, "%s: %s%s%s", name, std::strerror(error),
                    hint != nullptr ? "; " : "", hint != nullptr ? hint : "") < 0)
    noted[0] = '\0';
}

void note_cause(const std::string& name, int error, bool with_hint) {
  note_cause_of(name.c_str(), error, with_hint);
}

void note_cause_text(const std::string& line) {
  if (cause_noted) return;
  std::snprintf(noted, sizeof noted, "%s", line.c_str());
  cause_noted = true;
}

void note_write_cause(int error) {
  if (output_subject[0] != '\0') note_cause_of(output_subject, error, true);
}

void fail_read() {
  const int error = errno;
  note_cause(input_subject_now(), error);
  fail("read fails\n");
}

void fail_short_read() {
  note_cause_text(input_subject_now() + ": shorter than when the run began");
  fail("read fails\n");
}

void fail_changed_input() {
  note_cause_text(input_subject_now() + ": changed while the run read it");
  fail("read fails\n");
}

void set_failure_prelude(void (*run_first)()) { prelude = run_first; }

void before_failure_message() {
  if (void (*run_first)() = prelude.load()) run_first();
}

void after_failure_message() {
  if (!shown || !cause_noted || noted[0] == '\0') return;
  // With its line end, in the storage the line already has (the last byte
  // given up if it is full): one write keeps the line whole.
  std::size_t length = std::strlen(noted);
  if (length == sizeof noted - 1) --length;
  noted[length] = '\n';
  if (write(STDERR_FILENO, noted, length + 1) < 0) return;
}
