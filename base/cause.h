// The line after a failure's fixed message: what was being read, written
// or made, and the system's reason ("out/t003.wav: No space left on
// device"), with the next step where one is obvious. It is printed only
// when asked for (a run with a -- option, or standard error a terminal),
// so that scripts of the plain command line keep their one fixed line.
#pragma once

#include <string>

// Whether failures print their cause line. Off until the run says.
void show_causes(bool on);

// The output file this thread writes now ("" for none): a write that
// fails names it.
void set_output_subject(const std::string& shown);
// The input, as the command line names it: a read that fails names it.
void set_input_subject(const std::string& shown);

// The cause of the failure about to be reported: `name` and the system's
// reason for `error`, with the next step unless `with_hint` is false (a
// file's remedies are no standard stream's). The first one noted stands.
void note_cause(const std::string& name, int error, bool with_hint = true);
// A cause in words of our own, a whole line without its line end.
void note_cause_text(const std::string& line);
// A failed write: the thread's output file and `error`, unless a cause
// is noted already.
void note_write_cause(int error);

// Ends the run with "read fails", the input named as its cause: the
// reason in errno, the input having become shorter than it was, or its
// audio having changed while the run read it.
[[noreturn]] void fail_read();
[[noreturn]] void fail_short_read();
[[noreturn]] void fail_changed_input();

// Run by fail() just before its message (a progress line is erased) and
// just after it (the cause line goes out).
void set_failure_prelude(void (*prelude)());
void before_failure_message();
void after_failure_message();
