#include "tests/harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

static void feed_pipe(int fd, const run_options& options) {
  std::size_t done = 0;
  while (done < options.stdin_bytes.size()) {
    std::size_t chunk =
        std::min(options.pipe_chunk, options.stdin_bytes.size() - done);
    ssize_t sent = write(fd, options.stdin_bytes.data() + done, chunk);
    if (sent <= 0) break;  // the tool stopped reading
    done += static_cast<std::size_t>(sent);
    if (options.pipe_pause_us != 0) usleep(options.pipe_pause_us);
  }
  close(fd);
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

  const std::string out_path = dir + "/.stdout";
  const std::string err_path = dir + "/.stderr";
  int pipe_fds[2] = {-1, -1};
  if (options.stdin_is_pipe && pipe(pipe_fds) != 0)
    throw std::runtime_error("pipe failed");

  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    if (chdir(dir.c_str()) != 0) _exit(127);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    if (options.stdin_is_pipe) {
      dup2(pipe_fds[0], 0);
      close(pipe_fds[0]);
      close(pipe_fds[1]);
    }
    signal(SIGXFSZ, SIG_IGN);
    signal(SIGPIPE, SIG_DFL);
    // The limit also covers the captured standard output and error, which
    // stay far below any limit a test sets.
    struct rlimit limit = {options.file_size_limit, options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    execv(argv[0], argv.data());
    _exit(127);
  }
  if (options.stdin_is_pipe) {
    close(pipe_fds[0]);
    signal(SIGPIPE, SIG_IGN);
    feed_pipe(pipe_fds[1], options);
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  run_result result;
  result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                         : 128 + WTERMSIG(wait_status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  unlink(out_path.c_str());
  unlink(err_path.c_str());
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
