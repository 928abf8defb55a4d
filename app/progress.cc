#include "app/progress.h"

#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "base/cause.h"
#include "base/temporaries.h"
#include "sheet/utf8.h"

namespace {

// CD audio: 44,100 sample pairs of 4 bytes a second.
constexpr double BYTES_PER_SECOND = 176400.0;
// The clock is read every so many blocks: more when reads come faster
// than this, fewer when slower, so that it is read a few dozen times a
// second whatever the speed.
constexpr double CHECKS_APART_LEAST = 0.01, CHECKS_APART_MOST = 0.05;
constexpr std::uint32_t MOST_BLOCKS_PER_CHECK = 1u << 16;

struct progress_state {
  progress_mode mode = progress_mode::off;
  std::uint64_t total = 0;
  double started = 0, last_check = 0, last_draw = 0;
  std::uint32_t blocks_per_check = 1;
  bool drawn = false;  // a redrawn line stands on the terminal
  std::string file;
};

// The one terminal line, held here rather than by the run: the terminal
// has one line to redraw whatever draws on it, and a failure or a signal,
// met anywhere, erases it before its own message.
progress_state state;
// Whether a redrawn line stands on the terminal, for the signal handler,
// which may not take the lock.
std::atomic<bool> line_on_screen{false};
// A FLAC file completed on a thread of its own erases the line before its
// name line, while the run's thread draws it. Recursive: a failure met
// while the line is held erases it on the same thread.
std::recursive_mutex state_lock;

double now_seconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// H:MM:SS, or M:SS under an hour.
std::string clock_time(double seconds) {
  const long whole = seconds < 0 ? 0 : static_cast<long>(seconds + 0.5);
  char text[32];
  if (whole >= 3600)
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", whole / 3600, whole / 60 % 60,
                  whole % 60);
  else
    std::snprintf(text, sizeof text, "%ld:%02ld", whole / 60, whole % 60);
  return text;
}

void put_out(const std::string& bytes) {
  // Standard error may be gone; progress is no reason to fail the run.
  if (write(STDERR_FILENO, bytes.data(), bytes.size()) < 0) return;
}

// The terminal's width, so that the line never wraps (a wrapped line
// could not be redrawn in place).
std::size_t columns() {
  winsize size = {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col < 2) return 79;
  return size.ws_col - 1u;
}

// The line's end: back to its start, and the rest of it erased.
constexpr char ERASE[] = "\r\033[K";

void draw(std::uint64_t done, double now) {
  if (state.mode == progress_mode::lines) {
    put_out(progress_text(done, state.total, now - state.started, state.file) + "\n");
    return;
  }
  const std::size_t width = columns();
  std::string text = progress_text(done, state.total, now - state.started, state.file, width);
  if (text.size() > width) {
    // Figures wider than the terminal: cut at the start of a character.
    std::size_t end = width;
    while (end > 0 && utf8_continuation(static_cast<unsigned char>(text[end]))) --end;
    text.resize(end);
  }
  put_out("\r" + text + "\033[K");
  state.drawn = true;
  line_on_screen = true;
}

void hide_line() {
  if (!state.drawn) return;
  put_out(ERASE);
  state.drawn = false;
  line_on_screen = false;
}

// A signal that ends the run takes the line away with it: write(2) alone,
// which is async-signal-safe.
void erase_on_signal() {
  if (!line_on_screen.load()) return;
  if (write(STDERR_FILENO, ERASE, sizeof ERASE - 1) < 0) return;
}

// `name` in at most `room` bytes: its middle left out for "...", cut at
// characters' edges. Its end, which tells one file from the next, keeps
// twice what its start keeps.
std::string shortened_name(const std::string& name, std::size_t room) {
  if (name.size() <= room) return name;
  const std::size_t kept = room - 3;
  std::size_t head = kept / 3;
  std::size_t tail = name.size() - (kept - head);
  while (head > 0 && utf8_continuation(static_cast<unsigned char>(name[head]))) --head;
  while (tail < name.size() && utf8_continuation(static_cast<unsigned char>(name[tail]))) ++tail;
  return name.substr(0, head) + "..." + name.substr(tail);
}

void on_blocks(frame_reader& reader) {
  progress_at(reader.filled);
  reader.blocks_to_tick = state.blocks_per_check;
}

}  // namespace

progress_mode choose_progress(bool asked, bool refused, bool terminal) {
  if (refused) return progress_mode::off;
  if (terminal) return progress_mode::redrawn;
  return asked ? progress_mode::lines : progress_mode::off;
}

std::string progress_text(std::uint64_t done, std::uint64_t total, double seconds,
                          const std::string& file, std::size_t width) {
  const double audio = static_cast<double>(done) / BYTES_PER_SECOND;
  const double speed = seconds > 0 ? audio / seconds : 0;
  char figures[128];
  std::string text;
  if (total != 0) {
    const std::uint64_t share = done >= total ? 100 : done * 100 / total;
    text = std::to_string(share) + "%  " + clock_time(audio) + " of " +
           clock_time(static_cast<double>(total) / BYTES_PER_SECOND);
  } else {
    text = clock_time(audio);
  }
  std::snprintf(figures, sizeof figures, "  %.1fx real time", speed);
  text += figures;
  if (total != 0 && speed > 0 && done < total)
    text += "  " +
            clock_time(static_cast<double>(total - done) / BYTES_PER_SECOND / speed) +
            " left";
  if (file.empty()) return text;
  if (width == 0 || text.size() + 2 + file.size() <= width) return text + "  " + file;
  // Room for "..." and a few bytes of the name, or none of it.
  constexpr std::size_t LEAST_ROOM = 8;
  if (text.size() + 2 + LEAST_ROOM > width) return text;
  return text + "  " + shortened_name(file, width - text.size() - 2);
}

void start_progress(progress_mode mode, frame_reader& reader, std::uint64_t total) {
  if (mode == progress_mode::off) return;
  state.mode = mode;
  state.total = total;
  state.started = state.last_check = state.last_draw = now_seconds();
  reader.on_blocks = on_blocks;
  reader.blocks_to_tick = 1;
  // Ctrl-C (or a hang-up, or kill) leaves no line behind on the terminal.
  if (mode == progress_mode::redrawn) {
    set_signal_prelude(erase_on_signal);
    remove_temporaries_on_signals();
  }
  // A failure's message starts on a clean line.
  set_failure_prelude(end_progress);
}

void progress_at(std::uint64_t done) {
  std::lock_guard<std::recursive_mutex> locked(state_lock);
  if (state.mode == progress_mode::off) return;
  const double now = now_seconds();
  const double apart = now - state.last_check;
  state.last_check = now;
  if (apart < CHECKS_APART_LEAST && state.blocks_per_check < MOST_BLOCKS_PER_CHECK)
    state.blocks_per_check *= 2;
  else if (apart > CHECKS_APART_MOST && state.blocks_per_check > 1)
    state.blocks_per_check /= 2;
  const double every = state.mode == progress_mode::redrawn ? 0.1 : 1.0;
  if (now - state.last_draw < every) return;
  state.last_draw = now;
  draw(done, now);
}

void progress_file(const std::string& shown) {
  std::lock_guard<std::recursive_mutex> locked(state_lock);
  if (shown == state.file) return;
  hide_line();
  state.file = shown;
}

bool progress_shown() { return state.mode != progress_mode::off; }

void hide_progress() {
  std::lock_guard<std::recursive_mutex> locked(state_lock);
  hide_line();
}

void hold_progress() {
  state_lock.lock();
  hide_line();
}

void release_progress() { state_lock.unlock(); }

void end_progress() {
  std::lock_guard<std::recursive_mutex> locked(state_lock);
  hide_line();
  state.mode = progress_mode::off;
}
