/*
 * Keeps the reason for a failure until the fixed message is out, then prints it as a line of its
 * own. The subjects are set ahead of time, a noting function joins one to the error's text, and
 * after_failure_message writes the result. The noted line belongs to its thread, so the thread
 * that noted it must also report the failure.
 */
#include "split/cause.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "split/failure.h"

namespace {

std::atomic<bool> shown{false};
std::atomic<void (*)()> prelude{nullptr};
// One string for all threads, with no lock: set it before another thread can fail a read.
std::string input_subject;
// Encoders on other threads write files of their own, and fail from there.
thread_local std::string output_subject;
thread_local std::string noted;
thread_local bool cause_noted = false;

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

void set_output_subject(const std::string& name) { output_subject = name; }

void set_input_subject(const std::string& name) { input_subject = name; }

std::string cause_line(const std::string& name, int error, bool with_hint) {
  // An empty line that comes through note_cause still counts as noted: later causes are dropped
  // and after_failure_message prints nothing.
  if (error == 0) return "";
  std::string line = name + ": " + std::strerror(error);
  const char* hint = with_hint ? hint_for(error) : nullptr;
  if (hint != nullptr) line += std::string("; ") + hint;
  return line;
}

void note_cause(const std::string& name, int error, bool with_hint) {
  if (!cause_noted) note_cause_text(cause_line(name, error, with_hint));
}

void note_cause_text(const std::string& line) {
  if (cause_noted) return;
  noted = line;
  cause_noted = true;
}

void note_write_cause(int error) {
  if (!output_subject.empty()) note_cause(output_subject, error);
}

void fail_read() {
  // errno is read here, so no call that may change it can come between the failed read and this
  // one.
  note_cause(input_subject, errno);
  fail("read fails\n");
}

void fail_short_read() {
  note_cause_text(input_subject + ": shorter than when the run began");
  fail("read fails\n");
}

void fail_changed_input() {
  note_cause_text(input_subject + ": changed while the run read it");
  fail("read fails\n");
}

void set_failure_prelude(void (*run_first)()) { prelude = run_first; }

void before_failure_message() {
  // One load serves both the test and the call, so a change in between cannot lead to a null call.
  if (void (*run_first)() = prelude.load()) run_first();
}

void after_failure_message() {
  if (!shown || !cause_noted || noted.empty()) return;
  const std::string line = noted + "\n";
  // Standard error is unbuffered; one write keeps the line whole.
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) return;
}
