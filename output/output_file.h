// Creating output files and their folder so that nothing but a new file of
// our own is ever written: no symbolic link followed, no existing file
// written by accident, never the input.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdio>
#include <string>

// The input and every output file are fully buffered with buffers of this
// size.
constexpr std::size_t STREAM_BUFFER_BYTES = 20480;

// True when the two describe the same file (device and inode).
bool same_file(const struct stat& a, const struct stat& b);

// Ends the run with "won't overwrite the input file NAME" when `name` is
// the input by any path or link.
void refuse_input_as_output(const std::string& name, const struct stat& input);

// Deletes any file called `name` and creates it afresh, fully buffered
// with `buffer` (STREAM_BUFFER_BYTES long). Ends the run with "can't open
// NAME" when anything but a regular file of our own would be written.
std::FILE* create_output(const std::string& name, const struct stat& input, char* buffer);

// Makes `folder` and its parents where missing; ends the run with "can't
// make folder FOLDER" when that fails or something else is in the way.
void make_folders(const std::string& folder);
