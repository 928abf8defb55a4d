// Creating output files and their folder so that nothing but a new file of
// our own is ever written: no symbolic link followed, no existing file
// written by accident, never the input. Each folder is opened once, and
// every file made, deleted or renamed in it goes through that handle, so a
// folder swapped for a link during the run changes nothing outside it.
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

// A folder held open for the whole run.
struct output_folder {
  int fd = -1;
  struct stat identity = {};
};

// The folder part of `path` ("." for none, "/" kept) and the name after it.
std::string folder_part(const std::string& path);
std::string name_part(const std::string& path);

// Opens `path` as a folder; false when it is missing or not a folder.
bool open_folder(const std::string& path, output_folder& folder);

// Ends the run with "won't overwrite the input file SHOWN" when `name` in
// `folder` is the input by any link.
void refuse_input_as_output(const output_folder& folder, const std::string& name,
                            const std::string& shown, const struct stat& input);

// The checks of create_output that need nothing written, for a dry run:
// the input, a folder at the name, and a name that could not be deleted
// and is not a regular file of our own.
void check_output_name(const output_folder& folder, const std::string& name,
                       const std::string& shown, const struct stat& input);

// Deletes any file called `name` in `folder` and creates it afresh; gives
// its descriptor. Ends the run with "can't open SHOWN" when anything but a
// regular file of our own would be written.
int create_output(const output_folder& folder, const std::string& name,
                  const std::string& shown, const struct stat& input);

// A new file of our own in `folder` under a fresh name ".NAME.XXXXXX",
// held for removal if the run fails or is interrupted; never the input.
struct temporary_file {
  int fd = -1;
  int slot = -1;
  std::string name;
};
// False when it cannot be made.
bool create_temporary(const output_folder& folder, const std::string& final_name,
                      const struct stat* input, temporary_file& made);

// The temporary file the output `name` is written under before its rename
// (--atomic, FLAC): the name is checked as create_output checks it, and an
// old file of that name stays until the rename replaces it. Gives the
// descriptor; ends the run with "can't open SHOWN" when it cannot be made.
int create_temporary_output(const output_folder& folder, const std::string& name,
                            const std::string& shown, const struct stat& input,
                            temporary_file& made);

// Makes `folder` and its parents where missing; ends the run with "can't
// make folder FOLDER" when that fails or something else is in the way.
void make_folders(const std::string& folder);

// For a dry run: ends the run as make_folders would when something other
// than a folder is in the way. True when the whole path is there already.
bool check_folders(const std::string& folder);
