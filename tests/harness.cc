#include "tests/harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
  if (mkdtemp(pattern.data()) == nullptr)
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

scratch_dir::~scratch_dir() {
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string audio(std::size_t count, unsigned seed) {
  std::string bytes(count * FRAME, '\0');
  unsigned state = seed * 2654435761u + 12345u;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    state = state * 1103515245u + 12345u;
    bytes[i] = static_cast<char>(1 + (state >> 16) % 255);
  }
  return bytes;
}

std::string silence(std::size_t count) {
  return std::string(count * FRAME, '\0');
}

std::string zero_but(std::size_t index, unsigned char value) {
  std::string frame = silence(1);
  frame[index] = static_cast<char>(value);
  return frame;
}

std::string check_complete_run(const std::string& dir,
                               const std::string& input_name,
                               const std::string& base, bool wav_mode,
                               int count, const expected_split& expected,
                               const std::string& out) {
  std::string lines;
  if (count != 0)
    lines = "adding " + std::to_string(count) + " frames of digital silence\n";
  std::vector<std::string> names;
  if (!input_name.empty()) names.push_back(input_name);
  for (std::size_t i = 0; i < expected.files.size(); ++i) {
    const std::string name = output_name(base, wav_mode, static_cast<int>(i + 1));
    names.push_back(name);
    lines += name + ":\n";
    if (i == 0 && expected.header_skipped)
      lines += "Skipping existing WAVE header...\n";
    std::string frames = expected.files[i] + silence(count);
    std::string wanted = wav_mode ? our_header(static_cast<std::uint32_t>(frames.size())) + frames : frames;
    if (read_file(dir + "/" + name) != wanted) return name + " is not as expected";
  }
  if (out != lines) return "standard output was:\n" + out + "expected:\n" + lines;
  std::sort(names.begin(), names.end());
  if (list_dir(dir) != names) return "other files than the announced ones";
  return "";
}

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
  return got > 0 || (got < 0 && errno == EINTR);
}

run_result run_mutecut(const std::string& dir,
                       const std::vector<std::string>& args,
                       const run_options& options) {
  std::vector<std::string> command = options.wrapper;
  command.push_back(MUTECUT_BINARY);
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

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    if (options.stdin_is_pipe) dup2(in_pipe[0], 0);
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1],
                   in_pipe[0], in_pipe[1]})
      if (fd > 2) close(fd);
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
    struct rlimit limit = {options.file_size_limit, options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  int feed = -1;
  if (options.stdin_is_pipe) {
    close(in_pipe[0]);
    feed = in_pipe[1];
    signal(SIGPIPE, SIG_IGN);  // the tool may stop reading early
  }

  run_result result;
  std::size_t fed = 0;
  bool out_open = true, err_open = true;
  while (out_open || err_open) {
    struct pollfd fds[3] = {{out_pipe[0], POLLIN, 0},
                            {err_pipe[0], POLLIN, 0},
                            {feed, POLLOUT, 0}};
    for (int i = 0; i < 2; ++i)
      if (!(i == 0 ? out_open : err_open)) fds[i].fd = -1;
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("poll failed");
    }
    if (fds[0].revents != 0) out_open = drain(out_pipe[0], result.out);
    if (fds[1].revents != 0) err_open = drain(err_pipe[0], result.err);
    if (feed >= 0 && fds[2].revents != 0) {
      const std::size_t chunk =
          std::min(options.pipe_chunk, options.stdin_bytes.size() - fed);
      ssize_t sent = chunk == 0 ? -1
                                : write(feed, options.stdin_bytes.data() + fed, chunk);
      if (sent > 0) fed += static_cast<std::size_t>(sent);
      if (sent <= 0 || fed == options.stdin_bytes.size()) {
        close(feed);
        feed = -1;
      } else if (options.pipe_pause_us != 0) {
        usleep(options.pipe_pause_us);
      }
    }
  }
  if (feed >= 0) close(feed);
  close(out_pipe[0]);
  close(err_pipe[0]);
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                         : 128 + WTERMSIG(wait_status);
  return result;
}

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
