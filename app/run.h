// The run driver: checks the command line, opens the input and makes one
// output file after the other until the input is used up, or only lists
// them on a dry run.
#pragma once

// Runs the whole split for a command line and gives the exit status: 0 for
// a complete run (and for the usage, help and version texts). Every failure
// ends the process with status 255 from where it happens. `input_closed`
// tells that descriptor 0 was closed when the process started (it is held
// by /dev/null since), so that "-" is no input.
int split_run(int argc, char** argv, bool input_closed = false);
