#include "base/temporaries.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace {

// A signal handler can only reach namespace-scope state, so the list of
// temporary files lives here. Each slot is filled before it is marked used
// and marked unused before it is reused, with the signals blocked meanwhile.
struct temporary_slot {
  std::atomic<int> used{0};
  int folder_fd = -1;
  char name[NAME_MAX + 1] = {};
};

temporary_slot temporaries[MAX_TEMPORARIES];
// Encoders on other threads make and rename temporaries too; the lock
// keeps their slots apart (the handler, which cannot lock, reads only
// slots marked used).
std::mutex slots_lock;
// Set once the run is failing or interrupted: no new temporary may be
// made after the others are removed. Lock-free, so the handler may touch
// it.
std::atomic<bool> ending{false};
// Set once a failure is the run's, under the lock: no file takes its
// final name after it, so a failed run leaves no file it has not named
// before the failure.
bool failed = false;
// Set by the signal handler: the run ends by that signal, and a failure an
// encoder meets meanwhile (its temporary file removed under it) is none.
std::atomic<bool> interrupted{false};
// Temporaries being created or removed right now, on threads that hold
// the signals off. The handler waits for them before it removes the noted
// ones: a file it did not know of, or one whose removal it left to a
// thread, would outlive the run.
std::atomic<int> changing{0};
// What the handler does first; set once, before any handler is installed.
std::atomic<void (*)()> signal_prelude{nullptr};

// Blocks the cleanup signals for as long as it lives.
class signals_held {
 public:
  signals_held() { block_cleanup_signals(before_); }
  ~signals_held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
  signals_held(const signals_held&) = delete;
  signals_held& operator=(const signals_held&) = delete;

 private:
  sigset_t before_;
};

// Only async-signal-safe calls: it runs from the handler too. A creation
// or removal under way runs on another thread (a thread at work on one
// holds the signals off, and a failing thread holds the lock that such
// work takes), so the wait ends.
void remove_temporaries() {
  ending = true;
  while (changing.load() != 0) {
  }
  for (temporary_slot& slot : temporaries)
    if (slot.used.exchange(0) != 0) unlinkat(slot.folder_fd, slot.name, 0);
}

void on_signal(int signal_number) {
  interrupted = true;
  if (void (*prelude)() = signal_prelude.load()) prelude();
  remove_temporaries();
  // The handler was reset to the default on entry; raising the signal again
  // ends the process by it, so the caller sees what it sent.
  raise(signal_number);
}

}  // namespace

int open_temporary(int folder_fd, const std::string& name, int& slot) {
  // Made and noted with the signals blocked: an interrupt in between would
  // leave a file that nobody removes.
  signals_held held;
  std::lock_guard<std::mutex> locked(slots_lock);
  int free_slot = 0;
  while (free_slot < MAX_TEMPORARIES && temporaries[free_slot].used) ++free_slot;
  if (free_slot == MAX_TEMPORARIES || name.size() > NAME_MAX) {
    errno = free_slot == MAX_TEMPORARIES ? EMFILE : ENAMETOOLONG;
    return -1;
  }
  // Counted as under way before `ending` is looked at: either the handler
  // sees the count and waits for the slot, or this thread sees `ending`.
  ++changing;
  if (ending) {
    --changing;
    errno = EINTR;
    return -1;
  }
  // Read and write: a finished FLAC file's comments are read back and
  // written again in its padding.
  const int fd = openat(folder_fd, name.c_str(),
                        O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    --changing;
    return -1;
  }
  temporary_slot& chosen = temporaries[free_slot];
  chosen.folder_fd = folder_fd;
  std::memcpy(chosen.name, name.c_str(), name.size() + 1);
  chosen.used = 1;
  // An interrupt that came meanwhile (a failure on another thread cannot:
  // it holds the lock) waits for the count, so this file is removed, here
  // or by the handler, before the run ends.
  const bool stopped = ending;
  if (stopped) {
    if (chosen.used.exchange(0) != 0) unlinkat(folder_fd, name.c_str(), 0);
    close(fd);
  }
  --changing;
  if (stopped) {
    errno = EINTR;
    return -1;
  }
  slot = free_slot;
  return fd;
}

// A rename that never replaces: renameat2's RENAME_NOREPLACE, or where the
// file system lacks it a hard link (which fails on an existing name) and
// the temporary name's removal.
static bool rename_no_replace(int folder_fd, const char* from, const char* to) {
  if (renameat2(folder_fd, from, folder_fd, to, RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) return false;
  if (linkat(folder_fd, from, folder_fd, to, 0) != 0) return false;
  unlinkat(folder_fd, from, 0);
  return true;
}

bool put_temporary_in_place(int slot, const std::string& final_name, bool replace) {
  signals_held held;
  std::lock_guard<std::mutex> locked(slots_lock);
  if (failed) {
    errno = EINTR;
    return false;
  }
  temporary_slot& held_slot = temporaries[slot];
  const bool moved =
      replace ? renameat(held_slot.folder_fd, held_slot.name, held_slot.folder_fd,
                         final_name.c_str()) == 0
              : rename_no_replace(held_slot.folder_fd, held_slot.name, final_name.c_str());
  if (!moved) return false;
  held_slot.used = 0;
  return true;
}

void drop_temporary(int slot) {
  signals_held held;
  std::lock_guard<std::mutex> locked(slots_lock);
  ++changing;
  if (temporaries[slot].used.exchange(0) != 0)
    unlinkat(temporaries[slot].folder_fd, temporaries[slot].name, 0);
  --changing;
}

void keep_temporary(int slot) {
  signals_held held;
  std::lock_guard<std::mutex> locked(slots_lock);
  temporaries[slot].used = 0;
}

void block_cleanup_signals(sigset_t& before) {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : CLEANUP_SIGNALS) sigaddset(&set, signal_number);
  pthread_sigmask(SIG_BLOCK, &set, &before);
}

void remove_temporaries_on_signals() {
  for (int signal_number : CLEANUP_SIGNALS) {
    struct sigaction before;
    if (sigaction(signal_number, nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
      continue;
    struct sigaction action = {};
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND | SA_NODEFER;
    sigfillset(&action.sa_mask);
    sigaction(signal_number, &action, nullptr);
  }
}

void set_signal_prelude(void (*prelude)()) { signal_prelude = prelude; }

bool interrupted_by_signal() { return interrupted; }

void stop_naming_temporaries() {
  signals_held held;
  std::lock_guard<std::mutex> locked(slots_lock);
  failed = true;
}

void remove_temporaries_on_failure() {
  signals_held held;
  std::lock_guard<std::mutex> locked(slots_lock);
  remove_temporaries();
}
