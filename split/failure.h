// Ending the run on a failure: one fixed message on standard error, then
// exit with the failure status. Files still open are flushed and closed by
// the end of the process; the run's own temporary files are removed first,
// and also when a signal interrupts the run.
#pragma once

#include <signal.h>

#include <exception>
#include <string>

// Every failure ends the process with this status (the byte form of -1), so
// a script can tell a failed run from a complete one by the status alone.
constexpr int FAILURE_STATUS = 255;

// Writes the printf-style message to standard error, removes the run's
// temporary files and exits with FAILURE_STATUS.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The one message for every output that could not be written or closed
// completely.
[[noreturn]] void fail_write();

// Ends the run like a failed write if standard output has failed: scripts
// learn the output names from it, so names that never arrived are a failure.
void check_stdout();

// The temporary files a run may hold at once: one output file per encoder
// and the cue sheet.
constexpr int MAX_TEMPORARIES = 260;

// Creates `name` in the folder open as `folder_fd`, exclusively and
// without following a link, and holds it as a temporary file of the run's
// own, removed if the run fails or is interrupted. Gives the descriptor
// (and the slot in `slot`), or -1 with errno set.
int open_temporary(int folder_fd, const std::string& name, int& slot);

// Renames the temporary file in `slot` to `final_name` in the same folder
// and forgets it, with the signals held off, so that an interrupt never
// removes a file that is already in place. With `replace` false an existing
// file of the final name is never replaced (errno EEXIST). False when the
// rename fails; the temporary is still held then.
bool put_temporary_in_place(int slot, const std::string& final_name, bool replace = true);

// Removes the temporary file in `slot` and forgets it.
void drop_temporary(int slot);

// The signals that end a run: the run's temporary files are removed
// first. SIGPIPE is one: a reader of the name lines that goes away (`|
// head -1`) ends the run as an interrupt would.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Blocks CLEANUP_SIGNALS on this thread; `before` gets the mask to restore.
void block_cleanup_signals(sigset_t& before);

// Ends the run on an exception that nothing else caught (memory, a number
// out of range, a thread or lock the system refused): its message, the
// temporary files removed, FAILURE_STATUS.
[[noreturn]] void fail_on_exception(const std::exception& error);

// From now on SIGINT, SIGTERM, SIGHUP and SIGPIPE remove the temporary files, then
// end the run by that signal, as if it had not been caught. A signal that
// was ignored when the run started stays ignored.
void remove_temporaries_on_signals();
