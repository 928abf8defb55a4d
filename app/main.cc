// mutecut: cuts a recording of raw CD audio into numbered files at each run
// of digital silence.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>

#include "app/run.h"
#include "base/failure.h"

// Standard input, output or error may have been closed by the caller. The
// input or an output file would then take its descriptor, and name lines
// would land inside the audio. Holding each closed one with /dev/null, open
// read-only, keeps them apart; a write to it still fails as it would have.
// True when standard input was one of them.
static bool hold_closed_standard_descriptors() {
  bool input_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    if (open("/dev/null", O_RDONLY) != fd) _exit(255);
    if (fd == 0) input_closed = true;
  }
  return input_closed;
}

int main(int argc, char** argv) {
  const bool input_closed = hold_closed_standard_descriptors();
  // A file-size limit must make the write fail, so that the run reports
  // it, rather than kill the process without a word.
  signal(SIGXFSZ, SIG_IGN);
  // Scripts follow the names as the files are made, so each line goes out
  // when it is complete.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  // No exception may end a run without its message and status.
  try {
    return split_run(argc, argv, input_closed);
  } catch (const std::exception& error) {
    fail_on_exception(error);
  }
}
