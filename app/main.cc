// mutecut: cuts a recording of raw CD audio into numbered files at each run
// of digital silence.
#include "app/run.h"

int main(int argc, char** argv) { return split_run(argc, argv); }
