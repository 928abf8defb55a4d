// The run's own temporary files, and the files it writes under their names
// while they are incomplete, held in a list that a signal handler can
// reach: they are removed when the run fails (base/failure.h) or a signal
// ends it, so that no half-written file outlives the run.
#pragma once

#include <signal.h>

#include <string>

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
// rename fails, or the run has failed (errno EINTR); the temporary is
// still held then.
bool put_temporary_in_place(int slot, const std::string& final_name, bool replace = true);

// Removes the temporary file in `slot` and forgets it.
void drop_temporary(int slot);

// Forgets the file in `slot` and leaves it under its name: a file made
// under its final name (open_temporary with that name), held only while it
// was incomplete.
void keep_temporary(int slot);

// The signals that end a run: the run's temporary files are removed
// first. SIGPIPE is one: a reader of the name lines that goes away (`|
// head -1`) ends the run as an interrupt would.
constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Blocks CLEANUP_SIGNALS on this thread; `before` gets the mask to restore.
void block_cleanup_signals(sigset_t& before);

// From now on CLEANUP_SIGNALS remove the temporary files, then end the run
// by that signal, as if it had not been caught. A signal that was ignored
// when the run started stays ignored.
void remove_temporaries_on_signals();

// Sets what the handler of CLEANUP_SIGNALS does first, before the
// temporary files go (the progress line erased); it may make only
// async-signal-safe calls.
void set_signal_prelude(void (*prelude)());

// True once one of CLEANUP_SIGNALS has come: the run ends by it, and a
// failure met meanwhile (a temporary file removed under an encoder) is
// none.
bool interrupted_by_signal();

// For the failure exit, once the failure is the run's: from then on no
// temporary file takes its final name, on any thread. It takes the list's
// lock, so a rename under way finishes first.
void stop_naming_temporaries();

// For the failure exit: removes every temporary file held, with the signals
// held off, and lets no new one be made. It takes the list's lock, so a
// creation or removal under way on another thread finishes first.
void remove_temporaries_on_failure();
