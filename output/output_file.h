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

// Whether `name` in `folder` is free or a regular file, not followed if a
// link: a sheet that the run writes whole replaces only such a name, never
// a device, FIFO, socket or link that stands there.
bool regular_or_none(const output_folder& folder, const std::string& name);

// Whether `found`, a file in `folder`, could be deleted or renamed over by
// this process: the folder must be writable, and in a sticky folder only
// the owner of the file or of the folder may.
bool replaceable(const output_folder& folder, const struct stat& found);

// The checks of create_output that need nothing written, for a dry run:
// the input, a folder at the name, a name that could not be deleted and is
// not a regular file of our own, and a folder in which a file that is
// needed (the name is new, or `new_file` for a temporary) cannot be made.
void check_output_name(const output_folder& folder, const std::string& name,
                       const std::string& shown, const struct stat& input,
                       bool new_file = false);

// Deletes any file called `name` in `folder` and creates it afresh; gives
// its descriptor. Ends the run with "can't open SHOWN" when anything but a
// regular file of our own would be written. With `keep_existing`
// (--no-clobber) nothing is deleted: a name that exists ends the run with
// "won't replace existing output SHOWN". With `held_slot`, a file made
// afresh is held as the run's own (base/temporaries.h) until
// keep_temporary(*held_slot): removed should the run fail or be
// interrupted before it is complete; *held_slot is -1 when nothing is held.
int create_output(const output_folder& folder, const std::string& name,
                  const std::string& shown, const struct stat& input,
                  bool keep_existing = false, int* held_slot = nullptr);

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

// Renames the temporary file `made` to `name`, the output it was written
// for; ends the run with "write fails", or with `keep_existing` and a file
// of that name already there, "won't replace existing output SHOWN".
void put_output_in_place(const temporary_file& made, const std::string& name,
                         const std::string& shown, bool keep_existing);

// The files the run makes, remembered by identity once asked to (by the
// thread that makes the sink, before any file): a pass after the last
// file that opens them again rewrites only a file this run made, whatever
// stands at its name by then. Each file created afresh or as a temporary
// is remembered, on whichever thread makes it.
void remember_made_files();
bool is_made_file(const struct stat& file);

// Makes `folder` and its parents where missing; ends the run with "can't
// make folder FOLDER" when that fails or something else is in the way.
void make_folders(const std::string& folder);

// For a dry run: ends the run as make_folders would when something other
// than a folder is in the way. True when the whole path is there already.
bool check_folders(const std::string& folder);
