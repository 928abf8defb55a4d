// Helpers for tests that run the built mutecut binary: scratch folders,
// building inputs from frames, and running the tool with its output and
// status captured.
#pragma once

#include <sys/resource.h>

#include "tests/model.h"

#include <cstdint>
#include <string>
#include <vector>

namespace test {

// A fresh folder under the system's temporary folder, removed with its
// contents when the object goes.
class scratch_dir {
 public:
  scratch_dir();
  ~scratch_dir();
  scratch_dir(const scratch_dir&) = delete;
  scratch_dir& operator=(const scratch_dir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const {
    return path_ + "/" + name;
  }

 private:
  std::string path_;
};

// `count` audio frames whose bytes depend on `seed` and on each frame's
// place, so frames that are lost, doubled or reordered show. Every byte is
// non-zero.
std::string audio(std::size_t count, unsigned seed = 1);
// `count` silent frames.
std::string silence(std::size_t count);
// One frame whose bytes are all zero except the one at `index`.
std::string zero_but(std::size_t index, unsigned char value = 1);

std::string read_file(const std::string& path);
// The tab-separated fields of each line of a listing after its header,
// the lines without a tab (those after the rows) left out.
std::vector<std::vector<std::string>> listing_rows(const std::string& text);
void write_file(const std::string& path, const std::string& bytes);
bool exists(const std::string& path);
// `names` in order.
std::vector<std::string> sorted(std::vector<std::string> names);
// A count of frames as M:SS:FF.
std::string cd_time(std::uint64_t frames);
// The names of the files in `dir`, sorted.
std::vector<std::string> list_dir(const std::string& dir);

struct run_result {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
};

// How a run was asked for, as far as its messages and names go.
struct run_request {
  std::string base = "t";
  bool wav = false;
  int count = 0;
  std::string folder;     // --dir, relative to the run's folder
    bool dry_run = false;   // --list: a listing instead of files
  bool print_done = false;  // --print-done: only the finished paths
    bool null_ends = false;   // --null: each path ends in a NUL byte
  bool flac = false;        // --flac: FLAC files, decoded by the flac command
};

// The audio a FLAC file decodes to, as the flac command gives it, checked
// against its MD5 signature; "not a FLAC file" otherwise.
std::string decode_flac(const std::string& path);

// The path of output file `number` as the run names it.
std::string output_path(const run_request& asked, int number);

// Everything a complete run must have printed and left in `dir`: status 0,
// nothing on standard error, the name lines (or the listing), every output
// byte, and no files but the outputs and `others`. Empty when all is right,
// else what is wrong.
std::string check_complete_run(const std::string& dir, const run_request& asked,
                               const expected_split& expected, const run_result& r,
                               const std::vector<std::string>& others = {"in.raw"});

struct run_options {
  // Largest file the tool may write (RLIMIT_FSIZE).
  rlim_t file_size_limit = RLIM_INFINITY;
  // False leaves SIGXFSZ at its default in the child, as most shells do;
  // true ignores it before the tool starts.
  bool ignore_sigxfsz = false;
  // When not 0, the child drops to this user (and its group) first.
  unsigned run_as_uid = 0;
  // When set, standard input is a pipe fed with these bytes.
  bool stdin_is_pipe = false;
  std::string stdin_bytes;
  // Bytes per write into the pipe, and the pause after each in microseconds.
  std::size_t pipe_chunk = 65536;
  unsigned pipe_pause_us = 0;
  // The tool to run; empty: the built tool (or its copy for another user).
  std::string program;
  // Run under another program first (e.g. strace and its arguments).
  std::vector<std::string> wrapper;
};

// A started child: its process and our ends of its pipes.
struct child_process {
  int pid = -1;
  int out = -1, err = -1, in = -1;
};

// Starts mutecut in `dir` with `args` after the program name.
child_process start_mutecut(const std::string& dir,
                            const std::vector<std::string>& args,
                            const run_options& options);

// Feeds the child's standard input, collects what it says and waits for it.
run_result finish_child(child_process& child, const run_options& options);

// Both of the above.
run_result run_mutecut(const std::string& dir,
                       const std::vector<std::string>& args,
                       const run_options& options = {});

// The user id of nobody, for runs that must not have root's rights.
constexpr unsigned NOBODY = 65534;

// True when the tests can drop a child to nobody and nobody can run the
// tool: a run as another user starts a copy of it in a folder under /tmp
// that every user may enter, for a build that lies in a private folder.
bool nobody_can_run();

// The tool as a child of `options` starts it: the built binary, or for a
// run as another user its copy (empty when the copy cannot be made).
const std::string& tool_for(const run_options& options);

// Built with the sanitizers (as the tests are when the tool is): their
// checks need descriptors of their own, which a tight limit on them takes.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED_BUILD = true;
#else
constexpr bool SANITIZED_BUILD = false;
#endif

// The wrapper that runs the tool under `limit` (a bash ulimit option and
// value, "-v 90112"), and kills it after 30 seconds: a run that hangs
// ends as killed (status 137) rather than holding up the tests.
std::vector<std::string> under_ulimit(const std::string& limit);

// Whether the arguments hold one starting with "--": such a run follows a
// failure's fixed line with its cause.
bool has_option(const std::vector<std::string>& args);

// Checks the standard error of a failed run: exactly the fixed line
// `first` (with its line end), then, when `args` hold a "--" argument,
// one cause line that starts with `cause` (any when empty), else nothing
// more. Empty when all is right, else what is wrong.
std::string check_failure_lines(const std::string& err, const std::vector<std::string>& args,
                                const std::string& first, const std::string& cause = "");

// A 3 x 2 RGB PNG, written as cover.png in `dir` by Python's zlib and
// struct, and its bytes (empty without Python).
std::string png_image(const scratch_dir& dir);
// A JPEG's markers up to its frame header: 8-bit, 7 wide, 5 high, three
// components, behind a JFIF segment; then the end of the image.
std::string jpeg_image();

// Runs a command line through /bin/sh; gives its exit status and puts its
// standard output into `out`.
int run_shell(const std::string& command, std::string* out = nullptr);

}  // namespace test
