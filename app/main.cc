// mutecut: cuts a recording of raw CD audio into numbered files at each run
// of digital silence.
#include <cstdio>

#include "app/run.h"

int main(int argc, char** argv) {
  // Scripts follow the names as the files are made, so each line goes out
  // when it is complete.
  std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
  return split_run(argc, argv);
}
