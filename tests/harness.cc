#include "tests/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace test {

namespace fs = std::filesystem;

scratch_dir::scratch_dir() {
  std::string pattern = (fs::temp_directory_path() / "mutecut-test-XXXXXX");
  // mkdtemp replaces the X's in place, so afterwards `pattern` is the path of the new folder.
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  // The overload with an error code is used because an exception leaving a destructor would end
  // the test program.
  fs::remove_all(path_, ignored);
}

// Repeatable noise: the same seed gives the same bytes. Each byte is 1 plus a remainder of 0 to
// 254, so none is zero and no frame can be taken for digital silence.
std::string audio(std::size_t count, unsigned seed) {
  std::string bytes(count * FRAME, '\0');
  unsigned state = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(1 + (state >> 16) % 255);
  }
  return bytes;
}

std::vector<std::vector<std::string>> listing_rows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::size_t at = text.find('\n') + 1;
  for (std::size_t next; (next = text.find('\n', at)) != std::string::npos; at = next + 1) {
    const std::string line = text.substr(at, next - at);
    if (line.find('\t') == std::string::npos) continue;
    std::vector<std::string> fields;
    for (std::size_t start = 0, tab;; start = tab + 1) {
      tab = line.find('\t', start);
      fields.push_back(line.substr(start, tab - start));
      if (tab == std::string::npos) break;
    }
    rows.push_back(fields);
  }
  return rows;
}

std::string silence(std::size_t count) {
  return std::string(count * FRAME, '\0');
}

// One silent frame with a single byte changed; `index` counts bytes, not samples, and must be
// below FRAME.
std::string zero_but(std::size_t index, unsigned char value) {
  std::string frame = silence(1);
  frame[index] = static_cast<char>(value);
  return frame;
}

std::string output_path(const run_request& asked, int number) {
  const std::string name =
      asked.flac ? flac_name(asked.base, number) : output_name(asked.base, asked.wav, number);
  return asked.folder.empty() ? name : asked.folder + "/" + name;
}

// Builds the exact standard output of a successful run. The order of the tests matters: with
// print_done only the paths appear, and a dry run has its table heading in place of the line about
// added silence.
static std::string expected_lines(const run_request& asked, const expected_split& e) {
  std::string lines;
  if (asked.print_done) {
    for (std::size_t i = 0; i < e.files.size(); ++i)
      lines += output_path(asked, static_cast<int>(i + 1)) + (asked.null_ends ? '\0' : '\n');
    return lines;
  }
  if (asked.dry_run) lines = "file\tstart\tstart_frame\tframes\tlength\tbytes\n";
  else if (asked.count != 0)
    lines = "adding " + std::to_string(asked.count) + " frames of digital silence\n";
  for (std::size_t i = 0; i < e.files.size(); ++i) {
    const std::string name = output_path(asked, static_cast<int>(i + 1));
    if (asked.dry_run) {
      const std::size_t frames = e.files[i].size() / FRAME;
      // The size includes the added silence while the frames and length columns don't: 3 frames
      // with 2 added in WAV mode give 44 + 5 * FRAME bytes. A FLAC size can't be known without
      // encoding, so that column holds a dash.
      const std::size_t bytes = (asked.wav ? 44 : 0) + (frames + asked.count) * FRAME;
      lines += name + "\t" + cd_time(e.starts[i]) + "\t" + std::to_string(e.starts[i]) + "\t" +
               std::to_string(frames) +
               "\t" + cd_time(frames) + "\t" + (asked.flac ? "-" : std::to_string(bytes)) +
               "\n";
      continue;
    }
    lines += name + ":\n";
    if (i == 0 && e.header_skipped()) lines += "Skipping existing WAVE header...\n";
  }
  return lines;
}

// Minutes, seconds and frames at 75 frames a second, so 4500 to a minute; minutes are not padded.
// 4733 frames give 1, then 63 % 60 = 3, then 4733 % 75 = 8: "1:03:08".
std::string cd_time(std::uint64_t frames) {
  return std::to_string(frames / 4500) + ":" + std::to_string(frames / 75 % 60 / 10) +
         std::to_string(frames / 75 % 10) + ":" + std::to_string(frames % 75 / 10) +
         std::to_string(frames % 75 % 10);
}

// `others` names everything that should be in `dir` besides the outputs. When the run writes to a
// folder, that folder's own name belongs in `others`, since its files are compared separately. In
// a dry run no output is expected, so any file beyond `others` is reported.
std::string check_complete_run(const std::string& dir, const run_request& asked,
                               const expected_split& expected, const run_result& r,
                               const std::vector<std::string>& others) {
  if (r.status != 0) return "status " + std::to_string(r.status) + ": " + r.err;
  if (!r.err.empty()) return "standard error: " + r.err;
  const std::string lines = expected_lines(asked, expected);
  if (r.out != lines) return "standard output was:\n" + r.out + "expected:\n" + lines;
  std::vector<std::string> names = others;
  std::vector<std::string> outputs;
  for (std::size_t i = 0; i < expected.files.size() && !asked.dry_run; ++i) {
    const std::string path = output_path(asked, static_cast<int>(i + 1));
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    outputs.push_back(path.substr(path.rfind('/') + 1));
    const std::string frames = expected.files[i] + silence(asked.count);
    const std::string wanted =
        asked.wav ? our_header(static_cast<std::uint32_t>(frames.size())) + frames : frames;
    if (asked.flac) {
      if (decode_flac(dir + "/" + path) != frames) return path + " does not decode as expected";
      continue;
    }
    if (read_file(dir + "/" + path) != wanted) return path + " is not as expected";
  }
  if (asked.folder.empty()) names.insert(names.end(), outputs.begin(), outputs.end());
  else if (!asked.dry_run && list_dir(dir + "/" + asked.folder) != sorted(outputs))
    return "other files than the announced ones in " + asked.folder;
  if (list_dir(dir) != sorted(names)) return "other files than the announced ones";
  return "";
}

// The path is put between single quotes for the shell, so it must not contain one itself.
std::string decode_flac(const std::string& path) {
  std::string audio;
  const std::string quoted = "'" + path + "'";
  // flac checks the stream and its MD5 signature as it decodes; the marker
  // comes only when it succeeded, and keeps an empty file's audio apart
  // from a failure.
  run_shell("flac -s -d -c --force-raw-format --endian=little --sign=signed " + quoted +
                " 2>/dev/null && echo x",
            &audio);
  // The text returned on failure is 15 bytes long, which is no whole number of CD frames, so it
  // can't equal any expected audio.
  if (audio.size() < 2 || audio.compare(audio.size() - 2, 2, "x\n") != 0) return "not a FLAC file";
  return audio.substr(0, audio.size() - 2);
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A missing file reads as an empty string, just like an empty one; check_complete_run tells them
// apart by listing the folder.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

bool exists(const std::string& path) {
  std::error_code ignored;
  // symlink_status doesn't follow links, so a dangling symbolic link counts as existing.
  return fs::exists(fs::symlink_status(path, ignored));
}

std::vector<std::string> list_dir(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Appends what is waiting on `fd` to `text`; false once the writer is gone.
static bool drain(int fd, std::string& text) {
  char chunk[4096];
  ssize_t got = read(fd, chunk, sizeof chunk);
  if (got > 0) text.append(chunk, static_cast<std::size_t>(got));
  // An interrupted read counts as still open, so finish_child polls again rather than losing the
  // rest of the output.
  return got > 0 || (got < 0 && errno == EINTR);
}

child_process start_mutecut(const std::string& dir,
                            const std::vector<std::string>& args,
                            const run_options& options) {
  std::vector<std::string> command = options.wrapper;
  command.push_back(options.program.empty() ? tool_for(options) : options.program);
  command.insert(command.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);

  // Pipes, not files, so that a file-size limit never touches what the
  // tool says.
  int out_pipe[2], err_pipe[2], in_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0 || pipe(err_pipe) != 0 ||
      (options.stdin_is_pipe && pipe(in_pipe) != 0))
    throw std::runtime_error("pipe failed");

  child_process child;
  child.pid = fork();
  if (child.pid < 0) throw std::runtime_error("fork failed");
  if (child.pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (options.stdin_is_pipe) dup2(in_pipe[0], 0);
    // Nothing but the three standard descriptors is handed down (a test
    // runner's own may be open here): a limit on descriptors then counts
    // from the same start wherever the tests run.
    close_range(3, ~0U, 0);
    signal(SIGXFSZ, options.ignore_sigxfsz ? SIG_IGN : SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    struct rlimit limit = {options.file_size_limit, options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    if (options.run_as_uid != 0 &&
        (setgid(options.run_as_uid) != 0 || setuid(options.run_as_uid) != 0))
      _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  child.out = out_pipe[0];
  child.err = err_pipe[0];
  if (options.stdin_is_pipe) {
    close(in_pipe[0]);
    child.in = in_pipe[1];
    signal(SIGPIPE, SIG_IGN);  // the tool may stop reading early
  }
  return child;
}

// Sends the next piece of the child's input; closes the pipe at the end.
static void feed_child(child_process& child, const run_options& options,
                       std::size_t& fed) {
  // At most pipe_chunk bytes go out per call, and `fed` advances by what was really written. With
  // no input at all the chunk is 0, and the first call just closes the pipe, so the tool reads an
  // immediate end of file.
  const std::size_t chunk =
      std::min(options.pipe_chunk, options.stdin_bytes.size() - fed);
  ssize_t sent = chunk == 0 ? -1 : write(child.in, options.stdin_bytes.data() + fed, chunk);
  if (sent > 0) fed += static_cast<std::size_t>(sent);
  if (sent <= 0 || fed == options.stdin_bytes.size()) {
    close(child.in);
    child.in = -1;
  } else if (options.pipe_pause_us != 0) {
    usleep(options.pipe_pause_us);
  }
}

run_result finish_child(child_process& child, const run_options& options) {
  run_result result;
  std::size_t fed = 0;
  bool out_open = true, err_open = true;
  // Both outputs are read as they arrive, since a child blocked on one full pipe would never
  // finish the other. poll skips negative descriptors, which is how closed streams drop out. The
  // loop ends when both outputs are closed, even if input remains unsent.
  while (out_open || err_open) {
    struct pollfd fds[3] = {{out_open ? child.out : -1, POLLIN, 0},
                            {err_open ? child.err : -1, POLLIN, 0},
                            {child.in, POLLOUT, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (fds[0].revents != 0) out_open = drain(child.out, result.out);
    if (fds[1].revents != 0) err_open = drain(child.err, result.err);
    if (child.in >= 0 && fds[2].revents != 0) feed_child(child, options, fed);
  }
  if (child.in >= 0) close(child.in);
  close(child.out);
  close(child.err);
  int wait_status = 0;
  waitpid(child.pid, &wait_status, 0);
  // A death by signal is reported as a shell does: SIGTERM, 15, gives 143.
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                         : 128 + WTERMSIG(wait_status);
  return result;
}

run_result run_mutecut(const std::string& dir,
                       const std::vector<std::string>& args,
                       const run_options& options) {
  child_process child = start_mutecut(dir, args, options);
  return finish_child(child, options);
}

bool has_option(const std::vector<std::string>& args) {
  for (const std::string& arg : args)
    if (arg.rfind("--", 0) == 0) return true;
  return false;
}

// Without options, `err` must be exactly `first`. With any option, one more line must follow that
// starts with `cause`.
std::string check_failure_lines(const std::string& err, const std::vector<std::string>& args,
                                const std::string& first, const std::string& cause) {
  if (err.compare(0, first.size(), first) != 0) return "first line is not " + first + ": " + err;
  const std::string rest = err.substr(first.size());
  if (!has_option(args)) return rest.empty() ? "" : "more than the fixed line: " + err;
  // The first newline must also be the last character, so "a\n" passes while "a\nb\n" and an
  // unended "a" don't.
  const bool one_line = !rest.empty() && rest.find('\n') == rest.size() - 1;
  if (!one_line || rest.compare(0, cause.size(), cause) != 0)
    return "no cause line starting with \"" + cause + "\": " + err;
  return "";
}

std::string png_image(const scratch_dir& dir) {
  run_shell("cd " + dir.path() + " && python3 -c '"
            "import struct, zlib\n"
            "def chunk(kind, data):\n"
            "    body = kind + data\n"
            "    return struct.pack(\">I\", len(data)) + body + struct.pack(\">I\", zlib.crc32(body))\n"
            "rows = b\"\".join(b\"\\0\" + bytes(range(9)) for _ in range(2))\n"
            "open(\"cover.png\", \"wb\").write(b\"\\x89PNG\\r\\n\\x1a\\n\" + "
            "chunk(b\"IHDR\", struct.pack(\">IIBBBBB\", 3, 2, 8, 2, 0, 0, 0)) + "
            "chunk(b\"IDAT\", zlib.compress(rows)) + chunk(b\"IEND\", b\"\"))'");
  return read_file(dir / "cover.png");
}

std::string jpeg_image() {
  const std::string jfif("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
  const std::string frame("\xFF\xC0\x00\x11\x08\x00\x05\x00\x07\x03"
                          "\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
  return std::string("\xFF\xD8", 2) + jfif + frame + std::string("\xFF\xD9", 2);
}

// Gives the command's exit status, or -1 when it could not be started or was ended by a signal.
// `out` receives only standard output, and is left untouched if popen fails.
int run_shell(const std::string& command, std::string* out) {
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return -1;
  std::string text;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
    text.append(chunk, got);
  int status = pclose(pipe);
  if (out != nullptr) *out = text;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace test

namespace test {

namespace {

// A copy of the built tool in a fresh folder under /tmp that every user
// may enter (the build may lie where only its owner can), removed when the
// tests end. The tool links only the system's libraries: the binary alone
// runs anywhere.
class reachable_tool {
 public:
  reachable_tool() {
    std::string folder = "/tmp/mutecut-tool-XXXXXX";
    std::error_code failed;
    if (mkdtemp(folder.data()) == nullptr) return;
    folder_ = folder;
    const std::string copy = folder + "/mutecut";
    fs::copy_file(MUTECUT_BINARY, copy, failed);
    if (failed || chmod(folder.c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) return;
    path_ = copy;
  }
  ~reachable_tool() {
    std::error_code ignored;
    if (!folder_.empty()) fs::remove_all(folder_, ignored);
  }
  reachable_tool(const reachable_tool&) = delete;
  reachable_tool& operator=(const reachable_tool&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string folder_, path_;
};

}  // namespace

const std::string& tool_for(const run_options& options) {
  static const std::string built = MUTECUT_BINARY;
  if (options.run_as_uid == 0) return built;
  static const reachable_tool copy;
  return copy.path();
}

bool nobody_can_run() {
  if (geteuid() != 0) return false;
  run_options as_nobody;
  as_nobody.run_as_uid = NOBODY;
  const std::string& tool = tool_for(as_nobody);
  if (tool.empty()) return false;
  const pid_t child = fork();
  if (child == 0)
    _exit(setgid(NOBODY) == 0 && setuid(NOBODY) == 0 && access(tool.c_str(), X_OK) == 0 ? 0
                                                                                       : 1);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> under_ulimit(const std::string& limit) {
  // A leak check at the end would need memory or a thread that the limit
  // may refuse: it is left to the other tests.
  return {"/usr/bin/timeout", "-s", "KILL", "30", "/bin/bash", "-c",
          "ulimit " + limit +
              " && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 exec \"$@\"",
          "bash"};
}

}  // namespace test
