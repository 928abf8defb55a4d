// Ending the run on a failure: one fixed message on standard error, then
// exit with the failure status. The run's own temporary files
// (base/temporaries.h) are removed first; the name lines printed so far
// are flushed, and the output files, written straight, are closed by the
// end of the process.
#pragma once

#include <exception>

// Every failure ends the process with this status (the byte form of -1), so
// a script can tell a failed run from a complete one by the status alone.
constexpr int FAILURE_STATUS = 255;
// A run that made every file, but found a track that its database or its
// ripper's log does not prove good.
constexpr int NOT_PROVEN_STATUS = 3;

// Writes the printf-style message to standard error, removes the run's
// temporary files and exits with FAILURE_STATUS.
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Has a failure on the calling thread first call `wait(subject)` (null:
// none), before its message: a run that completes a file on another
// thread while it goes on waits for that file, so that a failure leaves
// every file it would have left had each been completed before the next
// began.
void wait_before_failing(void (*wait)(void*), void* subject);

// The one message for every output that could not be written or closed
// completely.
[[noreturn]] void fail_write();

// Ends the run like a failed write if standard output has failed: scripts
// learn the output names from it, so names that never arrived are a failure.
void check_stdout();

// Ends the run on an exception that nothing else caught (memory, a number
// out of range, a thread or lock the system refused): its message, the
// temporary files removed, FAILURE_STATUS.
[[noreturn]] void fail_on_exception(const std::exception& error);
