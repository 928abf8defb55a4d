// The run's threads: one pool of workers, owned by the run and handed to
// whatever needs a thread beside the run's own (the FLAC encoders, the
// namer of an image's files, its check, the file completed beside a
// pipe's run). Every worker starts with the clean-up signals blocked, as
// the handler on the run's thread removes the temporary files, and an
// exception from its work ends the run as the run's failure. Where the
// system gives no thread (a limit on processes or memory), the caller is
// told, and does the work on its own thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/failure.h"

// Calls `work` and gives what it returns; an exception from it ends the
// run (base/failure.h). For what no exception may leave: a thread's
// work, a stdio stream's callbacks.
template <class Work>
auto failing_on_exception(Work&& work) -> decltype(work()) {
  try {
    return work();
  } catch (const std::exception& error) {
    fail_on_exception(error);
  }
}

// Starts `work` on a new thread, with the clean-up signals blocked and
// its exception the run's failure; the thread is not joinable when the
// system gives none.
std::thread start_thread(std::function<void()> work);

// Has the calling worker take SIGPIPE, as the run's thread does, for the
// rest of its work: a reader of the name lines that goes away ends the
// run by the signal, whichever thread writes the line that meets it.
void take_pipe_signal();

class worker_pool {
 public:
  worker_pool();
  // Ends the workers once their work is done.
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  // Runs `work` on a worker of its own (an idle one, or a new thread),
  // then `done` once the worker is idle again; false when no thread is to
  // be had.
  bool run(std::function<void()> work, std::function<void()> done = nullptr);
  // Hands `task` to the queue's workers, up to `workers` of them (the
  // number of the first call holds), started with the first task and kept
  // until the pool ends; false when none could start, and the caller then
  // does the task itself.
  bool queue(std::function<void()> task, std::size_t workers);

 private:
  struct worker;
  void serve(worker& self);
  void take_queue();

  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::unique_ptr<worker>> workers_;
  bool ending_ = false;
  // The queue, and whether its workers have started, under its lock.
  std::mutex queue_lock_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> tasks_;
  bool queue_started_ = false, ending_queue_ = false;
  std::size_t queue_workers_ = 0;
};

// Work handed to the pool together, and waited for together.
class worker_group {
 public:
  explicit worker_group(worker_pool& pool) : pool_(pool) {}
  ~worker_group() { wait(); }
  worker_group(const worker_group&) = delete;
  worker_group& operator=(const worker_group&) = delete;

  // Runs `work` on a worker of the pool; false when none is to be had.
  bool run(std::function<void()> work);
  // How many of the group's runs have started.
  std::size_t started() const { return started_; }
  // Waits until every run of the group is done.
  void wait();

 private:
  worker_pool& pool_;
  std::mutex lock_;
  std::condition_variable changed_;
  std::size_t started_ = 0, running_ = 0;
};
