// What the whole-run fuzz targets share: a scratch folder to run in, made
// once and removed at the end, and whole files read and written.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace fuzz {

inline std::string& scratch_folder() {
  static std::string path;
  return path;
}

inline void remove_scratch() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_folder(), ignored);
}

// Moves into a fresh scratch folder and sends standard output to
// /dev/null. libFuzzer reads its corpus folders after this, from inside
// the scratch folder, so they must be given as absolute paths.
inline void enter_scratch_folder(const char* name) {
  std::string& path = scratch_folder();
  path = (std::filesystem::temp_directory_path() / name).string() + "-XXXXXX";
  if (mkdtemp(path.data()) == nullptr || chdir(path.c_str()) != 0) std::abort();
  std::atexit(remove_scratch);
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
}

// Empties the scratch folder between runs.
inline void empty_scratch_folder() {
  for (const auto& entry : std::filesystem::directory_iterator("."))
    std::filesystem::remove_all(entry.path());
}

inline std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void write_whole(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Runs `run` with standard input a pipe that a thread of its own fills
// with `bytes` and then closes; standard input is put back after. Gives
// what `run` gives.
template <typename Run>
int run_from_pipe(const std::string& bytes, Run run) {
  int ends[2];
  const int saved = dup(STDIN_FILENO);
  if (saved < 0 || pipe(ends) != 0 || dup2(ends[0], STDIN_FILENO) < 0) std::abort();
  close(ends[0]);
  std::thread feeder([&] {
    for (std::size_t fed = 0; fed < bytes.size();) {
      const ssize_t sent = write(ends[1], bytes.data() + fed, bytes.size() - fed);
      if (sent <= 0) std::abort();
      fed += static_cast<std::size_t>(sent);
    }
    close(ends[1]);
  });
  const int status = run();
  feeder.join();
  if (dup2(saved, STDIN_FILENO) < 0) std::abort();
  close(saved);
  return status;
}

// Runs this program afresh (not a fork, which would lack the fuzzer's
// own thread) with `words` and `marker` ("NAME=1") added to the
// environment, its standard output into `output` when given; gives its
// exit status. A child ended by a signal that stops the fuzzer from
// outside ends this process the same way; by any other, it is a finding.
inline int run_in_child(std::vector<std::string> words, const char* marker,
                        const char* output = nullptr) {
  // Everything the child needs is made here: between fork and exec it
  // only moves a descriptor and calls execve.
  std::vector<char*> argv;
  for (auto& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<std::string> environment = {marker};
  for (char** each = environ; *each != nullptr; ++each) environment.emplace_back(*each);
  std::vector<char*> envp;
  for (auto& each : environment) envp.push_back(each.data());
  envp.push_back(nullptr);
  const int out =
      output != nullptr ? open(output, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
  if (output != nullptr && out < 0) std::abort();
  const pid_t child = fork();
  if (child == 0) {
    if (out >= 0 && dup2(out, STDOUT_FILENO) < 0) _exit(127);
    execve("/proc/self/exe", argv.data(), envp.data());
    _exit(127);
  }
  if (out >= 0) close(out);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child) std::abort();
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    // The fuzzer is being stopped (its process group signalled at the end
    // of a run), and the run ended by the signal as it should: end as it
    // did, rather than report the input as a finding.
    if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP || signal == SIGKILL) {
      std::signal(signal, SIG_DFL);
      std::raise(signal);
    }
  }
  if (!WIFEXITED(status)) std::abort();
  return WEXITSTATUS(status);
}

}  // namespace fuzz
